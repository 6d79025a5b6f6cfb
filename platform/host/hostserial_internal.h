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
#include <string>
#include <thread>
#include <vector>

struct serial_icounter_struct;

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
    int frame = 0;
    int parity = 0;
    int brk = 0;
    bool operator==(const LineCounters&) const = default;
};

// TIOCGICOUNT's counters as the driver keeps them.
void CountersFromKernel(const serial_icounter_struct& icount, LineCounters* out);

// The events the modem-line and overrun counters can raise.
inline constexpr DWORD kCounterEvents = EV_CTS | EV_DSR | EV_RING | EV_RLSD | EV_ERR;
// Every event that comes from looking at the lines and the counters.
inline constexpr DWORD kLineEvents = kCounterEvents | EV_BREAK;

// The events between two readings of the counters. status is the modem status (MS_*_ON)
// read with now: a ring is reported on its trailing edge, once RI is off again, whether
// the driver counts both edges of RI or only the trailing one.
DWORD EventsFromCounters(const LineCounters& before, const LineCounters& now, DWORD status = 0);
// The events between two modem statuses (MS_*_ON), for drivers whose counters are missing
// or never move: a change of CTS, DSR or DCD, and a ring when RI went off.
DWORD EventsFromStatus(DWORD before, DWORD now);

// A look's status can run ahead of its counters: ftdi_sio answers TIOCMGET from the chip
// by a control request, but counts a change only when the next bulk-in packet brings it,
// up to a latency period later. A change the status showed first is one event, not one
// more when its count arrives: each line keeps the changes its status showed that its
// counter has not yet counted, for kAheadMs (after that the counter never will: a 16550
// whose modem interrupt a termios write had turned off).
struct StatusAhead {
    int changes[4] = {};  // CTS, DSR, DCD, RING (rings seen ending)
    std::uint64_t sinceMs[4] = {};
};
inline constexpr std::uint64_t kAheadMs = 50;
// The events of one look on a port whose counters move: from the status and the
// counters together, each change once. nowMs is a steady clock in milliseconds.
DWORD EventsFromLook(const LineCounters& seen, const LineCounters& counted, DWORD statusBefore, DWORD statusNow,
                     std::uint64_t nowMs, StatusAhead* ahead);

// A blocking port call that is ended once it has had its time: the kernel's waits for the
// output to drain (a close's closing wait, the wait before a break begins) end on a
// signal, which is the only way an ordinary user can end them on a USB adapter (the
// closing wait needs CAP_SYS_ADMIN, and usb-serial's output flush does nothing).
struct CallBound {
    int limitMs = 0;                        // ended after this long; 0: no fixed limit
    std::function<bool()> stalled;          // ended once this says the call is stuck
};
inline constexpr int kBoundPeriodMs = 20;
// Runs call on the calling thread, interrupting it through system (InterruptWait) once the
// bound says so, again each period until it returns. *cut says whether it was interrupted.
SysResult BoundedCall(PortSystem& system, const CallBound& bound, const std::function<SysResult()>& call, bool* cut);

// The rate a UART clocked at baudBase (its clock / 16, TIOCGSERIAL's baud_base) really
// runs at when asked for baud: it divides by the nearest whole divisor, at least 1.
DWORD DivisorRate(DWORD baudBase, DWORD baud);
// The rates a CH340/CH341 and an FTDI 232BM-type divisor really give for a rate asked
// (0: none), and, for a kernel driver that writes back the rate asked for whatever its
// chip runs at, the rate it runs at where the host can work it out (false: it cannot).
DWORD Ch341Rate(DWORD asked);
DWORD Ftdi232bmRate(DWORD asked);
bool ChipRate(const std::string& kernelDriver, DWORD asked, DWORD* real);
// Whether serial-core type (TIOCGSERIAL's type) is a UART of the 8250 family, whose rate
// is baud_base / divisor.
bool DivisorUart(int type);
// Whether a rate a line really runs at is close enough to the one asked for for a far end
// at that rate to read it (3%, half a bit over a ten-bit frame, shared by both ends).
bool RateWithinTolerance(DWORD wanted, DWORD real);
// The baud rate of a standard Bnnn constant; false for one that is not in the table.
bool BaudOfSpeed(speed_t speed, DWORD* baud);

// What the driver knows about a kernel driver by its name (the one under
// /sys/class/tty/*/device/driver): whether its error counters move without anything that
// wakes a wait, so that they are looked at on a timer while an error event is armed.
bool ErrorsCountedWithoutWake(const std::string& kernelDriver);
// Kernel drivers whose TIOCSERGETLSR answers from the line status of the adapter's last
// packet rather than from the chip (ftdi_sio).
bool LineStatusFromPackets(const std::string& kernelDriver);
// What of the frame asked for (data bits, parity, stop bits, flow control) the driver did
// not take, from the termios it wrote back and what the driver is known to ignore; one
// text a part ("6 data bits not taken: the adapter has 8 data bits").
std::vector<std::wstring> FrameNotTaken(const termios& asked, termios took, const std::string& kernelDriver);
// The termios a driver wrote back, as its chip really runs it (what the driver is known to
// keep in the termios without giving it to the chip).
void AsTheChipRuns(const std::string& kernelDriver, termios* t);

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
    // "\377\0\0" is a break, or a zero byte that came with a framing or parity error:
    // the line discipline marks both alike. isBreak, where given, tells them apart (the
    // driver's break counter); without it the mark is a break.
    std::size_t Parse(const BYTE* in, std::size_t length, BYTE* out, DWORD* events,
                      const std::function<bool()>& isBreak = nullptr);

private:
    enum class State : std::uint8_t { kData, kMark, kMarkZero };
    State m_state = State::kData;
};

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
    // Makes a blocked wait return and start again, as after a change that the driver
    // only takes up on entering its wait (a 16550 turns its modem interrupt back on).
    void Rearm();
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
// How many times a host serial device has recorded a hang-up (at most once); 0 for any
// other device.
unsigned HangUpCount(IDevice& device);

}  // namespace wl::hostserial
