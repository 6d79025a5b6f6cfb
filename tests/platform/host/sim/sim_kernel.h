// Test support: simulated kernel serial drivers behind the host driver's PortSystem.
//
// A SimKernel is one serial port as one family's Linux driver presents it: which ioctls
// exist, which interrupt counters move and on which edge, whether TIOCMIWAIT wakes on a
// line, how a termios write gates a UART's modem interrupt, which marks a break or a bad
// byte leaves in the data (PARMRK), what an unplug does to a pending wait and to every
// later call. The profiles follow the drivers in drivers/usb/serial (ftdi_sio, cp210x,
// pl2303, ch341), drivers/usb/class/cdc-acm.c, drivers/tty/serial/8250 with serial_core,
// and the pseudo-terminal.
//
// The test plays the far end: it moves the input lines, sends bytes, breaks and errors,
// pulls the plug, and can fit a loopback plug (TX to RX, RTS to CTS, DTR to DSR and DCD,
// and RI where the plug has it). Written bytes leave at once unless the test holds the
// line (then they wait in the host's queue and the adapter until it lets them go) or flow
// control holds them (CRTSCTS with CTS off).
//
// Every call is safe from any thread; a blocking call (TIOCMIWAIT, a held break) waits on
// a condition and is ended by InterruptWait as a signal would end it.
#pragma once

#include "platform/host/port_system.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace wltest {

enum class RingCount { kNone, kBothEdges, kTrailingEdge, kEachNotification };
enum class UnplugWait { kEio, kCdcAcm, kStaysBlocked };

struct KernelProfile {
    const char* name;          // the family, "FTDI"
    const char* driver;        // the kernel driver's name; "" for none
    bool modemLines;           // TIOCMGET and the control lines work
    bool lineWait;             // TIOCMIWAIT exists
    int lineWaitLines;         // the TIOCM_* lines a TIOCMIWAIT wakes on
    bool counters;             // TIOCGICOUNT works
    bool modemCounters;        // its cts, dsr, rng and dcd fields move
    RingCount ring;            // how rng counts
    bool ctsMoves;             // CTS reaches TIOCMGET (CDC-ACM reports it always on)
    bool errorCounters;        // brk, frame, parity, overrun move
    bool bufOverrun;           // buf_overrun moves on an overrun too
    bool breakMark;            // a break leaves "\377\0\0" in the data
    bool errorMarks;           // a framing or parity error leaves "\377\0" and the byte
    bool marksNeedInpck;       // marks only while INPCK is set
    bool breakAsNul;           // a break arrives as a plain zero byte
    bool faultsWithData;       // a line error arrives with a received byte (not by notification)
    UnplugWait unplug;
    bool gatesModemInterrupt;  // a termios write with CLOCAL and no CRTSCTS stops line counting
    bool lineStatus;           // TIOCSERGETLSR
    bool adapterFifo;          // bytes stay in the adapter after the host's queue is empty
    int serialType;            // TIOCGSERIAL's type; -1 when TIOCGSERIAL fails
    int baudBase;
    bool lowLatency;           // takes ASYNC_LOW_LATENCY
};

// The seven profiles, in the order the tests report them.
const std::vector<KernelProfile>& KernelProfiles();

class SimKernel final : public wl::hostserial::PortSystem {
public:
    SimKernel(const KernelProfile& profile, std::string path);
    ~SimKernel() override;

    const KernelProfile& Profile() const { return m_profile; }
    // Unread bytes past which a port whose status comes in its data (FTDI) stops seeing it.
    static constexpr std::size_t kThrottleBytes = 4096;

