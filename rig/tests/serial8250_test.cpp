// The host serial driver against the real 8250 driver on QEMU's 16550A, where that driver
// does what the USB families do not: it writes back whatever rate it was asked for, though
// its divisor of the 115200-baud clock may run far from it, and refuses a rate beyond the
// clock's reach by writing back the old one; and a termios write with CLOCAL and without
// CRTSCTS turns the UART's modem-status interrupt off, which only entering TIOCMIWAIT turns
// on again. In the UART's own loop mode the lines read back what the port drives, with no
// interrupt in QEMU's UART, so only a look sees a change (a ring too, once RI goes off);
// every frame reaches the UART's LCR as asked; and with RTS dropped in loop mode and
// hardware flow control on, the driver's own CTS check holds the output, for a close and a
// break behind it. The tests skip on other families.
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using rigtest::TheOptions;

constexpr const wchar_t* kName = L"RIG3:";
constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr unsigned char kIerMsi = 0x08, kLcrDlab = 0x80, kLcrSbc = 0x40;
// Modem control bits beyond DTR and RTS (asm-generic/termios.h), which the 8250 driver
// passes to MCR.
constexpr int kTiocmOut1 = 0x2000, kTiocmLoop = 0x8000;

// The port opened as any other program opens it, for what the driver itself does.
class RawPort {
public:
    explicit RawPort(const std::string& path) : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~RawPort() {
        if (m_fd >= 0) close(m_fd);
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;
    int Fd() const { return m_fd; }
    bool ModemBits(int bits, bool on) { return ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0; }
    // Asks for a rate through termios2 with CLOCAL and no flow control; the rate the
    // driver wrote back, or 0.
    unsigned SetRate(unsigned baud) {
        termios2 t{};
        if (ioctl(m_fd, TCGETS2, &t) != 0) return 0;
        t.c_cflag = (t.c_cflag & ~(CBAUD | CRTSCTS)) | BOTHER | CLOCAL | CREAD;
        t.c_ospeed = t.c_ispeed = baud;
        if (ioctl(m_fd, TCSETS2, &t) != 0 || ioctl(m_fd, TCGETS2, &t) != 0) return 0;
        return t.c_ospeed;
    }

private:
    int m_fd;
};

// The UART's registers through /dev/port (root only). Reading LCR and IER changes nothing;
// the divisor is read by setting DLAB for a moment, which is safe only while the driver
// touches the UART in no other way (no byte arriving, whose interrupt would read offset 0
// as the divisor's low byte; no TIOCMIWAIT being entered, which writes IER at offset 1).
class Registers {
public:
    explicit Registers(const std::string& tty) {
        std::ifstream in("/sys/class/tty/" + tty.substr(tty.rfind('/') + 1) + "/port");
        std::string base;
        if (in >> base) m_base = std::stol(base, nullptr, 16);
        m_fd = m_base > 0 ? open("/dev/port", O_RDWR | O_CLOEXEC) : -1;
    }
    ~Registers() {
        if (m_fd >= 0) close(m_fd);
    }
    Registers(const Registers&) = delete;
    Registers& operator=(const Registers&) = delete;
    bool Usable() const { return m_fd >= 0; }
    // IER, read between two looks at LCR that both find DLAB clear (the driver sets it
    // for the moment it writes the divisor, and offset 1 is then the divisor's high byte).
    int Ier() const {
        for (;;) {
            int before = Read(3), ier = Read(1), after = Read(3);
            if (before < 0 || ier < 0 || after < 0) return -1;
            if (!((before | after) & kLcrDlab)) return ier;
        }
    }
    // Whether the line is held in break (LCR's SBC); false when it cannot be read.
    bool InBreak() const { return Read(3) >= 0 && (Read(3) & kLcrSbc); }
    // The divisor latch as the chip holds it; -1 when it cannot be read.
    long Divisor() const {
        int lcr = Read(3);
        if (lcr < 0 || (lcr & kLcrDlab)) return -1;
        Write(3, static_cast<unsigned char>(lcr | kLcrDlab));
        int low = Read(0), high = Read(1);
        Write(3, static_cast<unsigned char>(lcr));
        return low < 0 || high < 0 ? -1 : (high << 8) | low;
    }
    // Waits, within the tests' bound, until the modem-status interrupt is as wanted. The
    // register has no notification to wait on: it is read again and again.
    bool AwaitMsi(bool on) const {
        auto end = std::chrono::steady_clock::now() + wltest::kBound;
        while (std::chrono::steady_clock::now() < end) {
            int ier = Ier();
            if (ier >= 0 && ((ier & kIerMsi) != 0) == on) return true;
            std::this_thread::yield();
        }
        return false;
    }

private:
    int Read(long offset) const {
        unsigned char value = 0;
        return pread(m_fd, &value, 1, m_base + offset) == 1 ? value : -1;
    }
    void Write(long offset, unsigned char value) const { (void)!pwrite(m_fd, &value, 1, m_base + offset); }

