// The device table, device handles, and the file and comm calls that reach a device.
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/core/kobject.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace wl {

// Impossible values are tested before unsupported ones, so a state with both faults reports
// ERROR_INVALID_PARAMETER. fDtrControl has two bits: 3 is no mode at all and fails the first test,
// while 2, the handshake, passes it and is refused by the second.
DWORD CheckPortState(const DCB& dcb) {
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS) || dcb.fDtrControl > DTR_CONTROL_HANDSHAKE)
        return ERROR_INVALID_PARAMETER;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE || dcb.fOutxDsrFlow)
        return ERROR_NOT_SUPPORTED;
    return ERROR_SUCCESS;
}

// These defaults let a device override only the calls it serves; for the others the code returned
// here becomes the caller's last error.
DWORD IDevice::Read(void*, DWORD, DWORD*) { return ERROR_INVALID_FUNCTION; }
DWORD IDevice::Write(const void*, DWORD, DWORD*) { return ERROR_INVALID_FUNCTION; }
DWORD IDevice::IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD*) { return ERROR_NOT_SUPPORTED; }
DWORD IDevice::GetState(DCB*) { return ERROR_INVALID_FUNCTION; }
DWORD IDevice::SetState(const DCB&) { return ERROR_INVALID_FUNCTION; }
DWORD IDevice::SetMask(DWORD) { return ERROR_INVALID_FUNCTION; }
DWORD IDevice::WaitEvent(DWORD*) { return ERROR_INVALID_FUNCTION; }
DWORD IDevice::WakeWait() { return ERROR_INVALID_FUNCTION; }
DWORD IDevice::GetModemStatus(DWORD*) { return ERROR_INVALID_FUNCTION; }
DWORD IDevice::Escape(DWORD) { return ERROR_INVALID_FUNCTION; }

namespace {

// One lock guards both lists. They are vectors searched from the front, which keeps the names in
// the order of their first registration.
struct DriverTable {
    std::mutex lock;
    std::vector<std::pair<std::wstring, std::shared_ptr<IDriver>>> drivers;
    std::vector<std::pair<std::string, PortSchemeMaker>> schemes;
};

// Built on first use, so a registration made while other statics are still being initialised finds
// the table ready.
DriverTable& Drivers() {
    static DriverTable table;
    return table;
}

// The levels a handle last asked for: what a reconnect puts back.
struct AskedLevels {
    // False until a SetCommState has succeeded; until then state is only zeros and must not be
    // written to a device.
    bool stateSet = false;
    DCB state{};
    int dtr = -1;  // -1 unknown, else 0 or 1
    int rts = -1;
};

// One open device behind its handles. A reconnect puts a new device in place of the
// lost one: each call takes the device as it is when the call begins.
class DeviceObject final : public KernelObject {
public:
    explicit DeviceObject(std::shared_ptr<IDevice> device) : m_device(std::move(device)) {}
    // Hands out a shared pointer and lets go of the lock, so a long event wait does not block
    // other calls, and a device replaced meanwhile lives until the calls using it return.
    std::shared_ptr<IDevice> Device() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_device;
    }
    // Puts back replaces lost, unless the handle has been closed meanwhile; true when done.
    bool Replace(const std::shared_ptr<IDevice>& lost, std::shared_ptr<IDevice> back) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed || m_device != lost) return false;
        m_device = std::move(back);
        return true;
    }
    // m_closed is set under the lock that Replace takes. If the close comes first, Replace refuses
    // and Reconnect closes the new device; if Replace comes first, the new device is the one
    // closed here. Close itself runs outside the lock, so it does not hold up threads asking for
    // the device.
    void OnLastHandleClosed() override {
        std::shared_ptr<IDevice> device;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closed = true;
            device = m_device;
        }
        device->Close();
    }
    // A state's DTR and RTS modes move their lines only when they change (a state
    // written as read back leaves an escape's level alone), as the devices do.
    void NoteState(const DCB& dcb) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Before the first state the lines count as enabled, as a fresh open raises them. A first
        // state with DTR enabled therefore leaves dtr at -1, and one with DTR disabled sets it to
        // 0. After CLRDTR, writing the same enabled state again keeps the 0.
        DWORD dtrWas = m_asked.stateSet ? m_asked.state.fDtrControl : DTR_CONTROL_ENABLE;
        DWORD rtsWas = m_asked.stateSet ? m_asked.state.fRtsControl : RTS_CONTROL_ENABLE;
        m_asked.stateSet = true;
        m_asked.state = dcb;
        if (dcb.fDtrControl != dtrWas && (dcb.fDtrControl == DTR_CONTROL_ENABLE || dcb.fDtrControl == DTR_CONTROL_DISABLE))
            m_asked.dtr = dcb.fDtrControl == DTR_CONTROL_ENABLE ? 1 : 0;
        if (dcb.fRtsControl != rtsWas && (dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_DISABLE))
            m_asked.rts = dcb.fRtsControl == RTS_CONTROL_ENABLE ? 1 : 0;
    }
    void NoteEscape(DWORD func) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Codes for other functions, such as SETBREAK, leave both levels alone, so a reconnect
        // does not repeat them.
        if (func == SETDTR || func == CLRDTR) m_asked.dtr = func == SETDTR ? 1 : 0;
        if (func == SETRTS || func == CLRRTS) m_asked.rts = func == SETRTS ? 1 : 0;
    }
    AskedLevels Asked() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked;
    }

