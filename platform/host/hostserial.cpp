#if !defined(__linux__)
#error "hostserial.cpp is the Linux termios backend of the host serial driver"
#endif

// Host serial ports through termios.
//
// One HostSerialDevice per open handle. It owns three descriptors: the port, an eventfd
// that tells a pending event wait to look at the device's state again (SetMask, Close,
// a Read that rearms the receive event, a Write that starts the drain watch), and, on a
// UART with interrupt counters, an eventfd that the line watcher thread signals when a
// modem line changes. Everything the device knows lives under m_lock, and every call on
// the port is made under it, except the poll() of the event wait, made with the lock
// released, and the line watcher's TIOCMIWAIT. The port is non-blocking, so no call
// holds the lock for longer than a system call. Close waits until the event wait has
// left poll() and stops the watcher before it closes a descriptor.

#include "platform/host/hostserial.h"

#include "platform/core/hosterror.h"
#include "platform/host/hostserial_internal.h"
#include "platform/host/hostserial_termios2.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace wl::hostserial {

// ---------------------------------------------------------------------------------------
// Tables.

namespace {

struct CounterRow {
    int LineCounters::*counter;
    DWORD event;
};

constexpr CounterRow kCounterRows[] = {
    {&LineCounters::cts, EV_CTS},         {&LineCounters::dsr, EV_DSR},
    {&LineCounters::rng, EV_RING},        {&LineCounters::dcd, EV_RLSD},
    {&LineCounters::overrun, EV_ERR},     {&LineCounters::bufOverrun, EV_ERR},
};

struct ModemRow {
    int tiocm;
    DWORD status;
};

constexpr ModemRow kModemRows[] = {
    {TIOCM_CTS, MS_CTS_ON},
    {TIOCM_DSR, MS_DSR_ON},
    {TIOCM_RNG, MS_RING_ON},
    {TIOCM_CD, MS_RLSD_ON},
};

// The escape functions the host has: each is one ioctl, with the modem bit it drives.
struct EscapeRow {
    DWORD func;
    unsigned long request;
    int bits;
};

constexpr EscapeRow kEscapeRows[] = {
    {SETDTR, TIOCMBIS, TIOCM_DTR}, {CLRDTR, TIOCMBIC, TIOCM_DTR},
    {SETRTS, TIOCMBIS, TIOCM_RTS}, {CLRRTS, TIOCMBIC, TIOCM_RTS},
    {SETBREAK, TIOCSBRK, 0},       {CLRBREAK, TIOCCBRK, 0},
};

struct ByteSizeRow {
    BYTE size;
    tcflag_t flag;
};

constexpr ByteSizeRow kByteSizeRows[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

struct ParityRow {
    BYTE parity;
    tcflag_t flags;
};

constexpr tcflag_t kParityFlags = PARENB | PARODD | CMSPAR;

// Mark and space parity are the "stick" parity bit, odd and even, of CMSPAR.
constexpr ParityRow kParityRows[] = {
    {NOPARITY, 0},
    {ODDPARITY, PARENB | PARODD},
    {EVENPARITY, PARENB},
    {MARKPARITY, PARENB | CMSPAR | PARODD},
    {SPACEPARITY, PARENB | CMSPAR},
};

struct SpeedRow {
    DWORD baud;
    speed_t speed;
};

constexpr SpeedRow kSpeedRows[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

DWORD EventsFromCounters(const LineCounters& before, const LineCounters& now) {
    DWORD events = 0;
    for (const CounterRow& row : kCounterRows)
        if (now.*row.counter != before.*row.counter) events |= row.event;
    return events;
}

DWORD ModemStatusFromBits(int tiocmBits) {
    DWORD status = 0;
    for (const ModemRow& row : kModemRows)
        if (tiocmBits & row.tiocm) status |= row.status;
    return status;
}

std::size_t MarkParser::Parse(const BYTE* in, std::size_t length, BYTE* out, DWORD* events) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        BYTE b = in[i];
        switch (m_state) {
        case State::kData:
            if (b == 0xFF)
                m_state = State::kMark;
            else
                out[n++] = b;
            break;
        case State::kMark:
            if (b == 0x00) {
                m_state = State::kMarkZero;
            } else {
                // "\377\377" is the escaped data byte; any other pair cannot come from
                // the line discipline, so both bytes are passed on rather than dropped.
                out[n++] = 0xFF;
                if (b != 0xFF) out[n++] = b;
                m_state = State::kData;
            }
            break;
        case State::kMarkZero:
            if (b == 0x00) {
                *events |= EV_BREAK;
            } else {
                // The byte arrived with a framing or parity error; it is still the byte
                // the line carried, so it stays in the data.
                *events |= EV_ERR;
                out[n++] = b;
            }
            m_state = State::kData;
            break;
        }
    }
    return n;
}

DWORD CheckDcb(const DCB& dcb) {
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS) || dcb.fDtrControl > DTR_CONTROL_HANDSHAKE)
        return ERROR_INVALID_PARAMETER;
    // Linux has hardware flow control on RTS/CTS only.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE || dcb.fOutxDsrFlow)
        return ERROR_NOT_SUPPORTED;
    return ERROR_SUCCESS;
}

