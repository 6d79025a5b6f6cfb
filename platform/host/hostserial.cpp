#if !defined(__linux__)
#error "hostserial.cpp is the Linux termios backend of the host serial driver"
#endif

// Host serial ports through termios: opening and closing a port, reading, writing, its
// state and its lines. The device is described in hostserial_device.h; its event wait is
// in hostserial_wait.cpp.

#include "platform/host/hostserial.h"

#include "platform/core/hosterror.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/host/hostserial_device.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace wl::hostserial {

namespace {

// The escape functions the host has: each is one ioctl, with the modem bit it drives.
struct EscapeRow {
    DWORD func;
    int bits;  // TIOCM_* for SetModemBits, 0 for the break
    bool on;
};

constexpr EscapeRow kEscapeRows[] = {
    {SETDTR, TIOCM_DTR, true}, {CLRDTR, TIOCM_DTR, false}, {SETRTS, TIOCM_RTS, true},
    {CLRRTS, TIOCM_RTS, false}, {SETBREAK, 0, true},       {CLRBREAK, 0, false},
};


}  // namespace

bool FailureNote::Set(const std::wstring& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_text == text) return false;
    m_text = text;
    return true;
}

void FailureNote::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_text.clear();
}

std::wstring FailureNote::Text() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

std::wstring FailureText(const SysResult& r) {
    char buf[128];
    // The GNU strerror_r: it returns the text, in buf or its own.
    return FromUtf8Lenient(r.call) + L" failed: " + FromUtf8Lenient(strerror_r(r.err, buf, sizeof buf));
}

void HostSerialDevice::NoteFailure(const SysResult& r) {
    const std::wstring text = FailureText(r);
    if (m_failures->Set(text)) Say(text);
}

DWORD HostSerialDevice::OpenFailed(const SysResult& r, DWORD code) {
    NoteFailure(r);
    return code;
}

DWORD HostSerialDevice::Failed(const SysResult& r) {
    if (r.Ok()) return ERROR_SUCCESS;
    NoteFailure(r);
    if (Gone(r.err)) return RecordHangUp();
    // A tty gives EPIPE only for a USB control transfer the device stalled: a failed
    // request of a device still there, not the broken pipe of a hung-up terminal.
    return r.err == EPIPE ? ERROR_IO_DEVICE : ErrorFromErrno(r.err);
}

bool HostSerialDevice::Gone(int err) const {
    // usb-serial drivers pass a failed control transfer on as EIO too (pl2303 through
    // usb_translate_errors), with the device still there: EIO means the line is lost
    // only once the port says it has hung up.
    if (!LostDevice(err)) return false;
    return err != EIO || HungUpNow();
}

DWORD HostSerialDevice::RecordHangUp() {
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    m_hangUp = HangUpCode();
    ++m_hangUps;
    // Said once, where every later call on the port only repeats the code.
    Say(L"the line hung up; every call now fails");
    if (m_waiters > 0) WakeWaiter();
    return m_hangUp;
}

unsigned HostSerialDevice::HangUps() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hangUps;
}

