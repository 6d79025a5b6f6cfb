// Handles, last error and error texts, events, threads, waits and debugger output; the
// contract is in kernel.h, the inbox that carries calls between threads in inbox.cpp.
#include "platform/core/kernel.h"

#include "platform/core/hosterror.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace wl {

// ---------------------------------------------------------------------------------------
// Handle table and the wait state.

namespace {

// Turns small integer handles into shared kernel objects and builds events, threads and waits on
// them. A handle call looks its object up under the table's own lock and keeps a shared reference.
// The object's state is then read or changed under WaitLock(), and changes are announced through
// NotifyWaiters(), which makes sleeping threads test their condition again. Last error, thread id
// and a held wake are per thread, so they need no lock. Error texts and debugger output stand
// beside this and use neither the handle table nor the wait state.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Moves up by 4 per insert, so the first handles are 0x100 and 0x104. Closing does not give a
    // value back, so a stale handle finds no entry instead of someone else's object. Starting
    // above zero keeps null out of the table.
    std::uintptr_t next = 0x100;
};

// The kernel's tables are never destroyed: a detached thread may still be finishing a
// call into them while the program exits.
HandleTable& Handles() {
    static auto* table = new HandleTable;
    return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    std::uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Returns a counted reference, so the object outlives a CloseHandle on another thread while the
// caller still uses it. An unknown handle gives null and leaves last error alone; setting it is up
// to the caller.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(h));
    return it == table.objects.end() ? nullptr : it->second;
}

// Guards the state of events and threads as well as the inboxes. It is not recursive, so a
// function that takes it must not be called with it held. Like the handle table, it is never
// destroyed.
std::mutex& WaitLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::condition_variable& WaitCondition() {
    static auto* condition = new std::condition_variable;
    return *condition;
}

// Wakes every waiter because they all share one condition: waking just one could pick a thread
// waiting for something else. The state must have been changed under WaitLock() beforehand, or a
// thread between its test and its sleep would miss the change.
void NotifyWaiters() { WaitCondition().notify_all(); }

// ---------------------------------------------------------------------------------------
// Error codes and texts.

namespace {

struct ErrnoRow {
    int err;
    DWORD code;
};

// Several errno values may share one code, as EACCES and EPERM do, so the way back to the errno is
// lost for the rows listed here.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},     {ENXIO, ERROR_DEV_NOT_EXIST},
    {ENODEV, ERROR_DEV_NOT_EXIST},      {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},       {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},  {EBUSY, ERROR_SHARING_VIOLATION},
    {EINVAL, ERROR_INVALID_PARAMETER},  {ENOTTY, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},  {EPIPE, ERROR_BROKEN_PIPE},
    {EIO, ERROR_IO_DEVICE},             {ETIMEDOUT, ERROR_TIMEOUT},
    {ECANCELED, ERROR_OPERATION_ABORTED},
};

struct TextRow {
    DWORD code;
    const wchar_t* text;
};

constexpr TextRow kTexts[] = {
    {ERROR_SUCCESS, L"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, L"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough storage is available to process this command."},
    {ERROR_BAD_COMMAND, L"The device does not recognize the command."},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, L"The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_DEV_NOT_EXIST, L"The specified device is no longer available."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, L"The other end of the line has been closed."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_BUSY, L"The requested resource is in use."},
    {234, L"More data is available."},     // the registry's ERROR_MORE_DATA
    {259, L"No more data is available."},  // the registry's ERROR_NO_MORE_ITEMS
    {ERROR_OPERATION_ABORTED, L"The I/O operation has been aborted."},
    {ERROR_IO_DEVICE, L"The request could not be performed because of an I/O device error."},
    {ERROR_DEVICE_NOT_CONNECTED, L"The device is not connected."},
    {ERROR_TIMEOUT, L"This operation returned because the timeout period expired."},
};

thread_local DWORD t_lastError = ERROR_SUCCESS;

// Sets known to tell a code without a text from one that has a text. The table is tried first,
// then the codes that carry a host errno.
std::wstring TextForCode(DWORD code, bool& known) {
    known = true;
    for (const TextRow& row : kTexts)
        if (row.code == code) return row.text;
    // The top four bits must equal the flag exactly; the lower 28 are the errno. For example,
    // 0x2000001C passes the test and yields 28.
    if ((code & 0xF0000000u) == kHostErrnoFlag) {
        char buf[256];
        // The returned pointer is used, not buf: this form of strerror_r may return a fixed string
        // and leave buf untouched.
        const char* text = strerror_r(static_cast<int>(code & 0x0FFFFFFFu), buf, sizeof buf);
        return FromUtf8Lenient(text) + L".";
    }
    known = false;
    return {};
}

}  // namespace

