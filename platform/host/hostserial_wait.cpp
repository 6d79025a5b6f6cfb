#if !defined(__linux__)
#error "hostserial_wait.cpp waits on Linux descriptors"
#endif

// The event wait of a host serial port (WaitCommEvent): what it collects, and the one
// poll() it parks in with the device's lock released. The device is described in
// hostserial_device.h.

#include "platform/core/hosterror.h"
#include "platform/host/hostserial_device.h"

#include <chrono>

#include <algorithm>

namespace wl::hostserial {

bool HostSerialDevice::WantInput() const {
    // While events are armed the wait takes what arrives into its store, reported or
    // not, so that the line's other events go on while nobody reads; once the store is
    // full it leaves the port out of poll() until somebody reads, or a consumer that
    // stopped reading would make it spin.
    if (m_held.size() - m_heldStart >= kRxHeld) return false;
    if (m_mask & EV_RXCHAR) return !m_rxReported || m_hasLines;
    return (m_mask & (EV_BREAK | EV_ERR)) != 0 || ((m_mask & kLineEvents) != 0 && m_hasLines);
}

DWORD HostSerialDevice::Pull(bool* gotBytes) {
    *gotBytes = false;
    std::size_t room = kRxHeld - (m_held.size() - m_heldStart);
    while (room > 0) {
        BYTE data[kChunk + 1];
        std::size_t want = std::min(room, kChunk);
        std::size_t raw = 0;
        std::size_t parsed = 0;
        DWORD events = 0;
        SysResult r = ReadMarked(data, want, &raw, &parsed, &events);
        if (!r.Ok()) {
            if (r.err == EAGAIN) break;
            return Failed(r);
        }
        if (raw == 0) break;
        *gotBytes = true;
        // The wait that pulls is the one that would be woken: it only records.
        if (!m_hasCounters) m_pending |= events & m_mask;
        AppendHeld(data, parsed);
        room -= raw;
        if (raw < want) break;
    }
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::TxEmptyNow(bool* empty) {
    int queued = 0;
    if (SysResult r = m_system->OutputQueue(m_fd, &queued); !r.Ok()) return Failed(r);
    m_queued = queued;
    *empty = queued == 0;
    if (*empty) m_unsent = 0;
    auto now = std::chrono::steady_clock::now();
    if (!*empty || !m_queueSeenEmpty) m_queueEmptySince = now;
    m_queueSeenEmpty = *empty;
    // TIOCOUTQ counts what the host holds; where the driver can tell, the line is empty
    // only once the adapter's own transmitter has sent its last bit. ftdi_sio answers
    // from the line status of the last bulk-in packet, which may be older than the bytes
    // just handed to the chip: only a packet from after the host's queue emptied tells.
    if (*empty && m_hasLsr && m_lsrFromPackets && now - m_queueEmptySince < std::chrono::milliseconds(kLsrStaleMs)) {
        *empty = false;
        m_queued = 1;
        return ERROR_SUCCESS;
    }
    if (*empty && m_hasLsr) {
        bool sent = true;
        if (SysResult r = m_system->GetLineStatus(m_fd, &sent); !r.Ok()) return Failed(r);
        *empty = sent;
        if (!sent) m_queued = 1;
    }
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::CollectEvents(std::unique_lock<std::mutex>& lock, DWORD* events) {
    if ((m_mask & kLineEvents) && m_hasLines) {
        if (DWORD code = LookAtLines(lock, nullptr)) return code;
        if (m_closing) return ERROR_OPERATION_ABORTED;
    }
    DWORD armed = m_mask;
    DWORD found = m_pending & armed;
    m_pending &= ~found;
    if ((armed & EV_RXCHAR) && !m_rxReported && m_held.size() > m_heldStart) {
        found |= EV_RXCHAR;
        m_rxReported = true;
    }
    if ((armed & EV_TXEMPTY) && m_txPending) {
        bool empty = false;
        if (DWORD code = TxEmptyNow(&empty)) return code;
        if (empty) {
            found |= EV_TXEMPTY;
            m_txPending = false;
        }
    }
    *events = found;
    return ERROR_SUCCESS;
}

int DrainWaitMs(int queued, DWORD baud) {
    // About the time the queued bytes take on the line at ten bits each, so that a slow
    // line is not looked at needlessly often and a fast one reports soon.
    std::uint64_t ms = static_cast<std::uint64_t>(queued) * 10 * 1000 / std::max<DWORD>(baud, 1);
    return static_cast<int>(std::clamp<std::uint64_t>(ms + 1, 1, 50));
}

bool HostSerialDevice::LinesOnTimer() const {
    if (!m_hasLines) return false;
    if ((m_mask & EV_ERR) && m_errorsTimed) return true;
    // A ring is reported when RI goes off, and some drivers wake no TIOCMIWAIT then
    // (cdc-acm counts a ring on the notification that raises RI, none on the one that
    // drops it): while RI is on, its end is looked for on the timer.
    if ((m_mask & EV_RING) && (m_status & MS_RING_ON)) return true;
    // Without TIOCMIWAIT (the watcher ended on its own) the lines are looked at on a
    // timer; with it the kernel wakes the watcher and nothing here polls. A break is
    // looked for there too where the counters keep it: CP210x counts a break whose
    // line-status event carries no byte, and leaves nothing in the data for it.
    DWORD looked = kCounterEvents | (m_hasCounters ? EV_BREAK : 0);
    return (m_mask & looked) && (!m_watcher || m_watcher->Failure() != 0);
}

int HostSerialDevice::WaitTimeoutMs() {
    int timeout = -1;
    auto atMost = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if ((m_mask & EV_TXEMPTY) && m_txPending) atMost(DrainWaitMs(m_queued, m_baud));
    if (LinesOnTimer()) atMost(kLineCheckMs);
    // One look once the watcher is back in its wait; the loop's next turn makes it.
    if (m_recheck && (m_mask & kLineEvents)) atMost(kRecheckMs);
    m_recheck = false;
    return timeout;
}

DWORD HostSerialDevice::WakeWait() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    ++m_wakes;
    if (m_waiters > 0) WakeWaiter();
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::WaitEvent(DWORD* mask) {
    *mask = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    ++m_waiters;
    DWORD code = WaitLocked(lock, m_generation, mask);
    --m_waiters;
    m_waitPollsInput = false;
    m_waitTimed = false;
    if (m_closing) m_idle.notify_all();
    return code;
}

DWORD HostSerialDevice::WaitLocked(std::unique_lock<std::mutex>& lock, std::uint64_t generation, DWORD* mask) {
    for (;;) {
        if (m_closing) return ERROR_OPERATION_ABORTED;
        if (m_generation != generation) return ERROR_SUCCESS;
        if (m_wakes > 0) {
            --m_wakes;
            return ERROR_SUCCESS;
        }
        // A hung-up port fails the first wait that sees it and every wait after it, with
        // the one code every other call gets too.
        if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
        if (m_watcher && LostDevice(m_watcher->Failure())) return RecordHangUp();
        // Nothing armed can ever happen; a monitor that enters its wait just after being
        // told to stop must not wait forever.
        if (m_mask == 0) return ERROR_SUCCESS;

        DWORD events = 0;
        if (DWORD code = CollectEvents(lock, &events)) return code;
        if (m_generation != generation) return ERROR_SUCCESS;
        if (events != 0) {
            *mask = events;
            return ERROR_SUCCESS;
        }

        pollfd fds[3];
        nfds_t count = 0;
        bool wantInput = WantInput();
        fds[count++] = pollfd{m_fd, static_cast<short>(wantInput ? POLLIN : 0), 0};
        fds[count++] = pollfd{m_wakeFd, POLLIN, 0};
        if (m_lineFd >= 0 && (m_mask & kLineEvents)) fds[count++] = pollfd{m_lineFd, POLLIN, 0};
        int timeout = WaitTimeoutMs();
        m_waitPollsInput = wantInput;
        m_waitTimed = timeout >= 0;
        m_polls.fetch_add(1);

        int ready = 0;
        SysResult r = Unlocked(lock, [&] { return m_system->Poll(fds, count, timeout, &ready); });
        if (!r.Ok()) return ErrorFromErrno(r.err);
        for (nfds_t i = 1; i < count; ++i)
            if (fds[i].revents & POLLIN) Drain(fds[i].fd);
        if (m_closing) return ERROR_OPERATION_ABORTED;
        short portEvents = fds[0].revents;
        if (portEvents & POLLNVAL) return ERROR_INVALID_HANDLE;
        bool gotBytes = false;
        if (wantInput && (portEvents & (POLLIN | POLLHUP | POLLERR))) {
            if (DWORD code = Pull(&gotBytes)) return code;
        }
        // Bytes that came with the hang-up are reported first; the next wait fails.
        if ((portEvents & (POLLHUP | POLLERR)) && !gotBytes) return RecordHangUp();
    }
}

}  // namespace wl::hostserial
