// Documented in line_feed.h.
#include "script/line_feed.h"

namespace wl::script {

void CLineFeed::SetWaker(std::function<void()> waker) { m_fnWaker = std::move(waker); }

void CLineFeed::Listen(bool on) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strReceived.clear();
    }
    m_bListening.store(on, std::memory_order_release);
}

void CLineFeed::Wake() {
    if (!m_bListening.load(std::memory_order_acquire) || !m_fnWaker || m_bWakePending.exchange(true, std::memory_order_acq_rel)) return;
    m_fnWaker();
}

void CLineFeed::TakeReceived(std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_strReceived.empty()) return;
    text += m_strReceived;
    m_strReceived.clear();
    m_lastTaken = m_lastReceived;
}

std::chrono::steady_clock::time_point CLineFeed::LastReceivedAt() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastTaken;
}

std::uint64_t CLineFeed::EventCount(int kind) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return kind >= 0 && kind < kEventKinds ? m_events[kind] : 0;
}

std::uint64_t CLineFeed::Closures() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nClosures;
}

std::uint64_t CLineFeed::HangUps() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nHangUps;
}

DWORD CLineFeed::LastHangUpError() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dwHangUpError;
}

void CLineFeed::OnLinkReceived(const BYTE* data, DWORD count) {
    if (m_pNext) m_pNext->OnLinkReceived(data, count);
    if (!m_bListening.load(std::memory_order_acquire)) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strReceived.append(reinterpret_cast<const char*>(data), count);
        // A script that does not look (a long sleep through a flood) keeps the newest.
        if (m_strReceived.size() > kKeptBytes) m_strReceived.erase(0, m_strReceived.size() - kKeptBytes);
        m_lastReceived = std::chrono::steady_clock::now();
    }
    Wake();
}

void CLineFeed::OnLinkTransmitted(const BYTE* data, DWORD count) {
    if (m_pNext) m_pNext->OnLinkTransmitted(data, count);
}

void CLineFeed::OnLinkEvent(DWORD eventMask, DWORD modemStatus) {
    if (m_pNext) m_pNext->OnLinkEvent(eventMask, modemStatus);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int kind = 0; kind < kEventKinds; ++kind)
            if (eventMask & kEventNames[kind].m_dwBit) ++m_events[kind];
    }
    Wake();
}

bool CLineFeed::LastControlOk() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bLastControlOk;
}

void CLineFeed::OnLinkControl(ELinkControl line, bool on, bool ok) {
    if (m_pNext) m_pNext->OnLinkControl(line, on, ok);
    std::lock_guard<std::mutex> guard(m_lock);
    m_bLastControlOk = ok;
}

void CLineFeed::OnLinkOpened(const wchar_t* port) {
    if (m_pNext) m_pNext->OnLinkOpened(port);
    SetOpen(true);
}

void CLineFeed::OnLinkClosed() {
    if (m_pNext) m_pNext->OnLinkClosed();
    SetOpen(false);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_nClosures;
    }
    Wake();
}

void CLineFeed::OnLinkOpenFailed(const wchar_t* port, DWORD error) {
    if (m_pNext) m_pNext->OnLinkOpenFailed(port, error);
}

void CLineFeed::OnLinkHangUp(DWORD error) {
    if (m_pNext) m_pNext->OnLinkHangUp(error);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_nHangUps;
        m_dwHangUpError = error;
    }
    Wake();
}

}  // namespace wl::script
