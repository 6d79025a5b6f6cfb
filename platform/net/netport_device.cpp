#if !defined(__linux__)
#error "netport_device.cpp runs its sockets through Linux's poll() and eventfd"
#endif

// The network port device: its calls, the socket's turn and the event wait. Described in
// netport_device.h; the connection itself is made in netport_connect.cpp.

#include "platform/net/netport_device.h"

#include "platform/core/hosterror.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wl::net {

namespace {

// DCB parity and stop bits against RFC 2217's codes: one table each way.
struct SCodeRow {
    BYTE m_byDcb;
    BYTE m_byWire;
};
constexpr SCodeRow kParityRows[] = {
    {NOPARITY, 1}, {ODDPARITY, 2}, {EVENPARITY, 3}, {MARKPARITY, 4}, {SPACEPARITY, 5},
};
constexpr SCodeRow kStopRows[] = {{ONESTOPBIT, 1}, {TWOSTOPBITS, 2}, {ONE5STOPBITS, 3}};

BYTE ToWire(const SCodeRow* rows, std::size_t n, BYTE dcb) {
    for (std::size_t i = 0; i < n; ++i)
        if (rows[i].m_byDcb == dcb) return rows[i].m_byWire;
    return 0;
}

bool FromWire(const SCodeRow* rows, std::size_t n, BYTE wire, BYTE* dcb) {
    for (std::size_t i = 0; i < n; ++i)
        if (rows[i].m_byWire == wire) {
            *dcb = rows[i].m_byDcb;
            return true;
        }
    return false;
}

// The escape functions a com-port server carries out, as SET-CONTROL values.
struct SEscapeRow {
    DWORD m_dwFunc;
    BYTE m_byControl;
};
constexpr SEscapeRow kEscapeRows[] = {
    {SETDTR, ControlDtrOn},     {CLRDTR, ControlDtrOff},     {SETRTS, ControlRtsOn},
    {CLRRTS, ControlRtsOff},    {SETBREAK, ControlBreakOn},  {CLRBREAK, ControlBreakOff},
};

BYTE FlowOf(const DCB& dcb) {
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) return ControlHardwareFlow;
    if (dcb.fOutX || dcb.fInX) return ControlXonXoff;
    return ControlNoFlow;
}


}  // namespace

std::wstring ErrnoText(int err) {
    // The GNU strerror_r: thread-safe, and it returns the text (in text or its own).
    char text[256];
    return FromUtf8Lenient(strerror_r(err, text, sizeof text));
}

CNetCancel::CNetCancel() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CNetCancel::~CNetCancel() {
    if (m_fd >= 0) ::close(m_fd);
}

void CNetCancel::Cancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
    m_changed.notify_all();
    std::uint64_t one = 1;
    if (m_fd >= 0) (void)!::write(m_fd, &one, sizeof one);
}

bool CNetCancel::Cancelled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cancelled;
}

bool CNetCancel::WaitMs(int ms) {
    std::unique_lock<std::mutex> held(m_lock);
    return m_changed.wait_for(held, std::chrono::milliseconds(ms), [&] { return m_cancelled; });
}

void CNetPortDevice::Say(const std::wstring& what) const {
    if (m_quiet && m_opening) return;
    std::wstring line = L"wrenline: " + FromUtf8Lenient(m_target.m_strUrl) + L": " + what + L"\n";
    OutputDebugStringW(line.c_str());
}

void CNetPortDevice::Ring() {
    m_turn.notify_all();
    if (m_polling && m_wakeFd >= 0) {
        std::uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
}

DWORD CNetPortDevice::Await(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                           std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (m_closing || OpenCancelled()) return ERROR_OPERATION_ABORTED;
        if (done()) return ERROR_SUCCESS;
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return ERROR_TIMEOUT;
            timeout = static_cast<int>(left);
        }
        if (!m_polling) {
            PollOnce(lock, timeout);
        } else if (deadline) {
            m_turn.wait_until(lock, *deadline);
        } else {
            m_turn.wait(lock);
        }
    }
}

bool CNetPortDevice::WantInput() const { return !m_peerClosed && Held() < kRxHeld; }

void CNetPortDevice::HoldWhileStreaming(pollfd* fds) {
    timespec hold{0, kStreamHoldUs * 1000};
    (void)::ppoll(fds, 2, &hold, nullptr);
}

