#include "link_fixture.h"

#include "platform/core/kernel.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

TEST(MonitorTexts, EventAndModemNames) {
    struct {
        DWORD bits;
        const wchar_t* events;
        const wchar_t* modem;
    } rows[] = {
        {0, L"", L""},
        {EV_RXCHAR, L" RX", L" ??"},
        {0x01FF, L" BREAK CTS DSR ERR RING RLSD RX RF TX", L" CTS DSR RING RLSD ??"},
        {0x0400, L" ??", L" ??"},
        {0x0401 | 0x0800, L" RX ??", L" ??"},
        {MS_CTS_ON | MS_DSR_ON, L" DSR RLSD", L" CTS DSR"},
        {0x01, L" RX", L" ??"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(EventMaskText(row.bits).Str(), row.events) << row.bits;
        EXPECT_EQ(ModemStatusText(row.bits).Str(), row.modem) << row.bits;
    }
}

using Monitor = LinkTest;

TEST_F(Monitor, DispatchesEveryEventInOrder) {
    OpenAndWait();
    Dev().SetModemStatus(MS_CTS_ON | MS_RLSD_ON);
    Dev().AddReceived(Bytes("OK"));
    Dev().PushEvent(0x01FD);
    WaitForWaits(2);
    // The data-arrived message is posted: the window may serve it before or after "Xmt".
    std::vector<std::string> calls = owner.Calls();
    std::erase(calls, "DataArrived");
    std::vector<std::string> expected = {"Brk 1", "Cts 1", "Dsr 0", "Ring 1", "Ring 0", "Rlsd 1", "Rcv", "Xmt"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(owner.CountOf("DataArrived"), 1u);
    EXPECT_EQ(log.Text(), L"event  BREAK CTS DSR ERR RING RLSD RX TX, modem= CTS RLSD\nreceived 2 bytes\n");
}

TEST_F(Monitor, EventsWithLittleInThem) {
    struct {
        DWORD mask;
        std::vector<std::string> calls;
        const wchar_t* log;
    } rows[] = {
        {0, {"Brk 0"}, L"event , modem=\n"},
        {EV_ERR, {"Brk 0"}, L"event  ERR, modem=\n"},
        {EV_RING, {"Brk 0", "Ring 1", "Ring 0"}, L"event  RING, modem=\n"},
        {EV_TXEMPTY, {"Brk 0", "Xmt"}, L"event  TX, modem=\n"},  // empty ring: nothing logged
        {EV_DSR | EV_CTS, {"Brk 0", "Cts 0", "Dsr 0"}, L"event  CTS DSR, modem=\n"},
    };
    OpenAndWait();
    int waits = 1;
    for (const auto& row : rows) {
        owner.ClearCalls();
        log.Clear();
        Dev().PushEvent(row.mask);
        WaitForWaits(++waits);
        EXPECT_EQ(owner.Calls(), row.calls) << row.mask;
        EXPECT_EQ(log.Text(), row.log) << row.mask;
    }
}

TEST_F(Monitor, StatusAndStateReadFailuresAreLoggedAndTheEventGoesOn) {
    OpenAndWait();
    Dev().With([&] {
        Dev().failModem = ERROR_GEN_FAILURE;
        Dev().failGetState = ERROR_IO_DEVICE;
    });
    Dev().SetModemStatus(MS_CTS_ON);
    Dev().PushEvent(EV_CTS);
    WaitForWaits(2);
    EXPECT_EQ(owner.Calls(), (std::vector<std::string>{"Brk 0", "Cts 0"}));
    EXPECT_TRUE(log.Contains(L"GetCommModemStatusERROR: "));
    EXPECT_TRUE(log.Contains(L"GetCommStateERROR: "));
    EXPECT_TRUE(log.Contains(L"event  CTS, modem=\n"));
}

TEST_F(Monitor, ReadFailureEndsThePumpWithoutCountLineOrMessage) {
    OpenAndWait();
    Dev().With([&] { Dev().failRead = ERROR_IO_DEVICE; });
    Dev().AddReceived(Bytes("x"));
    Dev().PushEvent(EV_RXCHAR);
    WaitForWaits(2);
    EXPECT_TRUE(log.Contains(L"ReadFileERROR: "));
    EXPECT_FALSE(log.Contains(L"received"));
    EXPECT_EQ(owner.CountOf("DataArrived"), 0u);
}

TEST_F(Monitor, FailingWaitEndsTheMonitorOnceAndCloseStillWorks) {
    OpenAndWait();
    Dev().PushWaitFailure(ERROR_BROKEN_PIPE);
    ASSERT_TRUE(ServeUntil([&] { return !link.IsMonitorRunning(); }, "the monitor's end"));
    EXPECT_EQ(log.Text(), L"WaitCommEventERROR: The other end of the line has been closed.\n");
    EXPECT_EQ(Dev().WaitsEntered(), 1);  // no retry, no spin
    EXPECT_TRUE(link.IsOpen());
    auto device = driver->Device();
    link.Close();
    EXPECT_TRUE(device->Closed());
    EXPECT_EQ(device->WaitsEntered(), 1);
}

TEST_F(Monitor, FullReceiveRingCountsAnOverflowAndStillReports) {
    OpenAndWait();
    link.RxRing().SetStateForTest(0, 0, 1024);
    Dev().PushEvent(EV_RXCHAR);
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("DataArrived") == 1; }, "one data-arrived message"));
    EXPECT_EQ(link.RxRing().Overflows(), 1u);
    EXPECT_EQ(owner.Calls(), (std::vector<std::string>{"Brk 0", "Rcv", "RxOverflow", "DataArrived"}));
    EXPECT_EQ(log.Text(), L"event  RX, modem=\nreceived 0 bytes\n");
    // The data-arrived event is set: a drain finds the full ring at once.
    CString text;
    EXPECT_EQ(link.DrainReceived(text), 1024);
}

