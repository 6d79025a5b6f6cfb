// Private to the host serial driver: one open host serial port.
//
// One HostSerialDevice per open handle. It owns three descriptors: the port, an eventfd
// that tells a pending event wait to look at the device's state again (SetMask, Close,
// a Read that rearms the receive event, a Write that starts the drain watch), and, on a
// port with modem lines, an eventfd that the line watcher thread signals when a modem
// line may have changed. Every call on the port goes through the PortSystem the device
// was opened with.
//
// Locks. Everything the device knows lives under m_lock. Calls that a driver may make
// slow (the modem status and control lines and the break on a USB adapter are control
// transfers; a CH341 holds a break for up to a quarter of a second) are made with m_lock
// released and counted in m_calls, as is the event wait's poll(). Each look at the lines
// (the status and the counters read together, then merged) holds m_lineLock, taken only
// while m_lock is not held, so that two looks cannot merge out of order. Close waits
// until no call is out and the watcher has stopped before it closes a descriptor.
//
// Line changes are found by comparing what each look reads with the look before: the
// interrupt counters where the driver keeps them (a pulse between two looks still
// counts), and the modem status everywhere, for drivers whose counters are missing or
// never move. A look is made by the event wait, by GetModemStatus, and by the watcher
// each time TIOCMIWAIT returns; where the driver has no TIOCMIWAIT the event wait looks
// on a timer while a line event is armed.
//
// The device's calls are in hostserial.cpp, its looks at the lines and the watcher's step
// in hostserial_lines.cpp, its event wait in hostserial_wait.cpp.
#pragma once

#include "platform/host/adapter_return.h"
#include "platform/host/adapter_watch.h"
#include "platform/host/hostserial_internal.h"
#include "platform/host/port_system.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wl::hostserial {

// What the event wait keeps of the receive stream when it reads the port itself, to see
// breaks and errors while nobody reads.
// It goes on taking bytes off the port while nobody reads, up to this much, so that the
// port is not throttled: a throttled USB adapter stops sending its bulk-in packets, and
// FTDI's line status (and CP210x's inserted events) come only in those.
inline constexpr std::size_t kRxHeld = std::size_t{256} * 1024;
// One read of the port takes up to this much, and what the reader did not ask for is
// kept for its next read, so a reader of small spans costs one system call a chunk.
inline constexpr std::size_t kChunk = 4096;
// How often the lines are looked at where the driver wakes no wait for them. Each look
// at a USB adapter's status is a control transfer of about a millisecond; 20 ms keeps
// that under a tenth of the bus and the port's time while catching any change that lasts
// longer (a ring's RI pulse is a second, a modem's DCD drop longer still).
inline constexpr int kLineCheckMs = 20;
// A change that comes after the watcher's last look but before it is back in TIOCMIWAIT
// wakes nothing (the kernel compares with what it saw on entry): one more look follows
// each time the watcher goes back into its wait, this long after.
inline constexpr int kRecheckMs = 20;
// Close waits this long at most for written bytes to leave, and gives up sooner when the
// output queue stops moving (flow control holds it): what is left is then discarded.
inline constexpr int kCloseDrainMs = 800;
inline constexpr int kCloseStuckMs = 100;
// The whole close, and the least the kernel's own close wait is given of it.
inline constexpr int kCloseMs = 950;
inline constexpr int kCloseLastMs = 100;
// The bytes a USB adapter's FIFO may hold once the host's queue is empty, and the
// longest a close waits for them to leave at a slow rate.
inline constexpr int kAdapterFifo = 256;
inline constexpr int kCloseFifoMaxMs = 2500;
// How long the kernel's own close wait is let run: a moment with bytes held (held > 0),
// else what is left of the close's time (spentMs gone) or until the adapter's FIFO may
// have sent the last bytes written (fifoLeftMs), whichever is later, within the longest.
int CloseWaitMs(int held, int spentMs, int fifoLeftMs);
// A break that waits for queued output is given up once the queue has not moved this long.
inline constexpr int kBreakStuckMs = 1000;
// What a USB adapter's host queue goes down by at a time: usb-serial writes up to its
// bulk-out size a transfer (256 bytes on ftdi_sio and cp210x, a packet on most others).
inline constexpr int kUsbTransfer = 512;
// Where the line status comes in the adapter's packets (FTDI, every latency period: 1 ms
// with low latency, else 16), a reading counts only this long after the host's queue
// emptied.
inline constexpr int kLsrStaleMs = 20;
// How long the output queue must stand still at baud to count as held: at least leastMs,
// and a few transfers' time.
int QueueStuckMs(int leastMs, DWORD baud);
// About the time queued bytes take on the line at baud, within 1 to 50 ms: how often a
// draining queue is looked at.
int DrainWaitMs(int queued, DWORD baud);

// Whether an output queue seen by successive looks has stood still for a time.
class QueueProgress {
public:
    explicit QueueProgress(int stuckMs) : m_stuck(stuckMs) {}
    // One look's count; true once the count has not changed for the time.
    bool StoodStill(int queued, std::chrono::steady_clock::time_point now) {
        if (queued != m_last) {
            m_last = queued;
            m_moved = now;
        }
        return now - m_moved >= m_stuck;
    }
    int Last() const { return m_last; }  // -1 before the first look

private:
    std::chrono::milliseconds m_stuck;
    int m_last = -1;
    std::chrono::steady_clock::time_point m_moved;
};

