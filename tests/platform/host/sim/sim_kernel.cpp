// Documented in sim_kernel.h.
#include "tests/platform/host/sim/sim_kernel.h"

#include "platform/host/hostserial_internal.h"
#include "support/bound.h"

#include <linux/serial.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace wltest {

using wl::hostserial::SysOk;
using wl::hostserial::SysResult;

namespace {

// termios2's "other rate" marker in c_cflag, which the C library's header leaves out.
constexpr tcflag_t kBother = 0010000;
constexpr int kAllLines = TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD;
constexpr int kLineBits[4] = {TIOCM_CTS, TIOCM_DSR, TIOCM_RI, TIOCM_CD};

int LineIndex(int tiocmBit) {
    for (int i = 0; i < 4; ++i)
        if (kLineBits[i] == tiocmBit) return i;
    return -1;
}

// name, driver, modemLines, lineWait, lineWaitLines, counters, modemCounters, ring,
// ctsMoves, errorCounters, bufOverrun, breakMark, errorMarks, marksNeedInpck,
// breakAsNul, faultsWithData, unplug, gatesModemInterrupt, lineStatus, adapterFifo,
// serialType, baudBase, lowLatency.
const std::vector<KernelProfile> kProfiles = {
    {"FTDI", "ftdi_sio", true, true, kAllLines, true, true, RingCount::kBothEdges, true, true, false, true, true,
     false, false, true, UnplugWait::kEio, false, true, true, 0, 24000000, true},
    {"CP210x", "cp210x", true, false, 0, true, false, RingCount::kNone, true, true, false, true, true, true, false,
     true, UnplugWait::kEio, false, false, true, 0, 0, false},
    {"PL2303", "pl2303", true, true, kAllLines, false, false, RingCount::kBothEdges, true, false, false, true, true,
     false, false, true, UnplugWait::kEio, false, false, true, 0, 0, false},
    {"CH341", "ch341-uart", true, true, kAllLines, false, false, RingCount::kBothEdges, true, false, false, false, false,
     false, true, true, UnplugWait::kEio, false, false, true, 0, 0, false},
    {"CDC-ACM", "cdc_acm", true, true, TIOCM_DSR | TIOCM_RI | TIOCM_CD, true, true, RingCount::kEachNotification,
     false, true, false, true, false, false, false, false, UnplugWait::kCdcAcm, false, false, true, 0, 0, false},
    // serial8250 counts buf_overrun only when the tty's flip buffer is full
    // (uart_insert_char), never for the UART's own overrun. A hang-up leaves TIOCMIWAIT
    // blocked, as on kernels before uart_wait_modem_status looked at tty_io_error (6.1
    // returns EIO, as the test machine shows): the harder case for the console.
    {"16550", "serial8250", true, true, kAllLines, true, true, RingCount::kTrailingEdge, true, true, false, true, true,
     false, false, true, UnplugWait::kStaysBlocked, true, true, true, PORT_16550A, 115200, true},
    {"pseudo-terminal", "", false, false, 0, false, false, RingCount::kNone, false, false, false, false, false, false,
     false, false, UnplugWait::kEio, false, false, false, -1, 0, false},
};

// The rate pl2303 writes back for a TA (pl2303_encode_baud_rate): held at its 6 Mbaud, a
// rate of the chip's table as it is, any other as the TA's divisor makes it (384 MHz over
// an 11-bit mantissa, halved for each step of the exponent).
DWORD Pl2303Rate(DWORD baud) {
    constexpr DWORD kTable[] = {75,     150,    300,    600,     1200,    1800,    2400,    3600,   4800,
                                7200,   9600,   14400,  19200,   28800,   38400,   57600,   115200, 230400,
                                460800, 614400, 921600, 1228800, 2457600, 3000000, 6000000};
    baud = std::min<DWORD>(baud, 6000000);
    // The table's nearest rate, as pl2303_get_supported_baud_rate picks it.
    const DWORD* above = std::upper_bound(std::begin(kTable), std::end(kTable), baud);
    bool below = above == std::end(kTable) || (above != std::begin(kTable) && *above - baud > baud - *(above - 1));
    if ((below ? *(above - 1) : *above) == baud) return baud;
    DWORD mantissa = std::max<DWORD>(384000000 / baud, 1);
    int exponent = 0;
    while (mantissa >= 2048) {
        if (exponent < 15) {
            mantissa >>= 1;
            ++exponent;
        } else {
            mantissa = 2047;
            break;
        }
    }
    return (384000000 / mantissa) >> exponent;
}

}  // namespace

