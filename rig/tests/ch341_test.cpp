// The host serial driver on the real ch341 driver, for what is the CH340/CH341's own: the
// rate its prescaler and divisor really give, the line settings as the chip takes them,
// flow control that the chip does not have, a far end's break and bad bytes that the
// driver passes as bare data, and the break the console sends, by the chip's break
// register ("ch341") or simulated by the driver at 46 baud ("ch341-simbreak").
// These tests skip on every other family.
#include "await_state.h"
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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
#include <vector>

namespace {

constexpr const wchar_t* kName = L"RIG2:";
constexpr DWORD kEvents = EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
constexpr char kMarker = '~';

bool IsCh341(const std::string& family) { return family.rfind("ch341", 0) == 0; }

using rigtest::StateValue;

// The monitor: counts each event bit and keeps every byte received, until stopped.
class Monitor {
public:
    explicit Monitor(HANDLE port) : m_port(port) { m_thread = std::thread([this] { Run(); }); }
    ~Monitor() {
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
    bool AwaitMarkers(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, wltest::kBound, [&] { return Markers() >= count; });
    }
    std::size_t MarkersNow() {
        std::lock_guard<std::mutex> guard(m_lock);
        return Markers();
    }

private:
    std::size_t Markers() const {
        std::size_t n = 0;
        for (char c : m_received) n += c == kMarker;
        return n;
    }
    void Run() {
        for (;;) {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_port, &mask, nullptr);
            std::string bytes;
            for (;;) {
                char buffer[256];
                DWORD got = 0;
                if (!ok || !ReadFile(m_port, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
                bytes.append(buffer, got);
            }
            std::lock_guard<std::mutex> guard(m_lock);
            for (DWORD bit = 1; bit <= EV_RING; bit <<= 1)
                if (mask & bit) ++m_counts[bit];
            m_received += bytes;
            m_cv.notify_all();
            if (m_stop || !ok) return;
        }
    }

    HANDLE m_port;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::map<DWORD, int> m_counts;
    std::string m_received;
};

class Ch341 : public testing::Test {
protected:
    void SetUp() override {
        if (!IsCh341(rigtest::TheOptions().family)) GTEST_SKIP() << "the CH341's own tests";
        m_expect = rigtest::ExpectationsFor(rigtest::TheOptions().family);
        ASSERT_NE(m_expect, nullptr);
        ASSERT_TRUE(m_control.Connect(rigtest::TheOptions().control));
        for (const char* order : {"loopback 0", "hold 0", "lines CTS=0 DSR=0 RI=0 DCD=0"}) Order(order);
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(rigtest::TheOptions().tty));
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommMask(m_port, kEvents));
        m_monitor = std::make_unique<Monitor>(m_port);
    }
    void TearDown() override {
        m_monitor.reset();
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        wl::UnregisterDriver(kName);
    }

