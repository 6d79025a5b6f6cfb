#if !defined(__linux__)
#error "hostserial_lines.cpp watches Linux's modem lines"
#endif

// The modem lines of a host serial port: the looks at the status and the counters, how
// each look becomes events, and the watcher thread's step. The device is described in
// hostserial_device.h.

#include "platform/core/hosterror.h"
#include "platform/host/hostserial_device.h"

#include "platform/core/kernel.h"
#include "platform/core/text.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace wl::hostserial {

int HostSerialDevice::WatcherStep() {
    // A change between two waits is caught by the look before the next one, since
    // TIOCMIWAIT only sees changes after it is entered.
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_closing) return ECANCELED;
        DWORD pendingBefore = m_pending;
        // A look that fails ends the watcher: on a lost device the wait reports the
        // hang-up, otherwise it looks on its timer instead.
        if (LookAtLines(lock, nullptr) != ERROR_SUCCESS) return m_hangUp != ERROR_SUCCESS ? EIO : EPROTO;
        if (m_pending != pendingBefore) return 0;
        m_recheck = true;
        if (m_waiters > 0) WakeWaiter();
    }
    return m_system->WaitLines(m_fd, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD).err;
}

DWORD HostSerialDevice::StartWatcher() {
    if (SysResult r = NewEventFd(&m_lineFd); !r.Ok()) return ErrorFromErrno(r.err);
    m_watcher = std::make_unique<LineWatcher>([this] { return WatcherStep(); }, m_lineFd, m_system);
    if (DWORD code = m_watcher->Start()) {
        m_watcher.reset();
        return code;
    }
    return ERROR_SUCCESS;
}

SysResult HostSerialDevice::ReadLines(LineCounters* counters, bool* counted, DWORD* status) {
    *counted = false;
    auto readStatus = [&] {
        int bits = 0;
        SysResult r = m_system->GetModemBits(m_fd, &bits);
        *status = ModemStatusFromBits(bits);
        return r;
    };
    if (!m_hasCounters) return readStatus();
    // The status and the counters are two calls: a change between them would show in one
    // look's status and the next look's counters, and count twice. The status is read
    // between two equal readings of the counters, so that both see the same changes.
    auto readCounters = [&](LineCounters* out) {
        serial_icounter_struct icount {};
        SysResult r = m_system->GetCounters(m_fd, &icount);
        CountersFromKernel(icount, out);
        return r;
    };
    LineCounters before;
    SysResult r = readCounters(&before);
    for (int round = 0; r.Ok() && round < 4; ++round) {
        if (r = readStatus(); !r.Ok()) break;
        if (r = readCounters(counters); !r.Ok()) break;
        *counted = true;
        if (*counters == before) break;
        before = *counters;
    }
    return r;
}

void HostSerialDevice::MergeLines(const LineCounters* counters, DWORD status, bool discard) {
    DWORD events = 0;
    if (counters) {
        auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        events = EventsFromLook(m_seen, *counters, m_status, status, static_cast<std::uint64_t>(nowMs.count()), &m_ahead);
        m_seen = *counters;
    } else {
        events = EventsFromStatus(m_status, status);
    }
    m_status = status;
    // Breaks and errors found by a look are not events on ports whose counters say so:
    // the stream's marks already are, on the others.
    DWORD armed = discard ? 0 : events & m_mask;
    if (armed == 0) return;
    m_pending |= armed;
    if (m_waiters > 0) WakeWaiter();
}

DWORD HostSerialDevice::LookAtLines(std::unique_lock<std::mutex>& lock, DWORD* status, bool discard) {
    if (!m_hasLines) {
        if (status) *status = 0;
        return ERROR_SUCCESS;
    }
    ++m_calls;
    lock.unlock();
    SysResult r;
    DWORD now = 0;
    {
        std::lock_guard<std::mutex> line(m_lineLock);
        LineCounters counters;
        bool counted = false;
        r = ReadLines(&counters, &counted, &now);
        // A USB adapter's status is a control transfer, which can fail once on a busy or
        // noisy bus (a protocol error, a time-out, a stall, or EIO from a driver that
        // translates them) and work the next time.
        for (int tries = 1; !r.Ok() && (TransientError(r.err) || (LostDevice(r.err) && !Gone(r.err))); ++tries) {
            bool last = tries > kTransientRetries;
            NoteTransient(r, last);
            if (last) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kTransientPauseMs));
            r = ReadLines(&counters, &counted, &now);
        }
        lock.lock();
        if (r.Ok()) MergeLines(counted ? &counters : nullptr, now, discard);
    }
    --m_calls;
    if (m_closing) m_idle.notify_all();
    if (status) *status = now;
    return Failed(r);
}

void HostSerialDevice::NoteTransient(const SysResult& r, bool last) {
    // The note holds it now, so the failure that ends the retries is not said twice.
    m_failures->Set(FailureText(r));
    Say(FailureText(r) + (last ? L", again; the lines cannot be read" : L"; trying again"));
}

}  // namespace wl::hostserial