const std::vector<KernelProfile>& KernelProfiles() { return kProfiles; }

SimKernel::SimKernel(const KernelProfile& profile, std::string path) : m_profile(profile), m_path(std::move(path)) {
    cfmakeraw(&m_attr);
    // What a previous user may have left: flow control, two stop bits, stick parity, a
    // custom rate. The driver's open must not keep any of it.
    m_attr.c_cflag |= CRTSCTS | CSTOPB | CMSPAR;
    m_attr.c_cflag = (m_attr.c_cflag & ~CBAUD) | kBother;
    m_rate = 250000;
}

SimKernel::~SimKernel() {
    if (m_dataFd >= 0) close(m_dataFd);
    if (m_hupFd >= 0) close(m_hupFd);
}

// ---- the far end -----------------------------------------------------------------------

void SimKernel::SetLine(int tiocmBit, bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    ChangeInput(tiocmBit, on);
}

bool SimKernel::Throttled() const {
    // ftdi_sio reads the line status only in bulk-in packets, and a tty whose reader has
    // left its buffer full (n_tty's 4 KB) throttles the port: no packet, no status.
    return Driver() == "ftdi_sio" && m_rx.size() >= kThrottleBytes;
}

void SimKernel::ChangeInput(int tiocmBit, bool on) {
    if (!m_profile.modemLines || m_hungUp) return;
    if (Throttled()) {
        m_unseenInputs.emplace_back(tiocmBit, on);
        return;
    }
    if (tiocmBit == TIOCM_CTS && !m_profile.ctsMoves) return;
    bool wasOn = (m_inputs & tiocmBit) != 0;
    if (wasOn == on) return;
    m_inputs = on ? (m_inputs | tiocmBit) : (m_inputs & ~tiocmBit);
    ++m_changeSeq;
    // Without TIOCMIWAIT the driver looks on its timer, so it sees every change.
    if (!m_profile.lineWait) m_wakingSeq = m_changeSeq;
    NoteChange(tiocmBit, wasOn, on);
    if (tiocmBit == TIOCM_CTS && on) Transmit();
    m_changed.notify_all();
}

void SimKernel::NoteChange(int tiocmBit, bool wasOn, bool on) {
    // A UART whose modem interrupt is off counts nothing and wakes nobody; TIOCMGET still
    // reads the lines as they are.
    if (m_profile.gatesModemInterrupt && !m_modemInterrupt) return;
    bool counted = true;
    int* counter = nullptr;
    switch (tiocmBit) {
    case TIOCM_CTS: counter = &m_counts.cts; break;
    case TIOCM_DSR: counter = &m_counts.dsr; break;
    case TIOCM_CD: counter = &m_counts.dcd; break;
    default:
        counter = &m_counts.rng;
        counted = m_profile.ring == RingCount::kBothEdges || (m_profile.ring == RingCount::kTrailingEdge && wasOn) ||
                  (m_profile.ring == RingCount::kEachNotification && on);
        break;
    }
    // CDC-ACM counts RI on every notification that has RI set, whichever line it is for.
    if (m_profile.ring == RingCount::kEachNotification && tiocmBit != TIOCM_RI && (m_inputs & TIOCM_RI)) {
        ++m_counts.rng;
        ++m_waitMaskChanges[LineIndex(TIOCM_RI)];
        if (m_profile.lineWaitLines & TIOCM_RI) m_wakingSeq = m_changeSeq;
    }
    if (!counted) return;
    ++*counter;
    ++m_waitMaskChanges[LineIndex(tiocmBit)];
    if (m_profile.lineWaitLines & tiocmBit) m_wakingSeq = m_changeSeq;
}

void SimKernel::Receive(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    Deliver(bytes);
}

void SimKernel::Deliver(const std::string& bytes) {
    if (m_hungUp) return;
    bool escape = (m_attr.c_iflag & PARMRK) && !(m_attr.c_iflag & ISTRIP);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b == 0xFF && escape) m_rx.push_back(0xFF);
        m_rx.push_back(b);
    }
    UpdateReadable();
}