void CNetPortDevice::PollOnce(std::unique_lock<std::mutex>& lock, int timeoutMs) {
    short want = static_cast<short>((WantInput() ? POLLIN : 0) | (Unsent() > 0 && !m_sendLost ? POLLOUT : 0));
    int cancelFd = m_opening && m_openCancel ? m_openCancel->Fd() : -1;
    pollfd fds[3] = {{m_peerClosed ? -1 : m_fd, want, 0}, {m_wakeFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    bool hold = m_streaming && want == POLLIN && !m_closing;
    m_polling = true;
    ++m_calls;
    lock.unlock();
    // The doorbell stays readable after the hold, so the poll below sees it too.
    if (hold) HoldWhileStreaming(fds + 1);
    int ready = ::poll(fds, 3, timeoutMs);
    int err = errno;
    lock.lock();
    --m_calls;
    m_polling = false;
    if (ready < 0 && err != EINTR) Lost(err);
    if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(m_wakeFd, &count, sizeof count);
    }
    short got = fds[0].revents;
    if (!m_closing && !m_peerClosed) {
        if (got & (POLLIN | POLLHUP | POLLERR)) {
            if (WantInput()) {
                m_streaming = Pull() > 1;
            } else if (got & (POLLHUP | POLLERR)) {
                // Not reading (the store is full), yet the connection failed: find out how,
                // and leave the socket out of the next poll() instead of spinning on it.
                int soErr = 0;
                socklen_t size = sizeof soErr;
                (void)::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soErr, &size);
                Lost(soErr != 0 ? soErr : ECONNRESET);
            }
        }
        if (got & POLLOUT) Flush();
    }
    m_turn.notify_all();
}

unsigned CNetPortDevice::Pull() {
    unsigned reads = 0;
    while (WantInput()) {
        BYTE chunk[kReadChunk];
        std::size_t want = std::min(kReadChunk, kRxHeld - Held());
        ssize_t n = ::recv(m_fd, chunk, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) Lost(errno);
            break;
        }
        if (n == 0) {
            Lost(0);
            break;
        }
        // Read on to EAGAIN: an end queued behind the bytes is seen with them.
        Take(chunk, static_cast<std::size_t>(n));
        ++reads;
    }
    if (reads > 0 || m_peerClosed) Ring();
    return reads;
}

void CNetPortDevice::Take(const BYTE* in, std::size_t length) {
    if (m_rxStart > 0 && m_rxStart == m_rx.size()) {
        m_rx.clear();
        m_rxStart = 0;
    } else if (m_rxStart >= kReadChunk && m_rxStart * 2 >= m_rx.size()) {
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(m_rxStart));
        m_rxStart = 0;
    }
    if (!ComPort()) {
        m_rx.insert(m_rx.end(), in, in + length);
        return;
    }
    std::vector<BYTE> replies;
    m_session.Feed(in, length, &m_rx, &replies);
    if (!replies.empty() && !Queue(replies)) {
        if (!m_saidDropped) Say(L"the server sends requests faster than it reads the answers; answers dropped");
        m_saidDropped = true;
    }
    DWORD events = m_session.TakeEvents();
    m_pending |= events & m_mask;
    Flush();
}

bool CNetPortDevice::Queue(const std::vector<BYTE>& bytes) {
    if (Unsent() + bytes.size() > kOutHeld + kOutSlack) return false;
    if (m_outStart > 0 && m_outStart == m_out.size()) {
        m_out.clear();
        m_outStart = 0;
    }
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    return true;
}

void CNetPortDevice::Flush() {
    while (Unsent() > 0 && !m_peerClosed && !m_sendLost) {
        ssize_t n = ::send(m_fd, m_out.data() + m_outStart, Unsent(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Nothing more can be sent, but what the server sent before it went is still
            // to be read: the reading side ends the line when it reaches the end.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_sendLost = true;
                m_out.clear();
                m_outStart = 0;
                Ring();
            }
            break;
        }
        m_outStart += static_cast<std::size_t>(n);
    }
    if (Unsent() == 0) {
        m_out.clear();
        m_outStart = 0;
    }
    // Whoever polls must watch for room to send the rest.
    if (Unsent() > 0 && m_polling) Ring();
}

