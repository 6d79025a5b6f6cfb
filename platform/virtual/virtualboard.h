// The virtual board: the board the console talks to when no port is bound to a real
// device. It is the program's embedded default, not a test fixture, and behaves like the
// hardware it stands for:
//  - five registers (the two register banks and the "mem" word) with the reset values
//    below; line 6 of bank 2's level register is the GSM switch, which powers the modem;
//  - "COM2:", the board's UART with a GSM modem behind it (virtualmodem.h), an exclusive
//    device with the events, modem lines and escape functions of a serial driver, and the
//    serial driver's vendor code 0xEFDB0292 (two input bytes, no output). Reads never
//    block and return 0 bytes once nothing waits. The event wait reports receive when
//    bytes wait and bytes arrived or the reader read since the last report; transmit-
//    empty after each write of at least one byte; CTS, DSR and RLSD on each change; RING
//    on each rise of RI; BREAK when the modem answers a break. A new mask ends a pending
//    wait at once with success and no events; a wait with mask 0 fails at once; closing
//    the port fails a pending wait;
//  - "RIL1:", the radio interface driver: 0x03000318 turns the radio on, 0x03000314 off,
//    each with no input and a 4-byte output; refused while the modem has no power.
//
// There is one board per process; it lives until the process ends. Its parts take their
// own locks, so any thread may use them; the modem's ring timer runs from the event wait
// of the open port with a deadline, never from a thread of its own.
#pragma once

#include "platform/core/device.h"
#include "platform/core/registers.h"

#include <memory>

namespace wl {

// The register map of the board, as its hardware decodes it, and the reset values of
// the virtual board. The reset state is what the board's loader leaves behind: both banks
// with every line an input and low, except line 6 of bank 2, which the loader drives as
// an output and sets high so that the GSM modem has power; "mem" holds 0.
inline constexpr DWORD kVirtualBank1Level = 0xA9000000u;
inline constexpr DWORD kVirtualBank1Dir = 0xA9000004u;
inline constexpr DWORD kVirtualBank2Dir = 0xA4000064u;
inline constexpr DWORD kVirtualBank2Level = 0xA4000068u;
inline constexpr DWORD kVirtualMem = 0xAC0203C8u;
inline constexpr DWORD kVirtualGsmPowerBit = 0x40u;

inline constexpr DWORD kResetBank1Level = 0x00000000u;
inline constexpr DWORD kResetBank1Dir = 0x00000000u;
inline constexpr DWORD kResetBank2Level = 0x00000040u;
inline constexpr DWORD kResetBank2Dir = 0x00000040u;
inline constexpr DWORD kResetMem = 0x00000000u;

// The serial driver's vendor control code, accepted by "COM2:" with two input bytes.
inline constexpr DWORD kVirtualVendorCode = 0xEFDB0292u;
// The radio interface driver's two codes.
inline constexpr DWORD kVirtualRilRadioOn = 0x03000318u;
inline constexpr DWORD kVirtualRilRadioOff = 0x03000314u;

// The board's register file, the default of the registers role. Its registers hold what
// was last written (all 32 bits); an address outside the map reads 0 and ignores writes.
std::shared_ptr<IRegisterFile> VirtualBoardRegisters();
// The drivers of "COM2:" and "RIL1:"; InstallVirtualBoard (install.h) registers them.
std::shared_ptr<IDriver> VirtualModemDriver();
std::shared_ptr<IDriver> VirtualRilDriver();

// Brings the board back to the state it has at power-up: registers at their reset
// values, the modem powered and reset, the radio on. The program never calls this; tests
// do, between cases. A port that is open stays open, with its lines as they were.
void ResetVirtualBoard();

}  // namespace wl