bool SimKernel::MarksOn() const {
    return (m_attr.c_iflag & PARMRK) && (!m_profile.marksNeedInpck || (m_attr.c_iflag & INPCK));
}

// CDC-ACM reports a break or a line error in a notification that carries RI as it is, and
// counts a ring for every notification with RI set: one more ring, and a TIOCMIWAIT woken.
void SimKernel::CountRingOfNotification() {
    if (m_profile.ring != RingCount::kEachNotification || !(m_inputs & TIOCM_RI)) return;
    ++m_counts.rng;
    ++m_waitMaskChanges[LineIndex(TIOCM_RI)];
    ++m_changeSeq;
    if (m_profile.lineWaitLines & TIOCM_RI) m_wakingSeq = m_changeSeq;
    m_changed.notify_all();
}

void SimKernel::ReceiveBreak() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hungUp || !m_profile.modemLines) return;
    if (m_profile.errorCounters) ++m_counts.brk;
    CountRingOfNotification();
    if (m_profile.breakMark && MarksOn()) {
        for (unsigned char b : {0xFF, 0x00, 0x00}) m_rx.push_back(b);
    } else if (m_profile.breakAsNul) {
        m_rx.push_back(0x00);
    }
    UpdateReadable();
}

void SimKernel::ReceiveBreakWithoutByte() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hungUp || !m_profile.modemLines) return;
    if (m_profile.errorCounters) ++m_counts.brk;
}

void SimKernel::ReceiveFault(Fault fault, unsigned char byte) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hungUp || !m_profile.modemLines) return;
    if (m_profile.errorCounters) {
        if (fault == Fault::kFrame) ++m_counts.frame;
        if (fault == Fault::kParity) ++m_counts.parity;
        if (fault == Fault::kOverrun) ++m_counts.overrun;
        if (fault == Fault::kOverrun && m_profile.bufOverrun) ++m_counts.bufOverrun;
    }
    CountRingOfNotification();
    if (!m_profile.faultsWithData) return;
    // The line discipline never marks an overrun; the byte that follows it arrives plain.
    if (fault == Fault::kOverrun) {
        m_rx.push_back('o');
    } else if (m_profile.errorMarks && MarksOn() && (m_attr.c_iflag & INPCK)) {
        for (unsigned char b : {static_cast<unsigned char>(0xFF), static_cast<unsigned char>(0x00), byte}) m_rx.push_back(b);
    } else {
        m_rx.push_back(byte);
    }
    UpdateReadable();
}

void SimKernel::Unplug() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hungUp = true;
    UpdateReadable();
    m_changed.notify_all();
}

void SimKernel::FitLoopback(bool riWired) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_loopback = true;
    m_riWired = riWired;
    DriveOutputs();
}

void SimKernel::DriveOutputs() {
    if (!m_loopback) return;
    bool dtr = (m_outputs & TIOCM_DTR) != 0;
    ChangeInput(TIOCM_CTS, (m_outputs & TIOCM_RTS) != 0);
    ChangeInput(TIOCM_DSR, dtr);
    ChangeInput(TIOCM_CD, dtr);
    if (m_riWired) ChangeInput(TIOCM_RI, dtr);
}

void SimKernel::HoldLine(bool held) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lineHeld = held;
    if (!held) Transmit();
}

void SimKernel::LetGo() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_profile.adapterFifo) {
        if (m_adapter.empty() && !m_hostQueue.empty()) m_adapterChangedAt = std::chrono::steady_clock::now();
        m_adapter += m_hostQueue;
    } else {
        m_sent += m_hostQueue;
    }
    m_hostQueue.clear();
    m_changed.notify_all();
}

void SimKernel::EmptyAdapter() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sent += m_adapter;
    if (!m_adapter.empty()) m_adapterChangedAt = std::chrono::steady_clock::now();
    m_adapter.clear();
}

bool SimKernel::FlowHeld() const {
    // ch341 has no flow control at all: it keeps CRTSCTS in termios and sends regardless.
    if (Driver().rfind("ch341", 0) == 0) return false;
    return (m_attr.c_cflag & CRTSCTS) && !(m_inputs & TIOCM_CTS);
}

