// The link over a network port: the same monitor, indicators and byte path as over a host
// port, with pyserial's RFC 2217 server at the far end.
#include "net_fixture.h"
#include "support/link_fixture.h"

namespace {

class NetLink : public wltest::LinkFixture {
protected:
    NetLink() : LinkFixture(L"NET8:") {
        DrainOnDataArrived();
        wl::SNetTarget target;
        std::string why;
        if (wl::ParseNetTarget(peer.Url(), &target, &why)) wl::RegisterDriver(L"NET8:", wl::MakeNetPortDriver(target));
    }
    ~NetLink() override { wl::UnregisterDriver(L"NET8:"); }
    wltest::ComPortPeer peer;
};

TEST_F(NetLink, TheMonitorLightsTheIndicatorsAndTheBytesGoBothWays) {
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.IsMonitorRunning());
    ASSERT_TRUE(peer.Process().WaitLine([](const std::string& l) { return l == "baudrate 115200"; }))
        << "the link's speed reached the server: " << peer.Process().AllText();

    peer.Lines(true, true, false, true);
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("Cts 1") && owner.CountOf("Dsr 1") && owner.CountOf("Rlsd 1"); },
                           "the three indicators"));
    peer.Lines(true, true, true, true);
    peer.Lines(true, true, false, true);
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("Ring 1") == 1; }, "the ring"));

    std::size_t from = peer.Process().LineCount();
    EXPECT_TRUE(link.QueueTransmit(L"AT\r"));
    EXPECT_TRUE(peer.Process().WaitLine([](const std::string& l) { return l == "data 41540d"; }, from));
    peer.Process().Send("send 0d0a4f4b0d0a");
    ASSERT_TRUE(ServeUntil([&] { return owner.Received() == "\r\nOK\r\n"; }, "the answer OK")) << owner.Received();

    // The far end going away ends the monitor with its one logged failure.
    peer.Process().Send("close");
    ASSERT_TRUE(ServeUntil([&] { return !link.IsMonitorRunning(); }, "the monitor's end"));
    EXPECT_TRUE(log.Contains(L"WaitCommEventERROR: "));
}

// With reconnect on, a dropped connection is taken up again: the link's monitor waits,
// the same server is connected afresh with the link's speed, and the line works again.
TEST_F(NetLink, WithReconnectOnADroppedConnectionIsTakenUpAgain) {
    ASSERT_TRUE(peer.Ok());
    struct ReconnectOn {
        ReconnectOn() { g_bLinkReconnect = true; }
        ~ReconnectOn() { g_bLinkReconnect = false; }
    } on;
    link.SetSpeed(L"38400");
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(peer.Process().WaitPrefix("baudrate 38400"));
    std::size_t from = peer.Process().LineCount();
    peer.Process().Send("close");
    ASSERT_TRUE(ServeUntil([&] { return log.Contains(L"reopened with the same settings\n"); }, "the port taken up again"))
        << peer.Process().AllText();
    EXPECT_TRUE(peer.Process().WaitLine([](const std::string& l) { return l == "baudrate 38400"; }, from));
    EXPECT_TRUE(link.IsMonitorRunning());
    peer.Lines(true, false, false, false);
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("Cts 1") > 0; }, "a line event after the reconnect"));
    link.Close();
}

}  // namespace