private:
    std::mutex m_lock;
    std::shared_ptr<IDevice> m_device;
    bool m_closed = false;
    AskedLevels m_asked;
};

// Runs op on the device behind h and turns its code into a BOOL and the last error.
template <class Op>
BOOL OnObject(HANDLE h, Op op) {
    // An op reports by its code alone: ERROR_SUCCESS gives TRUE and leaves the last error
    // untouched.
    auto object = LookupHandleAs<DeviceObject>(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD code = op(*object);
    if (code != ERROR_SUCCESS) {
        SetLastError(code);
        return FALSE;
    }
    return TRUE;
}

// For calls that need only the device. The pointer from Device() lives until op has returned,
// which keeps the device alive through a blocking call.
template <class Op>
BOOL OnDevice(HANDLE h, Op op) {
    return OnObject(h, [&](DeviceObject& object) { return op(*object.Device()); });
}

// Gives back the state and the levels asked of the lost device to the one that is back.
DWORD PutBack(const AskedLevels& asked, IDevice& back) {
    // The state goes first because writing it can move the lines; the levels then have the last
    // word. With DTR enabled by the state and lowered later by CLRDTR, the line ends low again.
    if (asked.stateSet) {
        if (DWORD code = back.SetState(asked.state)) return code;
    }
    // A fresh open raises both lines; an escape since the last state may have moved them.
    if (asked.dtr >= 0) (void)back.Escape(asked.dtr ? SETDTR : CLRDTR);
    // Under RTS handshake the line follows the flow control, so no fixed level is forced on it.
    if (asked.rts >= 0 && !(asked.stateSet && asked.state.fRtsControl == RTS_CONTROL_HANDSHAKE))
        (void)back.Escape(asked.rts ? SETRTS : CLRRTS);
    return ERROR_SUCCESS;
}

// Runs in a fixed order: wait for the device, restore it, swap it in, close the lost one. If a
// step before the swap fails, the lost device stays behind the handle.
DWORD Reconnect(DeviceObject& object) {
    std::shared_ptr<IDevice> lost = object.Device();
    std::shared_ptr<IDevice> back;
    // No lock is held during this wait, so CancelReconnectComm can still reach the lost device and
    // end it.
    if (DWORD code = lost->AwaitReturn(&back)) return code;
    if (!back) return ERROR_GEN_FAILURE;
    // The levels are read after the wait, so an escape asked for during it counts. Restoring
    // before the swap keeps other threads from reaching a device that does not have its state yet.
    if (DWORD code = PutBack(object.Asked(), *back)) {
        back->Close();
        return code;
    }
    // Refused when the handle was closed during the wait. Nothing else owns the new device then,
    // so it is closed here.
    if (!object.Replace(lost, back)) {
        back->Close();
        return ERROR_OPERATION_ABORTED;
    }
    lost->Close();
    return ERROR_SUCCESS;
}

}  // namespace

