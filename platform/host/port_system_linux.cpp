#if !defined(__linux__)
#error "port_system_linux.cpp makes Linux's own system calls"
#endif

// Documented in port_system.h: each call is one checked wrapper around one system call.

#include "platform/host/port_system.h"

#include "platform/host/hostserial_termios2.h"
#include "platform/host/sys_retry.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iterator>

#include <cstdint>

namespace wl::hostserial {

namespace {

// A retried call as a SysResult named name.
template <class Call>
SysResult Checked(const char* name, Call call) {
    if (Retrying(call) < 0) return SysResult{errno, name};
    return SysOk(name);
}

// poll() retried after a signal for what is left of the timeout, so that a stream of
// signals cannot stretch the wait (a negative timeout waits for as long as it takes).
int PollWithin(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int left = timeoutMs;
    for (;;) {
        const int ready = poll(fds, count, left);
        if (ready >= 0 || errno != EINTR) return ready;
        if (timeoutMs < 0) continue;
        // Rounded up, so that the last try does not spin at 0 before the deadline.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        left = static_cast<int>(std::clamp<long long>(rest, 0, INT_MAX));
    }
}

// The C library's tcsetattr reads the state back after the kernel has taken it, and
// answers EINVAL when the driver kept other parity, receiver or data bits (a
// pseudo-terminal keeps CS8 without parity; some USB drivers write back the size their
// chip has): the write was made all the same. The driver's answer is what the state reads
// back, which the caller compares with what it asked; only a write that left other
// fields than those as they were asked is a failure.
bool TakenButFrame(int fd, const termios& asked) {
    termios now{};
    if (tcgetattr(fd, &now) != 0) return false;
    constexpr tcflag_t kFrame = PARENB | CREAD | CSIZE;
    return (now.c_cflag & ~kFrame) == (asked.c_cflag & ~kFrame) && now.c_iflag == asked.c_iflag &&
           now.c_oflag == asked.c_oflag && now.c_lflag == asked.c_lflag &&
           std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(asked.c_cc)) &&
           cfgetospeed(&now) == cfgetospeed(&asked);
}

// The signal's handler does nothing: the signal is only there to make a blocked
// TIOCMIWAIT return EINTR, so it is installed without SA_RESTART.
void IgnoreSignal(int) {}

class LinuxSystem final : public PortSystem {
public:
    LinuxSystem() {
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        sigemptyset(&action.sa_mask);
        (void)sigaction(LineWaitSignal(), &action, nullptr);
    }

