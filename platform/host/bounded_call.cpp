#if !defined(__linux__)
#error "bounded_call.cpp ends the kernel's waits with a Linux signal"
#endif

// Documented in hostserial_internal.h: a blocking port call that a signal ends once it
// has had its time.

#include "platform/host/hostserial_internal.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <system_error>

namespace wl::hostserial {

namespace {

// Tells, every period, whether the call should be ended now.
struct Deadline {
    Deadline(PortSystem& s, const CallBound& b, pthread_t c) : system(s), bound(b), caller(c) {}

    PortSystem& system;
    const CallBound& bound;
    pthread_t caller;
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;
    bool cut = false;

    void Watch() {
        using Clock = std::chrono::steady_clock;
        auto start = Clock::now();
        std::unique_lock<std::mutex> held(lock);
        while (!done) {
            if (returned.wait_for(held, std::chrono::milliseconds(kBoundPeriodMs), [this] { return done; })) return;
            auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (!cut && !Due(static_cast<int>(ran))) continue;
            // Sent again each period until the call returns: a signal that lands just
            // before the caller enters the kernel's wait ends nothing.
            cut = true;
            system.InterruptWait(caller);
        }
    }
    bool Due(int ranMs) {
        if (bound.limitMs > 0 && ranMs >= bound.limitMs) return true;
        return bound.stalled && bound.stalled();
    }
};

}  // namespace

SysResult BoundedCall(PortSystem& system, const CallBound& bound, const std::function<SysResult()>& call, bool* cut) {
    *cut = false;
    sigset_t wake;
    sigset_t before;
    sigemptyset(&wake);
    sigaddset(&wake, LineWaitSignal());
    if (pthread_sigmask(SIG_UNBLOCK, &wake, &before) != 0) return call();
    Deadline deadline{system, bound, pthread_self()};
    std::thread watcher;
    try {
        watcher = std::thread([&deadline] { deadline.Watch(); });
    } catch (const std::system_error&) {
        // Without a thread to end it the call runs as the kernel lets it.
        SysResult r = call();
        (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return r;
    }
    SysResult r = call();
    {
        std::lock_guard<std::mutex> guard(deadline.lock);
        deadline.done = true;
        *cut = deadline.cut;
    }
    deadline.returned.notify_all();
    watcher.join();
    // A signal sent as the call returned has been taken by now: the mask let it through.
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return r;
}

}  // namespace wl::hostserial