    void Order(const std::string& order) { ASSERT_EQ(m_control.Order(order), "ok") << order; }
    std::string State() { return m_control.Order("state"); }
    testing::AssertionResult AwaitState(const std::string& key, const std::string& value) {
        return rigtest::AwaitState(m_control, key, value, "the chip");
    }
    // A marker byte from the far end, waited for: whatever the chip sent before it has
    // been through the driver and the monitor.
    void Settle() {
        std::size_t markers = m_monitor->MarkersNow();
        Order("data 7e");
        ASSERT_TRUE(wltest::Within(m_monitor->AwaitMarkers(markers + 1), "the marker byte through the driver"));
    }
    std::string ReceivedWithoutMarkers() {
        std::string bytes;
        for (char c : m_monitor->Received())
            if (c != kMarker) bytes += c;
        return bytes;
    }
    DCB Dcb() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        return dcb;
    }
    BOOL WriteFrame(DWORD baud, BYTE bits, BYTE parity, BYTE stop, bool ctsFlow = false) {
        DCB dcb = Dcb();
        dcb.BaudRate = baud;
        dcb.ByteSize = bits;
        dcb.Parity = parity;
        dcb.StopBits = stop;
        dcb.fOutxCtsFlow = ctsFlow ? 1 : 0;
        dcb.fRtsControl = ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        return SetCommState(m_port, &dcb);
    }
    bool Known(rigtest::KnownFault fault) const { return (m_expect->knownFaults & fault) != 0; }
    // A chip without a break register, whose breaks the driver makes of a zero byte.
    static bool SimulatesBreaks() { return rigtest::TheOptions().family == "ch341-simbreak"; }
    unsigned long long Count(const std::string& key) {
        return std::strtoull(StateValue(State(), key).c_str(), nullptr, 10);
    }
    // Asks for the chip's state again until `done` holds for it, within the tests' bound.
    testing::AssertionResult AwaitStateWhere(const std::function<bool(const std::string&)>& done,
                                             const std::string& what) {
        auto end = std::chrono::steady_clock::now() + wltest::kBound;
        std::string state;
        while (!done(state = State())) {
            if (std::chrono::steady_clock::now() > end) return wltest::Within(false, what + " (last: " + state + ")");
            std::this_thread::yield();
        }
        return testing::AssertionSuccess();
    }

    const rigtest::Expectations* m_expect = nullptr;
    rigtest::Control m_control;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    std::unique_ptr<Monitor> m_monitor;
};

TEST_F(Ch341, TheChipRunsAtTheRateItsDivisorGivesAndARateItMissesIsRefused) {
    // The chip's rates are 48 MHz / (2^(12 - 3 ps - fact) * div): the driver picks the
    // nearest, clamps to 46..3000000 and writes back the rate asked for.
    struct Row {
        DWORD asked;
        unsigned runs;
    } rows[] = {
        {9600, 9615}, {115200, 115385}, {921600, 923077}, {250000, 250000}, {3000000, 3000000},
        // Between 2000000 and 3000000 there is no divisor, and above 3000000 the driver
        // clamps: the chip runs 20% and 25% slow.
        {2500000, 2000000}, {4000000, 3000000},
    };
    std::string missedButTaken;
    DWORD last = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        bool missed = std::abs(static_cast<double>(row.runs) - row.asked) > 0.03 * row.asked;
        BOOL taken = WriteFrame(row.asked, 8, NOPARITY, ONESTOPBIT);
        std::string state = State();
        if (!missed) {
            ASSERT_TRUE(taken) << GetLastError();
        }
        if (taken) {
            EXPECT_EQ(StateValue(state, "baud"), std::to_string(row.runs)) << state;
            EXPECT_EQ(Dcb().BaudRate, row.asked);
            last = row.asked;
        } else {
            EXPECT_EQ(Dcb().BaudRate, last) << "a refused state leaves the port as it was";
        }
        if (missed && taken)
            missedButTaken += " " + std::to_string(row.asked) + " (runs at " + StateValue(state, "baud") + ")";
    }
    if (!missedButTaken.empty() && Known(rigtest::kRateMissedTaken))
        GTEST_SKIP() << "known fault: a rate the chip misses by more than 3% is taken:" << missedButTaken;
    EXPECT_EQ(missedButTaken, "") << "rates taken that the chip misses by more than 3%";
}

