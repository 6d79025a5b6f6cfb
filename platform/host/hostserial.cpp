#if !defined(__linux__)
#error "hostserial.cpp is the Linux termios backend of the host serial driver"
#endif

// Host serial ports through termios: opening and closing a port, reading, writing, its
// state and its lines. The device is described in hostserial_device.h; its event wait is
// in hostserial_wait.cpp.

#include "platform/host/hostserial.h"

#include "platform/core/hosterror.h"
#include "platform/host/hostserial_device.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>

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

DWORD ErrorOf(const SysResult& r) { return r.Ok() ? ERROR_SUCCESS : ErrorFromErrno(r.err); }

}  // namespace

DWORD HostSerialDevice::ReadCounters(LineCounters* out) const {
    serial_icounter_struct icount {};
    if (SysResult r = m_system->GetCounters(m_fd, &icount); !r.Ok()) return static_cast<DWORD>(r.err);
    out->cts = icount.cts;
    out->dsr = icount.dsr;
    out->rng = icount.rng;
    out->dcd = icount.dcd;
    out->overrun = icount.overrun;
    out->bufOverrun = icount.buf_overrun;
    return 0;
}

DWORD HostSerialDevice::Open(const std::string& path) {
    if (SysResult r = m_system->Open(path, &m_fd); !r.Ok()) return ErrorOf(r);
    // flock keeps out every other opener, this process included and root too;
    // TIOCEXCL also keeps out openers that do not take the lock.
    if (SysResult r = m_system->Lock(m_fd); !r.Ok())
        return r.err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorOf(r);
    if (SysResult r = m_system->SetExclusive(m_fd, true); !r.Ok()) return ErrorOf(r);

    termios t {};
    if (SysResult r = m_system->GetAttr(m_fd, &t); !r.Ok()) return ErrorOf(r);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // A break arrives marked as "\377\0\0" and a byte with a framing or parity error as
    // "\377\0" and the byte, never as a bare NUL; a data byte 0xFF comes doubled.
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
    t.c_iflag |= PARMRK | INPCK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (SysResult r = m_system->SetAttr(m_fd, t); !r.Ok()) return ErrorOf(r);
    if (SysResult r = m_system->GetSpeed(m_fd, &m_baud); !r.Ok()) return ErrorOf(r);

    int bits = 0;
    if (SysResult r = m_system->GetModemBits(m_fd, &bits); r.Ok())
        m_hasLines = true;
    else if (!NoSuchFunction(r.err))
        return ErrorOf(r);

    if (SysResult r = NewEventFd(&m_wakeFd); !r.Ok()) return ErrorOf(r);

    // A pseudo-terminal has no counters: it gets no watcher and no line events, and an
    // idle wait on it never wakes.
    DWORD err = ReadCounters(&m_seen);
    if (err != 0 && !NoSuchFunction(static_cast<int>(err))) return ErrorFromErrno(static_cast<int>(err));
    m_hasCounters = err == 0;
    return m_hasCounters ? StartWatcher() : ERROR_SUCCESS;
}

