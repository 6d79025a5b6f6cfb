#if !defined(__linux__)
#error "netport_connect.cpp connects through Linux's sockets"
#endif

// The network port's open: the name's look-up and the TCP connection, each within its
// bound, then, for a com-port server, Telnet's negotiation and the state at open. The
// device is described in netport_device.h.

#include "platform/net/netport_device.h"

#include "platform/core/hosterror.h"
#include "platform/core/text.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace wl::net {

namespace {

using Clock = std::chrono::steady_clock;

// getaddrinfo has no time-out of its own: it runs on a thread of its own, and an open that
// has waited long enough leaves it to finish alone.
struct SLookup {
    std::mutex m_lock;
    bool m_bFinished = false;
    int m_nRc = 0;
    addrinfo* m_pResult = nullptr;
    int m_nFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // readable once finished
    ~SLookup() {
        if (m_pResult) freeaddrinfo(m_pResult);
        if (m_nFd >= 0) ::close(m_nFd);
    }
};

// Waits up to ms for fd to become readable, or for cancelFd (-1: none): 1 when fd is
// ready, 0 on the time-out, -1 once cancelled.
int WaitReadable(int fd, int cancelFd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        int ready = ::poll(p, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return 0;
        if (p[1].revents & POLLIN) return -1;
        if (ready > 0) return 1;
    }
}

std::shared_ptr<SLookup> StartLookup(const std::string& host, unsigned port) {
    auto lookup = std::make_shared<SLookup>();
    std::thread([lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* result = nullptr;
        int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
        std::lock_guard<std::mutex> guard(lookup->m_lock);
        lookup->m_nRc = rc;
        lookup->m_pResult = result;
        lookup->m_bFinished = true;
        std::uint64_t one = 1;
        if (lookup->m_nFd >= 0) (void)!::write(lookup->m_nFd, &one, sizeof one);
    }).detach();
    return lookup;
}

// The socket options of a line across the network: small writes go at once, and a peer
// that has gone silent is found by keep-alive (or by bytes left unacknowledged) in bounded
// time.
void TuneSocket(int fd, const SNetTimes& times) {
    int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &times.m_nKeepIdleS, sizeof times.m_nKeepIdleS);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &times.m_nKeepIntervalS, sizeof times.m_nKeepIntervalS);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &times.m_nKeepCount, sizeof times.m_nKeepCount);
    unsigned userTimeout = static_cast<unsigned>(times.m_nKeepIdleS + times.m_nKeepIntervalS * times.m_nKeepCount) * 1000u;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// One non-blocking connection attempt to one address, until the deadline or the cancel.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, int cancelFd, int* err) {
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    int ready = WaitReadable(fd, cancelFd, POLLOUT, deadline);
    int soErr = 0;
    socklen_t size = sizeof soErr;
    if (ready > 0) (void)getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &size);
    if (ready > 0 && soErr == 0) return fd;
    *err = ready < 0 ? ECANCELED : ready == 0 ? ETIMEDOUT : soErr;
    ::close(fd);
    return -1;
}

}  // namespace

