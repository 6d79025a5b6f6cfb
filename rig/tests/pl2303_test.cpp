// The host serial driver against the real pl2303 driver where that driver does what the
// others do not: the rate and frame reach the chip through its line coding (a table rate
// as it is, any other rate through the TA's divisor, written back to termios as the rate
// the divisor makes), flow control through the chip's register 0, a failed modem-control
// request comes back as EIO (usb_translate_errors), and every close sleeps the port's
// drain delay after the output has drained (256 jiffies' worth of characters at the rate,
// at least 100 ms, and 2 s at 1200 baud and below). The tests skip on other families.
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using rigtest::TheOptions;

constexpr const wchar_t* kName = L"RIG2:";

std::string StateValue(const std::string& state, const std::string& key) {
    std::istringstream in(state);
    std::string word;
    while (in >> word)
        if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    return "";
}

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
    bool Known(rigtest::KnownFault fault) const { return (m_expect->knownFaults & fault) != 0; }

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
    DWORD status = 0;
    BOOL read = GetCommModemStatus(m_port, &status);
    bool saidHungUp = m_log->Contains(L"hung up");
    if (Known(rigtest::kUsbErrorIsHangUp) && (!again || !read || saidHungUp))
        GTEST_SKIP() << "known fault kUsbErrorIsHangUp: the stalled call failed with " << stalled
                     << ", the next CLRDTR with " << againError << "; the log: " << testing::PrintToString(m_log->Text());
    EXPECT_TRUE(again) << againError;
    EXPECT_EQ(Chip("dtr"), "0");
    EXPECT_TRUE(read) << GetLastError();
    EXPECT_FALSE(saidHungUp) << testing::PrintToString(m_log->Text());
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
        bool saidHeld = m_log->Contains(L"still held");
        std::wstring said = m_log->Text();
        Open();
        if (Known(rigtest::kDrainDelayTakenForHeldOutput) && saidHeld)
            GTEST_SKIP() << "known fault kDrainDelayTakenForHeldOutput at " << baud
                         << " baud: " << testing::PrintToString(said);
        EXPECT_FALSE(saidHeld) << testing::PrintToString(said);
    }
}

}  // namespace
