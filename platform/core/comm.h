// The comm role: port state, event mask, event wait, modem status and escape functions
// of an open serial device. Each call goes to the driver behind the handle.
#pragma once

#include "platform/core/wintypes.h"

// Port state; 28 bytes, laid out as the CE serial driver's.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;  // bits 4 and 5 of the flag word
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;  // bits 12 and 13
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28, "DCB is 28 bytes");

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// Event mask bits.
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;

// Modem status bits.
inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

// Escape function codes.
inline constexpr DWORD SETXOFF = 1;
inline constexpr DWORD SETXON = 2;
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;
inline constexpr DWORD SETIR = 10;
inline constexpr DWORD CLRIR = 11;

BOOL GetCommState(HANDLE port, DCB* dcb);
BOOL SetCommState(HANDLE port, DCB* dcb);
BOOL SetCommMask(HANDLE port, DWORD mask);
// Blocks until an armed event occurs. A wait pending when another thread calls SetCommMask
// on the same port returns at once with success and mask 0; a wait with no events armed
// returns at once too. A hang-up of the line fails the wait, and every wait after it.
BOOL WaitCommEvent(HANDLE port, LPDWORD mask, void* overlapped);
// Not one of the board's calls: ends the event wait pending on another thread at once with
// success and mask 0, or, when none is pending, the next one. Each call answers exactly
// one wait, so a wake asked for just before the waiter gets into its wait is not lost.
// The link uses it to take up reading when the window has made room in a full ring.
BOOL WakeCommEvent(HANDLE port);
// Not one of the board's calls: reconnect after a replug. Called on the thread whose
// WaitCommEvent failed on a lost line: waits until the same device is back (its device
// decides what "the same" is: the host's USB adapters by their udev identity) and opens it
// again behind the same handle, with the last state SetCommState gave it and the DTR and
// RTS levels last asked for (by the state or by EscapeCommFunction); the event mask is
// the caller's to arm again. Every other call on the handle fails while it waits. FALSE
// with ERROR_OPERATION_ABORTED once CancelReconnectComm is called, ERROR_NOT_SUPPORTED
// where the device cannot come back (a pseudo-terminal, the virtual board).
BOOL ReconnectComm(HANDLE port);
// Ends a pending ReconnectComm on another thread at once, or the next one on the handle.
BOOL CancelReconnectComm(HANDLE port);
BOOL GetCommModemStatus(HANDLE port, LPDWORD status);
BOOL EscapeCommFunction(HANDLE port, DWORD func);