void SimKernel::Transmit() {
    if (m_lineHeld || FlowHeld() || m_hostQueue.empty()) return;
    std::string bytes = m_adapter + m_hostQueue;
    m_adapter.clear();
    m_hostQueue.clear();
    m_sent += bytes;
    m_changed.notify_all();
    if (m_loopback) Deliver(bytes);
}

void SimKernel::FailStatusReads(int err, int times) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_statusFailErr = err;
    m_statusFails = times;
}

void SimKernel::LoseBreaks(bool lost) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_loseBreaks = lost;
}

void SimKernel::SetBaudBase(int baudBase) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_baudBase = baudBase;
}

void SimKernel::FailModemControl(int err, int times) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_controlFailErr = err;
    m_controlFails = times;
}

void SimKernel::RefuseBreaks(bool refused) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuseBreaks = refused;
}

void SimKernel::SetPrivileged(bool privileged) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_privileged = privileged;
}

std::string SimKernel::Driver() const { return m_profile.driver; }

DWORD SimKernel::WrittenRate(DWORD baud) const {
    // serial8250 writes back the rate asked for from the clock over the largest divisor,
    // in whole baud, to 1% above the clock (serial8250_get_baud_rate); beyond, serial core
    // keeps the rate before, encoded again as a standard rate where one is within 2% of it.
    if (Driver() == "serial8250" && baud != 0) {
        DWORD base = static_cast<DWORD>(m_baudBase ? m_baudBase : m_profile.baudBase);
        if (baud >= base / 0xffff && baud <= base + base / 100) return baud;
        for (DWORD standard : {50u, 75u, 110u, 134u, 150u, 200u, 300u, 600u, 1200u, 1800u, 2400u, 4800u, 9600u,
                               19200u, 38400u, 57600u, 115200u})
            if (m_rate + m_rate / 50 >= standard && m_rate <= standard + m_rate / 50) return standard;
        return m_rate;
    }
    // cp210x writes back the rate a CP2102N really runs at: the rate asked for, held
    // within the part's 300 to 3000000 baud, then 48 MHz over twice a whole divisor (and
    // a prescaler of 4 at the slowest rates); the others the rate asked for.
    if (Driver() == "pl2303" && baud != 0) return Pl2303Rate(baud);
    if (Driver() != "cp210x" || baud == 0) return baud;
    baud = std::clamp<DWORD>(baud, 300, 3000000);
    DWORD prescale = baud <= 365 ? 4 : 1;
    DWORD div = (48000000 + prescale * baud) / (2 * prescale * baud);
    return 48000000 / (2 * prescale * div);
}

bool SimKernel::FlushesOutput() const {
    // usb-serial and cdc-acm have no flush_buffer: TCOFLUSH leaves their queue as it is.
    return Driver().empty() || Driver() == "serial8250";
}

bool SimKernel::WaitUntilSent(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound) {
    // tty_wait_until_sent: an interruptible wait for the host's queue to empty. Only a
    // signal (InterruptWait) or the bound ends it while the line holds the bytes.
    bool interrupted = false;
    m_changed.wait_for(lock, bound, [&] {
        interrupted = Interrupted();
        return interrupted || m_hostQueue.empty() || m_hungUp;
    });
    return !interrupted;
}

void SimKernel::HoldBreaks(bool held) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdBreaks = held;
}

bool SimKernel::BreakBlocked() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_breakBlocked;
}

void SimKernel::ReleaseBreak() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_breakReleased = true;
    m_changed.notify_all();
}

// ---- what the port went through ------------------------------------------------------

std::string SimKernel::Sent() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sent;
}
bool SimKernel::Dtr() {
    std::lock_guard<std::mutex> guard(m_lock);
    return (m_outputs & TIOCM_DTR) != 0;
}
bool SimKernel::Rts() {
    std::lock_guard<std::mutex> guard(m_lock);
    return (m_outputs & TIOCM_RTS) != 0;
}
bool SimKernel::BreakOn() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_break;
}
int SimKernel::LatencyMs() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_latencyMs;
}
std::size_t SimKernel::Unread() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rx.size();
}
int SimKernel::Opens() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_opens;
}
int SimKernel::CloseWaitedMs() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closeWaitedMs;
}
termios SimKernel::Attr() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attr;
}
DWORD SimKernel::Rate() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rate;
}