    // The far end.
    void SetLine(int tiocmBit, bool on);  // TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RI
    void Receive(const std::string& bytes);
    void ReceiveBreak();
    // A break the driver counts without a byte in the data (CP210x's line-status event
    // that carries none).
    void ReceiveBreakWithoutByte();
    enum class Fault { kFrame, kParity, kOverrun };
    // A byte (by default 'e') that arrived with a framing or parity error, or an overrun.
    void ReceiveFault(Fault fault, unsigned char byte = 'e');
    void Unplug();
    // A loopback plug; riWired says whether DTR also reaches RI.
    void FitLoopback(bool riWired);
    // While held, written bytes stay in the host's queue; LetGo moves them to the adapter
    // (still sending where the adapter has a FIFO), then EmptyAdapter puts them on the wire.
    void HoldLine(bool held);
    void LetGo();
    void EmptyAdapter();
    // Makes the next SetBreak block until ReleaseBreak, as CH341's simulated break does.
    void HoldBreaks(bool held);
    // The next times TIOCMGET calls fail with err, as a USB control transfer can (EPROTO,
    // ETIMEDOUT, EPIPE for a stall).
    void FailStatusReads(int err, int times);
    // The next times TIOCMBIS and TIOCMBIC calls fail with err.
    void FailModemControl(int err, int times);
    // The UART's clock as TIOCGSERIAL reports it from now on (some 8250 variants set it
    // for the rate at every termios write).
    void SetBaudBase(int baudBase);
    // A device that cannot send a break (a CDC-ACM modem without SEND_BREAK): EOPNOTSUPP.
    void RefuseBreaks(bool refused);
    // A break that is sent (the call takes it) but never comes back through the plug.
    void LoseBreaks(bool lost);
    // Whether the process may change what only the administrator may (the closing wait).
    void SetPrivileged(bool privileged);
    bool BreakBlocked();
    void ReleaseBreak();

    // What the port went through.
    std::string Sent();
    bool Dtr();
    bool Rts();
    bool BreakOn();
    int LatencyMs();
    std::size_t Unread();
    int Opens();
    // The closing wait, in ms, of a close that nothing ended while bytes were left in the
    // host's queue (the simulation gives up at the tests' bound; the kernel would not).
    int CloseWaitedMs();
    termios Attr();
    DWORD Rate();

    // True once the driver has seen every change the test made: a TIOCMGET since, and,
    // where the driver has TIOCMIWAIT, its watcher back in the wait since; and has read
    // every byte received.
    bool Settled();
    // Each waits, within the tests' bound, for what it names; false when the bound passed.
    bool AwaitSettled();
    bool AwaitPollsAbove(std::uint64_t polls, std::chrono::milliseconds bound);
    bool AwaitBreakBlocked();
    // How many poll() calls the driver has made.
    std::uint64_t Polls();
    std::string Debug();

    // PortSystem.
    wl::hostserial::SysResult Open(const std::string& path, int* fd) override;
    wl::hostserial::SysResult Close(int fd) override;
    wl::hostserial::SysResult Lock(int fd) override;
    wl::hostserial::SysResult SetExclusive(int fd, bool exclusive) override;
    wl::hostserial::SysResult Read(int fd, void* buffer, std::size_t length, std::size_t* done) override;
    wl::hostserial::SysResult Write(int fd, const void* buffer, std::size_t length, std::size_t* done) override;
    wl::hostserial::SysResult Poll(pollfd* fds, nfds_t count, int timeoutMs, int* ready) override;
    wl::hostserial::SysResult GetAttr(int fd, termios* t) override;
    wl::hostserial::SysResult SetAttr(int fd, const termios& t) override;
    wl::hostserial::SysResult GetSpeed(int fd, DWORD* baud) override;
    wl::hostserial::SysResult SetCustomSpeed(int fd, DWORD baud) override;
    wl::hostserial::SysResult Flush(int fd, int queue) override;
    wl::hostserial::SysResult GetModemBits(int fd, int* bits) override;
    wl::hostserial::SysResult SetModemBits(int fd, int bits, bool on) override;
    wl::hostserial::SysResult GetCounters(int fd, serial_icounter_struct* counters) override;
    wl::hostserial::SysResult WaitLines(int fd, int mask) override;
    void InterruptWait(pthread_t thread) override;
    wl::hostserial::SysResult GetLineStatus(int fd, bool* empty) override;
    wl::hostserial::SysResult GetSerial(int fd, serial_struct* info) override;
    wl::hostserial::SysResult SetSerial(int fd, const serial_struct& info) override;
    wl::hostserial::SysResult SetBreak(int fd, bool on) override;
    wl::hostserial::SysResult OutputQueue(int fd, int* bytes) override;
    wl::hostserial::SysResult DriverName(int fd, std::string* name) override;

private:
    struct Counts {
        int cts = 0, dsr = 0, rng = 0, dcd = 0, frame = 0, parity = 0, overrun = 0, brk = 0, bufOverrun = 0;
    };

