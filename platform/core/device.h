// The device table: the drivers that CreateFileW finds by device name.
//
// A driver opens devices; a device serves the calls made through its handle. Every
// operation returns ERROR_SUCCESS or the last-error code to report, so a driver never
// touches the caller's last error itself. Calls on one device may come from two threads
// at once (the event wait on one, reads, writes and escapes on the other): a device makes
// its own operations safe against that. Close is called once, when the handle is closed;
// a wait pending then must return.
#pragma once

#include "platform/core/comm.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wl {

class IDevice {
public:
    virtual ~IDevice() = default;
    virtual DWORD Read(void* buffer, DWORD length, DWORD* got);
    virtual DWORD Write(const void* buffer, DWORD length, DWORD* put);
    virtual DWORD IoControl(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                            DWORD* returned);
    virtual DWORD GetState(DCB* dcb);
    virtual DWORD SetState(const DCB& dcb);
    virtual DWORD SetMask(DWORD mask);
    virtual DWORD WaitEvent(DWORD* mask);
    // Counts one wake: the pending wait, or the next, returns at once with mask 0.
    virtual DWORD WakeWait();
    virtual DWORD GetModemStatus(DWORD* status);
    virtual DWORD Escape(DWORD func);
    virtual void Close() {}

    // Coming back after a lost line (ReconnectComm in comm.h). Called once this device's
    // event wait has failed because its line is gone (a USB adapter pulled, a network
    // port's connection dropped): lets go of what is left of the device, waits until the
    // same device is back (the same adapter, never merely another one at the same place)
    // and opens it afresh into *back, in the state a fresh open gives it; the handle's
    // layer then puts back the state and the DTR and RTS levels this one had. Attempts
    // are paced, and a device that is not complete yet (still being announced) is not
    // opened. Returns ERROR_SUCCESS with *back set; ERROR_OPERATION_ABORTED once
    // CancelReturn has been called (before the wait or during it); ERROR_NOT_SUPPORTED
    // for a device that cannot tell (the default). Runs on the thread that waited for the
    // device's events; every other call on this device may fail meanwhile.
    virtual DWORD AwaitReturn(std::shared_ptr<IDevice>* back);
    // Ends a pending AwaitReturn at once, or makes the next one end at once. Any thread.
    virtual void CancelReturn() {}
};

// The one check of a serial state a port device of ours (a host tty, a network port) can
// take: ERROR_SUCCESS, ERROR_INVALID_PARAMETER for values no port has (no rate, data bits
// outside 5 to 8, an unknown parity or stop bits), ERROR_NOT_SUPPORTED for the kinds of
// flow control neither Linux nor a com-port server has (DTR/DSR handshake, RTS toggle).
DWORD CheckPortState(const DCB& dcb);

class IDriver {
public:
    virtual ~IDriver() = default;
    // Opens one device. share is the CreateFileW share mode: a driver whose devices are
    // exclusive refuses a second open with ERROR_SHARING_VIOLATION while one is held.
    virtual DWORD Open(DWORD access, DWORD share, std::shared_ptr<IDevice>* device) = 0;
    // What the name stands for, for people: "virtual modem", "/dev/ttyUSB0"; empty when
    // the driver does not say.
    virtual std::wstring Description() const { return {}; }
    // The host call that last failed on the name's latest open, or on the device it
    // opened, with the system's reason ("TIOCMIWAIT failed: Input/output error"), for
    // the status line; empty when none failed or the driver does not say.
    virtual std::wstring LastFailure() const { return {}; }
    // Why the name's ports have no line, for people ("raw TCP: no line settings reach the
    // far side"): their devices keep a state write and read it back, but no rate, frame,
    // flow control, DTR or RTS reaches anything, so the windows must not show them as in
    // force. Empty (the default) for a port whose line settings are the port's own.
    virtual std::wstring NoLine() const { return {}; }
};

// Binds a device name ("COM2:", "RIL1:") to a driver, replacing an earlier binding.
void RegisterDriver(const std::wstring& name, std::shared_ptr<IDriver> driver);
void UnregisterDriver(const std::wstring& name);
std::shared_ptr<IDriver> FindDriver(const std::wstring& name);
// The names of the registered drivers, in the order they were first registered.
std::vector<std::wstring> RegisteredDevices();
// The NoLine of the driver bound to name; empty when none is bound.
std::wstring NoLineOf(const std::wstring& name);

// Makers of drivers for bindings whose target is a URL ("rfc2217://rack3:2001"), by the
// URL's scheme ("rfc2217"). A maker returns the driver for the whole URL, or null with
// *why (for people) when the URL is not one it takes. The rooms that own such ports
// register their schemes at start; the bindings' reader (platform/host's install.h)
// finds them here.
using PortSchemeMaker = std::function<std::shared_ptr<IDriver>(const std::string& url, std::string* why)>;
void RegisterPortScheme(const std::string& scheme, PortSchemeMaker maker);
// The maker registered for scheme; empty when none is.
PortSchemeMaker FindPortScheme(const std::string& scheme);

}  // namespace wl
