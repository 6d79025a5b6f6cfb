// The host serial driver: its tables as tables, and the device over a real
// pseudo-terminal, opened by path through the device table while the test holds the
// master side.
#include "keeping_driver.h"
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/host/hostserial.h"
#include "platform/host/hostserial_internal.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using wl::hostserial::LineCounters;

using wltest::kBound;
// How long a wait that must stay parked is watched.
constexpr auto kQuiet = 200ms;

template <class Pred>
bool Eventually(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Tables.

TEST(HostSerialTables, CountersBecomeEvents) {
    struct Row {
        int LineCounters::*counter;
        int step;
        DWORD events;
    } rows[] = {
        {&LineCounters::cts, 0, 0},
        {&LineCounters::cts, 1, EV_CTS},
        {&LineCounters::cts, 2, EV_CTS},  // changed and back before anyone looked
        {&LineCounters::dsr, 1, EV_DSR},
        {&LineCounters::rng, 1, EV_RING},
        {&LineCounters::dcd, 2, EV_RLSD},
        {&LineCounters::overrun, 1, EV_ERR},
        {&LineCounters::bufOverrun, 3, EV_ERR},
    };
    LineCounters before{5, 6, 7, 8, 9, 10};
    for (const Row& row : rows) {
        LineCounters now = before;
        now.*row.counter += row.step;
        EXPECT_EQ(wl::hostserial::EventsFromCounters(before, now), row.events) << "events " << row.events;
    }
    LineCounters all{6, 7, 8, 9, 10, 10};
    EXPECT_EQ(wl::hostserial::EventsFromCounters(before, all), DWORD(EV_CTS | EV_DSR | EV_RING | EV_RLSD | EV_ERR));
}

TEST(HostSerialTables, ModemBitsBecomeStatus) {
    struct Row {
        int bits;
        DWORD status;
    } rows[] = {
        {0, 0},
        {TIOCM_CTS, MS_CTS_ON},
        {TIOCM_DSR, MS_DSR_ON},
        {TIOCM_RNG, MS_RING_ON},
        {TIOCM_CD, MS_RLSD_ON},
        {TIOCM_DTR | TIOCM_RTS, 0},  // our own outputs are no modem status
        {TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD | TIOCM_DTR,
         MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON},
    };
    for (const Row& row : rows) EXPECT_EQ(wl::hostserial::ModemStatusFromBits(row.bits), row.status) << row.bits;
}

struct ParseResult {
    std::string data;
    DWORD events = 0;
};

// Parses input in pieces cut at the given positions, with one parser for the whole stream.
ParseResult ParseInPieces(const std::string& input, std::initializer_list<std::size_t> cuts) {
    wl::hostserial::MarkParser parser;
    ParseResult result;
    std::size_t start = 0;
    auto feed = [&](std::size_t end) {
        std::string out(end - start + 1, '?');
        std::size_t n = parser.Parse(reinterpret_cast<const BYTE*>(input.data() + start), end - start,
                                     reinterpret_cast<BYTE*>(out.data()), &result.events);
        result.data.append(out, 0, n);
        start = end;
    };
    for (std::size_t cut : cuts) feed(cut);
    feed(input.size());
    return result;
}

TEST(HostSerialTables, MarkedStreamParsesTheSameAtEverySplit) {
    using namespace std::string_literals;
    struct Row {
        std::string input;
        std::string data;
        DWORD events;
    } rows[] = {
        {"AT\r"s, "AT\r"s, 0},
        {"\xff\xff"s, "\xff"s, 0},
        {"\xff\xff\0\0"s, "\xff\0\0"s, 0},  // a literal 0xFF 0 0 is no break
        {"a\xff\0\0b"s, "ab"s, EV_BREAK},   // a break never shows as a NUL
        {"\xff\0x"s, "x"s, EV_ERR},         // the errored byte is still the byte received
        {"\xff\0\xff"s, "\xff"s, EV_ERR},
        {"\xff\0\0\xff\0\0"s, ""s, EV_BREAK},
        {"\xff\0\0z\xff\0y\xff\xff"s, "zy\xff"s, EV_BREAK | EV_ERR},
    };
    for (const Row& row : rows) {
        ParseResult whole = ParseInPieces(row.input, {});
        EXPECT_EQ(whole.data, row.data) << "input of " << row.input.size() << " bytes";
        EXPECT_EQ(whole.events, row.events);
        for (std::size_t cut = 0; cut <= row.input.size(); ++cut) {
            ParseResult split = ParseInPieces(row.input, {cut});
            EXPECT_EQ(split.data, row.data) << "cut at " << cut;
            EXPECT_EQ(split.events, row.events) << "cut at " << cut;
        }
        wl::hostserial::MarkParser parser;
        ParseResult bytewise;
        for (char c : row.input) {
            BYTE out[2];
            std::size_t n = parser.Parse(reinterpret_cast<const BYTE*>(&c), 1, out, &bytewise.events);
            bytewise.data.append(reinterpret_cast<const char*>(out), n);
        }
        EXPECT_EQ(bytewise.data, row.data);
        EXPECT_EQ(bytewise.events, row.events);
    }
}

DCB Dcb8N1(DWORD baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return dcb;
}

struct BadDcb {
    const char* what;
    void (*change)(DCB&);
    DWORD code;
};

const BadDcb kBadDcbs[] = {
    {"baud 0", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER},
    {"4 data bits", [](DCB& d) { d.ByteSize = 4; }, ERROR_INVALID_PARAMETER},
    {"9 data bits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER},
    {"0 data bits", [](DCB& d) { d.ByteSize = 0; }, ERROR_INVALID_PARAMETER},
    {"parity 5", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER},
    {"1.5 stop bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }, ERROR_INVALID_PARAMETER},
    {"stop bits 3", [](DCB& d) { d.StopBits = 3; }, ERROR_INVALID_PARAMETER},
    {"DTR control 3", [](DCB& d) { d.fDtrControl = 3; }, ERROR_INVALID_PARAMETER},
    {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, ERROR_NOT_SUPPORTED},
    {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, ERROR_NOT_SUPPORTED},
    {"DSR flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, ERROR_NOT_SUPPORTED},
};

TEST(HostSerialTables, DcbsTheHostCannotTakeAreRefused) {
    EXPECT_EQ(wl::CheckPortState(Dcb8N1(115200)), static_cast<DWORD>(ERROR_SUCCESS));
    for (const BadDcb& bad : kBadDcbs) {
        DCB dcb = Dcb8N1(115200);
        bad.change(dcb);
        EXPECT_EQ(wl::CheckPortState(dcb), bad.code) << bad.what;
    }
}

TEST(HostSerialTables, FrameEncodesToTermiosAndBack) {
    constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    struct Row {
        const char* what;
        BYTE size, parity, stop;
        DWORD rts;
        tcflag_t cflag;
    } rows[] = {
        {"8N1", 8, NOPARITY, ONESTOPBIT, RTS_CONTROL_ENABLE, CS8},
        {"7E1", 7, EVENPARITY, ONESTOPBIT, RTS_CONTROL_ENABLE, CS7 | PARENB},
        {"7O1", 7, ODDPARITY, ONESTOPBIT, RTS_CONTROL_ENABLE, CS7 | PARENB | PARODD},
        {"8N2", 8, NOPARITY, TWOSTOPBITS, RTS_CONTROL_ENABLE, CS8 | CSTOPB},
        {"8M1", 8, MARKPARITY, ONESTOPBIT, RTS_CONTROL_ENABLE, CS8 | PARENB | CMSPAR | PARODD},
        {"8S1", 8, SPACEPARITY, ONESTOPBIT, RTS_CONTROL_ENABLE, CS8 | PARENB | CMSPAR},
        {"5N1", 5, NOPARITY, ONESTOPBIT, RTS_CONTROL_ENABLE, CS5},
        {"6E2", 6, EVENPARITY, TWOSTOPBITS, RTS_CONTROL_ENABLE, CS6 | PARENB | CSTOPB},
        {"8N1 RTS/CTS", 8, NOPARITY, ONESTOPBIT, RTS_CONTROL_HANDSHAKE, CS8 | CRTSCTS},
    };
    for (const Row& row : rows) {
        DCB dcb = Dcb8N1(9600);
        dcb.ByteSize = row.size;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop;
        dcb.fRtsControl = row.rts;
        termios t{};
        t.c_cflag = kFrame;  // every earlier frame bit must go
        wl::hostserial::EncodeFrame(dcb, &t);
        EXPECT_EQ(t.c_cflag & kFrame, row.cflag) << row.what;
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD)) << row.what;

        DCB back{};
        wl::hostserial::DecodeFrame(t, &back);
        EXPECT_EQ(back.ByteSize, row.size) << row.what;
        EXPECT_EQ(back.Parity, row.parity) << row.what;
        EXPECT_EQ(back.StopBits, row.stop) << row.what;
        EXPECT_EQ(back.fRtsControl, row.rts) << row.what;
        EXPECT_EQ(back.fOutxCtsFlow, row.rts == RTS_CONTROL_HANDSHAKE ? 1u : 0u) << row.what;
        EXPECT_EQ(back.fDtrControl, DTR_CONTROL_ENABLE) << row.what;
        EXPECT_EQ(back.fBinary, 1u) << row.what;
    }
}

// Software flow control: fOutX lets the far end's XOFF stop our output (IXON), fInX has
// the driver send XOFF when its input fills (IXOFF). A swap would still read back as it
// was written, so the termios bits are checked as themselves.
TEST(HostSerialTables, SoftwareFlowControlBitsAndCharacters) {
    struct Row {
        const char* what;
        DWORD outX, inX;
        tcflag_t iflag;
    } rows[] = {
        {"none", 0, 0, 0},
        {"output stops on XOFF", 1, 0, IXON},
        {"input sends XOFF", 0, 1, IXOFF},
        {"both", 1, 1, IXON | IXOFF},
    };
    for (const Row& row : rows) {
        DCB dcb = Dcb8N1(9600);
        dcb.fOutX = row.outX;
        dcb.fInX = row.inX;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        termios t{};
        t.c_iflag = IXON | IXOFF | IXANY;  // what an earlier state left must go
        wl::hostserial::EncodeFrame(dcb, &t);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), row.iflag) << row.what;
        if (row.iflag != 0) {
            EXPECT_EQ(t.c_cc[VSTART], 0x11) << row.what;
            EXPECT_EQ(t.c_cc[VSTOP], 0x13) << row.what;
        }
        DCB back{};
        wl::hostserial::DecodeFrame(t, &back);
        EXPECT_EQ(back.fOutX, row.outX) << row.what;
        EXPECT_EQ(back.fInX, row.inX) << row.what;
    }
}

