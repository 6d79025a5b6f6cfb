// Documented in line_feed.h.
#include "script/line_feed.h"

namespace wl::script {

// Stored without a lock, while Wake reads it on the link's threads, so it must not change once
// calls can arrive. An empty waker is allowed: arrivals are still recorded, but nobody is woken.
void CLineFeed::SetWaker(std::function<void()> waker) { m_fnWaker = std::move(waker); }

// The text is cleared before the flag is raised, so bytes recorded once listening is seen are not
// wiped by this call. Counters, times and the open flag carry over from earlier runs; a caller has
// to compare counts with a value it read before.
void CLineFeed::Listen(bool on) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strReceived.clear();
    }
    m_bListening.store(on, std::memory_order_release);
}

void CLineFeed::Wake() {
    // The exchange stands last on purpose: the pending mark is set only when a wake really goes
    // out. Set while not listening, it would hold back later wakes until Rearm.
    if (!m_bListening.load(std::memory_order_acquire) || !m_fnWaker || m_bWakePending.exchange(true, std::memory_order_acq_rel)) return;
    m_fnWaker();
}

void CLineFeed::TakeReceived(std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    // With nothing new, text and the time of the last taken byte both stay as they were.
    if (m_strReceived.empty()) return;
    text += m_strReceived;
    m_strReceived.clear();
    // Copied under the same lock as the text, so the time belongs to the bytes just handed over
    // and not to later ones still waiting.
    m_lastTaken = m_lastReceived;
}

std::chrono::steady_clock::time_point CLineFeed::LastReceivedAt() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastTaken;
}

std::uint64_t CLineFeed::EventCount(int kind) const {
    // An index outside the table counts as 0 and never reaches the array.
    return kind >= 0 && kind < kEventKinds ? m_events[kind].load(std::memory_order_acquire) : 0;
}

std::uint64_t CLineFeed::Closures() const { return m_nClosures.load(std::memory_order_acquire); }
std::uint64_t CLineFeed::HangUps() const { return m_nHangUps.load(std::memory_order_acquire); }
DWORD CLineFeed::LastHangUpError() const { return m_dwHangUpError.load(std::memory_order_acquire); }

void CLineFeed::OnLinkReceived(const BYTE* data, DWORD count) {
    if (m_pNext) m_pNext->OnLinkReceived(data, count);
    if (!m_bListening.load(std::memory_order_acquire)) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // With 65,400 bytes kept, 300 more make 65,700, so the oldest 164 go to get back to
        // 65,536.
        m_strReceived.append(reinterpret_cast<const char*>(data), count);
        // A script that does not look (a long sleep through a flood) keeps the newest.
        if (m_strReceived.size() > kKeptBytes) m_strReceived.erase(0, m_strReceived.size() - kKeptBytes);
        m_lastReceived = std::chrono::steady_clock::now();
    }
    // Called after the lock is released, so the waker never runs under it and a woken thread can
    // take the text at once.
    Wake();
}

void CLineFeed::OnLinkTransmitted(const BYTE* data, DWORD count) {
    if (m_pNext) m_pNext->OnLinkTransmitted(data, count);
}

void CLineFeed::OnLinkTransmitUnsent(const BYTE* data, DWORD count, DWORD error) {
    if (m_pNext) m_pNext->OnLinkTransmitUnsent(data, count, error);
}

void CLineFeed::OnLinkEvent(DWORD eventMask, DWORD modemStatus) {
    if (m_pNext) m_pNext->OnLinkEvent(eventMask, modemStatus);
    // One mask may carry several events: 0x0018 adds one to both CTS and DSR. Counting goes on
    // even when no script listens.
    for (int kind = 0; kind < kEventKinds; ++kind)
        if (eventMask & kEventNames[kind].m_dwBit) m_events[kind].fetch_add(1, std::memory_order_acq_rel);
    Wake();
}

bool CLineFeed::LastControlOk() const { return m_bLastControlOk.load(std::memory_order_acquire); }

void CLineFeed::OnLinkControl(ELinkControl line, bool on, bool ok) {
    if (m_pNext) m_pNext->OnLinkControl(line, on, ok);
    // Stored without a wake, since CLinkCalls::Control reads the flag itself right after driving
    // the line.
    m_bLastControlOk.store(ok, std::memory_order_release);
}

void CLineFeed::OnLinkOpened(const wchar_t* port) {
    if (m_pNext) m_pNext->OnLinkOpened(port);
    SetOpen(true);
}

void CLineFeed::OnLinkOpenedWithOutputs(const wchar_t* port, bool dtr, bool rts) {
    // Passed on whole: the capture keeps the output lines the open left.
    if (m_pNext) m_pNext->OnLinkOpenedWithOutputs(port, dtr, rts);
    SetOpen(true);
}

void CLineFeed::OnLinkClosed() {
    if (m_pNext) m_pNext->OnLinkClosed();
    // Flag and count are both set before the wake, so the woken script finds the closure already
    // recorded.
    SetOpen(false);
    m_nClosures.fetch_add(1, std::memory_order_acq_rel);
    Wake();
}

void CLineFeed::OnLinkOpenFailed(const wchar_t* port, DWORD error) {
    if (m_pNext) m_pNext->OnLinkOpenFailed(port, error);
}

void CLineFeed::OnLinkWaiting() {
    if (m_pNext) m_pNext->OnLinkWaiting();
}

void CLineFeed::OnLinkReturned(const wchar_t* port) {
    if (m_pNext) m_pNext->OnLinkReturned(port);
    SetOpen(true);
}

void CLineFeed::OnLinkHangUp(DWORD error) {
    if (m_pNext) m_pNext->OnLinkHangUp(error);
    // The reason first, so that a count seen new comes with its reason.
    m_dwHangUpError.store(error, std::memory_order_release);
    m_nHangUps.fetch_add(1, std::memory_order_acq_rel);
    Wake();
}

}  // namespace wl::script