    long m_base = 0;
    int m_fd = -1;
};

// A monitor that counts each event bit until it is stopped.
class EventCounter {
public:
    explicit EventCounter(HANDLE port) : m_port(port), m_thread([this] { Run(); }) {}
    ~EventCounter() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        WakeCommEvent(m_port);
        m_thread.join();
    }
    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;
    int Count(DWORD bit) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts[bit];
    }
    bool AwaitCount(DWORD bit, int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, wltest::kBound, [&] { return m_counts[bit] >= count || m_failed; }) &&
               m_counts[bit] >= count;
    }

private:
    void Run() {
        for (;;) {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_port, &mask, nullptr);
            std::lock_guard<std::mutex> guard(m_lock);
            for (DWORD bit = 1; ok && bit <= EV_RING; bit <<= 1)
                if (mask & bit) ++m_counts[bit];
            m_failed = !ok;
            m_changed.notify_all();
            if (m_stop || !ok) return;
        }
    }

    HANDLE m_port;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<DWORD, int> m_counts;
    bool m_stop = false;
    bool m_failed = false;
    std::thread m_thread;
};

class Serial8250Port : public testing::Test {
protected:
    void SetUp() override {
        if (TheOptions().family != "serial8250") GTEST_SKIP() << "the 8250 driver's own behaviour";
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(TheOptions().tty));
    }
    void TearDown() override {
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        wl::UnregisterDriver(kName);
        // The driver keeps loop mode and OUT1 across opens: the tests after this one get
        // the port back as it was.
        if (m_loopMode) {
            RawPort raw(TheOptions().tty);
            EXPECT_TRUE(raw.ModemBits(kTiocmLoop | kTiocmOut1, false)) << std::strerror(errno);
        }
    }
    void Open() {
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << "open " << TheOptions().tty << ": " << GetLastError();
    }
    bool Known(rigtest::KnownFault fault) const {
        const rigtest::Expectations* expect = rigtest::ExpectationsFor(TheOptions().family);
        return expect && (expect->knownFaults & fault) != 0;
    }
    DCB State() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        return dcb;
    }

    HANDLE m_port = INVALID_HANDLE_VALUE;
    bool m_loopMode = false;
};