DWORD CNetPortDevice::Connect() {
    int cancelFd = m_openCancel ? m_openCancel->Fd() : -1;
    std::shared_ptr<SLookup> lookup = StartLookup(m_target.m_strHost, m_target.m_uPort);
    int looked = WaitReadable(lookup->m_nFd, cancelFd, POLLIN,
                              Clock::now() + std::chrono::milliseconds(m_times.m_nResolveMs));
    if (looked < 0) return ERROR_OPERATION_ABORTED;
    {
        std::lock_guard<std::mutex> held(lookup->m_lock);
        if (looked == 0 || !lookup->m_bFinished) {
            Say(L"no answer for the host name within " + std::to_wstring(m_times.m_nResolveMs) + L" ms");
            return ERROR_TIMEOUT;
        }
    }
    if (lookup->m_nRc != 0) {
        Say(L"unknown host (" + FromUtf8Lenient(gai_strerror(lookup->m_nRc)) + L")");
        return ERROR_FILE_NOT_FOUND;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(m_times.m_nConnectMs);
    int err = ECONNREFUSED;
    for (const addrinfo* a = lookup->m_pResult; a != nullptr && m_fd < 0 && err != ECANCELED; a = a->ai_next)
        m_fd = ConnectOne(*a, deadline, cancelFd, &err);
    if (m_fd < 0 && err == ECANCELED) return ERROR_OPERATION_ABORTED;
    if (m_fd < 0) {
        Say(L"cannot connect (" + ErrnoText(err) + L")");
        return ErrorFromErrno(err);
    }
    TuneSocket(m_fd, m_times);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

DWORD CNetPortDevice::Negotiate(std::unique_lock<std::mutex>& lock) {
    std::vector<BYTE> opening;
    m_session.Begin(&opening);
    (void)Queue(opening);
    Flush();
    auto settled = [&] { return m_peerClosed || m_session.ComPortAgreed() || m_session.ComPortRefused(); };
    DWORD code = Await(lock, settled, Clock::now() + std::chrono::milliseconds(m_times.m_nNegotiateMs));
    if (code == ERROR_TIMEOUT) {
        Say(m_session.Negotiated()
                ? L"the server did not take up the com port option within " + std::to_wstring(m_times.m_nNegotiateMs) + L" ms"
                : L"the server took no part in Telnet's negotiation within " + std::to_wstring(m_times.m_nNegotiateMs) +
                      L" ms (a raw TCP port is bound as tcp://HOST:PORT)");
        return ERROR_TIMEOUT;
    }
    if (code != ERROR_SUCCESS) return code;
    if (m_peerClosed) return RecordHangUp();
    if (m_session.ComPortRefused()) {
        Say(L"the server refused the com port option (RFC 2217); a raw TCP port is bound as tcp://HOST:PORT");
        return ERROR_NOT_SUPPORTED;
    }
    return ERROR_SUCCESS;
}

DWORD CNetPortDevice::OpeningState(std::unique_lock<std::mutex>& lock) {
    // The lines' changes and the line's errors are to be notified; the line starts as a
    // host port's does, without flow control and with DTR and RTS up, and the server says
    // the rest (a value 0 asks for the one in force).
    std::vector<BYTE> commands;
    CComPortSession::CommandByte(CommandSetModemStateMask, kModemStateMask, &commands);
    CComPortSession::CommandByte(CommandSetLineStateMask, kLineStateMask, &commands);
    CComPortSession::CommandDword(CommandSetBaudRate, 0, &commands);
    CComPortSession::CommandByte(CommandSetDataSize, 0, &commands);
    CComPortSession::CommandByte(CommandSetParity, 0, &commands);
    CComPortSession::CommandByte(CommandSetStopSize, 0, &commands);
    CComPortSession::CommandByte(CommandSetControl, ControlNoFlow, &commands);
    CComPortSession::CommandByte(CommandSetControl, ControlDtrOn, &commands);
    CComPortSession::CommandByte(CommandSetControl, ControlRtsOn, &commands);
    auto before = AnswerCounts({CommandSetBaudRate, CommandSetDataSize, CommandSetParity, CommandSetStopSize});
    unsigned flowBefore = m_session.FlowAnswers();
    (void)Queue(commands);
    Flush();
    return AwaitAnswers(lock, before, flowBefore, L"the line settings at open");
}

DWORD CNetPortDevice::Open() {
    m_opening = true;
    DWORD code = OpenSteps();
    std::lock_guard<std::mutex> guard(m_lock);
    m_opening = false;
    return code;
}

DWORD CNetPortDevice::OpenSteps() {
    m_asked.DCBlength = sizeof(DCB);
    m_asked.BaudRate = 9600;
    m_asked.ByteSize = 8;
    m_asked.fBinary = 1;
    m_asked.fDtrControl = DTR_CONTROL_ENABLE;
    m_asked.fRtsControl = RTS_CONTROL_ENABLE;
    m_asked.XonChar = 0x11;
    m_asked.XoffChar = 0x13;
    if (DWORD code = Connect()) return code;
    if (!ComPort()) return ERROR_SUCCESS;
    std::unique_lock<std::mutex> lock(m_lock);
    if (DWORD code = Negotiate(lock)) return code;
    return OpeningState(lock);
}

}  // namespace wl::net
