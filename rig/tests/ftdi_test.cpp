// The host serial driver on the real ftdi_sio, for what is the FT232R's own: the latency
// timer the console's open asks for, the rate its fractional divisor really gives (below
// 184 baud the driver's divisor overflows its 14 bits; above 3 Mbaud the driver falls back
// to 9600), the frame as the chip takes it (7 or 8 bits only) and the flow control it does
// in the chip, and EV_TXEMPTY only once the chip has sent its last byte. What the console
// reads back must be what the chip runs.
// These tests skip on every other family.
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>

namespace {

constexpr const wchar_t* kName = L"RIG3:";

using rigtest::StateValue;

class Ftdi : public testing::Test {
protected:
    void SetUp() override {
        if (rigtest::TheOptions().family != "ftdi") GTEST_SKIP() << "the FT232R's own tests";
        m_expect = rigtest::ExpectationsFor("ftdi");
        ASSERT_NE(m_expect, nullptr);
        ASSERT_TRUE(m_control.Connect(rigtest::TheOptions().control));
        for (const char* order : {"loopback 0", "hold 0", "lines CTS=1 DSR=0 RI=0 DCD=0"})
            ASSERT_EQ(m_control.Order(order), "ok") << order;
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(rigtest::TheOptions().tty));
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        wl::UnregisterDriver(kName);
    }

    // The chip's state: each control request the driver sends has been answered before
    // the call that sent it returns, so it is current when a call has returned.
    std::string Chip(const std::string& key) { return StateValue(m_control.Order("state"), key); }
    DCB Dcb() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        return dcb;
    }
    BOOL WriteFrame(DWORD baud, BYTE bits, BYTE parity, BYTE stop) {
        DCB dcb = Dcb();
        dcb.BaudRate = baud;
        dcb.ByteSize = bits;
        dcb.Parity = parity;
        dcb.StopBits = stop;
        return SetCommState(m_port, &dcb);
    }
    bool Known(rigtest::KnownFault fault) const { return (m_expect->knownFaults & fault) != 0; }

    const rigtest::Expectations* m_expect = nullptr;
    rigtest::Control m_control;
    HANDLE m_port = INVALID_HANDLE_VALUE;
};

TEST_F(Ftdi, TheConsolesOpenSetsTheLatencyTimerToOneMillisecond) {
    // ASYNC_LOW_LATENCY is one of the flags an ordinary user may set, so this holds for
    // uid 1000 as for root; without it the line status comes every 16 ms.
    EXPECT_EQ(Chip("latency"), "1");
}

TEST_F(Ftdi, TheChipRunsAtTheRateItsDivisorGivesAndARateItMissesIsRefused) {
    // 3 MHz over a divisor in eighths: 24000000 / eighths, 0 and 1 meaning 3 and 2 Mbaud.
    struct Row {
        DWORD asked;
        unsigned runs;
    } rows[] = {
        {300, 300}, {9600, 9600}, {57600, 57554}, {115200, 115385}, {921600, 923077},
        {1000000, 1000000}, {2000000, 2000000}, {3000000, 3000000},
        // The driver's divisor for these needs more than the chip's 14 bits; the high
        // bits fall into the fraction's, and the chip runs 2.5 and 5.5 times too fast.
        {110, 276}, {150, 830},
        // Above 3 Mbaud the driver sends 9600 and writes 9600 back.
        {4000000, 9600},
    };
    std::string missedButTaken;
    DWORD last = Dcb().BaudRate;
    std::string lastRuns = Chip("baud");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        bool missed = std::abs(static_cast<double>(row.runs) - row.asked) > 0.03 * row.asked;
        BOOL taken = WriteFrame(row.asked, 8, NOPARITY, ONESTOPBIT);
        std::string runs = Chip("baud");
        if (!missed) {
            ASSERT_TRUE(taken) << GetLastError();
            EXPECT_EQ(runs, std::to_string(row.runs));
        }
        if (taken) {
            EXPECT_EQ(Dcb().BaudRate, row.asked);
            last = row.asked;
            lastRuns = runs;
        } else {
            EXPECT_EQ(Dcb().BaudRate, last) << "a refused state leaves the port as it was";
            EXPECT_EQ(runs, lastRuns) << "a refused state leaves the chip as it was";
        }
        if (missed && taken) missedButTaken += " " + std::to_string(row.asked) + " (runs at " + runs + ")";
    }
    if (!missedButTaken.empty() && Known(rigtest::kRateMissedTaken))
        GTEST_SKIP() << "known fault: a rate the chip misses by more than 3% is taken:" << missedButTaken;
    EXPECT_EQ(missedButTaken, "") << "rates taken that the chip misses by more than 3%";
}

