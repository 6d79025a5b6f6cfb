// Private to the host serial driver (hostserial.cpp): its tables and small state machines.
//
// They are kept out of the device so that the tests can drive each one with the inputs a
// real UART would give (interrupt counters, marked receive streams, modem bits), which a
// pseudo-terminal cannot produce. Nothing here owns a descriptor except LineWatcher,
// whose thread lives from Start to Stop.
#pragma once

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/host/port_system.h"

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace wl::hostserial {

// The UART's interrupt counters that become events: each one only ever counts up, so a
// line that changed and changed back between two looks still shows as a difference.
struct LineCounters {
    int cts = 0;
    int dsr = 0;
    int rng = 0;
    int dcd = 0;
    int overrun = 0;
    int bufOverrun = 0;
    bool operator==(const LineCounters&) const = default;
};

// The events the counters can raise.
inline constexpr DWORD kCounterEvents = EV_CTS | EV_DSR | EV_RING | EV_RLSD | EV_ERR;

// The events between two readings of the counters.
DWORD EventsFromCounters(const LineCounters& before, const LineCounters& now);

// TIOCM_* bits of TIOCMGET as MS_*_ON bits.
DWORD ModemStatusFromBits(int tiocmBits);

// The receive stream as the line discipline marks it (PARMRK): "\377\377" is a data byte
// 0xFF, "\377\0\0" a break, "\377\0" followed by a byte that byte received with a framing
// or parity error. The state carries over between calls, so a mark split across two
// reads is neither lost nor doubled.
class MarkParser {
public:
    // Writes the data bytes of in to out, which has room for length + 1 bytes (a lone
    // 0xFF left from the previous call can come out with the byte after it), ORs
    // EV_BREAK and EV_ERR into *events, and returns the number of bytes written.
    std::size_t Parse(const BYTE* in, std::size_t length, BYTE* out, DWORD* events);

private:
    enum class State : std::uint8_t { kData, kMark, kMarkZero };
    State m_state = State::kData;
};

// ERROR_SUCCESS when the driver can take dcb, ERROR_INVALID_PARAMETER for values no port
// has, ERROR_NOT_SUPPORTED for kinds of flow control the host has no equivalent for.
DWORD CheckDcb(const DCB& dcb);
// The frame and flow control of dcb (checked) into the flags of t; the speed is set apart.
void EncodeFrame(const DCB& dcb, termios* t);
// The frame and flow control of t into dcb; leaves BaudRate alone.
void DecodeFrame(const termios& t, DCB* dcb);
// The Bnnn constant of a standard rate; false for a rate that needs termios2.
bool StandardSpeed(DWORD baud, speed_t* speed);
// Whether a rate read back from the driver is the one asked for, within what a UART
// receiver tolerates (2%), so that a driver that rounds its divisor still counts as
// having taken it.
bool SpeedTaken(DWORD wanted, DWORD got);

// A thread that blocks in wait() (TIOCMIWAIT on a UART) and signals the eventfd notifyFd
// each time it returns, so that a poll() on notifyFd wakes on modem-line changes without
// any periodic wake-up. wait returns 0 when the lines may have changed, or an errno:
// EINTR is retried, any other ends the watcher after one last notification. Stop
// interrupts wait() through system's InterruptWait, and always returns.
class LineWatcher {
public:
    LineWatcher(std::function<int()> wait, int notifyFd,
                std::shared_ptr<PortSystem> system = LinuxPortSystem());
    ~LineWatcher();
    LineWatcher(const LineWatcher&) = delete;
    LineWatcher& operator=(const LineWatcher&) = delete;

    DWORD Start();
    void Stop();
    // The errno that ended the watcher on its own (0 while it runs or after a Stop).
    int Failure() const { return m_failure.load(); }

private:
    void Run();

    std::function<int()> m_wait;
    int m_notifyFd;
    std::shared_ptr<PortSystem> m_system;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_done = false;  // under m_lock
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_failure{0};
};

// How many times the event waits of a host serial device have blocked in poll(); 0 for
// any other device. Tests use it to see that a wait is parked and stays parked.
std::uint64_t PollCount(const IDevice& device);

}  // namespace wl::hostserial
