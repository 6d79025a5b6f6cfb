// The kernel role: handles, per-thread last error, error texts, events, threads, waits,
// debugger output, and the per-thread inbox that carries calls between threads.
//
// Handles are small numbers into one process-wide table; a handle that was closed or
// never existed is refused with ERROR_INVALID_HANDLE instead of being dereferenced.
// An object lives until its last handle is closed and the last call using it returns,
// so closing a handle while another thread waits on it is safe.
#pragma once

#include "platform/core/wintypes.h"

#include <functional>

// Handles and errors.
BOOL CloseHandle(HANDLE h);
DWORD GetLastError();
void SetLastError(DWORD code);

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a LPWSTR* that receives a block
// to release with LocalFree. Returns the text's length, 0 for a code it has no text for.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPWSTR buffer, DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL mem);

// Events.
inline constexpr DWORD EVENT_PULSE = 1;
inline constexpr DWORD EVENT_RESET = 2;
inline constexpr DWORD EVENT_SET = 3;

HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL EventModify(HANDLE event, DWORD func);
inline BOOL SetEvent(HANDLE event) { return EventModify(event, EVENT_SET); }
inline BOOL ResetEvent(HANDLE event) { return EventModify(event, EVENT_RESET); }

// Waits on an event (signalled, auto-reset events are reset by the wait) or a thread
// (signalled once it has ended).
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);

// Threads.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
HANDLE CreateThread(void* security, DWORD stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD threadId);
DWORD GetCurrentThreadId();
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
namespace wl {
// For tests: while set, CreateThread starts nothing and fails with ERROR_NOT_ENOUGH_MEMORY,
// as it does when the system has no room for another thread.
void FailThreadCreationForTest(bool fail);
}  // namespace wl

// Debugger output: standard error on this host, as UTF-8.
void OutputDebugStringW(LPCWSTR text);
namespace wl {
// Tests catch the debugger output with a sink of their own; an empty sink restores
// standard error.
void SetDebugOutputSink(std::function<void(const wchar_t*)> sink);
}  // namespace wl

// The inbox of a thread: calls sent to it (the sender waits until the call has run there)
// and calls posted to it (the poster goes on). A thread that owns windows creates its
// inbox once; the window framework runs its posted calls from its event loop.
namespace wl {

// Creates the calling thread's inbox. wake, when given, is called on the sending thread
// each time something arrives, so that an event loop can be told to serve the inbox.
void CreateInbox(std::function<void()> wake = {});
// Drops the calling thread's inbox; calls sent to it afterwards fail at once.
void DestroyInbox();
bool HasInbox(DWORD threadId);

// Runs call on thread threadId and waits until it has run. On the calling thread itself
// it runs at once. Returns false (and does not run it) when that thread has no inbox or
// drops it before serving the call.
bool SendCallToThread(DWORD threadId, const std::function<void()>& call);
// Queues call for thread threadId; returns false when that thread has no inbox.
bool PostCallToThread(DWORD threadId, std::function<void()> call);

// Serves what waits in the calling thread's inbox: sent calls only, or sent and posted.
// Returns the number of calls run.
int ServeSentCalls();
int ServeInbox();
// Waits until something is in the calling thread's inbox or the time has passed; returns
// whether something is there. Serves nothing.
bool WaitInbox(DWORD milliseconds);

}  // namespace wl

// A port's monitor hands the window its work in bursts. Once a thread has waited for a
// port's events, the wake that its work owes the user-interface thread is held from the
// moment a wait returns until the thread next waits, posts, sends or ends, and is then made
// once: the window is woken once per line event instead of once per log line, and finds
// the event's rows and its data together.
namespace wl {
// Whether the calling thread holds its wakes now.
bool HoldsWakes();
// Held until the calling thread next waits, posts, sends or ends; one wake is kept.
void HoldWake(void (*wake)());
// Makes the wake the calling thread holds, if any.
void ReleaseHeldWake();
// From here on, the calling thread holds its wakes between its waits.
void HoldWakesBetweenWaits();
}  // namespace wl

// Waits for a handle like WaitForSingleObject, and meanwhile runs every call sent to the
// calling thread, so that a thread it waits for can finish a call it is blocked in.
DWORD MsgWaitForSingleObject(HANDLE h, DWORD milliseconds);