TEST_F(Serial8250Port, ARateIsTakenOnlyWhereTheChipsDivisorRunsWithinThreePercentOfIt) {
    {
        // What makes the console's own check needed: the driver says the rate asked for
        // whatever its divisor makes of it (100000 baud runs at 115200 on divisor 1).
        RawPort raw(TheOptions().tty);
        ASSERT_GE(raw.Fd(), 0) << TheOptions().tty << ": " << std::strerror(errno);
        serial_struct info{};
        ASSERT_EQ(ioctl(raw.Fd(), TIOCGSERIAL, &info), 0) << std::strerror(errno);
        EXPECT_EQ(info.type, PORT_16550A);
        EXPECT_EQ(info.baud_base, 115200);
        EXPECT_EQ(raw.SetRate(100000), 100000u) << "the driver no longer hides its divisor's miss";
    }
    // As root the divisor the chip holds is read back too: the rate it really runs at.
    Registers uart(TheOptions().tty);
    Open();
    // A line event armed keeps the line watcher in its wait.
    ASSERT_TRUE(SetCommMask(m_port, kLineEvents)) << GetLastError();
    struct Row {
        DWORD asked;
        bool taken;
        DWORD back;  // what GetCommState says afterwards, when taken
        const char* why;
    } rows[] = {
        {57600, true, 57600, "divisor 2, exact"},
        {112000, true, 112000, "divisor 1 runs 2.9% fast"},
        {110000, false, 0, "divisor 1 would run 4.7% fast"},
        {100000, false, 0, "divisor 1 would run 15% fast, though the driver says 100000"},
        {76800, false, 0, "divisor 2 (1.5 rounded) would run 25% slow"},
        {116000, true, 116000, "divisor 1 runs 0.7% slow; the driver takes up to 1% above its clock"},
        // Beyond that the driver falls back on the old rate, fuzzed to the standard rate
        // near it: 115200, 1.5% away, and the console takes that.
        {117000, true, 115200, "beyond the driver's 1% above its clock"},
        {50, true, 50, "divisor 2304, exact"},
        {2, true, 2, "divisor 57600, exact"},
        // The driver's lowest rate is its clock over 0xffff in whole baud, 1; 1 baud's
        // divisor 115200 does not fit the latch's 16 bits, and the chip keeps 0xc200
        // (2.3 baud).
        {1, false, 0, "divisor 115200 does not fit in 16 bits"},
        {115200, true, 115200, "divisor 1, exact"},
    };
    DWORD before = State().BaudRate;
    std::string known;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.asked << " baud: " << row.why);
        DCB dcb = State();
        dcb.BaudRate = row.asked;
        bool taken = SetCommState(m_port, &dcb) != FALSE;
        DWORD error = taken ? ERROR_SUCCESS : GetLastError();
        DWORD back = State().BaudRate;
        // The watcher enters its wait again after the state write, and that writes IER:
        // with DLAB set the write would land in the divisor's high byte. The divisor is
        // read once the interrupt is on again, and nothing else writes the UART.
        long divisor = -1;
        if (uart.Usable()) {
            ASSERT_TRUE(wltest::Within(uart.AwaitMsi(true), "the modem-status interrupt on after the state write"));
            divisor = uart.Divisor();
        }
        double chip = divisor > 0 ? 115200.0 / divisor : 0;
        if (taken && !row.taken && Known(rigtest::kRateMissedTaken)) {
            known += " " + std::to_string(row.asked) + " baud (divisor " + std::to_string(divisor) + ")";
            before = back;
            continue;
        }
        EXPECT_EQ(taken, row.taken) << error;
        // A refused rate leaves the port at the one it ran at before.
        EXPECT_EQ(back, row.taken ? row.back : before);
        if (divisor > 0) {
            EXPECT_NEAR(chip, back, back * 0.03) << "divisor " << divisor;
            if (taken) {
                EXPECT_NEAR(chip, row.asked, row.asked * 0.03) << "divisor " << divisor;
            }
        }
        before = back;
    }
    if (!known.empty()) GTEST_SKIP() << "known fault kRateMissedTaken:" << known;
}

TEST_F(Serial8250Port, AfterEachStateWriteTheModemStatusInterruptIsOnAgain) {
    Registers uart(TheOptions().tty);
    if (!uart.Usable()) GTEST_SKIP() << "the UART's registers need /dev/port (root)";
    {
        // Nobody waits in TIOCMIWAIT here: the termios write leaves the interrupt off, so a
        // line change would be neither counted nor woken on.
        RawPort raw(TheOptions().tty);
        ASSERT_GE(raw.Fd(), 0) << std::strerror(errno);
        ASSERT_EQ(raw.SetRate(9600), 9600u);
        ASSERT_TRUE(wltest::Within(uart.AwaitMsi(false), "the modem-status interrupt off after a CLOCAL write"));
    }
    Open();
    ASSERT_TRUE(SetCommMask(m_port, kLineEvents | EV_RXCHAR)) << GetLastError();
    EXPECT_TRUE(wltest::Within(uart.AwaitMsi(true), "the modem-status interrupt on once the port is open"));
    struct Row {
        DWORD baud;
        BYTE bits, parity, stop;
    } rows[] = {
        {9600, 8, NOPARITY, ONESTOPBIT},
        {19200, 7, EVENPARITY, TWOSTOPBITS},
        {115200, 8, NOPARITY, ONESTOPBIT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.baud << " baud, " << int(row.bits) << " bits");
        DCB dcb = State();
        dcb.BaudRate = row.baud;
        dcb.ByteSize = row.bits;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop;
        dcb.fOutxCtsFlow = 0;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        EXPECT_TRUE(wltest::Within(uart.AwaitMsi(true), "the modem-status interrupt on after the state write"));
    }
}

