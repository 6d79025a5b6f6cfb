#if !defined(__linux__)
#error "adapter_return.cpp waits on Linux descriptors"
#endif

// Documented in adapter_return.h.
#include "platform/host/adapter_return.h"

#include "platform/host/port_system.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

// What the announcements say of the candidate: the newest settled add of the same
// adapter, unless it was removed after.
void TakeAnnouncements(AdapterEvents& events, const AdapterInfo& was, std::optional<std::string>* candidate) {
    for (const AdapterEvent& event : events.Take()) {
        if (event.added && event.adapter.settled && SameAdapter(was, event.adapter)) *candidate = event.adapter.name;
        if (!event.added && *candidate == event.adapter.name) candidate->reset();
    }
}

void LookAtPresent(AdapterWatch& watch, const AdapterInfo& was, std::optional<std::string>* candidate) {
    for (const AdapterInfo& adapter : watch.Present())
        if (adapter.settled && SameAdapter(was, adapter)) *candidate = adapter.name;
}

// The candidate as the tree has it now, when it is still the same and settled.
std::optional<AdapterInfo> StillThere(AdapterWatch& watch, const AdapterInfo& was, const std::string& name) {
    std::optional<AdapterInfo> now = watch.Look(name);
    if (!now || !now->settled || !SameAdapter(was, *now)) return std::nullopt;
    return now;
}

}  // namespace

ReturnCancel::~ReturnCancel() { hostserial::CloseQuietly(m_fd); }

void ReturnCancel::Cancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
    if (m_fd >= 0) (void)hostserial::Signal(m_fd);
}

bool ReturnCancel::Cancelled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cancelled;
}

int ReturnCancel::Fd() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0 && !hostserial::NewEventFd(&m_fd).Ok()) m_fd = -1;
    if (m_fd >= 0 && m_cancelled) (void)hostserial::Signal(m_fd);
    return m_fd;
}

DWORD AwaitAdapter(AdapterWatch& watch, const AdapterInfo& was, ReturnCancel& cancel, const OpenNodeFn& open,
                   std::shared_ptr<IDevice>* back, Clock::time_point* lastAttempt) {
    const int cancelFd = cancel.Fd();
    // Listening first: an adapter announced from here on is heard, one back already is
    // found by the look that follows.
    std::unique_ptr<AdapterEvents> events = watch.Listen();
    std::optional<std::string> candidate;
    Clock::time_point nextLook = Clock::now();
    Clock::time_point nextAttempt = *lastAttempt + std::chrono::milliseconds(kReturnPaceMs);
    for (;;) {
        if (cancel.Cancelled()) return ERROR_OPERATION_ABORTED;
        if (events) TakeAnnouncements(*events, was, &candidate);
        Clock::time_point now = Clock::now();
        if (now >= nextLook) {
            LookAtPresent(watch, was, &candidate);
            nextLook = now + std::chrono::milliseconds(kReturnLookMs);
        }
        if (candidate && now >= nextAttempt) {
            std::optional<AdapterInfo> adapter = StillThere(watch, was, *candidate);
            candidate.reset();
            if (adapter) {
                *lastAttempt = now;
                nextAttempt = now + std::chrono::milliseconds(kReturnPaceMs);
                if (open(adapter->node, back) == ERROR_SUCCESS) return ERROR_SUCCESS;
            }
            continue;
        }
        int timeout = MsUntil(nextLook, now);
        if (candidate) timeout = std::min(timeout, MsUntil(nextAttempt, now));
        pollfd fds[2] = {{cancelFd, POLLIN, 0}, {events ? events->Fd() : -1, POLLIN, 0}};
        // A failed poll (no descriptor could be made) still waits its time out.
        (void)poll(fds, 2, timeout);
    }
}

}  // namespace wl