    wl::hostserial::SysResult Refused(const char* call, int err = ENOTTY) const { return {err, call}; }
    bool Gone(const char* call, wl::hostserial::SysResult* r);
    bool OpenFd(int fd) const { return m_open && fd == m_dataFd; }
    void ChangeInput(int tiocmBit, bool on);
    void NoteChange(int tiocmBit, bool wasOn, bool on);
    void CountRingOfNotification();
    void DriveOutputs();
    void Deliver(const std::string& bytes);
    void Transmit();
    bool MarksOn() const;
    bool FlowHeld() const;
    bool FlushesOutput() const;
    bool Throttled() const;
    std::string Driver() const;
    DWORD WrittenRate(DWORD baud) const;
    // False when a signal ended the wait.
    bool WaitUntilSent(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound);
    void UpdateReadable();
    bool Interrupted();
    bool SettledLocked() const;

    const KernelProfile m_profile;
    const std::string m_path;
    int m_dataFd = -1;  // readable while bytes wait to be read
    int m_hupFd = -1;   // readable once the port has hung up

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_opens = 0;
    bool m_hungUp = false;
    termios m_attr{};
    DWORD m_rate = 9600;
    int m_inputs = 0;   // CTS, DSR, CD, RI as the far end drives them
    int m_outputs = 0;  // DTR and RTS
    bool m_break = false;
    bool m_modemInterrupt = true;
    Counts m_counts;
    std::uint64_t m_waitChanges = 0;  // counted changes a TIOCMIWAIT can wake on
    int m_waitMaskChanges[4] = {};    // per line, for the mask
    std::deque<unsigned char> m_rx;
    std::string m_hostQueue;
    std::string m_adapter;
    std::string m_sent;
    bool m_lineHeld = false;
    bool m_loopback = false;
    bool m_riWired = false;
    bool m_loseBreaks = false;
    bool m_holdBreaks = false;
    bool m_breakBlocked = false;
    bool m_breakReleased = false;
    int m_latencyMs = 16;
    int m_flags = 0;
    int m_closingWait = 3000;  // centiseconds, serial core's default of 30 s
    bool m_privileged = false;
    std::chrono::steady_clock::time_point m_adapterChangedAt;  // the adapter's FIFO last emptied or filled
    bool m_refuseBreaks = false;
    std::deque<std::pair<int, bool>> m_unseenInputs;  // line changes a throttled port has not read
    int m_baudBase = 0;
    int m_statusFailErr = 0;
    int m_statusFails = 0;
    int m_controlFailErr = 0;
    int m_controlFails = 0;
    int m_closeWaitedMs = 0;
    std::set<pthread_t> m_interrupts;
    // Sequence numbers for Settled: every change the test makes, the last one a TIOCMGET
    // had seen, the last one a TIOCMIWAIT entered after.
    std::uint64_t m_changeSeq = 0;
    std::uint64_t m_statusSeenSeq = 0;
    std::uint64_t m_waitEnteredSeq = 0;
    std::uint64_t m_wakingSeq = 0;  // the last change that ends a TIOCMIWAIT (or must restart it)
    int m_waiting = 0;
    std::uint64_t m_polls = 0;
};

}  // namespace wltest