TEST(HostSerialTables, SpeedsStandardOrCustomAndTakenWithinTolerance) {
    struct Row {
        DWORD baud;
        bool standard;
        speed_t speed;
    } rows[] = {{2400, true, B2400},     {9600, true, B9600},  {38400, true, B38400},
                {115200, true, B115200}, {250000, false, 0},   {31250, false, 0}};
    for (const Row& row : rows) {
        speed_t speed = 0;
        EXPECT_EQ(wl::hostserial::StandardSpeed(row.baud, &speed), row.standard) << row.baud;
        if (row.standard) {
            EXPECT_EQ(speed, row.speed) << row.baud;
        }
    }
    struct Taken {
        DWORD wanted, got;
        bool taken;
    } taken[] = {{115200, 115200, true}, {250000, 250000, true}, {100000, 101000, true},
                 {74880, 76800, false},  {250000, 115200, false}, {9600, 0, false}};
    for (const Taken& row : taken)
        EXPECT_EQ(wl::hostserial::SpeedTaken(row.wanted, row.got), row.taken) << row.wanted << " " << row.got;
}

// ---------------------------------------------------------------------------------------
// The line watcher, with a blocking call that only a signal ends.

int BlockUntilSignalled() {
    poll(nullptr, 0, -1);
    return errno;
}

