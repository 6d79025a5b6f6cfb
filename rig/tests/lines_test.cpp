// The host serial driver against a real kernel USB serial driver, the chip behind it
// driven through the emulator's orders: every line event once, before and after a state
// write; breaks and errors where the family reports them; an unplug as one error for the
// pending wait and every later call; a close and a break that never hang behind output
// the chip holds. What each family reports is its row in expectations.h.
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rigtest::Expectations;
using rigtest::TheOptions;

constexpr DWORD kEveryEvent = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
constexpr const wchar_t* kName = L"RIG1:";
// The marker byte a test sends from the far end to know that everything the emulator sent
// before it has been through the driver and the monitor.
constexpr char kMarker = '~';

// The monitor a link runs: waits, counts each event bit, reads what arrived, and waits
// again, until the port fails or it is stopped.
class Recorder {
public:
    explicit Recorder(HANDLE port) : m_port(port) { m_thread = std::thread([this] { Run(); }); }
    ~Recorder() { Stop(); }

    void Stop() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        WakeCommEvent(m_port);
        m_thread.join();
    }
    int Count(DWORD bit) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts[bit];
    }
    std::string Received() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }
    template <class Pred>
    bool Await(Pred pred) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, wltest::kBound, [&] { return pred(); });
    }
    bool AwaitCount(DWORD bit, int count) {
        return Await([&] { return m_counts[bit] >= count; });
    }
    bool AwaitMarkers(size_t count) {
        return Await([&] { return Markers() >= count; });
    }
    size_t MarkersNow() {
        std::lock_guard<std::mutex> guard(m_lock);
        return Markers();
    }
    bool AwaitFailure(DWORD* error) {
        std::unique_lock<std::mutex> lock(m_lock);
        bool ok = m_cv.wait_for(lock, wltest::kBound, [this] { return m_failed; });
        *error = m_error;
        return ok;
    }

private:
    size_t Markers() const {
        size_t n = 0;
        for (char c : m_received) n += c == kMarker;
        return n;
    }
    void Run() {
        for (;;) {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_port, &mask, nullptr);
            DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            std::string bytes;
            if (ok && (mask & EV_RXCHAR)) ReadAll(&bytes);
            std::lock_guard<std::mutex> guard(m_lock);
            if (!ok) {
                m_failed = true;
                m_error = error;
                m_cv.notify_all();
                return;
            }
            for (DWORD bit = 1; bit <= EV_RING; bit <<= 1)
                if (mask & bit) ++m_counts[bit];
            m_received += bytes;
            m_cv.notify_all();
            if (m_stop) return;
        }
    }
    void ReadAll(std::string* bytes) {
        for (;;) {
            char buffer[256];
            DWORD got = 0;
            if (!ReadFile(m_port, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
            bytes->append(buffer, got);
        }
    }

    HANDLE m_port;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_failed = false;
    DWORD m_error = 0;
    std::map<DWORD, int> m_counts;
    std::string m_received;
};

using rigtest::StateValue;

// The port of the family under test, opened through the device table as the console opens
// it, and the emulator behind it, put back to a quiet far end.
class RealPort : public testing::Test {
protected:
    void SetUp() override {
        m_expect = rigtest::ExpectationsFor(TheOptions().family);
        ASSERT_NE(m_expect, nullptr) << "no row for " << TheOptions().family << " in expectations.h";
        ASSERT_TRUE(m_control.Connect(TheOptions().control)) << TheOptions().control;
        for (const char* order : {"loopback 0", "hold 0", "lines CTS=0 DSR=0 RI=0 DCD=0"})
            ASSERT_EQ(m_control.Order(order), "ok") << order;
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(TheOptions().tty));
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << "open " << TheOptions().tty << ": " << GetLastError();
        ASSERT_TRUE(SetCommMask(m_port, kEveryEvent));
    }
    void TearDown() override {
        m_recorder.reset();
        m_control.Order("hold 0");  // lets held output go, so the close below cannot wait on it
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        wl::UnregisterDriver(kName);
    }

    void StartRecorder() { m_recorder = std::make_unique<Recorder>(m_port); }
    // Sends a marker byte from the far end and waits until the monitor has read it: the
    // events of everything the emulator sent before it have been counted by then.
    void Settle() {
        size_t markers = m_recorder->MarkersNow();
        ASSERT_EQ(m_control.Order("data 7e"), "ok");
        ASSERT_TRUE(wltest::Within(m_recorder->AwaitMarkers(markers + 1), "the marker byte through the driver"));
    }
    void Order(const std::string& order) { ASSERT_EQ(m_control.Order(order), "ok") << order; }
    void WriteState(DWORD baud, bool ctsFlow = false) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = ctsFlow ? 1 : 0;
        dcb.fRtsControl = ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
    }
    bool Known(rigtest::KnownFault fault) const { return (m_expect->knownFaults & fault) != 0; }
    // The lines the driver never reports read as the driver always says: CDC-ACM's CTS on;
    // on QEMU's 16550, whose far end has no lines, CTS, DSR and DCD on and RI off.
    DWORD Unreported() const {
        return (m_expect->cts ? 0 : MS_CTS_ON) | (m_expect->dsr ? 0 : MS_DSR_ON) | (m_expect->dcd ? 0 : MS_RLSD_ON) |
               (m_expect->ring ? 0 : MS_RING_ON);
    }

    const Expectations* m_expect = nullptr;
    rigtest::Control m_control;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    std::unique_ptr<Recorder> m_recorder;
};

