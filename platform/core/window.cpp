/*
 * Maps window handles to message targets and their threads, and delivers messages by running a
 * call on the owning thread. Each message is looked up twice: on the sender's thread to learn
 * where to go, and on the owner's thread to get the target. The table's lock is released before a
 * target runs, so a handler may itself post, send or register.
 */
#include "platform/core/window.h"

#include "platform/core/kernel.h"

#include <mutex>
#include <unordered_map>

namespace {

struct WindowEntry {
    // Borrowed, not owned: the target must stay alive until its window is unregistered.
    IMessageTarget* target;
    DWORD threadId;
};

struct WindowTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, WindowEntry> windows;
    std::uintptr_t next = 0x10000;
};

WindowTable& Windows() {
    static WindowTable table;
    return table;
}

bool FindWindow(HWND hwnd, WindowEntry& out) {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    if (it == table.windows.end()) return false;
    // Copied out, because a reference into the map could dangle once the lock is released.
    out = it->second;
    return true;
}

}  // namespace

HWND wl::RegisterWindow(IMessageTarget* target) {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> guard(table.lock);
    std::uintptr_t value = table.next;
    // Handles run 0x10000, 0x10008 and so on and are not reused after unregistering, so a stale
    // one does not reach a newer window.
    table.next += 8;
    table.windows.emplace(value, WindowEntry{target, GetCurrentThreadId()});
    return reinterpret_cast<HWND>(value);
}

void wl::UnregisterWindow(HWND hwnd) {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> guard(table.lock);
    table.windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
}

BOOL IsWindow(HWND hwnd) {
    WindowEntry entry{};
    return FindWindow(hwnd, entry) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowEntry entry{};
    if (!FindWindow(hwnd, entry)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The window may be gone by the time its thread serves the message: look it up again
    // there, where no one can unregister it meanwhile.
    bool queued = wl::PostCallToThread(entry.threadId, [hwnd, message, wParam, lParam] {
        WindowEntry now{};
        if (FindWindow(hwnd, now)) now.target->OnWindowMessage(message, wParam, lParam);
    });
    if (!queued) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowEntry entry{};
    if (!FindWindow(hwnd, entry)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Stays 0 if the window has gone before the call runs.
    LRESULT result = 0;
    wl::SendCallToThread(entry.threadId, [&] {
        WindowEntry now{};
        if (FindWindow(hwnd, now)) result = now.target->OnWindowMessage(message, wParam, lParam);
    });
    return result;
}