TEST_F(Serial8250Port, InLoopModeEachLineReadsItsOutputAndEachChangeALookSeesIsOneEvent) {
    // The UART's own loopback (MCR LOOP, kept by the driver across a close and an open):
    // RTS reads back as CTS, DTR as DSR, OUT1 as RI and OUT2 (which the driver sets at
    // open) as DCD. QEMU's UART raises no modem-status interrupt in loop mode, so no
    // TIOCMIWAIT wakes: a change is seen by a look, and the look makes it one event.
    {
        RawPort raw(TheOptions().tty);
        ASSERT_GE(raw.Fd(), 0) << std::strerror(errno);
        ASSERT_TRUE(m_loopMode = raw.ModemBits(kTiocmLoop | kTiocmOut1, true)) << std::strerror(errno);
    }
    Open();
    ASSERT_TRUE(SetCommMask(m_port, kLineEvents | EV_RXCHAR)) << GetLastError();
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
    EXPECT_EQ(status, DWORD{MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON}) << "DTR and RTS raised at open";
    EventCounter events(m_port);
    struct Row {
        DWORD escape;
        DWORD event;
        DWORD status;  // after the escape
    } rows[] = {
        {CLRRTS, EV_CTS, MS_DSR_ON | MS_RING_ON | MS_RLSD_ON},
        {CLRDTR, EV_DSR, MS_RING_ON | MS_RLSD_ON},
        {SETRTS, EV_CTS, MS_CTS_ON | MS_RING_ON | MS_RLSD_ON},
        {SETDTR, EV_DSR, MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON},
    };
    std::map<DWORD, int> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "escape " << row.escape);
        ASSERT_TRUE(EscapeCommFunction(m_port, row.escape)) << GetLastError();
        ASSERT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
        EXPECT_EQ(status, row.status);
        ++expected[row.event];
        EXPECT_TRUE(wltest::Within(events.AwaitCount(row.event, expected[row.event]), "the event of the change seen"));
    }
    // RI follows OUT1, which the console never drives: as root it is driven past the
    // console's exclusive open. A ring is one event, when RI goes off again.
    RawPort raw(TheOptions().tty);
    if (raw.Fd() >= 0) {
        for (bool on : {false, true, false}) {
            SCOPED_TRACE(testing::Message() << "OUT1 " << on);
            ASSERT_TRUE(raw.ModemBits(kTiocmOut1, on)) << std::strerror(errno);
            ASSERT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
            EXPECT_EQ((status & MS_RING_ON) != 0, on);
            if (!on) {
                ++expected[EV_RING];
                EXPECT_TRUE(wltest::Within(events.AwaitCount(EV_RING, expected[EV_RING]), "the ring's event"));
            }
        }
    }
    // One more look sees nothing new, and makes no event: a byte through the loop wakes
    // the wait, which has reported whatever a look left it by then.
    ASSERT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, "~", 1, &put, nullptr)) << GetLastError();
    ASSERT_TRUE(wltest::Within(events.AwaitCount(EV_RXCHAR, 1), "the byte back through the loop"));
    for (DWORD bit : {DWORD{EV_CTS}, DWORD{EV_DSR}, DWORD{EV_RLSD}, DWORD{EV_RING}})
        EXPECT_EQ(events.Count(bit), expected[bit]) << "event " << bit;
}

using rigtest::StateValue;