// Runs stop on another thread and reports whether it returned within the bound.
bool StopsWithinBound(wl::hostserial::LineWatcher& watcher) {
    std::mutex lock;
    std::condition_variable cv;
    bool stopped = false;
    std::thread stopper([&] {
        watcher.Stop();
        std::lock_guard<std::mutex> guard(lock);
        stopped = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> held(lock);
    bool ok = cv.wait_for(held, kBound, [&] { return stopped; });
    held.unlock();
    if (ok)
        stopper.join();
    else
        stopper.detach();  // the watcher is stuck; the failure says so
    return ok;
}

std::uint64_t TakeCount(int eventFd) {
    std::uint64_t value = 0;
    return read(eventFd, &value, sizeof value) == sizeof value ? value : 0;
}

TEST(HostSerialLineWatcher, StopAlwaysEndsABlockedWait) {
    int notify = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(notify, 0);
    // Many rounds, so that the stop also lands just before the thread enters its wait.
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> entered{0};
        wl::hostserial::LineWatcher watcher(
            [&] {
                entered.fetch_add(1);
                return BlockUntilSignalled();
            },
            notify);
        ASSERT_EQ(watcher.Start(), static_cast<DWORD>(ERROR_SUCCESS));
        if (round % 2 == 0) {
            ASSERT_TRUE(Eventually([&] { return entered.load() > 0; }));
        }
        ASSERT_TRUE(StopsWithinBound(watcher)) << "round " << round;
    }
    EXPECT_EQ(TakeCount(notify), 0u);  // a stop is no line change
    close(notify);
}

TEST(HostSerialLineWatcher, NotifiesEachChangeAndEndsOnAFailure) {
    int notify = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(notify, 0);
    std::atomic<int> calls{0};
    wl::hostserial::LineWatcher changes(
        [&] { return calls.fetch_add(1) < 3 ? 0 : BlockUntilSignalled(); }, notify);
    ASSERT_EQ(changes.Start(), static_cast<DWORD>(ERROR_SUCCESS));
    std::uint64_t seen = 0;
    ASSERT_TRUE(Eventually([&] { return (seen += TakeCount(notify)) >= 3; }));
    EXPECT_EQ(seen, 3u);
    EXPECT_TRUE(StopsWithinBound(changes));
    EXPECT_EQ(changes.Failure(), 0);

    // A driver without TIOCMIWAIT: one last notification, and the cause is kept.
    wl::hostserial::LineWatcher refused([] { return ENOTTY; }, notify);
    ASSERT_EQ(refused.Start(), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(Eventually([&] { return TakeCount(notify) > 0; }));
    EXPECT_EQ(refused.Failure(), ENOTTY);
    EXPECT_TRUE(StopsWithinBound(refused));
    close(notify);
}

// ---------------------------------------------------------------------------------------
// The device over a pseudo-terminal.

using wltest::KeepingDriver;

// WaitCommEvent on a thread of its own, so that the test can wait for it with a bound.
class PendingWait {
public:
    explicit PendingWait(HANDLE port) : m_port(port) {
        m_thread = std::thread([this] {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_port, &mask, nullptr);
            DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            std::lock_guard<std::mutex> guard(m_lock);
            m_ok = ok;
            m_mask = mask;
            m_error = error;
            m_done = true;
            m_cv.notify_all();
        });
    }
    ~PendingWait() {
        if (!Done(0ms)) SetCommMask(m_port, 0);  // a failed test must not hang here
        m_thread.join();
    }
    bool Done(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, bound, [this] { return m_done; });
    }
    // Waits for the result; fails the test when the bound passes.
    void Finish(BOOL* ok, DWORD* mask, DWORD* error) {
        ASSERT_TRUE(Done(std::chrono::duration_cast<std::chrono::milliseconds>(kBound)))
            << "WaitCommEvent did not return";
        std::lock_guard<std::mutex> guard(m_lock);
        *ok = m_ok;
        *mask = m_mask;
        *error = m_error;
    }

private:
    HANDLE m_port;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    BOOL m_ok = FALSE;
    DWORD m_mask = 0;
    DWORD m_error = 0;
};