TEST_F(Ch341, EveryFrameReachesTheChipsLineControl) {
    struct Row {
        BYTE bits, parity, stop;
        const char* chip;  // bits, parity, stop as the emulator's state names them
    } rows[] = {
        {8, NOPARITY, ONESTOPBIT, "8n1"},   {7, EVENPARITY, ONESTOPBIT, "7e1"}, {7, ODDPARITY, TWOSTOPBITS, "7o2"},
        {8, MARKPARITY, ONESTOPBIT, "8m1"}, {8, SPACEPARITY, TWOSTOPBITS, "8s2"}, {5, NOPARITY, ONESTOPBIT, "5n1"},
        {6, EVENPARITY, TWOSTOPBITS, "6e2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chip);
        ASSERT_TRUE(WriteFrame(19200, row.bits, row.parity, row.stop)) << GetLastError();
        std::string state = State();
        std::string chip = StateValue(state, "bits") + StateValue(state, "parity") + StateValue(state, "stop");
        EXPECT_EQ(chip, row.chip) << state;
        DCB dcb = Dcb();
        EXPECT_EQ(dcb.ByteSize, row.bits);
        EXPECT_EQ(dcb.Parity, row.parity);
        EXPECT_EQ(dcb.StopBits, row.stop);
    }
}

TEST_F(Ch341, FlowControlIsNotTakenAndTheConsoleSaysSo) {
    testing::internal::CaptureStderr();
    BOOL taken = WriteFrame(115200, 8, NOPARITY, ONESTOPBIT, /*ctsFlow=*/true);
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(taken) << GetLastError();
    // The chip has no flow control: it sends with CTS off while told to hold output.
    EXPECT_EQ(StateValue(State(), "rtscts"), "0");
    Order("lines CTS=0");
    Order("hold 1");
    unsigned long long before = std::strtoull(StateValue(State(), "written").c_str(), nullptr, 10);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, "sent", 4, &put, nullptr));
    ASSERT_TRUE(AwaitState("written", std::to_string(before + 4)));
    // What the console must do about it: say that flow control was not taken, and read
    // the state back as the port runs.
    bool toldInLog = said.find("RTS/CTS flow control not taken") != std::string::npos;
    bool readsAsRuns = Dcb().fOutxCtsFlow == 0;
    if (!(toldInLog && readsAsRuns) && Known(rigtest::kFlowControlNotTakenUnsaid))
        GTEST_SKIP() << "known fault: flow control the chip does not have is not said (log: '" << said
                     << "'), and the state reads fOutxCtsFlow=" << Dcb().fOutxCtsFlow;
    EXPECT_TRUE(toldInLog) << said;
    EXPECT_TRUE(readsAsRuns) << "GetCommState says RTS/CTS flow control";
}

TEST_F(Ch341, AFarEndsBreakAndBadBytesArriveAsBareDataWithNoEvent) {
    // Bulk-in is data only: the driver marks nothing, whatever the chip's receiver saw.
    struct Row {
        const char* orders[2];
        const char* data;  // as received, one byte
    } rows[] = {
        {{"break", nullptr}, "\0"},
        {{"error framing", "data 41"}, "A"},
        {{"error parity", "data 42"}, "B"},
        {{"error overrun", "data 43"}, "C"},
    };
    Settle();
    std::string expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.orders[0]);
        for (const char* order : row.orders)
            if (order) Order(order);
        Settle();
        expected += std::string(row.data, 1);
        EXPECT_EQ(ReceivedWithoutMarkers(), expected);
    }
    EXPECT_EQ(m_monitor->Count(EV_BREAK), 0);
    EXPECT_EQ(m_monitor->Count(EV_ERR), 0);
}