bool SimKernel::SettledLocked() const {
    if (m_hungUp) return true;
    if (!m_rx.empty()) return false;
    if (!m_profile.modemLines) return true;
    // A change that ends no wait (a 16550's leading edge of RI) is only seen at the next
    // look that something else causes.
    if (m_statusSeenSeq < m_wakingSeq) return false;
    return !m_profile.lineWait || (m_waiting > 0 && m_waitEnteredSeq >= m_wakingSeq);
}

bool SimKernel::Settled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return SettledLocked();
}

bool SimKernel::AwaitSettled() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kBound, [this] { return SettledLocked(); });
}

bool SimKernel::AwaitPollsAbove(std::uint64_t polls, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, bound, [&] { return m_polls > polls; });
}

bool SimKernel::AwaitBreakBlocked() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kBound, [this] { return m_breakBlocked; });
}

std::string SimKernel::Debug() {
    std::lock_guard<std::mutex> guard(m_lock);
    return "seq " + std::to_string(m_changeSeq) + " seen " + std::to_string(m_statusSeenSeq) + " entered " +
           std::to_string(m_waitEnteredSeq) + " waiting " + std::to_string(m_waiting) + " rx " + std::to_string(m_rx.size());
}

std::uint64_t SimKernel::Polls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_polls;
}

// ---- the kernel's side ---------------------------------------------------------------

void SimKernel::UpdateReadable() {
    auto level = [](int fd, bool on) {
        std::uint64_t value = 0;
        if (on) {
            value = 1;
            (void)!write(fd, &value, sizeof value);
        } else {
            (void)!read(fd, &value, sizeof value);
        }
    };
    if (m_dataFd >= 0) level(m_dataFd, !m_rx.empty());
    if (m_hupFd >= 0) level(m_hupFd, m_hungUp);
}

bool SimKernel::Gone(const char* call, SysResult* r) {
    if (!m_hungUp) return false;
    *r = SysResult{EIO, call};
    return true;
}

bool SimKernel::Interrupted() {
    auto self = m_interrupts.find(pthread_self());
    if (self == m_interrupts.end()) return false;
    m_interrupts.erase(self);
    return true;
}

SysResult SimKernel::Open(const std::string& path, int* fd) {
    std::lock_guard<std::mutex> guard(m_lock);
    *fd = -1;
    if (path != m_path || m_hungUp) return {ENOENT, "open"};
    if (m_open) return {EBUSY, "open"};
    if (m_dataFd < 0) m_dataFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_hupFd < 0) m_hupFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_open = true;
    ++m_opens;
    // The kernel raises DTR and RTS at open on a port whose rate is not 0.
    if (m_profile.modemLines) m_outputs = TIOCM_DTR | TIOCM_RTS;
    DriveOutputs();
    UpdateReadable();
    *fd = m_dataFd;
    return SysOk("open");
}

SysResult SimKernel::Close(int fd) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!OpenFd(fd)) return {EBADF, "close"};
    if (!m_hostQueue.empty() && m_closingWait != ASYNC_CLOSING_WAIT_NONE && !m_hungUp) {
        // The closing wait blocks the close until the bytes leave, a signal ends it, or
        // the closing time passes; past the tests' bound it counts as passed in full.
        bool ended = WaitUntilSent(lock, std::min(kBound, std::chrono::milliseconds(m_closingWait * 10)));
        if (ended && !m_hostQueue.empty()) m_closeWaitedMs = std::max(m_closeWaitedMs, m_closingWait * 10);
    }
    // pl2303 sets the port's drain delay: once the output has drained, the close sleeps
    // 256 jiffies' worth of characters at the rate (HZ 250), at least 100 ms and 2 s at
    // 1200 baud and below, until a signal ends it (tty_port_drain_delay).
    if (Driver() == "pl2303" && !m_hungUp) {
        constexpr DWORD kHz = 250;
        DWORD jiffies = m_rate > 1200 ? std::max<DWORD>(kHz * 10 * 256 / m_rate, kHz / 10) : 2 * kHz;
        auto delay = std::chrono::milliseconds(jiffies * 1000 / kHz);
        m_changed.wait_for(lock, delay, [&] { return Interrupted(); });
    }
    m_hostQueue.clear();
    if ((m_attr.c_cflag & HUPCL) && m_profile.modemLines) {
        m_outputs = 0;
        DriveOutputs();
    }
    m_open = false;
    return SysOk("close");
}