constexpr DWORD kEveryEvent =
    EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;

class HostSerialPty : public ::testing::Test {
protected:
    void SetUp() override {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(grantpt(m_master), 0);
        ASSERT_EQ(unlockpt(m_master), 0);
        char name[64];
        ASSERT_EQ(ptsname_r(m_master, name, sizeof name), 0);
        m_slavePath = name;
        m_driver = std::make_shared<KeepingDriver>(wl::MakeHostSerialDriver(m_slavePath));
        wl::RegisterDriver(kName, m_driver);
    }
    void TearDown() override {
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        wl::UnregisterDriver(kName);
        CloseMaster();
    }

    HANDLE OpenPort() {
        return CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // Opens the port for the test, armed with mask.
    void OpenArmed(DWORD mask) {
        m_port = OpenPort();
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommMask(m_port, mask));
    }
    std::uint64_t Polls() const { return wl::hostserial::PollCount(*m_driver->last); }
    // Waits until a wait that started after `before` polls is parked in poll().
    void ExpectParked(std::uint64_t before) {
        ASSERT_TRUE(Eventually([&] { return Polls() > before; })) << "the wait never reached poll()";
    }

    void MasterWrite(const std::string& bytes) {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string MasterRead(std::size_t count) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + kBound;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = read(m_master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Reads from the port until count bytes came, waiting for EV_RXCHAR between reads.
    std::string PortRead(std::size_t count) {
        std::string got;
        for (int round = 0; round < 100 && got.size() < count; ++round) {
            char buf[256];
            DWORD n = 0;
            EXPECT_TRUE(ReadFile(m_port, buf, sizeof buf, &n, nullptr)) << GetLastError();
            got.append(buf, n);
            if (got.size() >= count || n > 0) continue;
            PendingWait wait(m_port);
            BOOL ok;
            DWORD mask, error;
            wait.Finish(&ok, &mask, &error);
            if (!ok) break;
        }
        return got;
    }
    void CloseMaster() {
        if (m_master >= 0) close(m_master);
        m_master = -1;
    }

    static constexpr const wchar_t* kName = L"HSTEST:";
    int m_master = -1;
    std::string m_slavePath;
    std::shared_ptr<KeepingDriver> m_driver;
    HANDLE m_port = INVALID_HANDLE_VALUE;
};

TEST_F(HostSerialPty, OpenIsExclusiveAndBadPathsFail) {
    m_port = OpenPort();
    ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CloseHandle(m_port));
    m_port = INVALID_HANDLE_VALUE;

    // Another holder of the port, as another program would hold it.
    int other = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    close(other);
    m_port = OpenPort();
    EXPECT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();

    struct Row {
        const char* path;
        DWORD code;
    } rows[] = {{"/dev/wrenline-no-such-port", ERROR_FILE_NOT_FOUND}, {"/dev/null", ERROR_NOT_SUPPORTED}};
    for (const Row& row : rows) {
        std::shared_ptr<wl::IDevice> device;
        EXPECT_EQ(wl::MakeHostSerialDriver(row.path)->Open(GENERIC_READ | GENERIC_WRITE, 0, &device), row.code)
            << row.path;
        EXPECT_EQ(device, nullptr);
    }
}

// A failed open names the call that failed, in the log line of our own and in the
// driver's note for the status line; the next open that works clears the note.
TEST(HostSerialOpen, AFailedOpenNamesTheCallThatFailed) {
    struct Row {
        const char* path;
        const wchar_t* note;
    } rows[] = {
        {"/dev/wrenline-no-such-port", L"open failed: No such file or directory"},
        {"/dev/null", L"TIOCEXCL failed: Inappropriate ioctl for device"},
    };
    for (const Row& row : rows) {
        std::wstring said;
        wl::SetDebugOutputSink([&](const wchar_t* text) { said += text; });
        auto driver = wl::MakeHostSerialDriver(row.path);
        std::shared_ptr<wl::IDevice> device;
        EXPECT_NE(driver->Open(GENERIC_READ | GENERIC_WRITE, 0, &device), static_cast<DWORD>(ERROR_SUCCESS));
        wl::SetDebugOutputSink({});
        EXPECT_EQ(driver->LastFailure(), row.note) << row.path;
        EXPECT_NE(said.find(row.note), std::wstring::npos) << row.path;
        EXPECT_NE(said.find(wl::FromUtf8Lenient(row.path)), std::wstring::npos) << "the log line names the device";
    }
}

// poll() interrupted by one signal after another still ends at its timeout: each retry
// waits only for what is left of it.
TEST(HostSerialPoll, SignalsDoNotStretchAWait) {
    auto system = wl::hostserial::LinuxPortSystem();  // installs the line wait's signal
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::atomic<bool> done{false};
    const pthread_t waiter = pthread_self();
    // Signals every millisecond, for longer than any test may take unless the poll ends.
    std::thread signaller([&] {
        const auto stop = std::chrono::steady_clock::now() + kBound + 1s;
        while (!done.load() && std::chrono::steady_clock::now() < stop) {
            system->InterruptWait(waiter);
            std::this_thread::sleep_for(1ms);
        }
    });
    pollfd fd{pipeFds[0], POLLIN, 0};
    int ready = -1;
    const auto began = std::chrono::steady_clock::now();
    const wl::hostserial::SysResult r = system->Poll(&fd, 1, 100, &ready);
    const auto took = std::chrono::steady_clock::now() - began;
    done = true;
    signaller.join();
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_TRUE(r.Ok()) << r.call << " " << r.err;
    EXPECT_EQ(ready, 0);
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, kBound) << "the signals restarted the timeout";
}

