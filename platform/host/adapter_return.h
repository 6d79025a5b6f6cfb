// Waiting for a lost adapter to come back (IDevice::AwaitReturn for host ports).
//
// Principles of operation: runs on the thread that waited for the port's events; it
// listens to the adapters' announcements first and looks at what is present second, so
// an adapter that came back before the wait began is found too. Each settled "add" of the
// same adapter (SameAdapter) makes it the candidate; a removal of the candidate drops it.
// A candidate is looked at again in the tree just before it is opened (still there, still
// settled, still the same). Attempts are paced: at most one every kReturnPaceMs, and
// what is present is looked at again every kReturnLookMs for an announcement missed. No
// thread is started; every descriptor it makes is closed before it returns.
//
// Error contract: returns ERROR_SUCCESS with *back open, or ERROR_OPERATION_ABORTED once
// the cancel has been given (before the wait or during it). A failed open is tried again
// at the next announcement or look.
#pragma once

#include "platform/core/device.h"
#include "platform/host/adapter_watch.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace wl {

inline constexpr int kReturnPaceMs = 100;
inline constexpr int kReturnLookMs = 1000;

// The cancel of one device's waits: sticky, so a cancel given before the wait ends it.
class ReturnCancel {
public:
    ReturnCancel() = default;
    ~ReturnCancel();
    ReturnCancel(const ReturnCancel&) = delete;
    ReturnCancel& operator=(const ReturnCancel&) = delete;

    void Cancel();
    bool Cancelled();
    // The descriptor a cancel signals; made by the first call (-1 when it cannot be).
    int Fd();

private:
    std::mutex m_lock;
    bool m_cancelled = false;
    int m_fd = -1;
};

// Opens the adapter at node ("/dev/ttyUSB0") as a fresh device.
using OpenNodeFn = std::function<DWORD(const std::string& node, std::shared_ptr<IDevice>* device)>;

// lastAttempt (in and out) is when the last attempt was made, in this wait or an earlier
// one of the same port: an adapter that comes back and goes again at once is not opened
// faster than the pace either.
DWORD AwaitAdapter(AdapterWatch& watch, const AdapterInfo& was, ReturnCancel& cancel, const OpenNodeFn& open,
                   std::shared_ptr<IDevice>* back, std::chrono::steady_clock::time_point* lastAttempt);

}  // namespace wl