SysResult SimKernel::Lock(int fd) {
    std::lock_guard<std::mutex> guard(m_lock);
    return OpenFd(fd) ? SysOk("flock") : SysResult{EBADF, "flock"};
}

SysResult SimKernel::SetExclusive(int fd, bool exclusive) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone(exclusive ? "TIOCEXCL" : "TIOCNXCL", &r)) return r;
    return OpenFd(fd) ? SysOk("TIOCEXCL") : SysResult{EBADF, "TIOCEXCL"};
}

SysResult SimKernel::Read(int fd, void* buffer, std::size_t length, std::size_t* done) {
    std::lock_guard<std::mutex> guard(m_lock);
    *done = 0;
    if (!OpenFd(fd)) return {EBADF, "read"};
    // A hung-up terminal reads as the end of the file.
    if (m_hungUp) return SysOk("read");
    if (m_rx.empty()) return {EAGAIN, "read"};
    auto* out = static_cast<unsigned char*>(buffer);
    while (*done < length && !m_rx.empty()) {
        out[(*done)++] = m_rx.front();
        m_rx.pop_front();
    }
    // Unthrottled, the adapter's next packets bring the status that changed meanwhile.
    while (!Throttled() && !m_unseenInputs.empty()) {
        auto [bit, on] = m_unseenInputs.front();
        m_unseenInputs.pop_front();
        ChangeInput(bit, on);
    }
    UpdateReadable();
    m_changed.notify_all();
    return SysOk("read");
}

SysResult SimKernel::Write(int fd, const void* buffer, std::size_t length, std::size_t* done) {
    std::lock_guard<std::mutex> guard(m_lock);
    *done = 0;
    if (!OpenFd(fd)) return {EBADF, "write"};
    if (m_hungUp) return {EIO, "write"};
    m_hostQueue.append(static_cast<const char*>(buffer), length);
    *done = length;
    Transmit();
    return SysOk("write");
}

SysResult SimKernel::Poll(pollfd* fds, nfds_t count, int timeoutMs, int* ready) {
    int dataFd = -1;
    int hupFd = -1;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        dataFd = m_dataFd;
        hupFd = m_hupFd;
        ++m_polls;
        m_changed.notify_all();
    }
    // The port's slot watches the data eventfd when input is wanted; the hang-up eventfd
    // is always watched, as poll() always reports POLLHUP.
    std::vector<pollfd> real(fds, fds + count);
    bool wantIn = (fds[0].events & POLLIN) != 0;
    real[0] = pollfd{wantIn ? dataFd : -1, POLLIN, 0};
    real.push_back(pollfd{hupFd, POLLIN, 0});
    int r;
    do {
        r = ::poll(real.data(), real.size(), timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return {errno, "poll"};
    short port = 0;
    if (wantIn && (real[0].revents & POLLIN)) port |= POLLIN;
    if (real.back().revents & POLLIN) port |= POLLHUP | POLLERR | (wantIn ? POLLIN : 0);
    fds[0].revents = port;
    *ready = port != 0 ? 1 : 0;
    for (nfds_t i = 1; i < count; ++i) {
        fds[i].revents = real[i].revents;
        if (fds[i].revents) ++*ready;
    }
    return SysOk("poll");
}

SysResult SimKernel::GetAttr(int fd, termios* t) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("tcgetattr", &r)) return r;
    *t = m_attr;
    return SysOk("tcgetattr");
}

SysResult SimKernel::SetAttr(int fd, const termios& t) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("tcsetattr", &r)) return r;
    termios before = m_attr;
    m_attr = t;
    // ftdi_sio cannot do 6 data bits and keeps the size it had.
    if (Driver() == "ftdi_sio" && (t.c_cflag & CSIZE) == CS6)
        m_attr.c_cflag = (m_attr.c_cflag & ~CSIZE) | (before.c_cflag & CSIZE);
    DWORD baud = 0;
    if ((t.c_cflag & CBAUD) != kBother && wl::hostserial::BaudOfSpeed(cfgetospeed(&t), &baud)) m_rate = WrittenRate(baud);
    // An 8250 keeps its modem-status interrupt on only for hardware flow control or a
    // port that watches DCD; TIOCMIWAIT turns it on again when entered.
    if (m_profile.gatesModemInterrupt) m_modemInterrupt = (t.c_cflag & CRTSCTS) || !(t.c_cflag & CLOCAL);
    // The driver must take up its line wait again after a termios write.
    m_wakingSeq = ++m_changeSeq;
    Transmit();
    return SysOk("tcsetattr");
}

