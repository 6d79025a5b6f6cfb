// The system calls the host serial driver makes on a port, behind one interface.
//
// Every call the driver makes on a port's descriptor goes through a PortSystem: the
// Linux one (LinuxPortSystem) makes the real call, and a test or the loopback self-test
// can put a simulated kernel driver in its place, one that behaves like a particular
// adapter's driver (which ioctls it has, which counters move, what an unplug returns).
//
// Each call returns a SysResult: 0 or the errno the call left, with the call's name, so
// that a failure can say which call failed. The real calls retry an interrupted call
// (EINTR) themselves, except WaitLines, whose interruption is how the line watcher is
// stopped, and the start of a break and Close, which a bounded call ends so. A
// PortSystem is shared by the threads of every port that uses it: its calls are safe to
// make from any thread.
#pragma once

#include "platform/core/wintypes.h"

#include <poll.h>
#include <pthread.h>
#include <termios.h>

#include <cstddef>
#include <memory>
#include <string>

struct serial_icounter_struct;
struct serial_struct;

namespace wl::hostserial {

struct SysResult {
    int err = 0;              // 0 on success, else the errno
    const char* call = "";    // the call's name ("TIOCMGET", "read")
    bool Ok() const { return err == 0; }
};

inline SysResult SysOk(const char* call) { return SysResult{0, call}; }

// What the driver can ask the kernel about a port. Descriptors are the ones Open gave.
class PortSystem {
public:
    virtual ~PortSystem() = default;

    // open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC).
    virtual SysResult Open(const std::string& path, int* fd) = 0;
    virtual SysResult Close(int fd) = 0;
    // flock(LOCK_EX | LOCK_NB); TIOCEXCL, or TIOCNXCL when exclusive is false.
    virtual SysResult Lock(int fd) = 0;
    virtual SysResult SetExclusive(int fd, bool exclusive) = 0;

    // A result of 0 bytes is success with *done 0; EAGAIN is an error like any other.
    virtual SysResult Read(int fd, void* buffer, std::size_t length, std::size_t* done) = 0;
    virtual SysResult Write(int fd, const void* buffer, std::size_t length, std::size_t* done) = 0;
    // poll() over fds, where only fds[0] may be a port: the others are the driver's own
    // eventfds. *ready is poll()'s result. An interrupted poll is tried again for what is
    // left of timeoutMs, never for the whole of it again.
    virtual SysResult Poll(pollfd* fds, nfds_t count, int timeoutMs, int* ready) = 0;

    // tcgetattr / tcsetattr(TCSANOW), and the rate in bits per second (termios2).
    virtual SysResult GetAttr(int fd, termios* t) = 0;
    virtual SysResult SetAttr(int fd, const termios& t) = 0;
    virtual SysResult GetSpeed(int fd, DWORD* baud) = 0;
    virtual SysResult SetCustomSpeed(int fd, DWORD baud) = 0;
    // TCFLSH with TCIFLUSH, TCOFLUSH or TCIOFLUSH.
    virtual SysResult Flush(int fd, int queue) = 0;

    // The modem-control ioctls: TIOCMGET, and TIOCMBIS or TIOCMBIC with bits.
    virtual SysResult GetModemBits(int fd, int* bits) = 0;
    virtual SysResult SetModemBits(int fd, int bits, bool on) = 0;
    // TIOCGICOUNT.
    virtual SysResult GetCounters(int fd, serial_icounter_struct* counters) = 0;
    // TIOCMIWAIT on the lines of mask (TIOCM_* bits). Not retried on EINTR.
    virtual SysResult WaitLines(int fd, int mask) = 0;
    // Ends a WaitLines blocked on thread (which returns EINTR).
    virtual void InterruptWait(pthread_t thread) = 0;
    // TIOCSERGETLSR: *empty is whether the transmitter has sent its last bit.
    virtual SysResult GetLineStatus(int fd, bool* empty) = 0;
    // TIOCGSERIAL and TIOCSSERIAL.
    virtual SysResult GetSerial(int fd, serial_struct* info) = 0;
    virtual SysResult SetSerial(int fd, const serial_struct& info) = 0;
    // TIOCSBRK or TIOCCBRK. TIOCSBRK is not retried on EINTR: the signal that ends its
    // wait for the output to drain is how a break behind held output is given up.
    virtual SysResult SetBreak(int fd, bool on) = 0;
    // TIOCOUTQ: the bytes the host still holds for the line.
    virtual SysResult OutputQueue(int fd, int* bytes) = 0;
    // The name of the kernel driver behind the port ("ftdi_sio", "cdc_acm"): fstat and
    // the device's driver link in sysfs. ENOENT for a port without one (a pseudo-terminal).
    virtual SysResult DriverName(int fd, std::string* name) = 0;
};

// The real calls; one instance serves every port.
std::shared_ptr<PortSystem> LinuxPortSystem();
// The signal that LinuxPortSystem's InterruptWait sends; a thread that waits in
// WaitLines keeps it unblocked.
int LineWaitSignal();

}  // namespace wl::hostserial

namespace wl::hostserial {

// The driver's own descriptors: the eventfds that wake an event wait. Each call is
// retried when interrupted; Signal on a full counter is no failure (a wake-up is already
// waiting), and Drain only clears.
SysResult NewEventFd(int* fd);
SysResult Signal(int eventFd);
void Drain(int eventFd);
// Closes fd when it is open and sets it to -1. Linux releases a descriptor even when
// close reports an error, so there is nothing to retry or report.
void CloseQuietly(int& fd);

}  // namespace wl::hostserial
