// The host serial driver against the real cp210x driver (a CP2102N) where that driver
// does what the others do not: it programs the rate the chip's divisor really makes
// (48 MHz over twice a whole divisor, within 300 to 3000000 baud) and writes that back
// to termios; every look at the lines is a GET_MDMSTS control transfer, which a busy bus
// can fail once; and breaks, line errors and modem changes come as events the chip
// inserts in the bulk-in data (escape character 0xEC), which the driver takes out
// again. Firmware 1.0.4 and older have an erratum for which the driver turns flow control
// off and writes that back (cp210x-early). The tests skip on other families.
#include "await_state.h"
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "support/bound.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rigtest::TheOptions;

constexpr const wchar_t* kName = L"RIG3:";
constexpr char kMarker = '~';

using rigtest::StateValue;

// What one bounded WaitCommEvent returned.
struct Waited {
    bool returned = false;
    BOOL ok = FALSE;
    DWORD mask = 0;
    DWORD error = 0;
};

class Cp210xPort : public testing::Test {
protected:
    void SetUp() override {
        if (TheOptions().family.rfind("cp210x", 0) != 0) GTEST_SKIP() << "cp210x's own behaviour";
        m_expect = rigtest::ExpectationsFor(TheOptions().family);
        ASSERT_NE(m_expect, nullptr) << "no row for " << TheOptions().family << " in expectations.h";
        ASSERT_TRUE(m_control.Connect(TheOptions().control)) << TheOptions().control;
        for (const char* order : {"loopback 0", "hold 0", "lines CTS=0 DSR=0 RI=0 DCD=0"}) Order(order);
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(TheOptions().tty));
        m_log = std::make_unique<wltest::LogCapture>();
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << "open " << TheOptions().tty << ": " << GetLastError();
    }
    void TearDown() override {
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        m_log.reset();
        wl::UnregisterDriver(kName);
    }

    void Order(const std::string& order) { ASSERT_EQ(m_control.Order(order), "ok") << order; }
    std::string Chip(const std::string& key) { return StateValue(m_control.Order("state"), key); }
    testing::AssertionResult AwaitChip(const std::string& key, const std::string& value) {
        return rigtest::AwaitState(m_control, key, value, "the chip");
    }
    DCB State() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        return dcb;
    }

    // One WaitCommEvent, ended by a wake-up if no event comes within the tests' bound.
    Waited Wait() {
        auto waiting = std::async(std::launch::async, [port = m_port] {
            Waited w;
            w.ok = WaitCommEvent(port, &w.mask, nullptr);
            w.error = w.ok ? ERROR_SUCCESS : GetLastError();
            return w;
        });
        bool returned = waiting.wait_for(wltest::kBound) == std::future_status::ready;
        if (!returned) WakeCommEvent(m_port);
        Waited w = waiting.get();
        w.returned = returned;
        return w;
    }

    // Sends the marker from the far end and collects, event by event, what arrives until
    // the marker has been read: the bytes (marker left out) and the count of each event.
    testing::AssertionResult CollectUntilMarker(std::string* data, std::map<DWORD, int>* counts) {
        if (m_control.Order("data 7e") != "ok") return testing::AssertionFailure() << "the marker order";
        for (;;) {
            Waited w = Wait();
            if (!w.returned) return wltest::Within(false, "the marker byte through the driver");
            if (!w.ok) return testing::AssertionFailure() << "WaitCommEvent failed: " << w.error;
            for (DWORD bit = 1; bit <= EV_RING; bit <<= 1)
                if (w.mask & bit) ++(*counts)[bit];
            if (!(w.mask & EV_RXCHAR)) continue;
            char buffer[256];
            DWORD got = 0;
            while (ReadFile(m_port, buffer, sizeof buffer, &got, nullptr) && got > 0) data->append(buffer, got);
            std::size_t marker = data->find(kMarker);
            if (marker != std::string::npos) {
                data->erase(marker);
                return testing::AssertionSuccess();
            }
        }
    }

    bool Known(unsigned fault) const { return fault != rigtest::kNoKnownFault && (m_expect->knownFaults & fault) != 0; }

    const rigtest::Expectations* m_expect = nullptr;
    rigtest::Control m_control;
    std::unique_ptr<wltest::LogCapture> m_log;
    HANDLE m_port = INVALID_HANDLE_VALUE;
};

TEST_F(Cp210xPort, EachRateRunsAtWhatTheDivisorMakesAndOneTooFarOffLeavesThePortAsItWas) {
    struct Row {
        DWORD asked;
        DWORD runs;  // what the driver programs and writes back
        bool taken;  // within 2% of what was asked
    } rows[] = {
        {9600, 9600, true},
        {115200, 115384, true},   // divisor 208
        {921600, 923076, true},   // divisor 26
        {250000, 250000, true},   // no standard speed: through termios2's own field
        {2500000, 2400000, false},  // divisor 10, 4% slow
        {110, 300, false},          // below the driver's floor
        {4000000, 3000000, false},  // above its ceiling
    };
    DWORD before = State().BaudRate;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.asked) + " baud");
        DCB dcb = State();
        dcb.BaudRate = row.asked;
        BOOL ok = SetCommState(m_port, &dcb);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        EXPECT_EQ(ok, row.taken ? TRUE : FALSE);
        DWORD now = row.taken ? row.runs : before;
        if (!row.taken) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        }
        EXPECT_EQ(State().BaudRate, now) << "the state reads as the chip runs";
        EXPECT_EQ(Chip("baud"), std::to_string(now)) << "the rate the chip was left with";
        before = now;
    }
}