DWORD HostSerialDevice::Open() {
    if (SysResult r = m_system->Open(m_path, &m_fd); !r.Ok()) return OpenFailed(r, ErrorFromErrno(r.err));
    // flock keeps out every other opener, this process included and root too;
    // TIOCEXCL also keeps out openers that do not take the lock.
    if (SysResult r = m_system->Lock(m_fd); !r.Ok())
        return OpenFailed(r, r.err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(r.err));
    if (SysResult r = m_system->SetExclusive(m_fd, true); !r.Ok()) return OpenFailed(r, ErrorFromErrno(r.err));
    if (DWORD code = SetDefinedState()) return code;
    TuneSerial();

    int bits = 0;
    if (SysResult r = m_system->GetModemBits(m_fd, &bits); r.Ok())
        m_hasLines = true;
    else if (!NoSuchFunction(r.err))
        return OpenFailed(r, ErrorFromErrno(r.err));
    m_status = ModemStatusFromBits(bits);
    bool empty = false;
    m_hasLsr = m_system->GetLineStatus(m_fd, &empty).Ok();
    if (m_system->DriverName(m_fd, &m_kernelDriver).Ok()) m_errorsTimed = ErrorsCountedWithoutWake(m_kernelDriver);
    m_lsrFromPackets = LineStatusFromPackets(m_kernelDriver);

    if (SysResult r = NewEventFd(&m_wakeFd); !r.Ok()) return OpenFailed(r, ErrorFromErrno(r.err));

    serial_icounter_struct icount {};
    SysResult counted = m_system->GetCounters(m_fd, &icount);
    if (!counted.Ok() && !NoSuchFunction(counted.err)) return OpenFailed(counted, ErrorFromErrno(counted.err));
    m_hasCounters = counted.Ok();
    if (m_hasCounters) CountersFromKernel(icount, &m_seen);
    m_streamBreaks = m_seen.brk;
    // Which adapter this is, for a reconnect after a replug: read now, while it is here.
    if (m_watch) m_identity = m_watch->Identify(m_path);
    // A pseudo-terminal has no lines: it gets no watcher and no line events, and an idle
    // wait on it never wakes.
    return m_hasLines ? StartWatcher() : ERROR_SUCCESS;
}

DWORD HostSerialDevice::AwaitReturn(std::shared_ptr<IDevice>* back) {
    if (!m_watch || !m_identity) return ERROR_NOT_SUPPORTED;
    // An adapter whose old tty is still held open comes back under another name.
    Close();
    Say(L"waiting for the adapter to come back");
    return AwaitAdapter(*m_watch, *m_identity, m_cancel, [this](const std::string& node, std::shared_ptr<IDevice>* device) {
        auto opened = std::make_shared<HostSerialDevice>(m_system, node, m_failures, m_watch);
        if (DWORD code = opened->Open()) {
            Say(L"the adapter is back at " + FromUtf8Lenient(node) + L" but does not open yet");
            return code;
        }
        opened->m_lastReturnAttempt = m_lastReturnAttempt;
        *device = std::move(opened);
        return static_cast<DWORD>(ERROR_SUCCESS);
    }, back, &m_lastReturnAttempt);
}

DWORD HostSerialDevice::SetDefinedState() {
    // Whatever the port's last user left (flow control, two stop bits, stick parity, a
    // custom rate) is put back to one known state; the link's own state follows.
    termios t {};
    if (SysResult r = m_system->GetAttr(m_fd, &t); !r.Ok()) return OpenFailed(r, ErrorFromErrno(r.err));
    cfmakeraw(&t);
    t.c_cflag &= ~(CSTOPB | CRTSCTS | CMSPAR | PARODD);
    // CLOCAL: the port reads and writes whatever DCD says. HUPCL: closing the port drops
    // DTR and RTS, so a modem hangs up when the console lets go of it, as it does for
    // any terminal program; the kernel raised both at open.
    t.c_cflag |= CLOCAL | CREAD | HUPCL;
    // A break arrives marked as "\377\0\0" and a byte with a framing or parity error as
    // "\377\0" and the byte, never as a bare NUL; a data byte 0xFF comes doubled.
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
    t.c_iflag |= PARMRK | INPCK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // The rate too, a custom one in termios2's own field included: the state written
    // next names its own.
    (void)cfsetspeed(&t, B9600);
    if (SysResult r = m_system->SetAttr(m_fd, t); !r.Ok()) return OpenFailed(r, ErrorFromErrno(r.err));
    if (SysResult r = m_system->GetSpeed(m_fd, &m_baud); !r.Ok()) return OpenFailed(r, ErrorFromErrno(r.err));
    return ERROR_SUCCESS;
}

