// Private to the network ports: one open connection.
//
// One CNetPortDevice per open handle. It owns the connected socket and an eventfd, the
// doorbell that makes whoever is in poll() look at the device's state again (SetMask,
// WakeWait, Close, a write that leaves bytes to send). Everything it knows lives under
// m_lock.
//
// One thread at a time runs the socket: the event wait, or a call that waits for the
// server's answers (the open, a state write), whichever finds nobody in poll() (m_polling).
// It polls with the lock released, then reads and writes what the socket allows and wakes
// the others (m_turn), who look at their own condition and, if it has not come, take the
// next turn. So a state write on the window's thread gets its answers whether or not the
// monitor is in its wait, and the monitor's events come whether or not a state write is.
//
// Bounds: received bytes are held up to kRxHeld (past that the socket is not read, and
// TCP holds the server back); bytes to send up to kOutHeld (a write takes no more, so the
// transmit ring keeps the rest); a subnegotiation's body up to kMaxSubnegotiation.
#pragma once

#include "platform/net/comport.h"
#include "platform/net/netport.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pollfd;

namespace wl::net {

inline constexpr std::size_t kRxHeld = std::size_t{256} * 1024;
inline constexpr std::size_t kOutHeld = std::size_t{64} * 1024;
// Commands and Telnet's replies may go past kOutHeld by this much; past that, replies are
// dropped (a server that sends requests and never reads the answers).
inline constexpr std::size_t kOutSlack = 4096;
// One read of the socket.
inline constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// While the server streams, the socket's next read waits this long first (the doorbell
// and the cancel end the wait at once). A server that writes in small pieces with Nagle's
// algorithm on, as ser2net does, sends the next segment when the console's read of the
// last one acknowledges it; read back to back, every small piece is a segment of its own,
// and the server spends its time on segments instead of bytes. Held this long, its pieces
// come in fuller segments. A line that is quiet between bursts never waits: the wait
// follows only a read that found more bytes come in behind the first.
inline constexpr long kStreamHoldUs = 200;
// The longest a close goes on sending what is left to send.
inline constexpr int kCloseSendMs = 500;
// After a lost connection, with reconnect on: one attempt at once, then one this often.
inline constexpr int kReconnectPaceMs = 1000;

// The host's words for an errno value, from any thread.
std::wstring ErrnoText(int err);

// The cancel of a port's wait for its server to come back: sticky, so that a cancel given
// before the wait ends it too, and it reaches the open under way of the port that would be
// back (its look-up, its connection and its negotiation poll the cancel's descriptor).
class CNetCancel {
public:
    CNetCancel();
    ~CNetCancel();
    CNetCancel(const CNetCancel&) = delete;
    CNetCancel& operator=(const CNetCancel&) = delete;

    void Cancel();
    bool Cancelled();
    int Fd() const { return m_fd; }
    // Waits up to ms; true once cancelled.
    bool WaitMs(int ms);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_cancelled = false;
    int m_fd = -1;  // an eventfd, readable once cancelled
};

class CNetPortDevice final : public IDevice {
public:
    // openCancel (may be null), when given, ends the open at once: the open of a port
    // coming back after a lost connection. A quiet open says nothing of its failure.
    CNetPortDevice(SNetTarget target, const SNetTimes& times, std::shared_ptr<CNetCancel> openCancel = nullptr,
                   bool quiet = false)
        : m_target(std::move(target)), m_times(times), m_openCancel(std::move(openCancel)), m_quiet(quiet) {}
    ~CNetPortDevice() override { Close(); }

    DWORD Open();