TEST_F(RealPort, EachLineChangeIsOneEventAndEachRingOneBeforeAndAfterAStateWrite) {
    StartRecorder();
    Settle();
    struct Line {
        const char* name;
        DWORD event;
        bool reported;
    } lines[] = {{"CTS", EV_CTS, m_expect->cts}, {"DSR", EV_DSR, m_expect->dsr}, {"DCD", EV_RLSD, m_expect->dcd}};
    std::map<DWORD, int> expected;
    std::string twice;  // changes that raised two events, where that is a known fault
    for (const char* phase : {"before", "after"}) {
        SCOPED_TRACE(std::string(phase) + " SetCommState");
        if (std::string(phase) == "after") {
            WriteState(115200);
            std::string state = m_control.Order("state");
            double baud = std::atof(StateValue(state, "baud").c_str());
            // A far end that cannot see the rate says 0 (QEMU's 16550: its divisor is not
            // read under the running driver).
            if (m_expect->rateSeen) {
                EXPECT_NEAR(baud, 115200, 115200 * 0.03) << state;
            }
            Settle();
        }
        for (const Line& line : lines) {
            for (int on : {1, 0}) {
                Order(std::string("lines ") + line.name + "=" + std::to_string(on));
                if (line.reported) {
                    ++expected[line.event];
                    EXPECT_TRUE(wltest::Within(m_recorder->AwaitCount(line.event, expected[line.event]), line.name));
                }
                Settle();
                int seen = m_recorder->Count(line.event);
                if (seen == expected[line.event] + 1 && Known(rigtest::kLineChangeSometimesTwice)) {
                    twice += std::string(" ") + phase + " " + line.name + "=" + std::to_string(on) + ";";
                    expected[line.event] = seen;
                }
                EXPECT_EQ(seen, expected[line.event]) << line.name << "=" << on;
            }
        }
        // A ring is one event, when RI goes off again.
        Order("lines RI=1");
        Settle();
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "RI on";
        Order("lines RI=0");
        if (m_expect->ring) ++expected[EV_RING];
        Settle();
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "RI off";
    }
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(m_port, &status));
    // A line the driver never reports reads as the driver always says (CDC-ACM's CTS is on).
    DWORD unreported = Unreported();
    EXPECT_EQ(status & ~unreported, 0u) << "every line is off again";
    if (!twice.empty()) GTEST_SKIP() << "known fault: a line change raised two events:" << twice;
}

TEST_F(RealPort, TheModemStatusIsWhatTheFarEndDrives) {
    StartRecorder();
    struct Case {
        const char* order;
        DWORD status;
    } cases[] = {
        {"lines CTS=1", MS_CTS_ON},
        {"lines CTS=0 DSR=1", MS_DSR_ON},
        {"lines DSR=0 DCD=1", MS_RLSD_ON},
        {"lines DCD=0 RI=1", MS_RING_ON},
        {"lines CTS=1 DSR=1 RI=1 DCD=1", MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON},
        {"lines CTS=0 DSR=0 RI=0 DCD=0", 0},
    };
    DWORD unreported = Unreported();
    for (const Case& c : cases) {
        Order(c.order);
        Settle();
        DWORD status = 0;
        ASSERT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
        EXPECT_EQ(status & ~unreported, c.status & ~unreported) << c.order;
    }
}