void HostSerialDevice::TuneSerial() {
    // Drivers that keep serial-core's settings: line status within a millisecond where
    // the driver allows it (FTDI's latency timer goes from 16 ms to 1), and no old
    // divisor trick (spd_cust) left over. A driver that refuses keeps its own; nothing
    // here is needed for the port to work.
    serial_struct info {};
    if (!m_system->GetSerial(m_fd, &info).Ok()) return;
    m_hasSerial = true;
    serial_struct tuned = info;
    tuned.flags = static_cast<int>((static_cast<unsigned>(info.flags) & ~ASYNC_SPD_MASK) | ASYNC_LOW_LATENCY);
    tuned.custom_divisor = 0;
    if (tuned.flags != info.flags || tuned.custom_divisor != info.custom_divisor)
        (void)m_system->SetSerial(m_fd, tuned);
}

void HostSerialDevice::Close() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return;
    m_closing = true;
    auto began = std::chrono::steady_clock::now();
    WakeWaiter();
    m_idle.wait(lock, [this] { return m_waiters == 0 && m_calls == 0; });
    lock.unlock();
    // The watcher uses the port until it has stopped.
    if (m_watcher) m_watcher->Stop();
    lock.lock();
    m_watcher.reset();
    int held = 0;
    if (m_fd >= 0 && m_hangUp == ERROR_SUCCESS) held = DrainForClose();
    // The exclusive flag belongs to the terminal, not to this descriptor: a pseudo-terminal
    // whose master stays open would refuse every later opener but root. On a port that
    // has hung up the call fails, and there is nothing left to release.
    if (m_fd >= 0) (void)m_system->SetExclusive(m_fd, false);
    CloseQuietly(m_lineFd);
    CloseQuietly(m_wakeFd);
    if (m_fd >= 0) CloseBounded(began, held);
    m_fd = -1;
}

int HostSerialDevice::DrainForClose() {
    // Bytes on their way out leave first, for as long as they move. Bytes that flow
    // control holds are discarded where the driver can (usb-serial and cdc-acm cannot:
    // their output flush does nothing, and then the close below ends the kernel's wait).
    QueueDrained drained = DrainWhileMoving(QueueStuckMs(kCloseStuckMs, m_baud), kCloseDrainMs, m_baud);
    if (drained.left == 0) {
        // The host's queue is empty: the adapter's FIFO sends its last bytes from then.
        if (drained.emptiedAt) m_lastWrite = *drained.emptiedAt;
        m_unsent = 0;
        return 0;
    }
    m_closeHeld = drained.held;
    (void)m_system->Flush(m_fd, TCOFLUSH);
    return UnsentOf(drained.left);
}

QueueDrained HostSerialDevice::DrainWhileMoving(int stuckMs, int limitMs, DWORD baud) const {
    // Looks at the host's output queue until it is empty, has stood still for stuckMs, or
    // limitMs (where not 0) has passed. A queue that cannot be read counts as empty.
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    QueueProgress progress(stuckMs);
    QueueDrained drained;
    for (;;) {
        int queued = 0;
        drained.failed = !m_system->OutputQueue(m_fd, &queued).Ok();
        auto now = Clock::now();
        if (drained.failed || queued == 0) {
            if (!drained.failed && progress.Last() > 0) drained.emptiedAt = now;
            drained.left = 0;
            return drained;
        }
        drained.left = queued;
        drained.held = progress.StoodStill(queued, now);
        if (drained.held || (limitMs > 0 && now - start >= std::chrono::milliseconds(limitMs))) return drained;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(DrainWaitMs(queued, baud), 1, 10)));
    }
}

int HostSerialDevice::UnsentOf(int queued) const {
    // TIOCOUTQ is what the driver holds, which some count in whole buffers (cdc-acm: each
    // write buffer in flight as full, 10240 bytes at high speed): never more than was
    // written since the queue was last seen empty.
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(queued, 0)), m_unsent));
}

int QueueStuckMs(int leastMs, DWORD baud) {
    // A USB adapter's host queue goes down one transfer (kUsbTransfer bytes) at a time:
    // it has stopped only once it has not moved for a few transfers' time at the rate.
    std::uint64_t transfer = std::uint64_t{kUsbTransfer} * 10 * 1000 / std::max<DWORD>(baud, 1);
    return static_cast<int>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(static_cast<std::uint64_t>(leastMs), 3 * transfer), 60000));
}

