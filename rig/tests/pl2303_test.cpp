// The host serial driver against the real pl2303 driver where that driver does what the
// others do not: the rate and frame reach the chip through its line coding (a table rate
// as it is, any other rate through the TA's divisor, written back to termios as the rate
// the divisor makes), flow control through the chip's register 0, a failed modem-control
// request comes back as EIO (usb_translate_errors), every close sleeps the port's drain
// delay after the output has drained (256 jiffies' worth of characters at the rate, at
// least 100 ms, and 2 s at 1200 baud and below) and sends the break off, and the error
// and break bits of the UART state mark the bytes of the next bulk-in transfer, which
// n_tty turns into PARMRK's marks. The tests skip on other families.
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

constexpr const wchar_t* kName = L"RIG2:";
constexpr char kMarker = '~';

using rigtest::StateValue;

class Pl2303Port : public testing::Test {
protected:
    void SetUp() override {
        if (TheOptions().family != "pl2303") GTEST_SKIP() << "pl2303's own behaviour";
        m_expect = rigtest::ExpectationsFor(TheOptions().family);
        ASSERT_NE(m_expect, nullptr);
        ASSERT_TRUE(m_control.Connect(TheOptions().control)) << TheOptions().control;
        for (const char* order : {"loopback 0", "hold 0", "lines CTS=0 DSR=0 RI=0 DCD=0"})
            ASSERT_EQ(m_control.Order(order), "ok") << order;
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(TheOptions().tty));
        m_log = std::make_unique<wltest::LogCapture>();
        Open();
    }
    void TearDown() override {
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        m_log.reset();
        wl::UnregisterDriver(kName);
    }

    void Open() {
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << "open " << TheOptions().tty << ": " << GetLastError();
    }
    void Close() {
        ASSERT_TRUE(CloseHandle(m_port));
        m_port = INVALID_HANDLE_VALUE;
    }
    std::string Chip(const std::string& key) { return StateValue(m_control.Order("state"), key); }
    DCB State() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        return dcb;
    }
    // Sends the marker from the far end and collects what arrives until it has been read:
    // the bytes (markers left out) and each event's count. The marks a read finds are
    // events of the next wait, so a second marker follows the first: the wait that brings
    // it has reported every mark before it. Each wait is bounded.
    testing::AssertionResult CollectUntilMarker(std::string* data, std::map<DWORD, int>* counts) {
        int markers = 0;
        if (m_control.Order("data 7e") != "ok") return testing::AssertionFailure() << "the marker order";
        for (;;) {
            auto waiting = std::async(std::launch::async, [port = m_port] {
                DWORD mask = 0;
                BOOL ok = WaitCommEvent(port, &mask, nullptr);
                return std::make_pair(ok, ok ? mask : GetLastError());
            });
            bool returned = waiting.wait_for(wltest::kBound) == std::future_status::ready;
            if (!returned) WakeCommEvent(m_port);
            auto [ok, mask] = waiting.get();
            if (!returned) return wltest::Within(false, "the marker byte through the driver");
            if (!ok) return testing::AssertionFailure() << "WaitCommEvent failed: " << mask;
            for (DWORD bit = 1; bit <= EV_RING; bit <<= 1)
                if (mask & bit) ++(*counts)[bit];
            char buffer[256];
            DWORD got = 0;
            while (ReadFile(m_port, buffer, sizeof buffer, &got, nullptr) && got > 0) data->append(buffer, got);
            for (std::size_t marker; (marker = data->find(kMarker)) != std::string::npos; ++markers) {
                data->erase(marker, 1);
                if (markers == 0 && m_control.Order("data 7e") != "ok")
                    return testing::AssertionFailure() << "the second marker order";
            }
            if (markers == 2) return testing::AssertionSuccess();
        }
    }

    const rigtest::Expectations* m_expect = nullptr;
    rigtest::Control m_control;
    std::unique_ptr<wltest::LogCapture> m_log;
    HANDLE m_port = INVALID_HANDLE_VALUE;
};