// Bytes still in the driver when the ring filled must be read once the window has
// drained the ring, although the line stays quiet and no new receive event comes.
TEST_F(Monitor, BytesLeftInTheDriverAfterAFullRingAreReadOnAQuietLine) {
    owner.drainLink = &link;
    OpenAndWait();
    std::string sent;
    for (int i = 0; i < 3000; ++i) sent += static_cast<char>('A' + i % 26);
    Dev().AddReceived(Bytes(sent));
    Dev().PushEvent(EV_RXCHAR);
    ASSERT_TRUE(ServeUntil([&] { return owner.Received().size() == sent.size(); }, "every byte sent"))
        << "received " << owner.Received().size() << " of " << sent.size();
    EXPECT_EQ(owner.Received(), sent);
    EXPECT_EQ(Dev().ReceivedLeft(), 0u);
    EXPECT_GE(link.RxRing().Overflows(), 2u);
}

// Taking up the bytes left behind a full ring is the receive step alone: the one event
// line the driver reported, and no indicator but RCV, so a lit BRK lamp stays lit.
TEST_F(Monitor, ReadingOnAfterAFullRingMakesUpNoEvent) {
    owner.drainLink = &link;
    OpenAndWait();
    std::string sent(3000, 'x');
    Dev().AddReceived(Bytes(sent));
    Dev().PushEvent(EV_BREAK | EV_RXCHAR);
    ASSERT_TRUE(owner.ServeUntil([&] { return owner.Received().size() == sent.size(); }))
        << "received " << owner.Received().size() << " of " << sent.size();
    std::vector<std::string> calls = owner.Calls();
    std::erase_if(calls, [](const std::string& c) { return c == "DataArrived" || c == "RxOverflow" || c == "Rcv"; });
    EXPECT_EQ(calls, (std::vector<std::string>{"Brk 1"}));
    EXPECT_EQ(log.Count(L"event "), 1u);
    // A ring's worth at a time: at least three receive steps, each woken for the room or
    // reading on while the drain's turn waits for it, and none an event.
    EXPECT_GE(log.Count(L"received "), 3u);
}