void CNetPortDevice::Lost(int err) {
    if (m_peerClosed) return;
    m_peerClosed = true;
    m_lossErr = err;
    Ring();
}

DWORD CNetPortDevice::LostLine() {
    // The hang-up is recorded once every byte that came before it has been read: until
    // then a write, a setting or an escape fails alone, and reads go on.
    return m_peerClosed && Held() == 0 ? RecordHangUp() : ERROR_BROKEN_PIPE;
}

DWORD CNetPortDevice::RecordHangUp() {
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    // One code for every way the connection ends, as a hung-up line has one; the
    // debugger output says which it was, once.
    m_hangUp = ERROR_BROKEN_PIPE;
    std::wstring how = m_lossErr == 0 ? std::wstring(L"the server closed the connection")
                                      : L"the connection failed (" + ErrnoText(m_lossErr) + L")";
    Say(how + L"; every call now fails");
    Ring();
    return m_hangUp;
}

DWORD CNetPortDevice::Read(void* buffer, DWORD length, DWORD* got) {
    *got = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    // Bytes that came before the end are read even once the wait has failed.
    if (m_hangUp != ERROR_SUCCESS && Held() == 0) return m_hangUp;
    if (length == 0) return ERROR_SUCCESS;
    m_rxReported = false;
    if (Held() < length) Pull();
    std::size_t n = std::min<std::size_t>(length, Held());
    // Before the first byte the store has no memory at all: nothing to copy from.
    if (n > 0) std::memcpy(buffer, m_rx.data() + m_rxStart, n);
    m_rxStart += n;
    *got = static_cast<DWORD>(n);
    // Bytes that came before the end are read first; the read after them fails.
    if (n == 0 && m_peerClosed) return RecordHangUp();
    return ERROR_SUCCESS;
}

DWORD CNetPortDevice::Write(const void* buffer, DWORD length, DWORD* put) {
    *put = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    // An end the server has sent is read before anything is sent after it: bytes sent to
    // a server that has gone make it reset the connection, and a reset throws away what
    // it still had to send.
    if (WantInput()) Pull();
    if (m_peerClosed || m_sendLost) return LostLine();
    if (length == 0) return ERROR_SUCCESS;
    const BYTE* data = static_cast<const BYTE*>(buffer);
    // A write takes what fits in the send store; the rest stays in the caller's ring
    // until the transmit-empty event. A server that asked the console to hold its data
    // gets none until it asks for more.
    std::size_t room = Unsent() < kOutHeld ? kOutHeld - Unsent() : 0;
    if (m_session.Suspended()) room = 0;
    std::size_t taken = ComPort() ? TelnetDataThatFits(data, length, room) : std::min<std::size_t>(length, room);
    std::vector<BYTE> encoded;
    if (ComPort())
        EncodeTelnetData(data, taken, &encoded);
    else
        encoded.assign(data, data + taken);
    (void)Queue(encoded);  // room was measured: it fits
    m_txPending = true;
    Flush();
    *put = static_cast<DWORD>(taken);
    if (m_peerClosed || m_sendLost) return LostLine();
    return ERROR_SUCCESS;
}

DWORD CNetPortDevice::IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) {
    // No control code has a network equivalent; none is passed on.
    *returned = 0;
    return ERROR_NOT_SUPPORTED;
}

DCB CNetPortDevice::StateInForce() const {
    DCB state = m_asked;
    state.DCBlength = sizeof(DCB);
    state.fBinary = 1;
    if (!ComPort()) return state;
    const SComPortState& s = m_session.State();
    state.BaudRate = s.m_dwBaud;
    state.ByteSize = s.m_byDataSize;
    (void)FromWire(kParityRows, std::size(kParityRows), s.m_byParity, &state.Parity);
    (void)FromWire(kStopRows, std::size(kStopRows), s.m_byStopSize, &state.StopBits);
    state.fOutxCtsFlow = s.m_byFlow == ControlHardwareFlow;
    state.fOutX = state.fInX = s.m_byFlow == ControlXonXoff;
    state.fDtrControl = m_dtrControl;
    state.fRtsControl = s.m_byFlow == ControlHardwareFlow ? RTS_CONTROL_HANDSHAKE : m_rtsControl;
    return state;
}