TEST_F(RealPort, BreaksAndLineErrorsRaiseTheirEventWhereTheFamilyReportsThem) {
    StartRecorder();
    Settle();
    Order("break");
    Settle();
    EXPECT_EQ(m_recorder->Count(EV_BREAK), m_expect->breaks ? 1 : 0);
    EXPECT_EQ(m_recorder->Count(EV_ERR), 0) << "a break is not a line error";
    struct Fault {
        const char* name;
        bool reported;
    } faults[] = {{"framing", m_expect->framing}, {"parity", m_expect->parity}, {"overrun", m_expect->overrun}};
    int errors = 0;
    for (const Fault& fault : faults) {
        Order(std::string("error ") + fault.name);
        Order("data 41");  // the byte the error marks
        Settle();
        if (fault.reported) ++errors;
        EXPECT_EQ(m_recorder->Count(EV_ERR), errors) << fault.name;
    }
    EXPECT_EQ(m_recorder->Count(EV_BREAK), m_expect->breaks ? 1 : 0) << "an error is not a break";
    // A reported break's NUL never reaches the data; each marked byte is still the byte the
    // line carried; a 0xFF data byte comes through as itself.
    Order("data ff 42");
    Settle();
    std::string received;
    for (char c : m_recorder->Received())
        if (c != kMarker) received += c;
    std::string expected = std::string(m_expect->breaks ? "" : "\0", m_expect->breaks ? 0 : 1) + "AAA\xff" "B";
    EXPECT_EQ(received, expected);
}

// Output held by the chip's flow control: CTS off under hardware flow, and the chip no
// longer taking bytes, so the bytes written stay in the kernel's queue.
class HeldOutput : public RealPort {
protected:
    void SetUp() override {
        RealPort::SetUp();
        if (HasFatalFailure()) return;
        // A chip whose driver gives it no flow control (ch341) never holds output.
        WriteState(115200, /*ctsFlow=*/true);
        if (StateValue(m_control.Order("state"), "rtscts") == "0")
            GTEST_SKIP() << "the driver gives the chip no hardware flow control";
    }
    void Hold() {
        WriteState(115200, /*ctsFlow=*/true);
        Order("lines CTS=0");
        Order("hold 1");
        ASSERT_EQ(StateValue(m_control.Order("state"), "holding"), "1") << "the chip holds only under flow control";
        m_writtenBefore = Written();
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(m_port, "held back by the far end", 24, &put, nullptr)) << GetLastError();
        ASSERT_EQ(put, 24u);
    }
    uint64_t Written() { return std::strtoull(StateValue(m_control.Order("state"), "written").c_str(), nullptr, 10); }
    // Lets the held bytes go and waits (bounded) until the chip has taken all of them.
    testing::AssertionResult Release() {
        if (m_control.Order("lines CTS=1") != "ok" || m_control.Order("hold 0") != "ok")
            return testing::AssertionFailure() << "the release orders";
        auto end = std::chrono::steady_clock::now() + wltest::kBound;
        while (Written() < m_writtenBefore + 24) {
            if (std::chrono::steady_clock::now() > end) return wltest::Within(false, "the held bytes reaching the chip");
            std::this_thread::yield();
        }
        return testing::AssertionSuccess();
    }

    uint64_t m_writtenBefore = 0;
};

TEST_F(HeldOutput, CloseReturnsWithinASecond) {
    Hold();
    EXPECT_EQ(Written(), m_writtenBefore) << "the chip took bytes while it held output";
    HANDLE port = m_port;
    auto closing = std::async(std::launch::async, [port] { return CloseHandle(port); });
    // The one bound here that is a promise of the console's, not a guard against a hang.
    bool quick = closing.wait_for(1s) == std::future_status::ready;
    if (!quick) {
        ASSERT_TRUE(Release());  // the kernel's drain then ends, and so does the close
    }
    EXPECT_TRUE(closing.get());
    m_port = INVALID_HANDLE_VALUE;
    if (!quick && Known(rigtest::kCloseWaitsForHeldOutput))
        GTEST_SKIP() << "known fault: CloseHandle waits for output the chip holds";
    EXPECT_TRUE(quick) << "CloseHandle did not return within a second with output held";
}

