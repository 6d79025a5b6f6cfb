#if !defined(__linux__)
#error "line_watcher.cpp waits in Linux's TIOCMIWAIT"
#endif

// Documented in hostserial_internal.h: the thread that turns a blocking wait for a
// modem-line change into a wake-up of the event wait's poll().

#include "platform/host/hostserial_internal.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <system_error>

namespace wl::hostserial {

LineWatcher::LineWatcher(std::function<int()> wait, int notifyFd, std::shared_ptr<PortSystem> system)
    : m_wait(std::move(wait)), m_notifyFd(notifyFd), m_system(std::move(system)) {}

LineWatcher::~LineWatcher() { Stop(); }

DWORD LineWatcher::Start() {
    m_stop.store(false);
    m_done = false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

void LineWatcher::Stop() {
    if (!m_thread.joinable()) return;
    m_stop.store(true);
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_done) {
        // A wake-up that arrives just before the thread enters its wait is lost, and
        // nothing else would end that wait: send it again until the thread has ended.
        m_system->InterruptWait(m_thread.native_handle());
        m_ended.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    m_thread.join();
    m_failure.store(0);
}

void LineWatcher::Rearm() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_thread.joinable() && !m_done) m_system->InterruptWait(m_thread.native_handle());
}

void LineWatcher::Run() {
    // The thread inherits the mask of whoever started it, which may block the signal
    // that interrupts the wait.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, LineWaitSignal());
    if (int err = pthread_sigmask(SIG_UNBLOCK, &wake, nullptr)) {
        m_failure.store(err);
        m_stop.store(true);
    }
    while (!m_stop.load()) {
        int err = m_wait();
        if (m_stop.load()) break;
        if (err == EINTR) continue;
        // The failure is recorded before the last notification, so that whoever it wakes
        // already sees why the watcher ended.
        if (err != 0) m_failure.store(err);
        (void)Signal(m_notifyFd);
        if (err != 0) break;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_done = true;
    m_ended.notify_all();
}

}  // namespace wl::hostserial