DWORD CNetPortDevice::GetState(DCB* dcb) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    *dcb = StateInForce();
    return ERROR_SUCCESS;
}

std::vector<std::pair<BYTE, unsigned>> CNetPortDevice::AnswerCounts(std::initializer_list<BYTE> commands) const {
    std::vector<std::pair<BYTE, unsigned>> counts;
    for (BYTE command : commands) counts.emplace_back(command, m_session.Answers(command));
    return counts;
}

DWORD CNetPortDevice::AwaitAnswers(std::unique_lock<std::mutex>& lock,
                                  const std::vector<std::pair<BYTE, unsigned>>& before, unsigned flowBefore,
                                  const wchar_t* what) {
    auto answered = [&] {
        if (m_peerClosed || m_sendLost) return true;
        for (const auto& [command, count] : before)
            if (m_session.Answers(command) == count) return false;
        return m_session.FlowAnswers() != flowBefore;
    };
    DWORD code = Await(lock, answered, Clock::now() + std::chrono::milliseconds(m_times.m_nAnswerMs));
    if (code == ERROR_TIMEOUT)
        Say(std::wstring(L"the server did not answer ") + what + L" within " + std::to_wstring(m_times.m_nAnswerMs) +
            L" ms");
    if (code == ERROR_SUCCESS && (m_peerClosed || m_sendLost)) return LostLine();
    return code;
}

DWORD CNetPortDevice::SetState(const DCB& dcb) {
    // What a com-port server can carry is what a host port can; the rest is refused alike.
    if (DWORD code = CheckPortState(dcb)) return code;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    if (m_peerClosed || m_sendLost) return LostLine();
    m_asked = dcb;
    if (!ComPort()) return ERROR_SUCCESS;  // raw bytes: no line to set

    std::vector<BYTE> commands;
    CComPortSession::CommandDword(CommandSetBaudRate, dcb.BaudRate, &commands);
    CComPortSession::CommandByte(CommandSetDataSize, dcb.ByteSize, &commands);
    CComPortSession::CommandByte(CommandSetParity, ToWire(kParityRows, std::size(kParityRows), dcb.Parity), &commands);
    CComPortSession::CommandByte(CommandSetStopSize, ToWire(kStopRows, std::size(kStopRows), dcb.StopBits), &commands);
    CComPortSession::CommandByte(CommandSetControl, FlowOf(dcb), &commands);
    // DTR and RTS are not touched by a state that leaves their fields as they were.
    if (dcb.fDtrControl != m_dtrControl) {
        m_dtrControl = dcb.fDtrControl;
        CComPortSession::CommandByte(CommandSetControl, m_dtrControl ? ControlDtrOn : ControlDtrOff, &commands);
    }
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE && dcb.fRtsControl != m_rtsControl) {
        m_rtsControl = dcb.fRtsControl;
        CComPortSession::CommandByte(CommandSetControl, m_rtsControl ? ControlRtsOn : ControlRtsOff, &commands);
    }
    auto before = AnswerCounts({CommandSetBaudRate, CommandSetDataSize, CommandSetParity, CommandSetStopSize});
    unsigned flowBefore = m_session.FlowAnswers();
    if (!Queue(commands)) return ERROR_BUSY;
    ++m_calls;
    Flush();
    DWORD code = AwaitAnswers(lock, before, flowBefore, L"the line settings");
    --m_calls;
    if (m_closing) m_turn.notify_all();
    if (code != ERROR_SUCCESS) return code;
    // The server's answers are the state in force; one it did not take fails the write.
    DCB now = StateInForce();
    if (now.BaudRate != dcb.BaudRate || now.ByteSize != dcb.ByteSize || now.Parity != dcb.Parity ||
        now.StopBits != dcb.StopBits) {
        Say(L"the server runs at " + std::to_wstring(now.BaudRate) + L" baud, " + std::to_wstring(now.ByteSize) +
            L" data bits, parity " + std::to_wstring(now.Parity) + L", stop bits " + std::to_wstring(now.StopBits) +
            L", not as asked");
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

DWORD CNetPortDevice::SetMask(DWORD mask) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    // Line changes before the arming are not events.
    (void)m_session.TakeEvents();
    m_mask = mask;
    m_pending &= mask;
    ++m_generation;
    Ring();
    return m_hangUp;
}