DWORD HostSerialDevice::StartWatcher() {
    if (SysResult r = NewEventFd(&m_lineFd); !r.Ok()) return ErrorOf(r);
    LineCounters seen = m_seen;
    // TIOCMIWAIT only sees changes after it is entered, so the counters are read before
    // each entry: a change in between still wakes the event wait.
    auto wait = [this, seen]() mutable -> int {
        LineCounters now;
        if (DWORD e = ReadCounters(&now)) return static_cast<int>(e);
        if (!(now == seen)) {
            seen = now;
            return 0;
        }
        if (SysResult r = m_system->WaitLines(m_fd, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD); !r.Ok())
            return r.err;
        if (DWORD e = ReadCounters(&seen)) return static_cast<int>(e);
        return 0;
    };
    m_watcher = std::make_unique<LineWatcher>(std::move(wait), m_lineFd, m_system);
    if (DWORD code = m_watcher->Start()) {
        m_watcher.reset();
        return code;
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
    if (m_fd >= 0) (void)m_system->SetExclusive(m_fd, false);
    CloseQuietly(m_lineFd);
    CloseQuietly(m_wakeFd);
    if (m_fd >= 0) (void)m_system->Close(m_fd);
    m_fd = -1;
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
    *parsed = r.Ok() ? m_parser.Parse(bytes, *raw, data, events) : 0;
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
        std::size_t raw = 0;
        std::size_t parsed = 0;
        DWORD events = 0;
        SysResult r = ReadMarked(data, want, &raw, &parsed, &events);
        if (!r.Ok()) {
            if (r.err != EAGAIN) code = ErrorOf(r);
            break;
        }
        if (raw == 0) {
            // A hung-up port reads as empty, like an idle one; poll() tells them apart.
            if (n == 0 && HungUpNow()) code = HangUpCode();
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
    if (length == 0) return ERROR_SUCCESS;
    std::size_t done = 0;
    SysResult r = m_system->Write(m_fd, buffer, length, &done);
    if (!r.Ok()) return r.err == EAGAIN ? ERROR_SUCCESS : ErrorOf(r);
    *put = static_cast<DWORD>(done);
    if (done > 0) {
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
    if (SysResult r = m_system->GetAttr(m_fd, &t); !r.Ok()) return ErrorOf(r);
    DWORD baud = 0;
    if (SysResult r = m_system->GetSpeed(m_fd, &baud); !r.Ok()) return ErrorOf(r);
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
        SysResult r = m_system->SetModemBits(m_fd, line.bit, line.wanted == line.enable);
        // A pseudo-terminal has no lines to drive.
        if (!r.Ok() && !NoSuchFunction(r.err)) return ErrorOf(r);
    }
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::SetState(const DCB& dcb) {
    if (DWORD code = CheckDcb(dcb)) return code;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;

    termios before {};
    if (SysResult r = m_system->GetAttr(m_fd, &before); !r.Ok()) return ErrorOf(r);
    DWORD baudBefore = 0;
    if (SysResult r = m_system->GetSpeed(m_fd, &baudBefore); !r.Ok()) return ErrorOf(r);
    DCB current {};
    DecodeFrame(before, &current);

    termios t = before;
    EncodeFrame(dcb, &t);
    speed_t speed = 0;
    bool standard = StandardSpeed(dcb.BaudRate, &speed);
    if (standard && cfsetspeed(&t, speed) < 0) return ErrorFromErrno(errno);
    if (SysResult r = m_system->SetAttr(m_fd, t); !r.Ok()) return ErrorOf(r);
    SysResult r = standard ? SysOk("TCSETS2") : m_system->SetCustomSpeed(m_fd, dcb.BaudRate);
    DWORD baudNow = 0;
    if (r.Ok()) r = m_system->GetSpeed(m_fd, &baudNow);
    if (!r.Ok() || !SpeedTaken(dcb.BaudRate, baudNow)) {
        // The driver refused the rate or settled on another one: the port goes back to
        // what it was, so that a failed call leaves it as it found it.
        (void)m_system->SetAttr(m_fd, before);
        speed_t old = 0;
        if (!StandardSpeed(baudBefore, &old)) (void)m_system->SetCustomSpeed(m_fd, baudBefore);
        return !r.Ok() ? ErrorOf(r) : ERROR_NOT_SUPPORTED;
    }
    m_baud = baudNow;
    return ApplyLines(dcb, current);
}

DWORD HostSerialDevice::SetMask(DWORD mask) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    // The counters are read first, so that the stored mask and the wake-up of a pending
    // wait happen whatever the port answers: SetMask(0) is how the monitor is stopped.
    DWORD err = 0;
    if (m_hasCounters && (mask & kCounterEvents)) err = ReadCounters(&m_seen);
    m_mask = mask;
    m_pending &= mask;
    ++m_generation;
    if (m_waiters > 0) WakeWaiter();
    return err != 0 ? ErrorFromErrno(static_cast<int>(err)) : ERROR_SUCCESS;
}

DWORD HostSerialDevice::GetModemStatus(DWORD* status) {
    *status = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    int bits = 0;
    if (SysResult r = m_system->GetModemBits(m_fd, &bits); !r.Ok()) {
        // A device without modem lines (a pseudo-terminal) has none of them on.
        return NoSuchFunction(r.err) ? ERROR_SUCCESS : ErrorOf(r);
    }
    *status = ModemStatusFromBits(bits);
    return ERROR_SUCCESS;
}

DWORD HostSerialDevice::Escape(DWORD func) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return ERROR_INVALID_HANDLE;
    for (const EscapeRow& row : kEscapeRows) {
        if (row.func != func) continue;
        SysResult r = row.bits != 0 ? m_system->SetModemBits(m_fd, row.bits, row.on) : m_system->SetBreak(m_fd, row.on);
        return ErrorOf(r);
    }
    // The infrared codes and the flow-control codes have no host equivalent.
    return ERROR_NOT_SUPPORTED;
}

namespace {

class HostSerialDriver final : public IDriver {
public:
    HostSerialDriver(std::string path, std::shared_ptr<PortSystem> system)
        : m_path(std::move(path)), m_system(std::move(system)) {}

    // Host ports are never shared, whatever share mode is asked for.
    DWORD Open(DWORD, DWORD, std::shared_ptr<IDevice>* device) override {
        auto opened = std::make_shared<HostSerialDevice>(m_system);
        if (DWORD code = opened->Open(m_path)) return code;
        *device = std::move(opened);
        return ERROR_SUCCESS;
    }

private:
    std::string m_path;
    std::shared_ptr<PortSystem> m_system;
};

}  // namespace

std::uint64_t PollCount(const IDevice& device) {
    auto* host = dynamic_cast<const HostSerialDevice*>(&device);
    return host ? host->Polls() : 0;
}

}  // namespace wl::hostserial

namespace wl {

std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path) {
    return MakeHostSerialDriver(path, hostserial::LinuxPortSystem());
}

std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path, std::shared_ptr<hostserial::PortSystem> system) {
    return std::make_shared<hostserial::HostSerialDriver>(path, std::move(system));
}

}  // namespace wl