TEST_F(Ch341, ACloseLetsBytesStillLeavingAtTheLineRateGoAndReturnsWithinASecond) {
    // The chip takes bulk-out only as fast as it sends, so the host's queue goes down one
    // transfer at a time: 512 bytes here on the rig's high-speed bus, every 133 ms at
    // 38400 baud (a full-speed CH340's 32-byte transfers do the same below 3000 baud).
    // Nothing holds these bytes: the close must let them go, and the chip has no flow
    // control for the log to blame.
    ASSERT_TRUE(WriteFrame(38400, 8, NOPARITY, ONESTOPBIT)) << GetLastError();
    unsigned long long before = std::strtoull(StateValue(State(), "written").c_str(), nullptr, 10);
    std::string bytes(2048, 'U');  // 533 ms on the line
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) << GetLastError();
    ASSERT_EQ(put, bytes.size());
    m_monitor.reset();
    testing::internal::CaptureStderr();
    HANDLE port = m_port;
    auto closing = std::async(std::launch::async, [port] { return CloseHandle(port); });
    // The console's promise, not a guard against a hang.
    bool quick = closing.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    EXPECT_TRUE(closing.get());
    m_port = INVALID_HANDLE_VALUE;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(quick) << "CloseHandle did not return within a second";
    // What the chip had been given by the time the close returned goes out in any case.
    bool allSent = static_cast<bool>(AwaitState("written", std::to_string(before + bytes.size())));
    bool blamed = said.find("flow control") != std::string::npos;
    if ((!allSent || blamed) && Known(rigtest::kCloseCutsADrainingLine))
        GTEST_SKIP() << "known fault: a close cuts off bytes leaving at the line rate (" << State()
                     << "), log: " << said;
    EXPECT_TRUE(allSent) << State();
    EXPECT_FALSE(blamed) << said;
}

TEST_F(Ch341, ABreakBehindBytesStillLeavingAtTheLineRateIsSentOnceTheyHaveGone) {
    // The tty layer begins a break once the bytes before it have left. At 2400 baud one
    // 512-byte transfer takes two seconds on the line, and the host's queue does not move
    // meanwhile (a full-speed CH340's 32-byte transfers take as long below 160 baud).
    // Nothing holds these bytes: the break must wait for them, not be given up.
    ASSERT_TRUE(WriteFrame(2400, 8, NOPARITY, ONESTOPBIT)) << GetLastError();
    unsigned long long before = Count("written");
    unsigned long long breaksBefore = Count("breaks");
    std::string bytes(1024, 'U');  // 4.3 s on the line
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) << GetLastError();
    ASSERT_EQ(put, bytes.size());
    testing::internal::CaptureStderr();
    SetLastError(ERROR_SUCCESS);
    BOOL sent = EscapeCommFunction(m_port, SETBREAK);
    DWORD error = sent ? DWORD{ERROR_SUCCESS} : GetLastError();
    std::string said = testing::internal::GetCapturedStderr();
    bool reached = sent && static_cast<bool>(AwaitState("brk", "1"));
    ASSERT_TRUE(EscapeCommFunction(m_port, CLRBREAK)) << GetLastError();
    // Every byte reaches the line once, and so does the break. A chip with a break
    // register sends no byte for it. Without one the driver sends one zero byte for each
    // break: at 46 baud that byte is the break; reaching the chip once the rate is back,
    // it is one more data byte and no break. Anything else is a byte lost or doubled.
    struct Outcome {
        unsigned long long written, breaks;
    };
    std::vector<Outcome> allowed = {{before + bytes.size(), breaksBefore + (sent ? 1 : 0)}};
    if (sent && SimulatesBreaks()) allowed.push_back({before + bytes.size() + 1, breaksBefore});
    bool nulAsData = false;
    EXPECT_TRUE(AwaitStateWhere(
        [&](const std::string& state) {
            unsigned long long written = std::strtoull(StateValue(state, "written").c_str(), nullptr, 10);
            unsigned long long breaks = std::strtoull(StateValue(state, "breaks").c_str(), nullptr, 10);
            for (const Outcome& outcome : allowed)
                if (written == outcome.written && breaks == outcome.breaks) {
                    nulAsData = breaks == breaksBefore && sent;
                    return true;
                }
            return false;
        },
        "every byte and the break on the line once"));
    if (!sent && Known(rigtest::kBreakRefusedBehindDrainingLine))
        GTEST_SKIP() << "known fault: a break behind bytes leaving at the line rate is refused (error " << error
                     << "), log: " << said;
    ASSERT_TRUE(sent) << "error " << error << ", log: " << said;
    // Without a break register the driver drops the rate to 46 baud as soon as the host's
    // queue is empty, while the chip still sends what it holds: those bytes go out at
    // 46 baud, the break's zero byte after them at the line's rate once the rate is back.
    if ((!reached || nulAsData) && Known(rigtest::kSimulatedBreakLostBehindChipFifo))
        GTEST_SKIP() << "known fault: the break is lost behind the bytes still in the chip (" << State() << ")";
    EXPECT_TRUE(reached) << "the break never reached the line";
}

