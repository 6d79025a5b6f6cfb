// What the serial link tells an observer of the line: every block read and written,
// every line event with the modem status read for it, every control-line change the
// console made and whether it took, and the port's open, close, failed open and hang-up.
//
// The calls come on the thread that did the thing: NHthread for reads, line events and
// hang-ups, whichever thread runs the transmit pump for writes, the user-interface
// thread for the control lines, open and close. Bytes to send are told as the pump hands
// them to the port, before its write, so that nothing the port answers to them is told
// before them; those that then do not go out are told as unsent. The link holds no lock
// of its own while it calls, except the transmit lock around the transmit calls. An observer records and
// returns at once: it never waits for a window or another thread, and never calls back
// into the link. The observer is set before the port opens and outlives the link.
#pragma once

#include "platform/core/wintypes.h"

// The control lines, in the order the dialog's boxes drive them.
enum class ELinkControl { Dtr, Rts, Break, Ir };

class ILinkObserver {
public:
    virtual void OnLinkReceived(const BYTE* data, DWORD count) = 0;
    virtual void OnLinkTransmitted(const BYTE* data, DWORD count) = 0;
    // The last bytes told by OnLinkTransmitted, in order, did not go out after all: their
    // write failed (error: the system's code), or they were taken back or the port was
    // closed before the port took them (ERROR_OPERATION_ABORTED). Sent later, they are
    // told again then.
    virtual void OnLinkTransmitUnsent(const BYTE* data, DWORD count, DWORD error) {
        (void)data;
        (void)count;
        (void)error;
    }
    virtual void OnLinkEvent(DWORD eventMask, DWORD modemStatus) = 0;
    virtual void OnLinkControl(ELinkControl line, bool on, bool ok) = 0;
    virtual void OnLinkOpened(const wchar_t* port) = 0;
    // The port's open with its output lines as read right after it (the driver raises
    // DTR and RTS at an open); by default the plain open above.
    virtual void OnLinkOpenedWithOutputs(const wchar_t* port, bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
        OnLinkOpened(port);
    }
    virtual void OnLinkClosed() = 0;
    virtual void OnLinkOpenFailed(const wchar_t* port, DWORD error) = 0;
    // The event wait failed (a pulled adapter, the far end of a pseudo-terminal gone).
    virtual void OnLinkHangUp(DWORD error) = 0;
    // With reconnect on, after the hang-up: the monitor waits for the adapter to come
    // back; then, once it has, the port is open again with its settings (NHthread). The
    // time between the two is the gap in what was seen of the line.
    virtual void OnLinkWaiting() {}
    virtual void OnLinkReturned(const wchar_t* port) { (void)port; }

protected:
    ~ILinkObserver() = default;
};

// The observer every new link starts with: set once by the program's start-up, before
// any link exists, and null in a program without a capture.
extern ILinkObserver* g_pLinkObserver;