TEST_F(Cp210xPort, FlowControlReachesTheChipUnlessItsFirmwareHasTheErratumAndThenTheLogSaysSo) {
    bool chipFlow = TheOptions().family != "cp210x-early";
    struct Row {
        const char* name;
        bool cts;
        bool xon;
        const wchar_t* notTaken;  // the log's line where the driver turns it off
    } rows[] = {
        {"RTS/CTS", true, false, L"RTS/CTS flow control not taken: the adapter has no RTS/CTS flow control"},
        {"XON/XOFF", false, true, L"XON/XOFF flow control not taken: the adapter has no XON/XOFF flow control"},
        {"none", false, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_log->Clear();
        DCB dcb = State();
        dcb.BaudRate = 9600;
        dcb.fOutxCtsFlow = row.cts ? 1 : 0;
        dcb.fRtsControl = row.cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutX = row.xon ? 1 : 0;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        DCB now = State();
        EXPECT_EQ(now.fOutxCtsFlow != 0, row.cts && chipFlow);
        EXPECT_EQ(now.fOutX != 0, row.xon && chipFlow);
        // SET_FLOW carries its words in a data stage, which the emulator takes up after
        // the driver's call has returned: its state is waited for, not read once.
        EXPECT_TRUE(AwaitChip("rtscts", row.cts && chipFlow ? "1" : "0"));
        EXPECT_TRUE(AwaitChip("xonxoff", row.xon && chipFlow ? "1" : "0"));
        EXPECT_EQ(Chip("rts"), "1") << "RTS is up, under flow control or not";
        EXPECT_EQ(m_log->Contains(L"flow control not taken"), row.notTaken && !chipFlow);
        if (row.notTaken && !chipFlow) {
            EXPECT_TRUE(m_log->Contains(row.notTaken));
        }
    }
}

TEST_F(Cp210xPort, AStatusReadThatStallsIsTriedAgainAndTheWaitStillReportsTheChange) {
    ASSERT_TRUE(SetCommMask(m_port, EV_CTS | EV_DSR));
    // The stalls land on the next control transfers, which are the 20 ms looks at the
    // lines the pending wait makes (GET_MDMSTS); the change after them can only be seen by
    // a look after the last stall.
    struct Row {
        const char* line;
        DWORD event;
        DWORD status;
        int stalls;
    } rows[] = {{"CTS", EV_CTS, MS_CTS_ON, 1}, {"DSR", EV_DSR, MS_DSR_ON, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.stalls) + " stalls");
        m_log->Clear();
        auto waiting = std::async(std::launch::async, [this] { return Wait(); });
        for (int i = 0; i < row.stalls; ++i) Order("stall");
        Order(std::string("lines ") + row.line + "=1");
        Waited w = waiting.get();
        ASSERT_TRUE(wltest::Within(w.returned, "the wait for the change after the stall"));
        EXPECT_TRUE(w.ok) << "the wait failed: " << w.error;
        EXPECT_EQ(w.mask, row.event);
        EXPECT_EQ(m_log->Count(L"TIOCMGET failed"), static_cast<std::size_t>(row.stalls))
            << "each stall said once in the log";
        DWORD status = 0;
        EXPECT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
        EXPECT_EQ(status, row.status);
        Order(std::string("lines ") + row.line + "=0");
        Waited off = Wait();
        EXPECT_TRUE(off.returned && off.ok && off.mask == row.event) << "the line going off again";
    }
}

TEST_F(Cp210xPort, InsertedEventsNeverReachTheDataAndEachMarkedByteIsTheByteTheLineCarried) {
    ASSERT_TRUE(SetCommMask(m_port, EV_RXCHAR | EV_BREAK | EV_ERR));
    struct Row {
        const char* name;
        std::vector<std::string> orders;
        std::string data;
        int errors;
        int breaks;
        rigtest::KnownFault fault = rigtest::kNoKnownFault;  // the console fault that shows in this row's data
    } rows[] = {
        // 63 bytes, then the escape byte: the chip's packet of 64 ends with the escape and
        // the next one begins with its second half.
        {"the escape byte split over two packets",
         {"data " + [] {
              std::string a;
              for (int i = 0; i < 63; ++i) a += "61 ";
              return a;
          }() + "ec 62"},
         std::string(63, 'a') + "\xec" "b", 0, 0},
        {"the escape byte with a parity error", {"error parity", "data ec 43"}, "\xec" "C", 1, 0},
        {"a zero byte with a framing error", {"error framing", "data 00 44"}, std::string("\0" "D", 2), 1, 0,
         rigtest::kBadNulTakenForBreak},
        {"an overrun", {"error overrun", "data 45"}, "E", 1, 0},
        {"a line change between two bytes", {"data 46", "lines DSR=1 DCD=1", "data 47", "lines DSR=0 DCD=0"}, "FG", 0, 0},
        {"a break between two bytes", {"data 48", "break", "data 49"}, "HI", 0, 1},
    };
    std::string known;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& order : row.orders) Order(order);
        std::string data;
        std::map<DWORD, int> counts;
        ASSERT_TRUE(CollectUntilMarker(&data, &counts));
        if (data != row.data && Known(row.fault))
            known += std::string(known.empty() ? "" : "; ") + row.name;
        else
            EXPECT_EQ(data, row.data);
        EXPECT_EQ(counts[EV_ERR], row.errors);
        EXPECT_EQ(counts[EV_BREAK], row.breaks);
    }
    if (!known.empty() && !HasFailure()) GTEST_SKIP() << "known fault, in the data of: " << known;
}

}  // namespace