TEST_F(HeldOutput, ABreakBehindHeldOutputReturnsAndTheNextOneIsSent) {
    Hold();
    auto breaking = std::async(std::launch::async, [this] {
        BOOL ok = EscapeCommFunction(m_port, SETBREAK);
        return std::make_pair(ok, ok ? DWORD{ERROR_SUCCESS} : GetLastError());
    });
    bool returned = breaking.wait_for(wltest::kBound) == std::future_status::ready;
    if (!returned) {
        ASSERT_TRUE(Release());  // the tty layer's wait for the drain then ends
    }
    auto [ok, error] = breaking.get();
    if (!returned && Known(rigtest::kBreakWaitsForHeldOutput))
        GTEST_SKIP() << "known fault: a break behind held output waits for the output";
    ASSERT_TRUE(wltest::Within(returned, "EscapeCommFunction(SETBREAK) with output held"));
    // Either the break went out, or it failed and said why; once the bytes have gone the
    // next break is sent. A device that offers no break (CDC-ACM without SEND_BREAK) says
    // so, behind held output or not, and has nothing more to check.
    if (!ok) {
        EXPECT_EQ(StateValue(m_control.Order("state"), "brk"), "0") << "a failed break left the line in break";
        ASSERT_TRUE(Release());
        BOOL sent = EscapeCommFunction(m_port, SETBREAK);
        DWORD again = sent ? DWORD{ERROR_SUCCESS} : GetLastError();
        if (again == ERROR_NOT_SUPPORTED && (error == ERROR_TIMEOUT || error == ERROR_NOT_SUPPORTED)) return;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
        ASSERT_TRUE(sent) << again;
    }
    EXPECT_EQ(StateValue(m_control.Order("state"), "brk"), "1");
    ASSERT_TRUE(Release());
    ASSERT_TRUE(EscapeCommFunction(m_port, CLRBREAK)) << GetLastError();
    EXPECT_EQ(StateValue(m_control.Order("state"), "brk"), "0");
}

// Last in the file: the device comes back for whatever runs after it.
class Unplugged : public RealPort {
protected:
    void SetUp() override {
        RealPort::SetUp();
        m_driverName = DriverOf(TtyName(TheOptions().tty));
        ASSERT_FALSE(m_driverName.empty()) << "no driver for " << TheOptions().tty;
    }
    void TearDown() override {
        RealPort::TearDown();
        ASSERT_EQ(m_control.Order("replug"), "ok");
        // The kernel frees the old port's minor only once its last user has gone, after
        // the close above returned: the chip may come back under another name, which the
        // tests after this one then use.
        auto end = std::chrono::steady_clock::now() + wltest::kBound;
        for (;;) {
            // The same name first: a port that only hung up (a 16550) is there still.
            std::string tty = Openable(TheOptions().tty) ? TheOptions().tty : OpenableTtyOf(m_driverName);
            if (!tty.empty()) {
                rigtest::SetTty(tty);
                break;
            }
            ASSERT_TRUE(std::chrono::steady_clock::now() < end) << "no tty of " << m_driverName << " after replug";
            std::this_thread::yield();
        }
    }

    static std::string TtyName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    static std::string DriverOf(const std::string& name) {
        char link[256];
        std::string path = "/sys/class/tty/" + name + "/device/driver";
        ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) return "";
        link[n] = '\0';
        std::string target = link;
        return target.substr(target.rfind('/') + 1);
    }
    static bool Openable(const std::string& path) {
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(path));
        HANDLE port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        wl::UnregisterDriver(kName);
        return port != INVALID_HANDLE_VALUE;
    }
    // The tty under /dev whose device the driver has bound and that opens now.
    static std::string OpenableTtyOf(const std::string& driver) {
        DIR* dir = opendir("/sys/class/tty");
        if (!dir) return "";
        std::string found;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.' || DriverOf(e->d_name) != driver) continue;
            std::string path = std::string("/dev/") + e->d_name;
            if (Openable(path)) {
                found = path;
                break;
            }
        }
        closedir(dir);
        return found;
    }

    std::string m_driverName;
};

TEST_F(Unplugged, TheUnplugFailsThePendingWaitAndEveryLaterCallWithOneError) {
    StartRecorder();
    Settle();
    Order("unplug");
    DWORD error = 0;
    ASSERT_TRUE(m_recorder->AwaitFailure(&error)) << "the pending wait did not fail";
    EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
    char buffer[8];
    DWORD n = 0;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    DWORD status = 0;
    DWORD mask = 0;
    struct Call {
        const char* name;
        std::function<BOOL()> call;
    } calls[] = {
        {"ReadFile", [&] { return ReadFile(m_port, buffer, sizeof buffer, &n, nullptr); }},
        {"WriteFile", [&] { return WriteFile(m_port, "x", 1, &n, nullptr); }},
        {"GetCommState", [&] { return GetCommState(m_port, &dcb); }},
        {"SetCommState",
         [&] {
             dcb.BaudRate = 115200;
             dcb.ByteSize = 8;
             return SetCommState(m_port, &dcb);
         }},
        {"GetCommModemStatus", [&] { return GetCommModemStatus(m_port, &status); }},
        {"EscapeCommFunction", [&] { return EscapeCommFunction(m_port, CLRDTR); }},
        {"WaitCommEvent", [&] { return WaitCommEvent(m_port, &mask, nullptr); }},
    };
    for (const Call& c : calls) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(GetLastError(), error) << c.name;
    }
}

}  // namespace