DWORD IDevice::AwaitReturn(std::shared_ptr<IDevice>*) { return ERROR_NOT_SUPPORTED; }

// A rebound name keeps its place in the list, so the order RegisteredDevices gives does not
// change.
void RegisterDriver(const std::wstring& name, std::shared_ptr<IDriver> driver) {
    DriverTable& table = Drivers();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto& entry : table.drivers) {
        if (entry.first == name) {
            entry.second = std::move(driver);
            return;
        }
    }
    table.drivers.emplace_back(name, std::move(driver));
}

void UnregisterDriver(const std::wstring& name) {
    DriverTable& table = Drivers();
    std::lock_guard<std::mutex> guard(table.lock);
    std::erase_if(table.drivers, [&](const auto& entry) { return entry.first == name; });
}

// Names are compared exactly, case and trailing colon included. The caller gets a shared pointer,
// so the driver outlives an UnregisterDriver made while it is in use.
std::shared_ptr<IDriver> FindDriver(const std::wstring& name) {
    DriverTable& table = Drivers();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const auto& entry : table.drivers)
        if (entry.first == name) return entry.second;
    return nullptr;
}

// The driver is asked after FindDriver has released the table's lock, so its NoLine may itself use
// the table without a deadlock.
std::wstring NoLineOf(const std::wstring& name) {
    std::shared_ptr<IDriver> driver = FindDriver(name);
    return driver ? driver->NoLine() : std::wstring();
}

std::vector<std::wstring> RegisteredDevices() {
    DriverTable& table = Drivers();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<std::wstring> names;
    for (const auto& entry : table.drivers) names.push_back(entry.first);
    return names;
}

void RegisterPortScheme(const std::string& scheme, PortSchemeMaker maker) {
    DriverTable& table = Drivers();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto& entry : table.schemes) {
        if (entry.first == scheme) {
            entry.second = std::move(maker);
            return;
        }
    }
    table.schemes.emplace_back(scheme, std::move(maker));
}

// Returns a copy, so the maker runs outside the lock. Test it before calling: an empty
// std::function throws when called.
PortSchemeMaker FindPortScheme(const std::string& scheme) {
    DriverTable& table = Drivers();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const auto& entry : table.schemes)
        if (entry.first == scheme) return entry.second;
    return {};
}

std::string HostPathOf(const char* cePath) {
    std::string name = cePath ? cePath : "";
    std::size_t start = name.find_first_not_of('\\');
    name = start == std::string::npos ? std::string() : name.substr(start);
    std::replace(name.begin(), name.end(), '\\', '/');
    // An empty variable counts as unset, so folder has at least one character when back() is
    // called below.
    const char* root = std::getenv("WRENLINE_ROOT");
    std::string folder = root && *root ? root : ".";
    if (folder.back() != '/') folder += '/';
    return folder + name;
}

}  // namespace wl

using namespace wl;

