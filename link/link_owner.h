// What the serial link needs of its owner, the main dialog: the indicator operations,
// the two overflow hooks, and the window that receives the data-arrived message.
//
// NHthread calls these from its own thread (the transmit toggle also comes from the
// user-interface thread). An implementation that touches controls carries the work to
// the user-interface thread, waiting for it or handing it on in order without waiting
// (the dialog does the latter); the link holds no lock while it calls.
#pragma once

#include "platform/core/wintypes.h"

// Posted to the owner's window when received bytes wait in the receive ring.
inline constexpr UINT WM_DATA_ARRIVED = WM_USER + 1;

class ILinkOwner {
public:
    virtual void SetBrkIndicator(bool on) = 0;
    virtual void SetCtsIndicator(bool on) = 0;
    virtual void SetDsrIndicator(bool on) = 0;
    virtual void SetRingIndicator(bool on) = 0;
    virtual void SetRlsdIndicator(bool on) = 0;
    virtual void ToggleRcvIndicator() = 0;
    virtual void ToggleXmtIndicator() = 0;
    virtual void OnRxOverflow() = 0;
    virtual void OnTxOverflow() = 0;
    // The monitor has ended by itself (its event wait failed: the line was hung up or
    // unplugged), after logging why; called on NHthread as its last act, so the window
    // need not poll for it. An owner that shows nothing of it leaves it as it is.
    virtual void OnMonitorEnded() {}
    // The line is lost and the monitor waits for the adapter to come back (true), or it
    // is back and the port open again (false); NHthread, after logging it. Only with
    // reconnect on (g_bLinkReconnect).
    virtual void OnLineWaiting(bool waiting) { (void)waiting; }
    // The port has just opened, before its monitor starts: status is the modem status
    // the driver reports (MS_CTS_ON ... MS_RLSD_ON), so the lamps can show the line as it
    // already is; no line changed, so nothing counts or is logged. Not called when the
    // status cannot be read. User-interface thread.
    virtual void ShowModemStatus(DWORD status) { (void)status; }
    // The line settings changed through SetLine (the line window, the command line, a
    // profile) rather than through the owner's own menus: speed and frame texts, flow
    // control. User-interface thread.
    virtual void OnSettingsChanged() {}
    // Safe to call on any thread.
    virtual HWND GetSafeHwnd() const = 0;

protected:
    ~ILinkOwner() = default;
};
