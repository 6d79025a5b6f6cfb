// The virtual modem through the real serial link, as the console drives it: the link
// opens "COM2:", its monitor thread sees the modem's events, and the board's GSM switch
// powers the modem.
#include "board/board_switches.h"
#include "link/serial_link.h"
#include "platform/core/device.h"
#include "platform/core/kernel.h"
#include "platform/virtual/install.h"
#include "platform/virtual/virtualboard.h"
#include "support/link_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class ModemLink : public wltest::LinkFixture {
protected:
    ModemLink() : LinkFixture(L"COM2:") {
        wl::ResetVirtualBoard();
        wl::InstallVirtualBoard();
        DrainOnDataArrived();
    }
    ~ModemLink() override { wl::ResetVirtualBoard(); }

    // Queues a command with its carriage return, as the "xmit" button does, and waits,
    // serving the user-interface thread, until what the link has received ends with
    // expected.
    void Exchange(const std::wstring& command, const std::string& expected) {
        std::size_t before = owner.Received().size();
        ASSERT_TRUE(link.QueueTransmit(CString((command + L"\r").c_str())));
        bool got = owner.ServeUntil([&] {
            std::string received = owner.Received().substr(before);
            return received.size() >= expected.size() &&
                   received.compare(received.size() - expected.size(), expected.size(), expected) == 0;
        });
        ASSERT_TRUE(got) << "expected " << testing::PrintToString(expected) << ", received "
                         << testing::PrintToString(owner.Received().substr(before));
    }
    void WaitForCall(const std::string& call, std::size_t count = 1) {
        ASSERT_TRUE(ServeUntil([&] { return owner.CountOf(call) >= count; }, "the monitor's call " + call));
    }
};

TEST_F(ModemLink, AtGetsItsEchoAndOk) {
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.HasMonitor());
    EXPECT_TRUE(log.Contains(L"dtr: 1  rts: 1\n"));
    Exchange(L"AT", "AT\r\r\nOK\r\n");
    EXPECT_EQ(owner.Received(), "AT\r\r\nOK\r\n");
    EXPECT_TRUE(log.Contains(L"wrote 3 bytes\n"));
    EXPECT_TRUE(log.Contains(L"received 9 bytes\n")) << log.Text();
    EXPECT_TRUE(log.Contains(L" RX")) << log.Text();
}

TEST_F(ModemLink, CallRaisesRlsdAndDtrDropEndsItWithNoCarrier) {
    ASSERT_TRUE(link.Open());
    Exchange(L"ATD5551234;", "\r\nOK\r\n");
    WaitForCall("Rlsd 1");
    link.SetDtr(false);
    WaitForCall("Rlsd 0");
    ASSERT_TRUE(ServeUntil([&] { return owner.Received().ends_with("\r\nNO CARRIER\r\n"); }, "NO CARRIER"))
        << testing::PrintToString(owner.Received());
    EXPECT_TRUE(log.Contains(L"set dtr to 0\n"));
    EXPECT_FALSE(log.Contains(L"ERROR")) << log.Text();
}

TEST_F(ModemLink, RingReachesTheMonitorAsRingEvents) {
    ASSERT_TRUE(link.Open());
    Exchange(L"AT+WRING", "\r\nOK\r\n\r\nRING\r\n");
    WaitForCall("Ring 0");
    std::vector<std::string> calls = owner.Calls();
    auto on = std::find(calls.begin(), calls.end(), "Ring 1");
    ASSERT_NE(on, calls.end());
    EXPECT_EQ(*(on + 1), "Ring 0") << "the RING indicator goes on and at once off";
    EXPECT_TRUE(log.Contains(L" RING")) << log.Text();
    Exchange(L"ATA", "ATA\r\r\nOK\r\n");
    WaitForCall("Rlsd 1");
}

TEST_F(ModemLink, GsmSwitchOffSilencesTheModemAndDropsDsr) {
    CBoardSwitches switches;
    ASSERT_TRUE(link.Open());
    // The modem answers the open's DTR and RTS with DSR and CTS, each an event.
    WaitForCall("Dsr 1");
    WaitForCall("Cts 1");
    Exchange(L"ATE0", "ATE0\r\r\nOK\r\n");
    switches.SetGsm(false);
    WaitForCall("Dsr 0");
    WaitForCall("Cts 0");
    EXPECT_TRUE(log.Contains(L"a4000068 &= ~00000040\n"));

    // The monitor reports the transmit-empty event of the write; an answer would have
    // come with it, since the modem answers as it reads.
    std::size_t before = owner.Received().size();
    ASSERT_TRUE(link.QueueTransmit(L"AT\r"));
    ASSERT_TRUE(ServeUntil([&] { return log.Contains(L"event  TX, modem=\n"); }, "the transmit-empty event")) << log.Text();
    EXPECT_EQ(owner.Received().size(), before);

    switches.SetGsm(true);
    WaitForCall("Dsr 1", 2);
    Exchange(L"AT", "AT\r\r\nOK\r\n");  // echo is on again: the modem started as after reset
}

TEST_F(ModemLink, ControlLinesAndVendorCodeAreAccepted) {
    ASSERT_TRUE(link.Open());
    EXPECT_TRUE(link.SendVendorCode());
    link.SetRts(true);
    link.SetRts(false);
    link.SetIr(true);
    link.SetIr(false);
    link.SetBreak(true);
    link.SetBreak(false);
    WaitForCall("Brk 1");
    EXPECT_FALSE(log.Contains(L"ERROR")) << log.Text();
    // Opening and closing again and again never leaves the monitor stuck in its wait.
    for (int round = 0; round < 20; ++round) {
        link.Close();
        ASSERT_TRUE(link.Open());
        ASSERT_TRUE(link.HasMonitor());
    }
}

}  // namespace

namespace {

// RTS dropped and raised again just before a command: the modem's CTS answer still
// reaches the monitor as an event a few milliseconds later, not after the next exchange.
TEST_F(ModemLink, CtsAnswersRtsRaisedJustBeforeACommand) {
    ASSERT_TRUE(link.Open());
    WaitForCall("Cts 1");
    link.SetRts(false);
    WaitForCall("Cts 0");
    link.SetRts(true);
    ASSERT_TRUE(link.QueueTransmit(L"AT\r"));
    WaitForCall("Cts 1", 2);
}

}  // namespace