void HostSerialDevice::CloseBounded(std::chrono::steady_clock::time_point began, int held) {
    // The kernel's close waits for the output to drain, the adapter's own FIFO included
    // (its wait_until_sent, or a fixed drain delay: pl2303 sleeps over a second at 2400
    // baud and below), for the port's closing wait: 30 s by default, which only the
    // administrator can change. With bytes held by flow control it has only a moment;
    // otherwise what is left of the close's second, or longer where bytes written last
    // may still be in the adapter's FIFO at a slow rate. Then a signal ends the wait and
    // the driver discards what is still queued.
    using namespace std::chrono;
    auto now = steady_clock::now();
    int spent = static_cast<int>(duration_cast<milliseconds>(now - began).count());
    int fifoLeft = 0;
    if (Wrote()) {
        auto fifoDone = m_lastWrite + milliseconds(AdapterFifoMs());
        fifoLeft = static_cast<int>(std::max<std::int64_t>(0, duration_cast<milliseconds>(fifoDone - now).count()));
    }
    CallBound bound;
    bound.limitMs = CloseWaitMs(held, spent, fifoLeft);
    bool cut = false;
    (void)BoundedCall(*m_system, bound, [this] { return m_system->Close(m_fd); }, &cut);
    if (!cut || (held == 0 && fifoLeft < bound.limitMs)) return;
    std::wstring what = held == 0  ? std::wstring(L"the adapter may not have sent its last bytes")
                        : m_closeHeld ? std::to_wstring(held) + L" bytes still held by flow control were discarded"
                                      : std::to_wstring(held) + L" bytes not yet sent at the line's rate were discarded";
    Say(L"closed; " + what);
}

int HostSerialDevice::AdapterFifoMs() const {
    // The longest an adapter's FIFO (kAdapterFifo bytes, ten bits each) takes to empty.
    std::uint64_t ms = std::uint64_t{kAdapterFifo} * 10 * 1000 / std::max<DWORD>(m_baud, 1);
    return static_cast<int>(std::min<std::uint64_t>(ms, kCloseFifoMaxMs));
}

int CloseWaitMs(int held, int spentMs, int fifoLeftMs) {
    if (held > 0) return kCloseLastMs;
    return std::clamp(std::max(kCloseMs - spentMs, fifoLeftMs + kCloseLastMs), kCloseLastMs, kCloseFifoMaxMs);
}

void HostSerialDevice::WakeWaiter() {
    if (m_wakeFd >= 0) (void)Signal(m_wakeFd);
}

