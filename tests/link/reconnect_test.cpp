// Reconnect after a replug, over the scriptable driver: with it on, a lost line waits for
// the adapter and goes on with the one that is back, said in the log and to the owner;
// Close ends the wait; a device that cannot come back ends the monitor as before; off,
// nothing of it happens.
#include "link/link_fixture.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace {

class Reconnect : public LinkTest {
protected:
    Reconnect() { g_bLinkReconnect = true; }
    ~Reconnect() override { g_bLinkReconnect = false; }

    // Opens, drops DTR, and loses the line; returns once the monitor waits for the adapter.
    void LoseTheLine() {
        Dev().canReturn = true;
        OpenAndWait();
        link.SetDtr(false);
        Dev().PushWaitFailure(ERROR_DEVICE_NOT_CONNECTED);
        auto lost = driver->Device();
        ASSERT_TRUE(wltest::Within(lost->WaitUntil([&] { return lost->AwaitingReturn(); }), "the wait for the adapter"));
        ASSERT_TRUE(ServeUntil([&] { return link.IsWaitingForAdapter(); }, "the link waiting"));
    }
};

TEST_F(Reconnect, TheAdapterThatComesBackIsTakenUpWithTheSameSettingsAndLevels) {
    LoseTheLine();
    auto lost = driver->Device();
    EXPECT_TRUE(log.Contains(L"WaitCommEvent"));
    EXPECT_TRUE(log.Contains(L"line lost on FAKE1:, waiting for its adapter to come back\n")) << wl::ToUtf8(log.Text());
    EXPECT_TRUE(link.IsMonitorRunning()) << "the monitor waits; it has not ended";
    EXPECT_EQ(owner.CountOf("Waiting 1"), 1u);

    auto back = driver->NextDevice();
    lost->Return(back);
    ASSERT_TRUE(ServeUntil([&] { return !link.IsWaitingForAdapter() && back->WaitsEntered() >= 1; },
                           "the monitor waiting on the adapter that is back"));
    EXPECT_TRUE(log.Contains(L"adapter back on FAKE1:, reopened with the same settings\n"));
    EXPECT_EQ(owner.CountOf("Waiting 0"), 1u);
    EXPECT_TRUE(lost->Closed());
    // The state the link last wrote, DTR as it was dropped, the event mask armed again.
    EXPECT_EQ(back->LastState().BaudRate, 115200u);
    std::vector<std::string> calls = back->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Escape 6"), calls.end()) << "CLRDTR put back";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Escape 3"), 0) << "RTS was never asked for";

    // The line goes on: bytes from the adapter that is back reach the ring.
    back->AddReceived(Bytes("OK"));
    back->PushEvent(EV_RXCHAR);
    ASSERT_TRUE(ServeUntil([&] { return link.RxRing().Count() == 2; }, "the bytes after the return"));
    link.Close();
    EXPECT_TRUE(back->Closed());
}

TEST_F(Reconnect, CloseEndsTheWaitAtOnceWithoutAFailureLogged) {
    LoseTheLine();
    auto lost = driver->Device();
    link.Close();
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.IsWaitingForAdapter());
    EXPECT_TRUE(lost->Closed());
    EXPECT_FALSE(log.Contains(L"ReconnectComm"));
    // Opened again, the port is the driver's next one, as after any close.
    ASSERT_TRUE(link.Open());
}

TEST_F(Reconnect, ADeviceThatCannotComeBackEndsTheMonitorAsALostLine) {
    OpenAndWait();
    Dev().PushWaitFailure(ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_TRUE(ServeUntil([&] { return !link.IsMonitorRunning(); }, "the monitor's end"));
    EXPECT_TRUE(log.Contains(L"ReconnectComm"));
    EXPECT_FALSE(link.IsWaitingForAdapter());
}

class ReconnectOff : public LinkTest {};

TEST_F(ReconnectOff, ALostLineEndsTheMonitorWithNoWaitAndNoNewLine) {
    ASSERT_FALSE(g_bLinkReconnect.load());
    Dev().canReturn = true;
    OpenAndWait();
    auto device = driver->Device();
    device->PushWaitFailure(ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_TRUE(ServeUntil([&] { return !link.IsMonitorRunning(); }, "the monitor's end"));
    std::vector<std::string> calls = device->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AwaitReturn"), 0);
    EXPECT_FALSE(log.Contains(L"waiting for its adapter"));
    EXPECT_EQ(owner.CountOf("Waiting 1"), 0u);
}

}  // namespace