TEST_F(Pl2303Port, EachFrameReachesTheChipAndOnlyTheStandardXonXoffCharactersAreTheChipsOwn) {
    // Open leaves the chip without flow control, although the driver's open turned its
    // XON/XOFF on for the default termios (IXON, ^Q and ^S) before the console's state.
    EXPECT_EQ(Chip("xonxoff"), "0");
    EXPECT_EQ(Chip("rtscts"), "0");
    struct Row {
        BYTE bits, parity, stop;
        bool ctsFlow, outX;
        char xon, xoff;
        const char* chipBits;
        const char* chipParity;
        const char* chipStop;  // 5 bits with two stop bits is one and a half on the chip, reported as 2
        const char* rtscts;
        const char* xonxoff;
    } rows[] = {
        {8, NOPARITY, ONESTOPBIT, false, false, 0x11, 0x13, "8", "n", "1", "0", "0"},
        {7, EVENPARITY, TWOSTOPBITS, true, false, 0x11, 0x13, "7", "e", "2", "1", "0"},
        {5, ODDPARITY, TWOSTOPBITS, false, false, 0x11, 0x13, "5", "o", "2", "0", "0"},
        {6, MARKPARITY, ONESTOPBIT, false, false, 0x11, 0x13, "6", "m", "1", "0", "0"},
        {8, SPACEPARITY, ONESTOPBIT, false, true, 0x11, 0x13, "8", "s", "1", "0", "1"},
        // Other characters are the tty layer's to handle, never the chip's.
        {8, NOPARITY, ONESTOPBIT, false, true, 0x01, 0x02, "8", "n", "1", "0", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.bits) << " bits, parity " << int(row.parity) << ", stop "
                                        << int(row.stop) << (row.ctsFlow ? ", CTS flow" : "")
                                        << (row.outX ? ", XON/XOFF" : "") << " xon " << int(row.xon));
        DCB dcb = State();
        dcb.BaudRate = 19200;
        dcb.ByteSize = row.bits;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop;
        dcb.fOutxCtsFlow = row.ctsFlow;
        dcb.fRtsControl = row.ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutX = row.outX;
        dcb.XonChar = row.xon;
        dcb.XoffChar = row.xoff;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        std::string state = m_control.Order("state");
        EXPECT_EQ(StateValue(state, "baud"), "19200") << state;
        EXPECT_EQ(StateValue(state, "bits"), row.chipBits) << state;
        EXPECT_EQ(StateValue(state, "parity"), row.chipParity) << state;
        EXPECT_EQ(StateValue(state, "stop"), row.chipStop) << state;
        EXPECT_EQ(StateValue(state, "rtscts"), row.rtscts) << state;
        EXPECT_EQ(StateValue(state, "xonxoff"), row.xonxoff) << state;
    }
}

TEST_F(Pl2303Port, ARateRunsAsTheChipMakesItAndOneTheChipCannotReachIsRefused) {
    struct Row {
        DWORD asked;
        bool taken;
        DWORD chip;  // the rate the chip runs at afterwards
    } rows[] = {
        {115200, true, 115200},    // in the chip's table: sent as it is
        {250000, true, 250000},    // the TA's divisor, exact: 384 MHz / 1536
        {31250, true, 31250},      // 384 MHz / 1536 >> 3
        {3500000, true, 3522935},  // 384 MHz / 109: 0.7% fast, within what a far end takes
        {7000000, false, 3522935}, // above the TA's 6 Mbaud the driver sets 6 Mbaud: refused, the rate stays
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.asked << " baud");
        DCB dcb = State();
        dcb.BaudRate = row.asked;
        EXPECT_EQ(SetCommState(m_port, &dcb) != FALSE, row.taken) << GetLastError();
        EXPECT_EQ(Chip("baud"), std::to_string(row.chip));
        // The state read back is the rate the driver wrote back, the chip's.
        EXPECT_EQ(State().BaudRate, row.chip);
    }
}