// What one drain of the output queue came to.
struct QueueDrained {
    int left = 0;          // TIOCOUTQ at the end: 0 once the queue emptied
    bool held = false;     // it stood still for the stuck time
    bool failed = false;   // TIOCOUTQ failed (the queue counts as empty)
    std::optional<std::chrono::steady_clock::time_point> emptiedAt;  // where it held bytes, then emptied
};

// A USB control transfer's passing failures (a protocol error, a time-out, a stall): a
// look at the lines is tried again this many times, this far apart, before it fails.
inline bool TransientError(int err) { return err == EPROTO || err == ETIMEDOUT || err == EPIPE || err == EILSEQ; }
inline constexpr int kTransientRetries = 2;
inline constexpr int kTransientPauseMs = 5;

// Whether a failed ioctl means the driver simply has no such function.
inline bool NoSuchFunction(int err) { return err == ENOTTY || err == EINVAL; }
// Whether a failed call means the device has gone (a USB adapter pulled, a hang-up).
inline bool LostDevice(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

// The last host call that failed on a port, with the system's reason ("TIOCMBIS failed:
// Input/output error"), for the status line. The driver keeps one for its name and hands
// it to each device it opens; any thread.
class FailureNote {
public:
    // False when that text is what the note already holds.
    bool Set(const std::wstring& text);
    void Clear();
    std::wstring Text() const;

private:
    mutable std::mutex m_lock;
    std::wstring m_text;
};

// "TIOCMBIS failed: Input/output error": the call's name and the system's text for err.
std::wstring FailureText(const SysResult& r);

class HostSerialDevice final : public IDevice {
public:
    // watch (may be null: no reconnect) tells which adapter the port is and when it
    // comes back.
    HostSerialDevice(std::shared_ptr<PortSystem> system, std::string path,
                     std::shared_ptr<FailureNote> failures = std::make_shared<FailureNote>(),
                     std::shared_ptr<AdapterWatch> watch = nullptr)
        : m_system(std::move(system)), m_path(std::move(path)), m_failures(std::move(failures)), m_watch(std::move(watch)) {}
    ~HostSerialDevice() override { Close(); }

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
    // Reconnect: the port is let go at once, so that the adapter can come back under its
    // own name, and the same adapter (by its identity at open) is opened afresh.
    DWORD AwaitReturn(std::shared_ptr<IDevice>* back) override;
    void CancelReturn() override { m_cancel.Cancel(); }

    std::uint64_t Polls() const { return m_polls.load(); }
    unsigned HangUps();

private:
    DWORD SetDefinedState();
    void TuneSerial();
    DWORD StartWatcher();
    int WatcherStep();
    // One look at the lines, made with m_lock held on entry and on return (released in
    // between): merges what it read into the baseline and the pending events. *status
    // (when not null) gets the modem status read. Discarding events sets the baseline only.
    DWORD LookAtLines(std::unique_lock<std::mutex>& lock, DWORD* status, bool discard = false);
    SysResult ReadLines(LineCounters* counters, bool* counted, DWORD* status);
    void MergeLines(const LineCounters* counters, DWORD status, bool discard);
    bool LinesOnTimer() const;
    int WaitTimeoutMs();
    DWORD WaitLocked(std::unique_lock<std::mutex>& lock, std::uint64_t generation, DWORD* mask);
    DWORD CollectEvents(std::unique_lock<std::mutex>& lock, DWORD* events);
    DWORD TxEmptyNow(bool* empty);
    bool WantInput() const;
    DWORD Pull(bool* gotBytes);
    std::size_t TakeHeld(BYTE* out, std::size_t length);
    void AppendHeld(const BYTE* data, std::size_t length);
    // Reads up to want bytes off the port and parses them into data (room for want + 1).
    SysResult ReadMarked(BYTE* data, std::size_t want, std::size_t* raw, std::size_t* parsed, DWORD* events);
    void NoteParsedEvents(DWORD events);
    bool HungUpNow() const;
    DWORD HangUpCode() const;
    // The last-error code for a failed call: a lost device is recorded as the hang-up.
    // The call is named in the log (once while the same failure repeats) and in the note.
    DWORD Failed(const SysResult& r);
    // A failure of the open itself, noted the same way; returns code.
    DWORD OpenFailed(const SysResult& r, DWORD code);
    void NoteFailure(const SysResult& r);
    // Whether a failure with this errno means the device has gone.
    bool Gone(int err) const;
    DWORD RecordHangUp();
    DWORD ApplyLines(const DCB& wanted);
    // The rate the port really runs at for baud, given the rate its driver wrote back.
    DWORD RealRate(DWORD baud, DWORD written) const;
    // Returns the bytes still queued when it gave up (0 when the output drained).
    int DrainForClose();
    void CloseBounded(std::chrono::steady_clock::time_point began, int held);
    int AdapterFifoMs() const;
    // The bytes a queue of this many (TIOCOUTQ) can really hold of what was written.
    int UnsentOf(int queued) const;
    DWORD BeginBreak(std::unique_lock<std::mutex>& lock);
    // Waits, with m_lock released, until the bytes written last may have left the adapter.
    void WaitForAdapter(std::chrono::steady_clock::time_point lastWrite, int fifoMs, int stuckMs, DWORD baud) const;
    // Looks at the output queue while it moves (at baud), at most limitMs (0: no limit).
    QueueDrained DrainWhileMoving(int stuckMs, int limitMs, DWORD baud) const;
    void NoteWhatWasNotTaken(const termios& asked, DWORD baudAsked, DWORD baudNow);
    // Says "wrenline: <path>: what" in the debugger output; SayOnce only the first time.
    void Say(const std::wstring& what) const;
    void SayOnce(bool& said, const std::wstring& what);
    bool Wrote() const { return m_lastWrite != std::chrono::steady_clock::time_point{}; }
    // Says in the log that a look at the lines failed and is tried again, or, last, not.
    void NoteTransient(const SysResult& r, bool last);
    void WakeWaiter();
    // Runs call with m_lock released, counted in m_calls so that Close waits for it.
    template <class Call>
    SysResult Unlocked(std::unique_lock<std::mutex>& lock, Call call);

    std::shared_ptr<PortSystem> m_system;
    const std::string m_path;
    const std::shared_ptr<FailureNote> m_failures;
    const std::shared_ptr<AdapterWatch> m_watch;
    std::optional<AdapterInfo> m_identity;  // the adapter opened, when the watch knows it
    ReturnCancel m_cancel;
    // The last attempt to open the adapter again, handed on to the device that is back.
    std::chrono::steady_clock::time_point m_lastReturnAttempt;
    int m_fd = -1;
    int m_wakeFd = -1;
    int m_lineFd = -1;
    std::unique_ptr<LineWatcher> m_watcher;
    std::mutex m_lineLock;  // one look at the lines at a time, taken without m_lock

    std::mutex m_lock;
    std::condition_variable m_idle;  // a call out of the lock, or the event wait, has returned
    // Under m_lock from here on.
    bool m_closing = false;
    int m_calls = 0;  // calls made with m_lock released
    bool m_hasCounters = false;
    bool m_hasLines = false;
    bool m_hasLsr = false;
    bool m_errorsTimed = false;  // error counters move without waking anything
    bool m_hasSerial = false;    // TIOCGSERIAL answers
    DWORD m_mask = 0;
    std::uint64_t m_generation = 0;  // counts SetMask calls: a pending wait ends on a change
    unsigned m_wakes = 0;            // WakeWait calls not yet answered by a wait
    int m_waiters = 0;
    bool m_waitPollsInput = false;  // what the pending wait's poll() is watching
    bool m_waitTimed = false;
    LineCounters m_seen;
    StatusAhead m_ahead;
    int m_streamBreaks = 0;  // the break counter's count of the breaks the stream has shown  // changes the status showed before the counters counted them
    DWORD m_status = 0;  // the modem status of the last look
    MarkParser m_parser;
    std::vector<BYTE> m_held;  // parsed bytes the wait took off the port, oldest first
    std::size_t m_heldStart = 0;
    DWORD m_pending = 0;  // armed events found by a look or in the stream, not yet reported
    bool m_recheck = false;  // the watcher went back into its wait: one more look is due
    bool m_rxReported = false;
    bool m_txPending = false;
    int m_queued = 0;  // the output queue when the wait last looked
    DWORD m_hangUp = ERROR_SUCCESS;
    unsigned m_hangUps = 0;
    bool m_lsrFromPackets = false;  // TIOCSERGETLSR answers from the last bulk-in packet
    bool m_queueSeenEmpty = false;  // the last look at the output queue found it empty
    std::chrono::steady_clock::time_point m_queueEmptySince;
    bool m_closeHeld = false;  // the close found the output held, not merely slow
    std::uint64_t m_unsent = 0;                       // written since the queue was last seen empty
    // The last write since the open, or the host's queue last seen emptying after it.
    std::chrono::steady_clock::time_point m_lastWrite;
    std::string m_kernelDriver;            // "ftdi_sio"; empty when the port has none
    std::vector<std::wstring> m_notTaken;  // what the last state write's notes said
    bool m_saidBreakHeld = false;
    bool m_saidNoBreak = false;
    DWORD m_baud = 9600;
    DWORD m_dtrControl = DTR_CONTROL_ENABLE;  // the control modes last written
    DWORD m_rtsControl = RTS_CONTROL_ENABLE;

    std::atomic<std::uint64_t> m_polls{0};
};

template <class Call>
SysResult HostSerialDevice::Unlocked(std::unique_lock<std::mutex>& lock, Call call) {
    ++m_calls;
    lock.unlock();
    SysResult r = call();
    lock.lock();
    --m_calls;
    if (m_closing) m_idle.notify_all();
    return r;
}

}  // namespace wl::hostserial