bool HostSerialDevice::HungUpNow() const {
    pollfd p{m_fd, 0, 0};
    int ready = 0;
    return m_system->Poll(&p, 1, 0, &ready).Ok() && ready == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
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

SysResult HostSerialDevice::ReadMarked(BYTE* data, std::size_t want, std::size_t* raw, std::size_t* parsed,
                                       DWORD* events) {
    BYTE bytes[kChunk];
    SysResult r = m_system->Read(m_fd, bytes, std::min(want, kChunk), raw);
    if (!r.Ok()) {
        *parsed = 0;
        return r;
    }
    // Where the driver counts breaks, a break's mark is one its counter has counted; a
    // mark beyond the count is a zero byte with a line error, which stays in the data.
    auto isBreak = [this] {
        serial_icounter_struct icount {};
        if (!m_system->GetCounters(m_fd, &icount).Ok()) return true;
        if (icount.brk <= m_streamBreaks) return false;
        ++m_streamBreaks;
        return true;
    };
    *parsed = m_parser.Parse(bytes, *raw, data, events, m_hasCounters ? std::function<bool()>(isBreak) : nullptr);
    return r;
}

void HostSerialDevice::NoteParsedEvents(DWORD events) {
    if (events == 0) return;
    // Where the driver counts breaks and errors, its counters are the one account of
    // them (a mark and a count of the same break must not make two events): a mark only
    // sends the wait to look at them.
    DWORD armed = m_hasCounters ? 0 : events & m_mask;
    m_pending |= armed;
    if (m_waiters > 0 && (armed != 0 || (m_hasCounters && (m_mask & (EV_BREAK | EV_ERR))))) WakeWaiter();
}

DWORD HostSerialDevice::Read(void* buffer, DWORD length, DWORD* got) {
    *got = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (length == 0) return ERROR_SUCCESS;
    m_rxReported = false;

    BYTE* out = static_cast<BYTE*>(buffer);
    std::size_t n = TakeHeld(out, length);
    DWORD code = m_hangUp;
    while (n < length && code == ERROR_SUCCESS) {
        BYTE data[kChunk + 1];
        // The store is empty here (TakeHeld took it all): a whole chunk is read, and what
        // this read does not take stays in the store.
        std::size_t want = kChunk;
        std::size_t raw = 0;
        std::size_t parsed = 0;
        DWORD events = 0;
        SysResult r = ReadMarked(data, want, &raw, &parsed, &events);
        if (!r.Ok()) {
            if (r.err != EAGAIN) code = Failed(r);
            break;
        }
        if (raw == 0) {
            // A hung-up port reads as empty, like an idle one; poll() tells them apart.
            if (n == 0 && HungUpNow()) code = RecordHangUp();
            break;
        }
        NoteParsedEvents(events);
        std::size_t take = std::min(parsed, length - n);
        std::memcpy(out + n, data, take);
        n += take;
        AppendHeld(data + take, parsed - take);
        if (raw < want) break;  // the port has nothing more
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
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    if (length == 0) return ERROR_SUCCESS;
    std::size_t done = 0;
    SysResult r = m_system->Write(m_fd, buffer, length, &done);
    if (!r.Ok()) return r.err == EAGAIN ? ERROR_SUCCESS : Failed(r);
    *put = static_cast<DWORD>(done);
    if (done > 0) {
        m_txPending = true;
        m_unsent += done;
        m_queueSeenEmpty = false;
        m_lastWrite = std::chrono::steady_clock::now();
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
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    termios t {};
    if (SysResult r = m_system->GetAttr(m_fd, &t); !r.Ok()) return Failed(r);
    AsTheChipRuns(m_kernelDriver, &t);
    DWORD baud = 0;
    if (SysResult r = m_system->GetSpeed(m_fd, &baud); !r.Ok()) return Failed(r);
    DCB state {};
    state.DCBlength = sizeof(DCB);
    state.BaudRate = baud;
    DecodeFrame(t, &state);
    // The control modes are what the last state asked for: termios does not keep them.
    state.fDtrControl = m_dtrControl;
    if (state.fRtsControl != RTS_CONTROL_HANDSHAKE) state.fRtsControl = m_rtsControl;
    *dcb = state;
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::ApplyLines(const DCB& wanted) {
    struct Line {
        DWORD wanted;
        DWORD* remembered;
        DWORD enable;
        DWORD disable;
        int bit;
    } lines[] = {
        {wanted.fDtrControl, &m_dtrControl, DTR_CONTROL_ENABLE, DTR_CONTROL_DISABLE, TIOCM_DTR},
        {wanted.fRtsControl, &m_rtsControl, RTS_CONTROL_ENABLE, RTS_CONTROL_DISABLE, TIOCM_RTS},
    };
    for (const Line& line : lines) {
        // A mode as last written leaves its line alone (an escape may have moved it since);
        // handshake is the flow control's business.
        if (line.wanted == *line.remembered || (line.wanted != line.enable && line.wanted != line.disable)) continue;
        SysResult r = m_system->SetModemBits(m_fd, line.bit, line.wanted == line.enable);
        // A pseudo-terminal has no lines to drive; it still keeps the mode.
        if (!r.Ok() && !NoSuchFunction(r.err)) return Failed(r);
        *line.remembered = line.wanted;
    }
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::RealRate(DWORD baud, DWORD written) const {
    // A divisor UART writes back the rate asked for, whatever its divisor makes of it:
    // the real rate is worked out from its clock, read after the write, since some 8250
    // variants set their clock for the rate at every termios write. Some USB drivers
    // write back the rate asked for too (ch341, ftdi_sio at slow rates): their chip's
    // divisor is worked out the way the driver works it out.
    DWORD real = written;
    if (ChipRate(m_kernelDriver, baud, &real)) return real;
    serial_struct info {};
    if (!m_hasSerial || !m_system->GetSerial(m_fd, &info).Ok()) return written;
    if (!DivisorUart(info.type) || info.baud_base <= 0) return written;
    return DivisorRate(static_cast<DWORD>(info.baud_base), baud);
}

DWORD HostSerialDevice::SetState(const DCB& dcb) {
    if (DWORD code = CheckPortState(dcb)) return code;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;

    termios before {};
    if (SysResult r = m_system->GetAttr(m_fd, &before); !r.Ok()) return Failed(r);
    DWORD baudBefore = 0;
    if (SysResult r = m_system->GetSpeed(m_fd, &baudBefore); !r.Ok()) return Failed(r);

    termios t = before;
    EncodeFrame(dcb, &t);
    speed_t speed = 0;
    bool standard = StandardSpeed(dcb.BaudRate, &speed);
    if (standard && cfsetspeed(&t, speed) < 0) return ErrorFromErrno(errno);
    SysResult r = m_system->SetAttr(m_fd, t);
    // A termios write can turn a UART's modem interrupt off (an 8250 without CRTSCTS and
    // with CLOCAL) while the watcher sleeps in a TIOCMIWAIT that turned it on when entered:
    // the watcher enters its wait again.
    if (m_watcher) m_watcher->Rearm();
    if (!r.Ok()) return Failed(r);
    if (!standard) r = m_system->SetCustomSpeed(m_fd, dcb.BaudRate);
    DWORD baudNow = 0;
    if (r.Ok()) r = m_system->GetSpeed(m_fd, &baudNow);
    DWORD real = r.Ok() ? RealRate(dcb.BaudRate, baudNow) : 0;
    bool missed = r.Ok() && SpeedTaken(dcb.BaudRate, baudNow) && !RateWithinTolerance(dcb.BaudRate, real);
    if (!r.Ok() || !SpeedTaken(dcb.BaudRate, baudNow) || missed) {
        // The driver refused the rate, settled on another one, or its divisor misses it:
        // the port goes back to what it was, so that a failed call leaves it as it found it.
        (void)m_system->SetAttr(m_fd, before);
        speed_t old = 0;
        if (!StandardSpeed(baudBefore, &old)) (void)m_system->SetCustomSpeed(m_fd, baudBefore);
        if (!r.Ok()) return Failed(r);
        return missed ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED;
    }
    m_baud = baudNow;
    NoteWhatWasNotTaken(t, dcb.BaudRate, real);
    return ApplyLines(dcb);
}

DWORD HostSerialDevice::SetMask(DWORD mask) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    // The lines are looked at first, so that changes before the arming are not events,
    // and the stored mask and the wake-up of a pending wait happen whatever the port
    // answers: SetMask(0) is how the monitor is stopped.
    DWORD code = ERROR_SUCCESS;
    if (m_hangUp == ERROR_SUCCESS && (mask & kLineEvents) && !(m_mask & kLineEvents))
        code = LookAtLines(lock, nullptr, true);
    if (m_closing) return ERROR_INVALID_HANDLE;
    m_mask = mask;
    m_pending &= mask;
    ++m_generation;
    if (m_waiters > 0) WakeWaiter();
    return m_hangUp != ERROR_SUCCESS ? m_hangUp : code;
}

DWORD HostSerialDevice::GetModemStatus(DWORD* status) {
    *status = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    // Every look merges what it sees, so that an edge the caller saw is one the next
    // wait reports. A device without modem lines (a pseudo-terminal) has none of them on.
    return LookAtLines(lock, status);
}

DWORD HostSerialDevice::Escape(DWORD func) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (m_hangUp != ERROR_SUCCESS) return m_hangUp;
    for (const EscapeRow& row : kEscapeRows) {
        if (row.func != func) continue;
        if (row.bits == 0 && row.on) return BeginBreak(lock);
        SysResult r = Unlocked(lock, [&] {
            return row.bits != 0 ? m_system->SetModemBits(m_fd, row.bits, row.on) : m_system->SetBreak(m_fd, row.on);
        });
        if (m_closing) return ERROR_INVALID_HANDLE;
        return Failed(r);
    }
    // The infrared codes and the flow-control codes have no host equivalent.
    return ERROR_NOT_SUPPORTED;
}

void HostSerialDevice::NoteWhatWasNotTaken(const termios& asked, DWORD baudAsked, DWORD baudNow) {
    // A driver answers a termios write it cannot carry out by writing back what it did
    // (or, for some, by saying nothing): the log says what the adapter really runs with.
    termios took {};
    if (!m_system->GetAttr(m_fd, &took).Ok()) return;
    std::vector<std::wstring> notes = FrameNotTaken(asked, took, m_kernelDriver);
    if (baudNow != baudAsked)
        notes.push_back(std::to_wstring(baudAsked) + L" baud not taken exactly: the adapter runs at " +
                        std::to_wstring(baudNow));
    // Said when it changes, not at every write of the same state.
    if (notes == m_notTaken) return;
    m_notTaken = notes;
    for (const std::wstring& note : notes) Say(note);
}

DWORD HostSerialDevice::BeginBreak(std::unique_lock<std::mutex>& lock) {
    // The tty layer begins a break only once the bytes written before it have left the
    // host, and waits for them without limit: while flow control holds them it would wait
    // for ever. The wait is ended once the queue has not moved for long enough.
    const DWORD baud = m_baud;
    const int stuckMs = QueueStuckMs(kBreakStuckMs, baud);
    const int fifoMs = Wrote() ? AdapterFifoMs() : 0;
    const auto lastWrite = m_lastWrite;
    int queued = 0;
    QueueProgress progress(stuckMs);
    CallBound bound;
    bound.stalled = [&] {
        if (!m_system->OutputQueue(m_fd, &queued).Ok() || queued == 0) return false;
        return progress.StoodStill(queued, std::chrono::steady_clock::now());
    };
    bool cut = false;
    SysResult r = Unlocked(lock, [&] {
        if (fifoMs > 0) WaitForAdapter(lastWrite, fifoMs, stuckMs, baud);
        return BoundedCall(*m_system, bound, [this] { return m_system->SetBreak(m_fd, true); }, &cut);
    });
    if (m_closing) return ERROR_INVALID_HANDLE;
    if (cut && r.err == EINTR) {
        SayOnce(m_saidBreakHeld, L"the break waits for the " + std::to_wstring(UnsentOf(queued)) +
                                     L" bytes written before it, which flow control holds; it was not sent");
        return ERROR_TIMEOUT;
    }
    if (r.err == EOPNOTSUPP)
        SayOnce(m_saidNoBreak, L"the device cannot send a break (it does not offer the function)");
    return Failed(r);
}

void HostSerialDevice::WaitForAdapter(std::chrono::steady_clock::time_point lastWrite, int fifoMs, int stuckMs,
                                      DWORD baud) const {
    // Nothing drains an adapter's own FIFO before a break: a chip that sets its break at
    // once cuts its last bytes short, and a CH340 without a break register sends its
    // break as a slow zero byte behind them, at the rate it switches to. The host's queue
    // goes first, while it moves; then the FIFO has the time its bytes take at the rate.
    QueueDrained drained = DrainWhileMoving(stuckMs, 0, baud);
    if (drained.failed || drained.left > 0) return;  // held: the break's own wait says so
    auto sent = drained.emptiedAt.value_or(lastWrite) + std::chrono::milliseconds(fifoMs);
    if (sent > std::chrono::steady_clock::now()) std::this_thread::sleep_until(sent);
}

void HostSerialDevice::Say(const std::wstring& what) const {
    std::wstring line = L"wrenline: " + FromUtf8Lenient(m_path) + L": " + what + L"\n";
    OutputDebugStringW(line.c_str());
}

void HostSerialDevice::SayOnce(bool& said, const std::wstring& what) {
    if (said) return;
    said = true;
    Say(what);
}

namespace {

// A port by path ("/dev/ttyUSB0", a /dev/serial/by-id link), or an adapter by its USB ids
// ("usb:0403:6001[:SERIAL]"), found among those present at each open.
class HostSerialDriver final : public IDriver {
public:
    HostSerialDriver(std::string path, std::shared_ptr<PortSystem> system, std::shared_ptr<AdapterWatch> watch)
        : m_path(std::move(path)), m_system(std::move(system)), m_watch(std::move(watch)) {
        m_byIds = ParseUsbMatch(m_path, &m_wanted);
    }

    // Host ports are never shared, whatever share mode is asked for. Each open starts
    // with a clean note: what it says from then on belongs to this open.
    DWORD Open(DWORD, DWORD, std::shared_ptr<IDevice>* device) override {
        m_failures->Clear();
        std::string node = m_path;
        if (m_byIds && !FindByIds(&node)) return ERROR_FILE_NOT_FOUND;
        auto opened = std::make_shared<HostSerialDevice>(m_system, node, m_failures, m_watch);
        if (DWORD code = opened->Open()) return code;
        *device = std::move(opened);
        return ERROR_SUCCESS;
    }
    // The path, and the adapter's product beside it where the port is a USB adapter.
    std::wstring Description() const override {
        std::string node = m_path;
        if (m_byIds && !FindByIds(&node)) return FromUtf8Lenient(m_path + " (not plugged in)");
        std::optional<AdapterInfo> adapter = m_watch ? m_watch->Identify(node) : std::nullopt;
        std::string text = m_byIds ? m_path + " " + node : m_path;
        if (adapter && adapter->IsUsb()) text += " (" + AdapterTitle(*adapter) + ")";
        return FromUtf8Lenient(text);
    }
    std::wstring LastFailure() const override { return m_failures->Text(); }

private:
    // Exactly one adapter present must match: two of one model without a serial number
    // in the binding would be a guess.
    bool FindByIds(std::string* node) const {
        if (!m_watch) return false;
        std::vector<std::string> found;
        for (const AdapterInfo& adapter : m_watch->Present())
            if (Matches(m_wanted, adapter)) found.push_back(adapter.node);
        if (found.size() == 1) *node = found.front();
        return found.size() == 1;
    }

    std::string m_path;
    std::shared_ptr<PortSystem> m_system;
    std::shared_ptr<AdapterWatch> m_watch;
    std::shared_ptr<FailureNote> m_failures = std::make_shared<FailureNote>();
    bool m_byIds = false;
    UsbMatch m_wanted;
};

}  // namespace

std::uint64_t PollCount(const IDevice& device) {
    auto* host = dynamic_cast<const HostSerialDevice*>(&device);
    return host ? host->Polls() : 0;
}

unsigned HangUpCount(IDevice& device) {
    auto* host = dynamic_cast<HostSerialDevice*>(&device);
    return host ? host->HangUps() : 0;
}

}  // namespace wl::hostserial

namespace wl {

std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path) {
    return MakeHostSerialDriver(path, hostserial::LinuxPortSystem(), SysfsAdapterWatch({}, &ListenToKernel));
}

std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path, std::shared_ptr<hostserial::PortSystem> system,
                                              std::shared_ptr<AdapterWatch> watch) {
    return std::make_shared<hostserial::HostSerialDriver>(path, std::move(system), std::move(watch));
}

}  // namespace wl