DWORD ErrorFromErrno(int err) {
    for (const ErrnoRow& row : kErrnoTable)
        if (row.err == err) return row.code;
    // An errno without a row stays recoverable: 28 becomes 0x2000001C, which TextForCode can take
    // apart again.
    return kHostErrnoFlag | static_cast<DWORD>(err);
}

DWORD SetLastErrorFromErrno(int err) {
    DWORD code = ErrorFromErrno(err);
    ::SetLastError(code);
    return code;
}

}  // namespace wl

using namespace wl;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// The entry is removed under the table lock, so of two threads closing the same handle just one
// succeeds and the other gets ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE h) {
    std::shared_ptr<KernelObject> object;
    {
        HandleTable& table = Handles();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        table.objects.erase(it);
    }
    // Runs after the table lock is released, so an object's closing code may itself use handles.
    // The local reference keeps the object alive through the call.
    object->OnLastHandleClosed();
    return TRUE;
}

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool known = false;
    std::wstring text = TextForCode(messageId, known);
    if (!known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Counts the terminating null, which the returned length leaves out.
        std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        // Must stay paired with the std::free in LocalFree.
        auto* block = static_cast<wchar_t*>(std::malloc(bytes));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, text.c_str(), bytes);
        *reinterpret_cast<LPWSTR*>(buffer) = block;
        return static_cast<DWORD>(text.size());
    }
    // Equality fails too, since the null needs a place: "Access is denied." has 17 characters, so
    // size 17 is refused and 18 is enough. Nothing is written on failure.
    if (size <= text.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

HLOCAL LocalFree(HLOCAL mem) {
    std::free(mem);
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Events.

namespace {

// After construction, m_signalled is read and written under WaitLock(). It is a flag, not a count:
// setting an event twice before anyone waits releases an auto-reset waiter once.
class EventObject final : public KernelObject {
public:
    EventObject(bool manual, bool initial) : m_manual(manual), m_signalled(initial) {}
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return m_signalled; }
    // Uses up the signal of an auto-reset event. If two threads wait and both wake, the first to
    // get the lock clears the flag, and the second finds it false and sleeps on.
    void OnWaitSatisfied() override {
        if (!m_manual) m_signalled = false;
    }
    void Set(bool on) { m_signalled = on; }
    bool Manual() const { return m_manual; }

private:
    bool m_manual;
    bool m_signalled;
};

}  // namespace

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

// Set and pulse both raise the signal. A pulse gives up the lock before clearing it, because a
// waiter needs that lock to see the signal.
BOOL EventModify(HANDLE event, DWORD func) {
    auto object = LookupHandleAs<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (func != EVENT_SET && func != EVENT_RESET && func != EVENT_PULSE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        object->Set(func != EVENT_RESET);
    }
    NotifyWaiters();
    if (func == EVENT_PULSE) {
        // A pulse releases whoever waits right now and leaves the event reset.
        std::this_thread::yield();
        std::lock_guard<std::mutex> guard(WaitLock());
        object->Set(false);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Threads.

namespace {

// Starts at 1 so that 0 can mean "no id yet" in t_threadId. Both CreateThread and
// GetCurrentThreadId draw from it, which keeps ids distinct.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

std::atomic<bool>& ThreadCreationFails() {
    static std::atomic<bool> fails{false};
    return fails;
}

// End stores the code and the ended flag under WaitLock(), so a reader holding the lock never sees
// the flag without its code.
class ThreadObject final : public KernelObject {
public:
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return m_ended; }
    void End(DWORD code) {
        m_exitCode = code;
        m_ended = true;
    }
    bool Ended() const { return m_ended; }
    DWORD ExitCode() const { return m_exitCode; }

private:
    bool m_ended = false;
    DWORD m_exitCode = 0;
};

}  // namespace

// Threads started by CreateThread have their id already; any other thread, such as the main one,
// draws its id on its first call here.
DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

namespace {
thread_local bool t_holdWakes = false;           // the thread waits for a port's events
thread_local void (*t_heldWake)() = nullptr;     // the wake it owes, while it works
}  // namespace

bool wl::HoldsWakes() { return t_holdWakes; }
void wl::HoldWake(void (*wake)()) { t_heldWake = wake; }
void wl::HoldWakesBetweenWaits() { t_holdWakes = true; }

// The pointer is cleared before the call, so a wake that posts or sends, and thereby comes back
// here, does not run a second time.
void wl::ReleaseHeldWake() {
    void (*wake)() = t_heldWake;
    t_heldWake = nullptr;
    if (wake) wake();
}

HANDLE CreateThread(void*, DWORD, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags, LPDWORD threadId) {
    if (start == nullptr || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ThreadCreationFails()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Shared by the new thread and the handle, so either may go first: the thread can end after
    // its handle is closed, or before the handle is even inserted.
    auto object = std::make_shared<ThreadObject>();
    DWORD id = g_nextThreadId.fetch_add(1);
    try {
        std::thread([object, start, param, id] {
            // Must come before start runs, so that an inbox created there is keyed by the id the
            // creator receives.
            t_threadId = id;
            DWORD code = start(param);
            wl::ReleaseHeldWake();
            // Comes before the thread counts as ended: senders still blocked on its inbox are
            // released as dropped, and whoever sees the thread ended finds no inbox under its id.
            DestroyInbox();
            {
                std::lock_guard<std::mutex> guard(WaitLock());
                object->End(code);
            }
            NotifyWaiters();
        }).detach();
    } catch (const std::system_error&) {
        // No handle has been inserted yet, so a failed start leaves nothing in the table; just the
        // id is used up.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = id;
    return InsertHandle(object);
}

void wl::FailThreadCreationForTest(bool fail) { ThreadCreationFails() = fail; }

// Answers 259 while the thread runs, so a thread that itself returns 259 cannot be told from a
// running one.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto object = LookupHandleAs<ThreadObject>(thread);
    if (!object || exitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WaitLock());
    *exitCode = object->Ended() ? object->ExitCode() : 259;  // STILL_ACTIVE
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Waits.

namespace {

// Holds its own reference to the object for the whole wait. A zero timeout is a poll: the state is
// tested once and WAIT_TIMEOUT returned if it is not signalled. With serving set, sent calls run
// in between with the lock released.
DWORD WaitFor(HANDLE h, DWORD milliseconds, bool serving) {
    auto object = LookupHandle(h);
    if (!object || !object->IsWaitable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    bool forever = milliseconds == INFINITE;
    // An infinite wait ignores the deadline, so it gets 0 instead of adding the INFINITE value to
    // the clock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    std::unique_lock<std::mutex> lock(WaitLock());
    auto signalled = [&] { return object->IsSignalled(); };
    bool ok;
    if (serving) {
        ok = WaitServingInbox(lock, deadline, forever, signalled);
    } else if (forever) {
        WaitCondition().wait(lock, signalled);
        ok = true;
    } else {
        ok = WaitCondition().wait_until(lock, deadline, signalled);
    }
    if (!ok) return WAIT_TIMEOUT;
    // The lock is still held from the successful test, so no other waiter can take the same
    // auto-reset signal in between.
    object->OnWaitSatisfied();
    return WAIT_OBJECT_0;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    // The owed wake goes out before this thread may sleep, and before WaitLock() is taken, so the
    // wake is free to take that lock itself.
    wl::ReleaseHeldWake();
    return WaitFor(h, milliseconds, false);
}
DWORD MsgWaitForSingleObject(HANDLE h, DWORD milliseconds) {
    wl::ReleaseHeldWake();
    return WaitFor(h, milliseconds, true);
}

// ---------------------------------------------------------------------------------------
// Debugger output.

namespace {
std::mutex g_debugSinkLock;
std::function<void(const wchar_t*)> g_debugSink;
}  // namespace

// Waits for a sink call in progress, so once this returns the former sink is no longer running.
void wl::SetDebugOutputSink(std::function<void(const wchar_t*)> sink) {
    std::lock_guard<std::mutex> guard(g_debugSinkLock);
    g_debugSink = std::move(sink);
}

void OutputDebugStringW(LPCWSTR text) {
    if (text == nullptr) return;
    {
        // Held while the sink runs, which keeps texts from several threads apart. The sink must
        // therefore not call OutputDebugStringW or SetDebugOutputSink itself, or it would block on
        // this lock.
        std::lock_guard<std::mutex> guard(g_debugSinkLock);
        if (g_debugSink) {
            g_debugSink(text);
            return;
        }
    }
    std::string narrow = ToUtf8(text);
    // Standard error is the last place a text can go: a failed write has nowhere else.
    (void)std::fwrite(narrow.data(), 1, narrow.size(), stderr);
}