// Opens path in a child process that takes no lock, as an unprivileged program would
// (root passes TIOCEXCL); returns 0 or the errno of the open.
int OpenElsewhere(const std::string& path) {
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(HostSerialPty, ProgramsThatTakeNoLockAreKeptOutUntilClose) {
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(m_slavePath.c_str(), 0666), 0);
    }
    m_port = OpenPort();
    ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(OpenElsewhere(m_slavePath), EBUSY);
    EXPECT_TRUE(CloseHandle(m_port));
    m_port = INVALID_HANDLE_VALUE;
    // The master stays open, so the terminal, and its exclusive flag, live on.
    EXPECT_EQ(OpenElsewhere(m_slavePath), 0);
}

TEST_F(HostSerialPty, StateIsSetAndReadBack) {
    m_port = OpenPort();
    ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(m_port, &dcb));
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
    DCB back{};
    back.DCBlength = sizeof back;
    ASSERT_TRUE(GetCommState(m_port, &back));
    EXPECT_EQ(back.BaudRate, 115200u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, ONESTOPBIT);
    EXPECT_EQ(back.fBinary, 1u);
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(back.fRtsControl, RTS_CONTROL_ENABLE);

    // Standard rates and others (termios2); a pseudo-terminal takes any.
    for (DWORD baud : {2400u, 9600u, 38400u, 115200u, 250000u, 31250u, 9600u}) {
        dcb = back;
        dcb.BaudRate = baud;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << baud << ": " << GetLastError();
        DCB now{};
        now.DCBlength = sizeof now;
        ASSERT_TRUE(GetCommState(m_port, &now));
        EXPECT_EQ(now.BaudRate, baud);
    }

    dcb = back;
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(m_port, &dcb));
    DCB twoStop{};
    twoStop.DCBlength = sizeof twoStop;
    ASSERT_TRUE(GetCommState(m_port, &twoStop));
    EXPECT_EQ(twoStop.StopBits, TWOSTOPBITS);

    // A pseudo-terminal keeps its characters at 8 bits without parity whatever it is
    // told; the state read back is the device's, not the one asked for.
    dcb = back;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    ASSERT_TRUE(SetCommState(m_port, &dcb));
    DCB sevenEven{};
    sevenEven.DCBlength = sizeof sevenEven;
    ASSERT_TRUE(GetCommState(m_port, &sevenEven));
    EXPECT_EQ(sevenEven.ByteSize, 8);
    EXPECT_EQ(sevenEven.Parity, NOPARITY);
}