TEST_F(Ch341, AStalledRequestFailsOnlyItsCallAndLeavesTheChipAsItWas) {
    // A control request the chip stalls comes back from the driver as EPIPE: that call
    // fails, nothing is taken for an unplug, and the same call made again works.
    ASSERT_TRUE(WriteFrame(9600, 8, NOPARITY, ONESTOPBIT)) << GetLastError();
    ASSERT_TRUE(EscapeCommFunction(m_port, CLRDTR)) << GetLastError();
    struct Row {
        const char* name;
        std::function<BOOL()> call;
        const char* key;     // the chip's state that the failed call must leave alone
        const char* before;  // its value then
        const char* after;   // its value once the call works
    } rows[] = {
        {"SETDTR", [&] { return EscapeCommFunction(m_port, SETDTR); }, "dtr", "0", "1"},
        {"SetCommState", [&] { return WriteFrame(19200, 7, EVENPARITY, ONESTOPBIT); }, "baud", "9615", "19231"},
        {"SETBREAK", [&] { return EscapeCommFunction(m_port, SETBREAK); }, "brk", "0", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Order("stall");
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(row.call());
        DWORD error = GetLastError();
        EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_NE(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED)) << "a stall taken for an unplug";
        EXPECT_EQ(StateValue(State(), row.key), row.before) << State();
        ASSERT_TRUE(row.call()) << GetLastError();
        EXPECT_TRUE(AwaitState(row.key, row.after));
    }
    DCB dcb = Dcb();
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 7);
    ASSERT_TRUE(EscapeCommFunction(m_port, CLRBREAK)) << GetLastError();
}

TEST_F(Ch341, ABreakReachesTheLineAndClearingItLeavesTheChipAsItWas) {
    // The register chip holds a break in its break register until it is cleared. The
    // other has none: the driver sends one zero byte at 46 baud, 196 ms of break on the
    // line whatever the break's length, and puts the rate and frame back when it is
    // cleared. A loopback plug brings the break back as a zero byte (the chip cannot
    // report a break).
    ASSERT_TRUE(WriteFrame(57600, 7, EVENPARITY, ONESTOPBIT)) << GetLastError();
    std::string before = State();
    Order("loopback 1");
    Settle();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(EscapeCommFunction(m_port, SETBREAK)) << GetLastError();
        ASSERT_TRUE(AwaitState("brk", "1")) << "the break never reached the line";
        ASSERT_TRUE(EscapeCommFunction(m_port, CLRBREAK)) << GetLastError();
        std::string after = State();
        EXPECT_EQ(StateValue(after, "brk"), "0") << after;
        for (const char* key : {"baud", "bits", "parity", "stop"})
            EXPECT_EQ(StateValue(after, key), StateValue(before, key)) << key << ": " << after;
        Settle();
        EXPECT_EQ(ReceivedWithoutMarkers(), std::string(static_cast<std::size_t>(round + 1), '\0'));
    }
    EXPECT_EQ(m_monitor->Count(EV_BREAK), 0);
    // The line works at its own rate again.
    unsigned long long written = std::strtoull(StateValue(State(), "written").c_str(), nullptr, 10);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, "AT\r", 3, &put, nullptr));
    ASSERT_TRUE(AwaitState("written", std::to_string(written + 3)));
    Settle();
    EXPECT_EQ(ReceivedWithoutMarkers(), std::string(2, '\0') + "AT\r");
}

}  // namespace
