/*
 * Exercises the kernel-style calls on the host: error codes and their texts, handle validity,
 * auto-reset events, threads and window messages. Waits go through the same WaitForSingleObject
 * whether the handle is an event or a thread, and failures are read from its result or from
 * GetLastError. The window test needs an inbox on its own thread, because posted messages run only
 * when that thread serves it.
 */
#include "platform/core/hosterror.h"
#include "platform/core/kernel.h"
#include "platform/core/window.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// With ALLOCATE_BUFFER the call stores a new buffer's address through the pointer argument, hence
// the cast; the buffer is copied and then freed with LocalFree. A code without text gives an empty
// string.
std::wstring SystemText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring result = n ? std::wstring(text) : std::wstring();
    if (text) LocalFree(text);
    return result;
}

TEST(Errors, ErrnoTableAndTexts) {
    struct Row {
        int err;
        DWORD code;
    } rows[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {EBUSY, ERROR_SHARING_VIOLATION}, {EACCES, ERROR_ACCESS_DENIED},
                {ENOTTY, ERROR_NOT_SUPPORTED},  {EINVAL, ERROR_INVALID_PARAMETER}, {EIO, ERROR_IO_DEVICE},
                {EBADF, ERROR_INVALID_HANDLE}};
    for (const Row& row : rows) {
        EXPECT_EQ(wl::ErrorFromErrno(row.err), row.code) << row.err;
        EXPECT_FALSE(SystemText(row.code).empty()) << row.code;
    }
    // An errno without a counterpart keeps the host's own text.
    DWORD other = wl::ErrorFromErrno(EXDEV);
    // The flag is combined with the errno itself, so the text lookup can still recover the host's
    // number.
    EXPECT_EQ(other, wl::kHostErrnoFlag | EXDEV);
    EXPECT_NE(SystemText(other).find(L"link"), std::wstring::npos);
    // The registry's codes, which the port menu reports.
    EXPECT_EQ(SystemText(234), L"More data is available.");
    EXPECT_EQ(SystemText(259), L"No more data is available.");
    // A code nobody knows has no text.
    EXPECT_TRUE(SystemText(0x1234).empty());
}

TEST(Handles, ClosedOrUnknownHandlesAreRefused) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(EventModify(event, EVENT_SET));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(Events, AutoResetWakesOneWaitAndTimesOut) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // A zero timeout only polls; 20 ms takes the path that really blocks and expires.
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(EventModify(event, EVENT_SET));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // reset by the wait
    CloseHandle(event);
}

DWORD SetEventThread(LPVOID param) {
    SetEvent(static_cast<HANDLE>(param));
    return 42;
}

TEST(Threads, ThreadHandleSignalsWhenTheThreadEnds) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, SetEventThread, event, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    ASSERT_EQ(WaitForSingleObject(thread, wltest::kBoundMs), WAIT_OBJECT_0);
    // The event was set before anyone waited on it, and an auto-reset event keeps that signal
    // until one wait consumes it.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    CloseHandle(thread);
    CloseHandle(event);
}

class Target : public IMessageTarget {
public:
    LRESULT OnWindowMessage(UINT message, WPARAM w, LPARAM l) override {
        last = message;
        ++count;
        // The sum shows that both parameters arrive and the result travels back: 2 and 3 must
        // return 5.
        return static_cast<LRESULT>(w + static_cast<WPARAM>(l));
    }
    UINT last = 0;
    int count = 0;
};

TEST(Windows, PostedMessageToAGoneWindowIsDropped) {
    wl::CreateInbox();
    Target target;
    HWND hwnd = wl::RegisterWindow(&target);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(SendMessageW(hwnd, WM_USER, 2, 3), 5);
    EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 1, 0, 0));
    wl::ServeInbox();
    EXPECT_EQ(target.last, WM_USER + 1);
    // The sent message ran inside SendMessageW and the posted one in ServeInbox, which makes two.
    EXPECT_EQ(target.count, 2);
    // Posting succeeds because the window still exists; the window is looked up again on delivery,
    // so unregistering first keeps the count at 2.
    EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 1, 0, 0));
    wl::UnregisterWindow(hwnd);
    wl::ServeInbox();
    EXPECT_EQ(target.count, 2);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessageW(hwnd, WM_USER + 1, 0, 0));
    wl::DestroyInbox();
}

}  // namespace