SysResult SimKernel::GetSpeed(int fd, DWORD* baud) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TCGETS2", &r)) return r;
    *baud = m_rate;
    return SysOk("TCGETS2");
}

SysResult SimKernel::SetCustomSpeed(int fd, DWORD baud) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TCSETS2", &r)) return r;
    m_attr.c_cflag = (m_attr.c_cflag & ~CBAUD) | kBother;
    m_rate = WrittenRate(baud);
    return SysOk("TCSETS2");
}

SysResult SimKernel::Flush(int fd, int queue) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TCFLSH", &r)) return r;
    if ((queue == TCOFLUSH || queue == TCIOFLUSH) && FlushesOutput()) m_hostQueue.clear();
    if (queue == TCIFLUSH || queue == TCIOFLUSH) m_rx.clear();
    UpdateReadable();
    return SysOk("TCFLSH");
}

SysResult SimKernel::GetModemBits(int fd, int* bits) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TIOCMGET", &r)) return r;
    if (!m_profile.modemLines) return Refused("TIOCMGET");
    if (m_statusFails > 0) {
        --m_statusFails;
        return {m_statusFailErr, "TIOCMGET"};
    }
    *bits = m_inputs | m_outputs | (m_profile.ctsMoves ? 0 : TIOCM_CTS);
    m_statusSeenSeq = m_changeSeq;
    m_changed.notify_all();
    return SysOk("TIOCMGET");
}

SysResult SimKernel::SetModemBits(int fd, int bits, bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone(on ? "TIOCMBIS" : "TIOCMBIC", &r)) return r;
    if (!m_profile.modemLines) return Refused(on ? "TIOCMBIS" : "TIOCMBIC");
    if (m_controlFails > 0) {
        --m_controlFails;
        return {m_controlFailErr, on ? "TIOCMBIS" : "TIOCMBIC"};
    }
    int outputs = bits & (TIOCM_DTR | TIOCM_RTS);
    m_outputs = on ? (m_outputs | outputs) : (m_outputs & ~outputs);
    DriveOutputs();
    return SysOk(on ? "TIOCMBIS" : "TIOCMBIC");
}

SysResult SimKernel::GetCounters(int fd, serial_icounter_struct* counters) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TIOCGICOUNT", &r)) return r;
    if (!m_profile.counters) return Refused("TIOCGICOUNT");
    *counters = serial_icounter_struct{};
    if (m_profile.modemCounters) {
        counters->cts = m_counts.cts;
        counters->dsr = m_counts.dsr;
        counters->rng = m_counts.rng;
        counters->dcd = m_counts.dcd;
    }
    counters->frame = m_counts.frame;
    counters->parity = m_counts.parity;
    counters->overrun = m_counts.overrun;
    counters->brk = m_counts.brk;
    counters->buf_overrun = m_counts.bufOverrun;
    return SysOk("TIOCGICOUNT");
}

SysResult SimKernel::WaitLines(int fd, int mask) {
    std::unique_lock<std::mutex> lock(m_lock);
    SysResult r;
    if (Gone("TIOCMIWAIT", &r)) return r;
    if (!m_profile.lineWait) return Refused("TIOCMIWAIT");
    // Entering the wait turns an 8250's modem interrupt on.
    m_modemInterrupt = true;
    m_waitEnteredSeq = m_changeSeq;
    int watched = mask & m_profile.lineWaitLines;
    int before[4];
    std::copy(std::begin(m_waitMaskChanges), std::end(m_waitMaskChanges), before);
    auto changed = [&] {
        for (int i = 0; i < 4; ++i)
            if ((watched & kLineBits[i]) && m_waitMaskChanges[i] != before[i]) return true;
        return false;
    };
    ++m_waiting;
    m_changed.notify_all();
    SysResult result = SysOk("TIOCMIWAIT");
    for (;;) {
        if (Interrupted()) {
            result = {EINTR, "TIOCMIWAIT"};
            break;
        }
        if (m_hungUp && m_profile.unplug == UnplugWait::kEio) {
            result = {EIO, "TIOCMIWAIT"};
            break;
        }
        // cdc-acm's disconnect wakes the wait, which then finds the device gone (the rig's
        // 6.1 guest returns ENODEV whatever the mask).
        if (m_hungUp && m_profile.unplug == UnplugWait::kCdcAcm) {
            result = {ENODEV, "TIOCMIWAIT"};
            break;
        }
        if (changed()) break;
        m_changed.wait(lock);
    }
    --m_waiting;
    return result;
}