TEST_F(HostSerialPty, StatesTheHostCannotTakeLeaveThePortAlone) {
    m_port = OpenPort();
    ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
    DCB before{};
    before.DCBlength = sizeof before;
    ASSERT_TRUE(GetCommState(m_port, &before));
    for (const BadDcb& bad : kBadDcbs) {
        DCB dcb = before;
        dcb.BaudRate = 57600;  // would show if anything reached the port
        bad.change(dcb);
        EXPECT_FALSE(SetCommState(m_port, &dcb)) << bad.what;
        EXPECT_EQ(GetLastError(), bad.code) << bad.what;
        DCB after{};
        after.DCBlength = sizeof after;
        ASSERT_TRUE(GetCommState(m_port, &after));
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << bad.what;
    }
}

TEST_F(HostSerialPty, WrittenBytesReachTheLineAndTxEmptyFollowsOnce) {
    OpenArmed(EV_RXCHAR | EV_TXEMPTY);
    BOOL ok;
    DWORD mask, error;
    // The write comes while the wait is parked with nothing to watch on the output side.
    std::uint64_t before = Polls();
    {
        PendingWait wait(m_port);
        ExpectParked(before);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(m_port, "AT\r", 3, &put, nullptr)) << GetLastError();
        EXPECT_EQ(put, 3u);
        wait.Finish(&ok, &mask, &error);
    }
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(mask, EV_TXEMPTY);
    EXPECT_EQ(MasterRead(3), "AT\r");

    // Drained once is reported once: the next event is the reply, not the same drain.
    MasterWrite("OK\r\n");
    {
        PendingWait wait(m_port);
        wait.Finish(&ok, &mask, &error);
    }
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(HostSerialPty, ReceivedBytesRaiseRxAndReadExactly) {
    using namespace std::string_literals;
    OpenArmed(EV_RXCHAR | EV_BREAK | EV_ERR);
    DWORD got = 7;
    char buf[64];
    EXPECT_TRUE(ReadFile(m_port, buf, sizeof buf, &got, nullptr));  // nothing waiting yet
    EXPECT_EQ(got, 0u);

    MasterWrite("OK\r\n");
    BOOL ok;
    DWORD mask, error;
    {
        PendingWait wait(m_port);
        wait.Finish(&ok, &mask, &error);
    }
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(mask, EV_RXCHAR);
    EXPECT_EQ(PortRead(4), "OK\r\n");
    EXPECT_TRUE(ReadFile(m_port, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(got, 0u);

    // Bytes that look like the driver's own marks arrive as they were sent, without a
    // break or an error; a one-byte buffer shows that no byte of a mark is lost.
    const std::string marks = "\xff\0\0A\xff\xff"s;
    MasterWrite(marks);
    {
        PendingWait wait(m_port);
        wait.Finish(&ok, &mask, &error);
    }
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(mask, EV_RXCHAR);
    std::string received;
    for (int i = 0; i < 100 && received.size() < marks.size(); ++i) {
        char byte;
        got = 0;
        ASSERT_TRUE(ReadFile(m_port, &byte, 1, &got, nullptr));
        received.append(&byte, got);
    }
    EXPECT_EQ(received, marks);
    ASSERT_TRUE(SetCommMask(m_port, EV_BREAK | EV_ERR));
    PendingWait quiet(m_port);
    EXPECT_FALSE(quiet.Done(kQuiet)) << "a mark-like byte was taken for a break or an error";
}

TEST_F(HostSerialPty, RxIsNotReportedAgainUntilARead) {
    OpenArmed(EV_RXCHAR);
    MasterWrite("A");
    BOOL ok;
    DWORD mask, error;
    {
        PendingWait wait(m_port);
        wait.Finish(&ok, &mask, &error);
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(mask, EV_RXCHAR);

    // Nobody reads; more bytes come. The wait stays parked in one poll() and does not
    // report the same data again.
    MasterWrite("B");
    std::uint64_t before = Polls();
    {
        PendingWait wait(m_port);
        ExpectParked(before);
        EXPECT_FALSE(wait.Done(kQuiet)) << "EV_RXCHAR reported again without a read";
        EXPECT_EQ(Polls(), before + 1) << "the wait spins on unread data";
        ASSERT_TRUE(SetCommMask(m_port, EV_RXCHAR));
        wait.Finish(&ok, &mask, &error);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(mask, 0u);

    // A read made while the wait is parked makes it watch the port again: the next
    // bytes wake it.
    before = Polls();
    {
        PendingWait wait(m_port);
        ExpectParked(before);
        char buf[8];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(m_port, buf, sizeof buf, &got, nullptr));
        EXPECT_EQ(std::string(buf, got), "AB");
        MasterWrite("C");
        wait.Finish(&ok, &mask, &error);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(mask, EV_RXCHAR);
    EXPECT_EQ(PortRead(1), "C");

    // A read that leaves bytes behind has them reported again, with nothing new arriving.
    MasterWrite("DEF");
    {
        PendingWait wait(m_port);
        wait.Finish(&ok, &mask, &error);
    }
    ASSERT_EQ(mask, EV_RXCHAR);
    before = Polls();
    {
        PendingWait wait(m_port);
        ExpectParked(before);
        char byte = 0;
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(m_port, &byte, 1, &got, nullptr));
        EXPECT_EQ(std::string(&byte, got), "D");
        wait.Finish(&ok, &mask, &error);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(mask, EV_RXCHAR);
    EXPECT_EQ(PortRead(2), "EF");
}

TEST_F(HostSerialPty, IdleWaitNeverWakesAndSetMaskReleasesIt) {
    OpenArmed(kEveryEvent);
    for (int round = 0; round < 20; ++round) {
        std::uint64_t before = Polls();
        PendingWait wait(m_port);
        ExpectParked(before);
        if (round == 0) {
            EXPECT_FALSE(wait.Done(kQuiet));
            EXPECT_EQ(Polls(), before + 1) << "an idle pseudo-terminal woke the wait";
        }
        // The last round stops the monitor the way the link does.
        ASSERT_TRUE(SetCommMask(m_port, round == 19 ? 0 : kEveryEvent));
        BOOL ok;
        DWORD mask, error;
        wait.Finish(&ok, &mask, &error);
        EXPECT_TRUE(ok) << "round " << round << ": " << error;
        EXPECT_EQ(mask, 0u) << "round " << round;
    }
    // A wait entered after the stop has nothing armed and returns at once.
    PendingWait late(m_port);
    BOOL ok;
    DWORD mask, error;
    late.Finish(&ok, &mask, &error);
    EXPECT_TRUE(ok);
    EXPECT_EQ(mask, 0u);
}

// A wake ends the pending wait, or the next one when none is pending, once per call: the
// link's wake for room in its ring cannot be lost to a race with the waiter.
TEST_F(HostSerialPty, EachWakeAnswersExactlyOneWait) {
    OpenArmed(kEveryEvent);
    std::uint64_t before = Polls();
    {
        PendingWait wait(m_port);
        ExpectParked(before);
        ASSERT_TRUE(WakeCommEvent(m_port));
        BOOL ok;
        DWORD mask, error;
        wait.Finish(&ok, &mask, &error);
        EXPECT_TRUE(ok);
        EXPECT_EQ(mask, 0u);
    }
    ASSERT_TRUE(WakeCommEvent(m_port));
    ASSERT_TRUE(WakeCommEvent(m_port));
    for (int i = 0; i < 2; ++i) {
        PendingWait early(m_port);
        BOOL ok;
        DWORD mask, error;
        early.Finish(&ok, &mask, &error);
        EXPECT_TRUE(ok);
        EXPECT_EQ(mask, 0u);
    }
    before = Polls();
    PendingWait idle(m_port);
    ExpectParked(before);
    EXPECT_FALSE(idle.Done(kQuiet)) << "a wake was answered twice";
}

TEST_F(HostSerialPty, HangUpFailsThePendingWaitAndEveryOneAfter) {
    OpenArmed(kEveryEvent);
    std::uint64_t before = Polls();
    BOOL ok;
    DWORD mask, error;
    {
        PendingWait wait(m_port);
        ExpectParked(before);
        CloseMaster();
        wait.Finish(&ok, &mask, &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error == ERROR_BROKEN_PIPE || error == ERROR_DEVICE_NOT_CONNECTED) << error;
    DWORD first = error;
    before = Polls();
    {
        PendingWait again(m_port);
        again.Finish(&ok, &mask, &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, first);
    EXPECT_EQ(Polls(), before) << "the later wait polled the hung-up port again";

    char buf[8];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(m_port, buf, sizeof buf, &n, nullptr));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(WriteFile(m_port, "x", 1, &n, nullptr));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(HostSerialPty, ModemStatusEscapesAndControlCodes) {
    OpenArmed(EV_RXCHAR);
    DWORD status = 0xFFFF;
    EXPECT_TRUE(GetCommModemStatus(m_port, &status));
    EXPECT_EQ(status, 0u);

    struct Row {
        DWORD func;
        DWORD code;  // ERROR_SUCCESS when the escape is done
    } rows[] = {
        {SETBREAK, ERROR_SUCCESS},
        {CLRBREAK, ERROR_SUCCESS},
        {SETDTR, ERROR_NOT_SUPPORTED},  // a pseudo-terminal has no modem-control lines
        {CLRRTS, ERROR_NOT_SUPPORTED},
        {SETIR, ERROR_NOT_SUPPORTED},
        {CLRIR, ERROR_NOT_SUPPORTED},
        {SETXON, ERROR_NOT_SUPPORTED},
        {SETXOFF, ERROR_NOT_SUPPORTED},
        {0, ERROR_NOT_SUPPORTED},
        {99, ERROR_NOT_SUPPORTED},
    };
    for (const Row& row : rows) {
        SetLastError(ERROR_SUCCESS);
        BOOL ok = EscapeCommFunction(m_port, row.func);
        EXPECT_EQ(ok, row.code == ERROR_SUCCESS ? TRUE : FALSE) << row.func;
        if (!ok) {
            EXPECT_EQ(GetLastError(), row.code) << row.func;
        }
    }

    // The serial driver's vendor code, with and without buffers: refused, never passed on.
    BYTE in[4] = {1, 2, 3, 4};
    BYTE out[4] = {};
    DWORD returned = 9;
    EXPECT_FALSE(DeviceIoControl(m_port, 0xEFDB0292u, in, sizeof in, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(DeviceIoControl(m_port, 0xEFDB0292u, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    // The port still carries bytes afterwards.
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, "AT\r", 3, &put, nullptr));
    EXPECT_EQ(MasterRead(3), "AT\r");
}

TEST_F(HostSerialPty, ClosingTheHandleReleasesAPendingWait) {
    OpenArmed(kEveryEvent);
    std::uint64_t before = Polls();
    BOOL ok;
    DWORD mask, error;
    PendingWait wait(m_port);
    ExpectParked(before);
    EXPECT_TRUE(CloseHandle(m_port));
    m_port = INVALID_HANDLE_VALUE;
    wait.Finish(&ok, &mask, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
    // The port is free again at once.
    m_port = OpenPort();
    EXPECT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
}

}  // namespace

namespace {

// What a USB unplug leaves of a descriptor, made on a pseudo-terminal: TIOCVHANGUP on a
// second descriptor of the same terminal (root may open it despite TIOCEXCL).
void HangUpTerminal(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "the tests run as root, which may open an exclusive terminal: " << strerror(errno);
    ASSERT_EQ(ioctl(fd, TIOCVHANGUP), 0) << strerror(errno);
    close(fd);
}

}  // namespace

TEST_F(HostSerialPty, AVirtualHangUpFailsTheWaitAndEveryCallWithOneErrorRecordedOnce) {
    OpenArmed(kEveryEvent);
    std::uint64_t before = Polls();
    BOOL ok;
    DWORD mask, error;
    {
        PendingWait wait(m_port);
        ExpectParked(before);
        HangUpTerminal(m_slavePath);
        wait.Finish(&ok, &mask, &error);
    }
    ASSERT_FALSE(ok);
    char buf[8];
    DWORD n = 0;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    DWORD status = 0;
    EXPECT_FALSE(ReadFile(m_port, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), error) << "ReadFile";
    EXPECT_FALSE(WriteFile(m_port, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), error) << "WriteFile";
    EXPECT_FALSE(GetCommState(m_port, &dcb));
    EXPECT_EQ(GetLastError(), error) << "GetCommState";
    EXPECT_FALSE(GetCommModemStatus(m_port, &status));
    EXPECT_EQ(GetLastError(), error) << "GetCommModemStatus";
    EXPECT_FALSE(WaitCommEvent(m_port, &mask, nullptr));
    EXPECT_EQ(GetLastError(), error) << "WaitCommEvent";
    EXPECT_EQ(wl::hostserial::HangUpCount(*m_driver->last), 1u);
}

TEST_F(HostSerialPty, OpenPutsBackWhatThePreviousUserLeft) {
    {
        int fd = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        t.c_cflag |= CRTSCTS | CSTOPB | CMSPAR | PARENB | PARODD;
        t.c_iflag |= IXON | IXOFF;
        ASSERT_EQ(cfsetspeed(&t, B230400), 0);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        close(fd);
    }
    m_port = OpenPort();
    ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(m_port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    int fd = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB | CMSPAR | PARENB), 0u);
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
}