void EncodeFrame(const DCB& dcb, termios* t) {
    t->c_cflag &= ~(CSIZE | kParityFlags | CSTOPB | CRTSCTS);
    for (const ByteSizeRow& row : kByteSizeRows)
        if (row.size == dcb.ByteSize) t->c_cflag |= row.flag;
    for (const ParityRow& row : kParityRows)
        if (row.parity == dcb.Parity) t->c_cflag |= row.flags;
    if (dcb.StopBits == TWOSTOPBITS) t->c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t->c_cflag |= CRTSCTS;
    t->c_cflag |= CLOCAL | CREAD;
    t->c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.fOutX) t->c_iflag |= IXON;
    if (dcb.fInX) t->c_iflag |= IXOFF;
    if (dcb.fOutX || dcb.fInX) {
        t->c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        t->c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    }
}

void DecodeFrame(const termios& t, DCB* dcb) {
    for (const ByteSizeRow& row : kByteSizeRows)
        if (row.flag == (t.c_cflag & CSIZE)) dcb->ByteSize = row.size;
    dcb->Parity = NOPARITY;
    if (t.c_cflag & PARENB)
        for (const ParityRow& row : kParityRows)
            if (row.flags == (t.c_cflag & kParityFlags)) dcb->Parity = row.parity;
    dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb->fBinary = 1;
    dcb->fParity = (t.c_cflag & PARENB) ? 1 : 0;
    bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    dcb->fOutxCtsFlow = hardwareFlow ? 1 : 0;
    dcb->fRtsControl = hardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fOutX = (t.c_iflag & IXON) ? 1 : 0;
    dcb->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    dcb->XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

bool StandardSpeed(DWORD baud, speed_t* speed) {
    for (const SpeedRow& row : kSpeedRows) {
        if (row.baud == baud) {
            *speed = row.speed;
            return true;
        }
    }
    return false;
}

bool SpeedTaken(DWORD wanted, DWORD got) {
    std::uint64_t difference = wanted > got ? wanted - got : got - wanted;
    return difference * 50 <= wanted;
}

// ---------------------------------------------------------------------------------------
// The line watcher.

namespace {

// The watcher's wake-up signal. Its handler does nothing: the signal is only there to
// make a blocked TIOCMIWAIT return EINTR.
int WatcherSignal() { return SIGRTMIN + 3; }

void IgnoreSignal(int) {}

}  // namespace

LineWatcher::LineWatcher(std::function<int()> wait, int notifyFd) : m_wait(std::move(wait)), m_notifyFd(notifyFd) {}

LineWatcher::~LineWatcher() { Stop(); }

DWORD LineWatcher::Start() {
    // Without SA_RESTART, so that the signal ends the blocked call instead of restarting it.
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    if (sigaction(WatcherSignal(), &action, nullptr) < 0) return ErrorFromErrno(errno);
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
        // A signal that arrives just before the thread enters its wait is lost, and
        // nothing else would end that wait: send it again until the thread has ended.
        int err = pthread_kill(m_thread.native_handle(), WatcherSignal());
        if (err != 0 && err != ESRCH) break;
        m_ended.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    m_thread.join();
    m_failure.store(0);
}

void LineWatcher::Run() {
    // The thread inherits the mask of whoever started it, which may block the signal.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WatcherSignal());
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
        Notify();
        if (err != 0) break;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_done = true;
    m_ended.notify_all();
}

void LineWatcher::Notify() {
    const std::uint64_t one = 1;
    // A full eventfd counter means a notification is already waiting; nothing is lost.
    while (write(m_notifyFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------------------
// The device.

namespace {

// What the event wait keeps of the receive stream when it reads the port itself, to see
// breaks and errors while nobody reads.
constexpr std::size_t kRxHeld = 4096;
constexpr std::size_t kChunk = 512;
// How often a UART whose driver has counters but no TIOCMIWAIT is looked at.
constexpr int kLineCheckMs = 50;

bool NoSuchFunction(int err) { return err == ENOTTY || err == EINVAL; }

int ReadCounters(int fd, LineCounters* out) {
    serial_icounter_struct icount {};
    if (ioctl(fd, TIOCGICOUNT, &icount) < 0) return errno;
    out->cts = icount.cts;
    out->dsr = icount.dsr;
    out->rng = icount.rng;
    out->dcd = icount.dcd;
    out->overrun = icount.overrun;
    out->bufOverrun = icount.buf_overrun;
    return 0;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        // Linux releases the descriptor even when close reports an error; there is
        // nothing to retry.
        (void)close(fd);
        fd = -1;
    }
}

class HostSerialDevice final : public IDevice {
public:
    ~HostSerialDevice() override { Close(); }

    DWORD Open(const std::string& path);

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

    std::uint64_t Polls() const { return m_polls.load(); }

private:
    DWORD WaitLocked(std::unique_lock<std::mutex>& lock, std::uint64_t generation, DWORD* mask);
    DWORD CollectEvents(DWORD* events);
    bool WantInput() const;
    DWORD Pull(bool* gotBytes);
    std::size_t TakeHeld(BYTE* out, std::size_t length);
    void AppendHeld(const BYTE* data, std::size_t length);
    // Reads up to want bytes off the port and parses them into data (room for want + 1):
    // read()'s result, with errno as it left it.
    ssize_t ReadMarked(BYTE* data, std::size_t want, std::size_t* parsed, DWORD* events);
    void NoteParsedEvents(DWORD events);
    bool HungUpNow() const;
    DWORD HangUpCode() const;
    DWORD ApplyLines(const DCB& wanted, const DCB& current);
    int DrainWaitMs(int queued) const;
    void WakeWaiter();

    int m_fd = -1;
    int m_wakeFd = -1;
    int m_lineFd = -1;
    std::unique_ptr<LineWatcher> m_watcher;

    std::mutex m_lock;
    std::condition_variable m_idle;  // the event wait has returned
    // Under m_lock from here on.
    bool m_closing = false;
    bool m_hasCounters = false;
    bool m_hasLines = false;
    DWORD m_mask = 0;
    std::uint64_t m_generation = 0;  // counts SetMask calls: a pending wait ends on a change
    unsigned m_wakes = 0;            // WakeWait calls not yet answered by a wait
    int m_waiters = 0;
    bool m_waitPollsInput = false;  // what the pending wait's poll() is watching
    bool m_waitTimed = false;
    LineCounters m_seen;
    MarkParser m_parser;
    std::vector<BYTE> m_held;  // parsed bytes the wait took off the port, oldest first
    std::size_t m_heldStart = 0;
    DWORD m_pending = 0;  // armed break and error events found in the stream
    bool m_rxReported = false;
    bool m_txPending = false;
    int m_queued = 0;  // the output queue when the wait last looked
    DWORD m_hangUp = ERROR_SUCCESS;
    DWORD m_baud = 9600;

    std::atomic<std::uint64_t> m_polls{0};
};

DWORD HostSerialDevice::Open(const std::string& path) {
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return ErrorFromErrno(errno);
    // flock keeps out every other opener, this process included and root too;
    // TIOCEXCL also keeps out openers that do not take the lock.
    if (flock(m_fd, LOCK_EX | LOCK_NB) < 0)
        return errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno);
    if (ioctl(m_fd, TIOCEXCL) < 0) return ErrorFromErrno(errno);

    termios t {};
    if (tcgetattr(m_fd, &t) < 0) return ErrorFromErrno(errno);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // A break arrives marked as "\377\0\0" and a byte with a framing or parity error as
    // "\377\0" and the byte, never as a bare NUL; a data byte 0xFF comes doubled.
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
    t.c_iflag |= PARMRK | INPCK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(m_fd, TCSANOW, &t) < 0) return ErrorFromErrno(errno);
    if (int err = ReadLineSpeed(m_fd, &m_baud)) return ErrorFromErrno(err);

    int bits = 0;
    if (ioctl(m_fd, TIOCMGET, &bits) == 0)
        m_hasLines = true;
    else if (!NoSuchFunction(errno))
        return ErrorFromErrno(errno);

    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) return ErrorFromErrno(errno);

    // A pseudo-terminal has no counters: it gets no watcher and no line events, and an
    // idle wait on it never wakes.
    int err = ReadCounters(m_fd, &m_seen);
    if (err != 0 && !NoSuchFunction(err)) return ErrorFromErrno(err);
    m_hasCounters = err == 0;
    if (m_hasCounters) {
        m_lineFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_lineFd < 0) return ErrorFromErrno(errno);
        int fd = m_fd;
        LineCounters seen = m_seen;
        // TIOCMIWAIT only sees changes after it is entered, so the counters are read
        // before each entry: a change in between still wakes the event wait.
        auto wait = [fd, seen]() mutable -> int {
            LineCounters now;
            if (int e = ReadCounters(fd, &now)) return e;
            if (!(now == seen)) {
                seen = now;
                return 0;
            }
            if (ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD) < 0) return errno;
            if (int e = ReadCounters(fd, &seen)) return e;
            return 0;
        };
        m_watcher = std::make_unique<LineWatcher>(std::move(wait), m_lineFd);
        if (DWORD code = m_watcher->Start()) {
            m_watcher.reset();
            return code;
        }
    }
    return ERROR_SUCCESS;
}