void SimKernel::InterruptWait(pthread_t thread) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_interrupts.insert(thread);
    m_changed.notify_all();
}

SysResult SimKernel::GetLineStatus(int fd, bool* empty) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TIOCSERGETLSR", &r)) return r;
    if (!m_profile.lineStatus) return Refused("TIOCSERGETLSR");
    *empty = m_hostQueue.empty() && m_adapter.empty();
    // ftdi_sio answers from the line status of the chip's last bulk-in packet, sent every
    // latency period (1 ms): a change in the chip's transmitter shows that much later.
    if (Driver() == "ftdi_sio" && std::chrono::steady_clock::now() - m_adapterChangedAt < std::chrono::milliseconds(1))
        *empty = !m_adapter.empty();
    return SysOk("TIOCSERGETLSR");
}

SysResult SimKernel::GetSerial(int fd, serial_struct* info) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TIOCGSERIAL", &r)) return r;
    if (m_profile.serialType < 0) return Refused("TIOCGSERIAL");
    *info = serial_struct{};
    info->type = m_profile.serialType;
    info->baud_base = m_baudBase ? m_baudBase : m_profile.baudBase;
    info->flags = m_flags;
    info->closing_wait = static_cast<unsigned short>(m_closingWait);
    return SysOk("TIOCGSERIAL");
}

SysResult SimKernel::SetSerial(int fd, const serial_struct& info) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TIOCSSERIAL", &r)) return r;
    if (m_profile.serialType < 0) return Refused("TIOCSSERIAL");
    // The closing wait is the administrator's (CAP_SYS_ADMIN), in serial_core and usb-serial alike.
    if (info.closing_wait != m_closingWait && !m_privileged) return {EPERM, "TIOCSSERIAL"};
    m_flags = info.flags;
    m_closingWait = info.closing_wait;
    if (m_profile.lowLatency) m_latencyMs = (info.flags & ASYNC_LOW_LATENCY) ? 1 : 16;
    return SysOk("TIOCSSERIAL");
}

SysResult SimKernel::SetBreak(int fd, bool on) {
    std::unique_lock<std::mutex> lock(m_lock);
    SysResult r;
    if (Gone(on ? "TIOCSBRK" : "TIOCCBRK", &r)) return r;
    if (m_refuseBreaks) return {EOPNOTSUPP, on ? "TIOCSBRK" : "TIOCCBRK"};
    // The tty layer lets a break begin only once the output has left; a signal ends that wait.
    if (on && !m_hostQueue.empty() && !WaitUntilSent(lock, kBound)) return {EINTR, "TIOCSBRK"};
    if (m_holdBreaks) {
        m_breakBlocked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_breakReleased; });
        m_breakBlocked = false;
        m_breakReleased = false;
    }
    bool began = on && !m_break;
    m_break = on;
    if (began && m_loopback && !m_loseBreaks) {
        lock.unlock();
        ReceiveBreak();
    }
    return SysOk(on ? "TIOCSBRK" : "TIOCCBRK");
}

SysResult SimKernel::OutputQueue(int fd, int* bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    SysResult r;
    if (Gone("TIOCOUTQ", &r)) return r;
    *bytes = static_cast<int>(m_hostQueue.size());
    // cdc-acm counts each write buffer in flight as full (10240 bytes at high speed).
    constexpr int kAcmWriteSize = 10240;
    if (Driver() == "cdc_acm" && *bytes > 0) *bytes = (*bytes + kAcmWriteSize - 1) / kAcmWriteSize * kAcmWriteSize;
    return SysOk("TIOCOUTQ");
}

SysResult SimKernel::DriverName(int fd, std::string* name) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (*m_profile.driver == '\0') return {ENOENT, "readlink"};
    *name = m_profile.driver;
    return SysOk("readlink");
}

}  // namespace wltest