    SysResult Open(const std::string& path, int* fd) override {
        *fd = Retrying([&] { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
        return *fd < 0 ? SysResult{errno, "open"} : SysOk("open");
    }
    SysResult Close(int fd) override {
        // Never retried: Linux has released the descriptor whatever close reports.
        return close(fd) < 0 ? SysResult{errno, "close"} : SysOk("close");
    }
    SysResult Lock(int fd) override { return Checked("flock", [&] { return flock(fd, LOCK_EX | LOCK_NB); }); }
    SysResult SetExclusive(int fd, bool exclusive) override {
        if (exclusive) return Checked("TIOCEXCL", [&] { return ioctl(fd, TIOCEXCL); });
        return Checked("TIOCNXCL", [&] { return ioctl(fd, TIOCNXCL); });
    }

    SysResult Read(int fd, void* buffer, std::size_t length, std::size_t* done) override {
        ssize_t r = Retrying([&] { return read(fd, buffer, length); });
        *done = r > 0 ? static_cast<std::size_t>(r) : 0;
        return r < 0 ? SysResult{errno, "read"} : SysOk("read");
    }
    SysResult Write(int fd, const void* buffer, std::size_t length, std::size_t* done) override {
        ssize_t r = Retrying([&] { return write(fd, buffer, length); });
        *done = r > 0 ? static_cast<std::size_t>(r) : 0;
        return r < 0 ? SysResult{errno, "write"} : SysOk("write");
    }
    SysResult Poll(pollfd* fds, nfds_t count, int timeoutMs, int* ready) override {
        *ready = PollWithin(fds, count, timeoutMs);
        return *ready < 0 ? SysResult{errno, "poll"} : SysOk("poll");
    }

    SysResult GetAttr(int fd, termios* t) override { return Checked("tcgetattr", [&] { return tcgetattr(fd, t); }); }
    SysResult SetAttr(int fd, const termios& t) override {
        SysResult r = Checked("tcsetattr", [&] { return tcsetattr(fd, TCSANOW, &t); });
        return r.err == EINVAL && TakenButFrame(fd, t) ? SysOk("tcsetattr") : r;
    }
    SysResult GetSpeed(int fd, DWORD* baud) override { return SysResult{ReadLineSpeed(fd, baud), "TCGETS2"}; }
    SysResult SetCustomSpeed(int fd, DWORD baud) override {
        return SysResult{WriteCustomSpeed(fd, baud), "TCSETS2"};
    }
    SysResult Flush(int fd, int queue) override { return Checked("TCFLSH", [&] { return tcflush(fd, queue); }); }

    SysResult GetModemBits(int fd, int* bits) override {
        return Checked("TIOCMGET", [&] { return ioctl(fd, TIOCMGET, bits); });
    }
    SysResult SetModemBits(int fd, int bits, bool on) override {
        return Checked(on ? "TIOCMBIS" : "TIOCMBIC", [&] { return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits); });
    }
    SysResult GetCounters(int fd, serial_icounter_struct* counters) override {
        return Checked("TIOCGICOUNT", [&] { return ioctl(fd, TIOCGICOUNT, counters); });
    }
    SysResult WaitLines(int fd, int mask) override {
        return ioctl(fd, TIOCMIWAIT, mask) < 0 ? SysResult{errno, "TIOCMIWAIT"} : SysOk("TIOCMIWAIT");
    }
    void InterruptWait(pthread_t thread) override { (void)pthread_kill(thread, LineWaitSignal()); }
    SysResult GetLineStatus(int fd, bool* empty) override {
        unsigned int lsr = 0;
        SysResult r = Checked("TIOCSERGETLSR", [&] { return ioctl(fd, TIOCSERGETLSR, &lsr); });
        *empty = (lsr & TIOCSER_TEMT) != 0;
        return r;
    }
    SysResult GetSerial(int fd, serial_struct* info) override {
        return Checked("TIOCGSERIAL", [&] { return ioctl(fd, TIOCGSERIAL, info); });
    }
    SysResult SetSerial(int fd, const serial_struct& info) override {
        return Checked("TIOCSSERIAL", [&] { return ioctl(fd, TIOCSSERIAL, &info); });
    }
    SysResult SetBreak(int fd, bool on) override {
        // Not retried: the tty layer's wait for the output to drain before a break ends
        // only on a signal, which is how the driver gives up a break behind held output.
        if (on) return ioctl(fd, TIOCSBRK) < 0 ? SysResult{errno, "TIOCSBRK"} : SysOk("TIOCSBRK");
        return Checked("TIOCCBRK", [&] { return ioctl(fd, TIOCCBRK); });
    }
    SysResult OutputQueue(int fd, int* bytes) override {
        return Checked("TIOCOUTQ", [&] { return ioctl(fd, TIOCOUTQ, bytes); });
    }
    SysResult DriverName(int fd, std::string* name) override {
        struct stat st {};
        if (SysResult r = Checked("fstat", [&] { return fstat(fd, &st); }); !r.Ok()) return r;
        std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev)) + "/device/driver";
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n < 0) return SysResult{errno, "readlink"};
        std::string path(target, static_cast<std::size_t>(n));
        *name = path.substr(path.find_last_of('/') + 1);
        return SysOk("readlink");
    }
};

}  // namespace

int LineWaitSignal() { return SIGRTMIN + 3; }

std::shared_ptr<PortSystem> LinuxPortSystem() {
    // One for the program: it holds no state beyond the signal it installs once.
    static const std::shared_ptr<PortSystem> system = std::make_shared<LinuxSystem>();
    return system;
}

SysResult NewEventFd(int* fd) {
    *fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return *fd < 0 ? SysResult{errno, "eventfd"} : SysOk("eventfd");
}

SysResult Signal(int eventFd) {
    const std::uint64_t one = 1;
    SysResult r = Checked("write", [&] { return write(eventFd, &one, sizeof one); });
    // A full counter means a wake-up is already waiting; nothing is lost.
    return r.err == EAGAIN ? SysOk("write") : r;
}

void Drain(int eventFd) {
    std::uint64_t value = 0;
    // Non-blocking, and taken by nobody else: the read only clears the count.
    (void)Retrying([&] { return read(eventFd, &value, sizeof value); });
}

void CloseQuietly(int& fd) {
    if (fd < 0) return;
    (void)close(fd);
    fd = -1;
}

}  // namespace wl::hostserial
