// The byte path over a real pseudo-terminal: the link opens the slave by path through
// the host serial driver; the test is the modem at the master side.
#include "link/serial_link.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/host/hostserial.h"
#include "platform/core/kernel.h"
#include "support/link_fixture.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

namespace {

class PtyLink : public wltest::LinkFixture {
protected:
    PtyLink() : LinkFixture(L"PTY9:"), pty(L"PTY9:") { DrainOnDataArrived(); }
    wltest::PtyPair pty;
};

TEST_F(PtyLink, AtOutOkBack) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.HasMonitor());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(link.PortHandle(), &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);

    EXPECT_TRUE(link.QueueTransmit(L"AT\r"));
    EXPECT_EQ(pty.ReadMaster(3, 5000), "AT\r");
    EXPECT_TRUE(log.Contains(L"wrote 3 bytes\n"));

    ASSERT_TRUE(pty.WriteMaster("\r\nOK\r\n"));
    ASSERT_TRUE(ServeUntil([&] { return owner.Received() == "\r\nOK\r\n"; }, "the answer OK")) << owner.Received();
    // The receive event may come alone or together with the transmit-empty event.
    std::wstring text = log.Text();
    EXPECT_TRUE(text.find(L"event  RX, modem=\n") != std::wstring::npos ||
                text.find(L"event  RX TX, modem=\n") != std::wstring::npos)
        << std::string(text.begin(), text.end());
}

TEST_F(PtyLink, EveryByteValueArrivesUnchanged) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    std::string all;
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    ASSERT_TRUE(pty.WriteMaster(all));
    ASSERT_TRUE(ServeUntil([&] { return owner.Received().size() >= all.size(); }, "every byte value"));
    EXPECT_EQ(owner.Received(), all);
}

// The far end going away in the middle of a flood: the monitor logs the failed wait and
// ends, the link closes cleanly, and a reopen on a new line works.
TEST_F(PtyLink, FarEndClosingEndsTheMonitorAndCloseIsClean) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(pty.WriteMaster(std::string(5000, 'z')));
    pty.CloseMaster();
    ASSERT_TRUE(ServeUntil([&] { return !link.IsMonitorRunning(); }, "the monitor's end"));
    EXPECT_TRUE(log.Contains(L"WaitCommEventERROR: "));
    link.Close();
    EXPECT_FALSE(link.IsOpen());

    wltest::PtyPair again(L"PTY9:");
    ASSERT_TRUE(again.Ok());
    ASSERT_TRUE(link.Open());
    EXPECT_TRUE(link.IsMonitorRunning());
    EXPECT_TRUE(link.QueueTransmit(L"AT\r"));
    EXPECT_EQ(again.ReadMaster(3, 5000), "AT\r");
}

TEST_F(PtyLink, VendorCodeNeverReachesTheKernel) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    EXPECT_FALSE(link.SendVendorCode());
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.Contains(L"DeviceIoControl com 0xEFDB0292LERROR: The request is not supported.\n"));
}

// A pseudo-terminal of Linux 6 keeps 8 data bits without parity, and the C library's
// tcsetattr answers EINVAL for a write whose frame the driver did not keep: the menu's
// 7e1 is still written, and the state reads back as the line runs.
TEST_F(PtyLink, AFrameTheLineDoesNotKeepIsWrittenAndReadBackAsItRuns) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    log.Clear();
    EXPECT_TRUE(link.SetFrame(L"7e1"));
    EXPECT_FALSE(log.Contains(L"SetCommStateERROR")) << std::string(log.Text().begin(), log.Text().end());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(link.PortHandle(), &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_TRUE((dcb.ByteSize == 7 && dcb.Parity == EVENPARITY) || (dcb.ByteSize == 8 && dcb.Parity == NOPARITY));
    EXPECT_TRUE(link.SetSpeed(L"9600")) << "and the line takes its next write";
}

TEST_F(PtyLink, BadSpeedIsRefusedAndLogged) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    log.Clear();
    EXPECT_FALSE(link.SetSpeed(L"fast"));
    EXPECT_TRUE(log.Contains(L"SetCommStateERROR: "));
}

}  // namespace

namespace {

// A binding to a host device that is not there (an adapter not plugged in at start):
// opening fails with the reason in the log (the host's line naming the call that
// failed, then the dialog's own line as ever), the link stays closed, and nothing else
// is touched.
TEST(HostBinding, ABoundDeviceThatDoesNotExistFailsToOpenAndSaysWhy) {
    wltest::LogCapture log;
    wl::RegisterDriver(L"COM5:", wl::MakeHostSerialDriver("/dev/wrenline-no-such-port"));
    CSerialLink link;
    link.SetPort(L"COM5:");
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.HasMonitor());
    EXPECT_EQ(log.Text(),
              L"wrenline: /dev/wrenline-no-such-port: open failed: No such file or directory\n"
              L"CreateFile('COM5:')ERROR: The system cannot find the file specified.\n");
    wl::UnregisterDriver(L"COM5:");
}

}  // namespace