TEST_F(Pl2303Port, AStalledModemControlRequestFailsThatCallAndLeavesThePortWorking) {
    ASSERT_EQ(Chip("dtr"), "1");
    ASSERT_EQ(m_control.Order("stall"), "ok");
    // The driver's SET_CONTROL_REQUEST stalls: TIOCMBIC fails with EIO, as pl2303 turns
    // every USB error of a modem-control request into EIO. The device is still there.
    EXPECT_FALSE(EscapeCommFunction(m_port, CLRDTR));
    DWORD stalled = GetLastError();
    EXPECT_EQ(Chip("dtr"), "1") << "a stalled request changes nothing";
    BOOL again = EscapeCommFunction(m_port, CLRDTR);
    DWORD againError = again ? ERROR_SUCCESS : GetLastError();
    EXPECT_TRUE(again) << "the stalled call failed with " << stalled << ", the next one with " << againError;
    EXPECT_EQ(Chip("dtr"), "0");
    DWORD status = 0;
    EXPECT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
    EXPECT_FALSE(m_log->Contains(L"hung up")) << testing::PrintToString(m_log->Text());
}

TEST_F(Pl2303Port, AClosingPortsDrainDelayIsNotTakenForHeldOutput) {
    // Nothing is written, so nothing can be held; at 2400 baud and below the driver's
    // drain delay (more than a second) outlasts the close's own bound.
    for (DWORD baud : {9600u, 2400u, 1200u}) {
        SCOPED_TRACE(testing::Message() << baud << " baud");
        DCB dcb = State();
        dcb.BaudRate = baud;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        m_log->Clear();
        Close();
        EXPECT_FALSE(m_log->Contains(L"held")) << testing::PrintToString(m_log->Text());
        Open();
    }
}

}  // namespace

TEST_F(Pl2303Port, TheMarksOfABreakOrABadByteNeverReachTheDataAndEachMarkedByteIsTheByteTheLineCarried) {
    ASSERT_TRUE(SetCommMask(m_port, EV_RXCHAR | EV_BREAK | EV_ERR));
    struct Row {
        const char* name;
        std::vector<std::string> orders;
        std::string data;
        int errors;
        int breaks;
    } rows[] = {
        {"a break between two bytes", {"data 48", "break", "data 49"}, "HI", 0, 1},
        {"a parity error on 0xff", {"error parity", "data ff 43"}, "\xff" "C", 1, 0},
        {"a framing error on the first of three bytes", {"error framing", "data 4a 4b 4c"}, "JKL", 1, 0},
        // The driver flags it; n_tty only counts it, and nothing of it reaches the port.
        {"an overrun", {"error overrun", "data 45"}, "E", 0, 0},
        // A zero byte with a framing error is marked "\377\0\0", as a break is, and the
        // driver keeps no counters that could tell the two apart.
        {"a zero byte with a framing error", {"error framing", "data 00 44"}, "D", 0, 1},
        {"a line change between two bytes",
         {"data 46", "lines DSR=1 DCD=1", "data 47", "lines DSR=0 DCD=0"},
         "FG",
         0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& order : row.orders) ASSERT_EQ(m_control.Order(order), "ok") << order;
        std::string data;
        std::map<DWORD, int> counts;
        ASSERT_TRUE(CollectUntilMarker(&data, &counts));
        EXPECT_EQ(data, row.data);
        EXPECT_EQ(counts[EV_ERR], row.errors);
        EXPECT_EQ(counts[EV_BREAK], row.breaks);
    }
}

TEST_F(Pl2303Port, ClosingInBreakLetsTheLineOutOfBreakAndDropsDtrAndRts) {
    ASSERT_TRUE(EscapeCommFunction(m_port, SETBREAK)) << GetLastError();
    ASSERT_EQ(Chip("brk"), "1");
    Close();
    std::string state = m_control.Order("state");
    EXPECT_EQ(StateValue(state, "brk"), "0") << state;
    EXPECT_EQ(StateValue(state, "dtr"), "0") << state;
    EXPECT_EQ(StateValue(state, "rts"), "0") << state;
    Open();
    state = m_control.Order("state");
    EXPECT_EQ(StateValue(state, "brk"), "0") << state;
    EXPECT_EQ(StateValue(state, "dtr"), "1") << state;
    EXPECT_EQ(StateValue(state, "rts"), "1") << state;
}