TEST_F(Ftdi, WhatTheConsoleReadsBackOfTheFrameIsWhatTheChipRuns) {
    struct Row {
        BYTE bits, parity, stop;
        const char* chip;  // what the FT232R runs: bits, parity, stop
    } rows[] = {
        {8, NOPARITY, ONESTOPBIT, "8n1"},   {7, EVENPARITY, ONESTOPBIT, "7e1"},    {7, ODDPARITY, TWOSTOPBITS, "7o2"},
        {8, MARKPARITY, ONESTOPBIT, "8m1"}, {8, SPACEPARITY, TWOSTOPBITS, "8s2"},
        // ftdi_sio keeps the size it had for 6 bits; for 5 it sends 0, on which the chip
        // runs 8.
        {6, NOPARITY, ONESTOPBIT, "8n1"},   {5, NOPARITY, ONESTOPBIT, "8n1"},
    };
    static const char kParity[] = "noems";
    std::string misread;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chip);
        ASSERT_TRUE(WriteFrame(19200, 8, NOPARITY, ONESTOPBIT)) << GetLastError();  // from 8n1 each time
        BOOL taken = WriteFrame(19200, row.bits, row.parity, row.stop);
        std::string state = m_control.Order("state");
        std::string runs = StateValue(state, "bits") + StateValue(state, "parity") + StateValue(state, "stop");
        EXPECT_EQ(runs, row.chip) << state;
        DCB dcb = Dcb();
        std::string read = std::to_string(dcb.ByteSize) + kParity[dcb.Parity % 5] + (dcb.StopBits == ONESTOPBIT ? "1" : "2");
        if (read != runs) misread += " asked " + std::to_string(row.bits) + " bits, " + (taken ? "taken" : "refused") +
                                     ", reads " + read + ", runs " + runs + ";";
    }
    if (!misread.empty() && Known(rigtest::kDataSizeNotRunReadBack))
        GTEST_SKIP() << "known fault: a data size the chip does not run is read back as set:" << misread;
    EXPECT_EQ(misread, "");
}

TEST_F(Ftdi, TxEmptyComesOnceTheChipHasSentItsLastByte) {
    // The chip's line status says when its transmitter is empty, so EV_TXEMPTY comes once
    // the last bit has left, not when the host's queue is empty: 200 bytes at 9600 baud
    // spend about 200 ms in the chip after the host has handed them over.
    ASSERT_TRUE(WriteFrame(9600, 8, NOPARITY, ONESTOPBIT)) << GetLastError();
    ASSERT_TRUE(SetCommMask(m_port, EV_TXEMPTY));
    uint64_t before = std::strtoull(Chip("written").c_str(), nullptr, 10);
    std::string bytes(200, 'U');
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) << GetLastError();
    ASSERT_EQ(put, bytes.size());
    auto waiting = std::async(std::launch::async, [this] {
        DWORD mask = 0;
        return WaitCommEvent(m_port, &mask, nullptr) ? mask : 0;
    });
    ASSERT_TRUE(wltest::Within(waiting.wait_for(wltest::kBound) == std::future_status::ready, "EV_TXEMPTY"));
    EXPECT_EQ(waiting.get(), static_cast<DWORD>(EV_TXEMPTY));
    std::string state = m_control.Order("state");
    EXPECT_EQ(StateValue(state, "txq"), "0") << "EV_TXEMPTY before the chip had sent its last byte: " << state;
    EXPECT_EQ(std::strtoull(StateValue(state, "written").c_str(), nullptr, 10), before + bytes.size()) << state;
}

TEST_F(Ftdi, FlowControlIsTheChipsOwn) {
    struct Row {
        const char* name;
        bool cts, xon;
        const char* rtscts;
        const char* xonxoff;
    } rows[] = {
        {"none", false, false, "0", "0"},
        {"RTS/CTS", true, false, "1", "0"},
        {"XON/XOFF", false, true, "0", "1"},
        // The chip does one at a time and the driver asks RTS/CTS first.
        {"both", true, true, "1", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DCB dcb = Dcb();
        dcb.BaudRate = 115200;
        dcb.fOutxCtsFlow = row.cts;
        dcb.fRtsControl = row.cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutX = row.xon;
        dcb.fInX = row.xon;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        EXPECT_EQ(Chip("rtscts"), row.rtscts);
        EXPECT_EQ(Chip("xonxoff"), row.xonxoff);
    }
}

}  // namespace