// Opens registered devices only, so any creation mode but OPEN_EXISTING is refused. The unnamed
// parameters are ignored.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void*, DWORD creation, DWORD, HANDLE) {
    if (name == nullptr || creation != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<IDriver> driver = FindDriver(name);
    if (!driver) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<IDevice> device;
    DWORD code = driver->Open(access, share, &device);
    // A driver that reports success but gives no device is treated as a failure, so no handle ever
    // stands for a null device.
    if (code != ERROR_SUCCESS || !device) {
        SetLastError(code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::make_shared<DeviceObject>(std::move(device)));
}

// The count is cleared before any check, so a call refused early reports 0. Overlapped calls are
// not taken.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD got, void* overlapped) {
    if (got) *got = 0;
    if (overlapped != nullptr || (buffer == nullptr && length > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return OnDevice(h, [&](IDevice& d) {
        DWORD n = 0;
        DWORD code = d.Read(buffer, length, &n);
        // Set even when the read fails, so bytes that came before the error are reported. The
        // count is held to the buffer: a device claiming 12 for a length of 10 yields 10.
        if (got) *got = std::min(n, length);
        return code;
    });
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD put, void* overlapped) {
    if (put) *put = 0;
    if (overlapped != nullptr || (buffer == nullptr && length > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return OnDevice(h, [&](IDevice& d) {
        DWORD n = 0;
        DWORD code = d.Write(buffer, length, &n);
        if (put) *put = std::min(n, length);
        return code;
    });
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                     LPDWORD returned, void* overlapped) {
    if (returned) *returned = 0;
    if (overlapped != nullptr || (in == nullptr && inLength > 0) || (out == nullptr && outLength > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return OnDevice(h, [&](IDevice& d) {
        DWORD n = 0;
        DWORD result = d.IoControl(code, in, inLength, out, outLength, &n);
        // A device that answers with a size larger than the buffer has it cut to outLength, so the
        // caller cannot learn a needed size from this count.
        if (returned) *returned = std::min(n, outLength);
        return result;
    });
}

// The caller must set DCBlength to 28 before the call, for reading as for writing.
BOOL GetCommState(HANDLE port, DCB* dcb) {
    if (dcb == nullptr || dcb->DCBlength != sizeof(DCB)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return OnDevice(port, [&](IDevice& d) {
        // The device fills a copy, so a failed call leaves the caller's structure as it was.
        DCB state = *dcb;
        DWORD code = d.GetState(&state);
        if (code == ERROR_SUCCESS) {
            *dcb = state;
            dcb->DCBlength = sizeof(DCB);
        }
        return code;
    });
}

BOOL SetCommState(HANDLE port, DCB* dcb) {
    if (dcb == nullptr || dcb->DCBlength != sizeof(DCB)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return OnObject(port, [&](DeviceObject& object) {
        DWORD code = object.Device()->SetState(*dcb);
        // Noted only once the device has taken it, so a refused state is not put back by a
        // reconnect.
        if (code == ERROR_SUCCESS) object.NoteState(*dcb);
        return code;
    });
}

BOOL SetCommMask(HANDLE port, DWORD mask) {
    return OnDevice(port, [&](IDevice& d) { return d.SetMask(mask); });
}

BOOL WaitCommEvent(HANDLE port, LPDWORD mask, void* overlapped) {
    if (mask == nullptr || overlapped != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *mask = 0;
    // The work of the event just handled reaches the window now, in one wake; from the
    // return of this wait on, this thread's wakes are held again (kernel.h).
    wl::ReleaseHeldWake();
    // WaitEvent can block for long, so held wakes are released before it; holding resumes even
    // when the wait fails.
    BOOL ok = OnDevice(port, [&](IDevice& d) { return d.WaitEvent(mask); });
    wl::HoldWakesBetweenWaits();
    return ok;
}

BOOL WakeCommEvent(HANDLE port) {
    return OnDevice(port, [&](IDevice& d) { return d.WakeWait(); });
}

BOOL GetCommModemStatus(HANDLE port, LPDWORD status) {
    if (status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return OnDevice(port, [&](IDevice& d) { return d.GetModemStatus(status); });
}

BOOL EscapeCommFunction(HANDLE port, DWORD func) {
    return OnObject(port, [&](DeviceObject& object) {
        // The level asked for is what a reconnect puts back, taken or not: a line lost
        // meanwhile fails the call, and the choice stands for the adapter's return.
        object.NoteEscape(func);
        return object.Device()->Escape(func);
    });
}

BOOL ReconnectComm(HANDLE port) {
    return OnObject(port, [](DeviceObject& object) { return Reconnect(object); });
}

// Succeeds on any open device handle, whether or not a reconnect is pending. During one, the
// device behind the handle is still the lost one, which is where the wait is.
BOOL CancelReconnectComm(HANDLE port) {
    return OnObject(port, [](DeviceObject& object) {
        object.Device()->CancelReturn();
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
}
