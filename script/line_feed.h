// CLineFeed: what a running script hears from the line, taken from the link's observer
// calls: the bytes received, a count of each line event, the modem status of the last
// event, and whether the port was closed or the line lost.
//
// Principles of operation: the link calls the observer operations on its own threads
// (NHthread, the pumps' threads, the user-interface thread); each records under a short
// lock, passes the call on to the next observer (the capture's recorder) and then wakes
// the script's thread through the waker, at most one wake pending at a time, so a flood
// posts one wake and not one per read. The script's thread takes what is new with
// TakeReceived and reads the counters; nothing here ever waits for another thread.
// The feed outlives the link that reports to it.
#pragma once

#include "link/link_observer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace wl::script {

// The line events a script can wait for, by the names of the event line of x.log.
struct SEventName {
    const char* m_pszName;
    DWORD m_dwBit;
};
inline constexpr SEventName kEventNames[] = {
    {"BREAK", 0x0040}, {"CTS", 0x0008}, {"DSR", 0x0010}, {"ERR", 0x0080},
    {"RING", 0x0100},  {"RLSD", 0x0020}, {"RX", 0x0001}, {"TX", 0x0004},
};
// The newest received bytes an expect looks at; older ones are let go.
inline constexpr std::size_t kKeptBytes = std::size_t{64} * 1024;

inline constexpr int kEventKinds = static_cast<int>(sizeof(kEventNames) / sizeof(kEventNames[0]));

class CLineFeed final : public ILinkObserver {
public:
    explicit CLineFeed(ILinkObserver* next = nullptr) : m_pNext(next) {}

    // Called on any thread when something new arrived; set before the port opens.
    void SetWaker(std::function<void()> waker);
    // While a script runs the feed records and wakes; otherwise it only passes the calls
    // on. Listening starts with nothing received.
    void Listen(bool on);
    // Whether the port is open, as the open and close calls told; seeded by the run's
    // starter, who reads it from the link on the link's thread.
    void SetOpen(bool open) { m_bOpen.store(open, std::memory_order_release); }
    bool IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }
    // The script's thread has woken: the next arrival wakes it again.
    void Rearm() { m_bWakePending.store(false, std::memory_order_release); }

    // Appends what was received since the last call to text.
    void TakeReceived(std::string& text);
    // When the last byte taken by TakeReceived arrived.
    std::chrono::steady_clock::time_point LastReceivedAt() const;
    // How many events of kind (an index of kEventNames) have come so far.
    std::uint64_t EventCount(int kind) const;
    // How often the port has been closed, and the line lost, so far; the reason of the
    // last loss as the system says it.
    std::uint64_t Closures() const;
    std::uint64_t HangUps() const;
    DWORD LastHangUpError() const;
    // Whether the driver took the last control-line change the console made.
    bool LastControlOk() const;

    void OnLinkReceived(const BYTE* data, DWORD count) override;
    void OnLinkTransmitted(const BYTE* data, DWORD count) override;
    void OnLinkTransmitUnsent(const BYTE* data, DWORD count, DWORD error) override;
    void OnLinkEvent(DWORD eventMask, DWORD modemStatus) override;
    void OnLinkControl(ELinkControl line, bool on, bool ok) override;
    void OnLinkOpened(const wchar_t* port) override;
    void OnLinkOpenedWithOutputs(const wchar_t* port, bool dtr, bool rts) override;
    void OnLinkClosed() override;
    void OnLinkOpenFailed(const wchar_t* port, DWORD error) override;
    void OnLinkHangUp(DWORD error) override;
    void OnLinkWaiting() override;
    void OnLinkReturned(const wchar_t* port) override;

private:
    void Wake();

    ILinkObserver* m_pNext;
    std::function<void()> m_fnWaker;
    std::atomic<bool> m_bWakePending{false};
    std::atomic<bool> m_bListening{false};
    std::atomic<bool> m_bOpen{false};
    mutable std::mutex m_lock;
    std::string m_strReceived;
    std::chrono::steady_clock::time_point m_lastReceived{};
    std::chrono::steady_clock::time_point m_lastTaken{};
    // Counters and flags the script's thread reads at every look: atomics, so that a look
    // never waits on the lock that the receiving thread holds for the text.
    std::atomic<std::uint64_t> m_events[kEventKinds] = {};
    std::atomic<std::uint64_t> m_nClosures{0};
    std::atomic<std::uint64_t> m_nHangUps{0};
    std::atomic<DWORD> m_dwHangUpError{0};
    std::atomic<bool> m_bLastControlOk{true};
};

}  // namespace wl::script