TEST_F(Serial8250Port, EveryFrameReachesTheUartsLineControl) {
    // The far end reads the UART's LCR every 2 ms: each frame is awaited there.
    rigtest::Control control;
    ASSERT_TRUE(control.Connect(TheOptions().control)) << TheOptions().control;
    Open();
    struct Row {
        BYTE bits, parity, stop;
        const char* lcr;  // bits, parity and stop as the far end reads them from LCR
    } rows[] = {
        {7, EVENPARITY, TWOSTOPBITS, "bits=7 parity=e stop=2"},
        {5, ODDPARITY, TWOSTOPBITS, "bits=5 parity=o stop=2"},  // one and a half stop bits on the chip
        {6, MARKPARITY, ONESTOPBIT, "bits=6 parity=m stop=1"},
        {8, SPACEPARITY, ONESTOPBIT, "bits=8 parity=s stop=1"},
        {8, NOPARITY, ONESTOPBIT, "bits=8 parity=n stop=1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lcr);
        DCB dcb = State();
        dcb.ByteSize = row.bits;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        DCB back = State();
        EXPECT_EQ(back.ByteSize, row.bits);
        EXPECT_EQ(back.Parity, row.parity);
        EXPECT_EQ(back.StopBits, row.stop);
        auto chip = [&] {
            std::string state = control.Order("state");
            return "bits=" + StateValue(state, "bits") + " parity=" + StateValue(state, "parity") +
                   " stop=" + StateValue(state, "stop");
        };
        auto end = std::chrono::steady_clock::now() + wltest::kBound;
        std::string seen = chip();
        while (seen != row.lcr && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
            seen = chip();
        }
        EXPECT_EQ(seen, row.lcr);
    }
}

// Output held by the driver's own CTS flow control: in the UART's loop mode CTS is RTS,
// and a state write that turns hardware flow control on with RTS dropped stops the
// driver's sending (serial core looks at CTS at each termios write; QEMU's UART raises no
// modem interrupt in loop mode, so nothing else changes it). A state write without flow
// control lets the bytes go.
class HeldInLoop : public Serial8250Port {
protected:
    void Hold() {
        {
            RawPort raw(TheOptions().tty);
            ASSERT_GE(raw.Fd(), 0) << std::strerror(errno);
            ASSERT_TRUE(m_loopMode = raw.ModemBits(kTiocmLoop, true)) << std::strerror(errno);
        }
        Open();
        ASSERT_TRUE(EscapeCommFunction(m_port, CLRRTS)) << GetLastError();
        WriteState(true);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(m_port, "held back by CTS, looped", 24, &put, nullptr)) << GetLastError();
        ASSERT_EQ(put, 24u);
        // As root the kernel's queue is looked at past the console's exclusive open.
        RawPort raw(TheOptions().tty);
        int queued = 0;
        if (raw.Fd() >= 0 && ioctl(raw.Fd(), TIOCOUTQ, &queued) == 0) {
            EXPECT_EQ(queued, 24) << "the output is not held";
        }
    }
    void WriteState(bool ctsFlow) {
        DCB dcb = State();
        dcb.BaudRate = 115200;
        dcb.fOutxCtsFlow = ctsFlow ? 1 : 0;
        dcb.fRtsControl = ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
    }
};

TEST_F(HeldInLoop, CloseReturnsWithinASecond) {
    Hold();
    HANDLE port = m_port;
    auto closing = std::async(std::launch::async, [port] { return CloseHandle(port); });
    // The one bound here that is a promise of the console's, not a guard against a hang.
    bool quick = closing.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!quick) {
        EXPECT_TRUE(closing.wait_for(wltest::kBound) == std::future_status::ready) << "the close hangs";
    }
    EXPECT_TRUE(closing.get());
    m_port = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(quick) << "CloseHandle did not return within a second with output held";
}

TEST_F(HeldInLoop, ABreakBehindHeldOutputReturnsAndTheNextOneIsSent) {
    Registers uart(TheOptions().tty);
    Hold();
    auto breaking = std::async(std::launch::async, [this] {
        BOOL ok = EscapeCommFunction(m_port, SETBREAK);
        return std::make_pair(ok, ok ? DWORD{ERROR_SUCCESS} : GetLastError());
    });
    bool returned = breaking.wait_for(wltest::kBound) == std::future_status::ready;
    if (!returned) WriteState(false);  // the tty layer's wait for the drain then ends
    auto [ok, error] = breaking.get();
    if (!returned && Known(rigtest::kBreakWaitsForHeldOutput))
        GTEST_SKIP() << "known fault: a break behind held output waits for the output";
    ASSERT_TRUE(wltest::Within(returned, "EscapeCommFunction(SETBREAK) with output held"));
    // Either the break went out, or it failed and said why; once the bytes have gone the
    // next break is sent.
    if (!ok) {
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
        if (uart.Usable()) {
            EXPECT_FALSE(uart.InBreak()) << "a failed break left the line in break";
        }
        WriteState(false);
        ASSERT_TRUE(EscapeCommFunction(m_port, SETBREAK)) << GetLastError();
    }
    if (uart.Usable()) {
        EXPECT_TRUE(uart.InBreak());
    }
    WriteState(false);
    ASSERT_TRUE(EscapeCommFunction(m_port, CLRBREAK)) << GetLastError();
    if (uart.Usable()) {
        EXPECT_FALSE(uart.InBreak());
    }
}

}  // namespace