// While the ring stays full and the window drains nothing, the line events that come are
// dispatched at once and in order; the bytes left wait for the room.
TEST_F(Monitor, LineEventsGoOnWhileTheRingIsFull) {
    OpenAndWait();
    Dev().AddReceived(Bytes(std::string(1500, 'y')));
    Dev().PushEvent(EV_RXCHAR);
    Dev().SetModemStatus(MS_CTS_ON | MS_DSR_ON);
    Dev().PushEvent(EV_CTS);
    Dev().PushEvent(EV_RING);
    Dev().PushEvent(EV_DSR);
    WaitForWaits(5);
    EXPECT_EQ(link.RxRing().Count(), 1024);
    std::vector<std::string> calls = owner.Calls();
    std::erase(calls, "DataArrived");
    EXPECT_EQ(calls, (std::vector<std::string>{"Brk 0", "Rcv", "RxOverflow", "Brk 0", "Cts 1", "Brk 0", "Ring 1",
                                               "Ring 0", "Brk 0", "Dsr 1"}));
    EXPECT_EQ(Dev().ReceivedLeft(), 1500u - 1024u);
    // The drain makes room, and the rest is read without another event from the line:
    // within the drain's turn, which waits for the monitor it woke, or after it.
    CString text;
    const int taken = link.DrainReceived(text);
    EXPECT_GE(taken, 1024);
    EXPECT_EQ(text.Str(), std::wstring(static_cast<std::size_t>(taken), L'y'));
    ASSERT_TRUE(owner.ServeUntil(
        [&] { return Dev().ReceivedLeft() == 0 && link.RxRing().Count() == 1500 - taken; }));
    EXPECT_EQ(log.Count(L"event "), 4u);
}

// Close must end a monitor that is blocked in a call into the window: the wait in Close
// serves that call. Each round stops the monitor at another point of its work.
TEST_F(Monitor, CloseWhileTheMonitorIsBlockedInAnOwnerCall) {
    owner.carry = true;
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(link.Open());
        for (int i = 0; i <= round % 5; ++i) Dev().PushEvent(EV_CTS | EV_RING | EV_RLSD);
        if (round % 2) {
            auto device = driver->Device();
            ASSERT_TRUE(device->WaitUntil([&] { return device->WaitsEntered() >= 1; }));
        }
        link.Close();
        ASSERT_FALSE(link.HasMonitor());
        ASSERT_FALSE(link.IsOpen());
    }
}

// A flood of events and data while the window opens and closes the link: every round
// ends, nothing deadlocks, and each port is closed.
TEST_F(Monitor, CloseRacingAFlood) {
    owner.carry = true;
    owner.drainLink = &link;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            auto device = driver->Device();
            device->AddReceived(Bytes("0123456789abcdef0123456789abcdef"));
            device->PushEvent(EV_RXCHAR | EV_TXEMPTY | EV_CTS);
            device->WaitUntil([&] { return stop.load() || device->ReceivedLeft() < 4096; },
                              std::chrono::milliseconds(20));
        }
    });
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(link.Open());
        link.QueueTransmit(L"AT");
        // Every round's data reaches the window by its message, not by a later drain.
        ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("DataArrived") > static_cast<std::size_t>(round); },
                               "a data-arrived message in round " + std::to_string(round)));
        auto device = driver->Device();
        link.Close();
        ASSERT_TRUE(device->Closed());
    }
    stop = true;
    feeder.join();
}

}  // namespace

namespace {

// A data-arrived message the window never drained leaves the link thinking one is on its
// way; that must not outlive the open. After a close and a new open, new data posts a
// message of its own.
TEST_F(Monitor, ANewOpenPostsDataArrivedAfresh) {
    OpenAndWait();  // the stand-in notes the message and drains nothing
    Dev().AddReceived(Bytes("first"));
    Dev().PushEvent(EV_RXCHAR);
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("DataArrived") == 1; }, "the first open's message"));
    link.Close();
    OpenAndWait();
    Dev().AddReceived(Bytes("second"));
    Dev().PushEvent(EV_RXCHAR);
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("DataArrived") == 2; }, "the second open's message"));
}

// A burst of receive events before the window gets to drain posts one data-arrived
// message, and the drain it causes takes every byte: no stale message is left to wait.
TEST_F(Monitor, ABurstPostsOneDataArrivedMessageUntilDrained) {
    owner.drainLink = &link;
    OpenAndWait();
    for (int i = 0; i < 10; ++i) {
        Dev().AddReceived(Bytes("chunk"));
        Dev().PushEvent(EV_RXCHAR);
    }
    ASSERT_TRUE(Dev().WaitUntil([&] { return Dev().WaitsEntered() >= 11; }));
    wl::ServeInbox();
    EXPECT_EQ(owner.CountOf("DataArrived"), 1u);
    EXPECT_EQ(owner.Received().size(), 50u);

    Dev().AddReceived(Bytes("more"));
    Dev().PushEvent(EV_RXCHAR);
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("DataArrived") == 2; }, "a second data-arrived message"));
    EXPECT_EQ(owner.Received().size(), 54u);
}

}  // namespace