void HostSerialDevice::Close() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return;
    m_closing = true;
    WakeWaiter();
    m_idle.wait(lock, [this] { return m_waiters == 0; });
    lock.unlock();
    // The watcher uses the port until it has stopped.
    if (m_watcher) m_watcher->Stop();
    lock.lock();
    m_watcher.reset();
    // The exclusive flag belongs to the terminal, not to this descriptor: a pseudo-terminal
    // whose master stays open would refuse every later opener but root. On a port that
    // has hung up the call fails, and there is nothing left to release.
    if (m_fd >= 0) (void)ioctl(m_fd, TIOCNXCL);
    CloseFd(m_lineFd);
    CloseFd(m_wakeFd);
    CloseFd(m_fd);
}

void HostSerialDevice::WakeWaiter() {
    if (m_wakeFd < 0) return;
    const std::uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool HostSerialDevice::HungUpNow() const {
    pollfd p{m_fd, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

DWORD HostSerialDevice::HangUpCode() const {
    // A port with modem lines that hangs up has lost its device (a USB adapter pulled);
    // one without is a pseudo-terminal whose other side has closed.
    return m_hasLines ? ERROR_DEVICE_NOT_CONNECTED : ERROR_BROKEN_PIPE;
}

std::size_t HostSerialDevice::TakeHeld(BYTE* out, std::size_t length) {
    std::size_t n = std::min(length, m_held.size() - m_heldStart);
    if (n == 0) return 0;
    std::memcpy(out, m_held.data() + m_heldStart, n);
    m_heldStart += n;
    if (m_heldStart == m_held.size()) {
        m_held.clear();
        m_heldStart = 0;
    }
    return n;
}

void HostSerialDevice::AppendHeld(const BYTE* data, std::size_t length) {
    if (length == 0) return;
    // The consumed front goes first, so that a reader that always leaves some bytes
    // behind does not make the store grow.
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(m_heldStart));
    m_heldStart = 0;
    m_held.insert(m_held.end(), data, data + length);
}

ssize_t HostSerialDevice::ReadMarked(BYTE* data, std::size_t want, std::size_t* parsed, DWORD* events) {
    BYTE raw[kChunk];
    ssize_t r;
    do {
        r = read(m_fd, raw, std::min(want, kChunk));
    } while (r < 0 && errno == EINTR);
    *parsed = r > 0 ? m_parser.Parse(raw, static_cast<std::size_t>(r), data, events) : 0;
    return r;
}

void HostSerialDevice::NoteParsedEvents(DWORD events) {
    // Events that nobody armed are not kept, as for every other event.
    DWORD armed = events & m_mask;
    if (armed == 0) return;
    m_pending |= armed;
    if (m_waiters > 0) WakeWaiter();
}

DWORD HostSerialDevice::Read(void* buffer, DWORD length, DWORD* got) {
    *got = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (length == 0) return ERROR_SUCCESS;
    m_rxReported = false;

    BYTE* out = static_cast<BYTE*>(buffer);
    std::size_t n = TakeHeld(out, length);
    DWORD code = ERROR_SUCCESS;
    while (n < length) {
        BYTE data[kChunk + 1];
        std::size_t want = std::min<std::size_t>(length - n, kChunk);
        std::size_t parsed = 0;
        DWORD events = 0;
        ssize_t r = ReadMarked(data, want, &parsed, &events);
        if (r < 0) {
            if (errno != EAGAIN) code = ErrorFromErrno(errno);
            break;
        }
        if (r == 0) {
            // A hung-up port reads as empty, like an idle one; poll() tells them apart.
            if (n == 0 && HungUpNow()) code = HangUpCode();
            break;
        }
        NoteParsedEvents(events);
        std::size_t take = std::min(parsed, length - n);
        std::memcpy(out + n, data, take);
        n += take;
        AppendHeld(data + take, parsed - take);
        if (static_cast<std::size_t>(r) < want) break;  // the port has nothing more
    }
    *got = static_cast<DWORD>(n);
    // The wait left the port out of its poll() after reporting data, or while its own
    // store was full; it watches the port again from now on.
    if (m_waiters > 0 && !m_waitPollsInput && WantInput()) WakeWaiter();
    // Bytes already read are delivered; the failure shows again on the next read.
    return n > 0 ? ERROR_SUCCESS : code;
}

DWORD HostSerialDevice::Write(const void* buffer, DWORD length, DWORD* put) {
    *put = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (length == 0) return ERROR_SUCCESS;
    ssize_t r;
    do {
        r = write(m_fd, buffer, length);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno == EAGAIN ? ERROR_SUCCESS : ErrorFromErrno(errno);
    *put = static_cast<DWORD>(r);
    if (r > 0) {
        m_txPending = true;
        // An untimed wait must start watching the output queue drain.
        if (m_waiters > 0 && !m_waitTimed && (m_mask & EV_TXEMPTY)) WakeWaiter();
    }
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) {
    // No control code has a host equivalent, and a code is never handed to the kernel as
    // an ioctl number: it would mean something else there.
    *returned = 0;
    return ERROR_NOT_SUPPORTED;
}

DWORD HostSerialDevice::GetState(DCB* dcb) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    termios t {};
    if (tcgetattr(m_fd, &t) < 0) return ErrorFromErrno(errno);
    DWORD baud = 0;
    if (int err = ReadLineSpeed(m_fd, &baud)) return ErrorFromErrno(err);
    DCB state {};
    state.DCBlength = sizeof(DCB);
    state.BaudRate = baud;
    DecodeFrame(t, &state);
    *dcb = state;
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::ApplyLines(const DCB& wanted, const DCB& current) {
    struct Line {
        DWORD wanted;
        DWORD current;
        DWORD enable;
        DWORD disable;
        int bit;
    } lines[] = {
        {wanted.fDtrControl, current.fDtrControl, DTR_CONTROL_ENABLE, DTR_CONTROL_DISABLE, TIOCM_DTR},
        {wanted.fRtsControl, current.fRtsControl, RTS_CONTROL_ENABLE, RTS_CONTROL_DISABLE, TIOCM_RTS},
    };
    for (const Line& line : lines) {
        // A field as read leaves its line alone; handshake is the flow control's business.
        if (line.wanted == line.current || (line.wanted != line.enable && line.wanted != line.disable)) continue;
        int bits = line.bit;
        if (ioctl(m_fd, line.wanted == line.enable ? TIOCMBIS : TIOCMBIC, &bits) < 0) {
            // A pseudo-terminal has no lines to drive.
            if (NoSuchFunction(errno)) continue;
            return ErrorFromErrno(errno);
        }
    }
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::SetState(const DCB& dcb) {
    if (DWORD code = CheckDcb(dcb)) return code;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;

    termios before {};
    if (tcgetattr(m_fd, &before) < 0) return ErrorFromErrno(errno);
    DWORD baudBefore = 0;
    if (int err = ReadLineSpeed(m_fd, &baudBefore)) return ErrorFromErrno(err);
    DCB current {};
    DecodeFrame(before, &current);

    termios t = before;
    EncodeFrame(dcb, &t);
    speed_t speed = 0;
    bool standard = StandardSpeed(dcb.BaudRate, &speed);
    if (standard && cfsetspeed(&t, speed) < 0) return ErrorFromErrno(errno);
    if (tcsetattr(m_fd, TCSANOW, &t) < 0) return ErrorFromErrno(errno);
    int err = standard ? 0 : WriteCustomSpeed(m_fd, dcb.BaudRate);
    DWORD baudNow = 0;
    if (err == 0) err = ReadLineSpeed(m_fd, &baudNow);
    if (err != 0 || !SpeedTaken(dcb.BaudRate, baudNow)) {
        // The driver refused the rate or settled on another one: the port goes back to
        // what it was, so that a failed call leaves it as it found it.
        (void)tcsetattr(m_fd, TCSANOW, &before);
        speed_t old = 0;
        if (!StandardSpeed(baudBefore, &old)) (void)WriteCustomSpeed(m_fd, baudBefore);
        return err != 0 ? ErrorFromErrno(err) : ERROR_NOT_SUPPORTED;
    }
    m_baud = baudNow;
    return ApplyLines(dcb, current);
}

DWORD HostSerialDevice::SetMask(DWORD mask) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    // The counters are read first, so that the stored mask and the wake-up of a pending
    // wait happen whatever the port answers: SetMask(0) is how the monitor is stopped.
    int err = 0;
    if (m_hasCounters && (mask & kCounterEvents)) err = ReadCounters(m_fd, &m_seen);
    m_mask = mask;
    m_pending &= mask;
    ++m_generation;
    if (m_waiters > 0) WakeWaiter();
    return err != 0 ? ErrorFromErrno(err) : ERROR_SUCCESS;
}

DWORD HostSerialDevice::WakeWait() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    ++m_wakes;
    if (m_waiters > 0) WakeWaiter();
    return ERROR_SUCCESS;
}

bool HostSerialDevice::WantInput() const {
    // After reporting data the wait leaves the port out of poll() until somebody reads,
    // or a consumer that stopped reading would make it spin.
    if (m_held.size() - m_heldStart >= kRxHeld) return false;
    if (m_mask & EV_RXCHAR) return !m_rxReported;
    return (m_mask & (EV_BREAK | EV_ERR)) != 0;
}

DWORD HostSerialDevice::Pull(bool* gotBytes) {
    *gotBytes = false;
    std::size_t room = kRxHeld - (m_held.size() - m_heldStart);
    while (room > 0) {
        BYTE data[kChunk + 1];
        std::size_t want = std::min(room, kChunk);
        std::size_t parsed = 0;
        DWORD events = 0;
        ssize_t r = ReadMarked(data, want, &parsed, &events);
        if (r < 0) {
            if (errno == EAGAIN) break;
            return errno == EIO || errno == ENXIO || errno == ENODEV ? HangUpCode() : ErrorFromErrno(errno);
        }
        if (r == 0) break;
        *gotBytes = true;
        // The wait that pulls is the one that would be woken: it only records.
        m_pending |= events & m_mask;
        AppendHeld(data, parsed);
        room -= static_cast<std::size_t>(r);
        if (static_cast<std::size_t>(r) < want) break;
    }
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::CollectEvents(DWORD* events) {
    DWORD armed = m_mask;
    DWORD found = m_pending & armed;
    m_pending &= ~found;
    if (m_hasCounters && (armed & kCounterEvents)) {
        LineCounters now;
        if (int err = ReadCounters(m_fd, &now)) return ErrorFromErrno(err);
        found |= EventsFromCounters(m_seen, now) & armed;
        m_seen = now;
    }
    if ((armed & EV_RXCHAR) && !m_rxReported && m_held.size() > m_heldStart) {
        found |= EV_RXCHAR;
        m_rxReported = true;
    }
    if ((armed & EV_TXEMPTY) && m_txPending) {
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) < 0) return ErrorFromErrno(errno);
        m_queued = queued;
        if (queued == 0) {
            found |= EV_TXEMPTY;
            m_txPending = false;
        }
    }
    *events = found;
    return ERROR_SUCCESS;
}

int HostSerialDevice::DrainWaitMs(int queued) const {
    // About the time the queued bytes take on the line at ten bits each, so that a slow
    // line is not looked at needlessly often and a fast one reports soon.
    std::uint64_t ms = static_cast<std::uint64_t>(queued) * 10 * 1000 / std::max<DWORD>(m_baud, 1);
    return static_cast<int>(std::clamp<std::uint64_t>(ms + 1, 1, 50));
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
        // poll() reports a hung-up port at once, every time: the first wait that sees it
        // fails, and so does every wait after it, without polling again.
        if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
        // Nothing armed can ever happen; a monitor that enters its wait just after being
        // told to stop must not wait forever.
        if (m_mask == 0) return ERROR_SUCCESS;

        DWORD events = 0;
        if (DWORD code = CollectEvents(&events)) return code;
        if (events != 0) {
            *mask = events;
            return ERROR_SUCCESS;
        }

        pollfd fds[3];
        nfds_t count = 0;
        bool wantInput = WantInput();
        fds[count++] = pollfd{m_fd, static_cast<short>(wantInput ? POLLIN : 0), 0};
        fds[count++] = pollfd{m_wakeFd, POLLIN, 0};
        bool watchLines = m_lineFd >= 0 && (m_mask & kCounterEvents);
        if (watchLines) fds[count++] = pollfd{m_lineFd, POLLIN, 0};
        int timeout = -1;
        if ((m_mask & EV_TXEMPTY) && m_txPending) {
            timeout = DrainWaitMs(m_queued);
        } else if (watchLines && m_watcher && m_watcher->Failure() != 0) {
            timeout = kLineCheckMs;
        }
        m_waitPollsInput = wantInput;
        m_waitTimed = timeout >= 0;
        m_polls.fetch_add(1);

        lock.unlock();
        int r = poll(fds, count, timeout);
        int err = errno;
        lock.lock();

        if (r < 0) {
            if (err == EINTR) continue;
            return ErrorFromErrno(err);
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents & POLLIN) {
                std::uint64_t value;
                // Non-blocking: a count taken by nobody else, so the read only clears it.
                (void)read(fds[i].fd, &value, sizeof value);
            }
        }
        short portEvents = fds[0].revents;
        if (portEvents & POLLNVAL) return ERROR_INVALID_HANDLE;
        bool gotBytes = false;
        if (wantInput && (portEvents & (POLLIN | POLLHUP | POLLERR))) {
            if (DWORD code = Pull(&gotBytes)) {
                m_hangUp = code;
                return code;
            }
        }
        // Bytes that came with the hang-up are reported first; the next wait fails.
        if ((portEvents & (POLLHUP | POLLERR)) && !gotBytes) {
            m_hangUp = HangUpCode();
            return m_hangUp;
        }
    }
}