DWORD CNetPortDevice::WakeWait() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    ++m_wakes;
    Ring();
    return ERROR_SUCCESS;
}

DWORD CNetPortDevice::CollectEvents() {
    DWORD found = m_pending & m_mask;
    m_pending &= ~found;
    if ((m_mask & EV_RXCHAR) && !m_rxReported && Held() > 0) {
        found |= EV_RXCHAR;
        m_rxReported = true;
    }
    if ((m_mask & EV_TXEMPTY) && m_txPending && Unsent() == 0 && !m_session.Suspended()) {
        found |= EV_TXEMPTY;
        m_txPending = false;
    }
    return found;
}

DWORD CNetPortDevice::WaitEvent(DWORD* mask) {
    *mask = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    std::uint64_t generation = m_generation;
    DWORD result = ERROR_SUCCESS;
    auto done = [&] {
        if (m_generation != generation) return true;
        if (m_wakes > 0) {
            --m_wakes;
            return true;
        }
        if (m_hangUp != ERROR_SUCCESS) {
            result = m_hangUp;
            return true;
        }
        if (m_mask == 0) return true;
        *mask = CollectEvents();
        if (*mask != 0) return true;
        // Bytes that came before the end are reported first; the next wait fails (they
        // can still be read).
        if (m_peerClosed && (Held() == 0 || m_rxReported)) {
            result = RecordHangUp();
            return true;
        }
        return false;
    };
    ++m_calls;
    DWORD code = Await(lock, done, std::nullopt);
    --m_calls;
    if (m_closing) m_turn.notify_all();
    return code != ERROR_SUCCESS ? code : result;
}

DWORD CNetPortDevice::GetModemStatus(DWORD* status) {
    *status = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    // What the server last notified; a raw port has no lines.
    *status = ComPort() ? m_session.ModemStatus() : 0;
    return ERROR_SUCCESS;
}

DWORD CNetPortDevice::Escape(DWORD func) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    if (m_peerClosed || m_sendLost) return LostLine();
    if (!ComPort()) return ERROR_NOT_SUPPORTED;
    for (const SEscapeRow& row : kEscapeRows) {
        if (row.m_dwFunc != func) continue;
        std::vector<BYTE> command;
        CComPortSession::CommandByte(CommandSetControl, row.m_byControl, &command);
        // A server that reads nothing holds the command back with the data: refused.
        if (!Queue(command)) return ERROR_BUSY;
        Flush();
        return m_peerClosed || m_sendLost ? LostLine() : ERROR_SUCCESS;
    }
    // The infrared and flow-control codes have no com-port command.
    return ERROR_NOT_SUPPORTED;
}

DWORD CNetPortDevice::AwaitReturn(std::shared_ptr<IDevice>* back) {
    // The same target is the same port: the server's host and port as they were bound.
    Close();
    Say(L"connecting again every " + std::to_wstring(kReconnectPaceMs) + L" ms until the server is back");
    for (;;) {
        if (m_cancel->Cancelled()) return ERROR_OPERATION_ABORTED;
        auto fresh = std::make_shared<CNetPortDevice>(m_target, m_times, m_cancel, true);
        DWORD code = fresh->Open();
        if (code == ERROR_SUCCESS) {
            Say(L"connected again");
            *back = std::move(fresh);
            return ERROR_SUCCESS;
        }
        fresh.reset();
        if (code == ERROR_OPERATION_ABORTED || m_cancel->WaitMs(kReconnectPaceMs)) return ERROR_OPERATION_ABORTED;
    }
}

void CNetPortDevice::Close() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing || m_fd < 0) {
        m_closing = true;
        return;
    }
    m_closing = true;
    Ring();
    m_turn.wait(lock, [&] { return m_calls == 0; });
    // What was written goes out if the server takes it soon; the kernel sends what it
    // holds after the close.
    auto deadline = Clock::now() + std::chrono::milliseconds(kCloseSendMs);
    while (Unsent() > 0 && !m_peerClosed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{m_fd, POLLOUT, 0};
        lock.unlock();
        int ready = ::poll(&p, 1, static_cast<int>(left));
        lock.lock();
        if (ready < 0 && errno != EINTR) break;
        Flush();
    }
    ::close(m_fd);
    m_fd = -1;
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_wakeFd = -1;
}

}  // namespace wl::net