    DWORD Read(void* buffer, DWORD length, DWORD* got) override;
    DWORD Write(const void* buffer, DWORD length, DWORD* put) override;
    DWORD IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) override;
    DWORD GetState(DCB* dcb) override;
    DWORD SetState(const DCB& dcb) override;
    DWORD SetMask(DWORD mask) override;
    DWORD WaitEvent(DWORD* mask) override;
    DWORD WakeWait() override;
    DWORD GetModemStatus(DWORD* status) override;
    DWORD Escape(DWORD func) override;
    void Close() override;
    // Reconnect: the connection is let go and the same target connected afresh, paced,
    // until it opens or the cancel is given.
    DWORD AwaitReturn(std::shared_ptr<IDevice>* back) override;
    void CancelReturn() override { m_cancel->Cancel(); }

private:
    using Clock = std::chrono::steady_clock;
    bool ComPort() const { return m_target.m_eScheme == ENetScheme::Rfc2217; }
    bool OpenCancelled() const { return m_opening && m_openCancel && m_openCancel->Cancelled(); }
    DWORD OpenSteps();
    DWORD Connect();
    DWORD Negotiate(std::unique_lock<std::mutex>& lock);
    DWORD OpeningState(std::unique_lock<std::mutex>& lock);
    // Runs the socket until done() holds: ERROR_SUCCESS then, ERROR_TIMEOUT once the
    // deadline passes, ERROR_OPERATION_ABORTED when the port closes.
    DWORD Await(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                std::optional<Clock::time_point> deadline);
    void PollOnce(std::unique_lock<std::mutex>& lock, int timeoutMs);
    bool WantInput() const;
    // Reads the socket until it has nothing more; how many reads brought bytes.
    unsigned Pull();
    // The wait before the next read while the server streams: up to kStreamHoldUs, or
    // until the doorbell or the cancel (fds: theirs, as poll() takes them).
    static void HoldWhileStreaming(pollfd* fds);
    void Take(const BYTE* in, std::size_t length);
    void Flush();
    // Appends bytes to send; false (nothing appended) past kOutHeld + kOutSlack.
    bool Queue(const std::vector<BYTE>& bytes);
    void Lost(int err);
    void Ring();
    std::size_t Held() const { return m_rx.size() - m_rxStart; }
    std::size_t Unsent() const { return m_out.size() - m_outStart; }
    DWORD CollectEvents();
    DWORD RecordHangUp();
    // The code of a call on a connection that has ended.
    DWORD LostLine();
    // Waits for an answer to each command whose count is given, as they stood before.
    DWORD AwaitAnswers(std::unique_lock<std::mutex>& lock, const std::vector<std::pair<BYTE, unsigned>>& before,
                       unsigned flowBefore, const wchar_t* what);
    std::vector<std::pair<BYTE, unsigned>> AnswerCounts(std::initializer_list<BYTE> commands) const;
    DCB StateInForce() const;
    void Say(const std::wstring& what) const;

    const SNetTarget m_target;
    const SNetTimes m_times;
    const std::shared_ptr<CNetCancel> m_openCancel;
    const bool m_quiet;
    const std::shared_ptr<CNetCancel> m_cancel = std::make_shared<CNetCancel>();
    bool m_opening = false;  // set by Open while it runs, before anyone else has the device
    int m_fd = -1;
    int m_wakeFd = -1;

    std::mutex m_lock;
    std::condition_variable m_turn;  // a poll() has returned, or the state changed
    // Under m_lock from here on.
    bool m_closing = false;
    bool m_polling = false;
    bool m_streaming = false;  // the socket's last read by the poller found bytes behind the first
    int m_calls = 0;  // threads inside the device's waits
    CComPortSession m_session;
    std::vector<BYTE> m_rx;  // received data, oldest first, from m_rxStart
    std::size_t m_rxStart = 0;
    std::vector<BYTE> m_out;  // bytes to send, from m_outStart
    std::size_t m_outStart = 0;
    bool m_peerClosed = false;  // the connection has ended; m_lossErr says how (0: closed)
    int m_lossErr = 0;
    bool m_sendLost = false;  // a send failed: nothing more is sent, what came is still read
    DWORD m_hangUp = ERROR_SUCCESS;
    DWORD m_mask = 0;
    DWORD m_pending = 0;
    std::uint64_t m_generation = 0;
    unsigned m_wakes = 0;
    bool m_rxReported = false;
    bool m_txPending = false;
    bool m_saidDropped = false;
    DCB m_asked{};  // the last state written, for the fields the server does not keep
    DWORD m_dtrControl = DTR_CONTROL_ENABLE;
    DWORD m_rtsControl = RTS_CONTROL_ENABLE;
};

}  // namespace wl::net