DWORD HostSerialDevice::GetModemStatus(DWORD* status) {
    *status = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    int bits = 0;
    if (ioctl(m_fd, TIOCMGET, &bits) < 0) {
        // A device without modem lines (a pseudo-terminal) has none of them on.
        return NoSuchFunction(errno) ? ERROR_SUCCESS : ErrorFromErrno(errno);
    }
    *status = ModemStatusFromBits(bits);
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::Escape(DWORD func) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    for (const EscapeRow& row : kEscapeRows) {
        if (row.func != func) continue;
        int bits = row.bits;
        int r = row.bits != 0 ? ioctl(m_fd, row.request, &bits) : ioctl(m_fd, row.request);
        return r < 0 ? ErrorFromErrno(errno) : ERROR_SUCCESS;
    }
    // The infrared codes and the flow-control codes have no host equivalent.
    return ERROR_NOT_SUPPORTED;
}

class HostSerialDriver final : public IDriver {
public:
    explicit HostSerialDriver(std::string path) : m_path(std::move(path)) {}

    // Host ports are never shared, whatever share mode is asked for.
    DWORD Open(DWORD, DWORD, std::shared_ptr<IDevice>* device) override {
        auto opened = std::make_shared<HostSerialDevice>();
        if (DWORD code = opened->Open(m_path)) return code;
        *device = std::move(opened);
        return ERROR_SUCCESS;
    }

private:
    std::string m_path;
};

}  // namespace

std::uint64_t PollCount(const IDevice& device) {
    auto* host = dynamic_cast<const HostSerialDevice*>(&device);
    return host ? host->Polls() : 0;
}

}  // namespace wl::hostserial

namespace wl {

std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path) {
    return std::make_shared<hostserial::HostSerialDriver>(path);
}

}  // namespace wl
