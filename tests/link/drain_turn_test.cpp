// The hand-off of a flood: the window's drain takes a turn's worth of bytes while the
// monitor reads on, each side spinning for the other only while that side is at work,
// and the bytes a turn leaves get a message of their own.
#include "link_fixture.h"

#include "link/spin_wait.h"
#include "platform/core/kernel.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using DrainTurn = LinkTest;

// Bytes whose every run is told apart from every other: a piece lost, doubled or
// swapped anywhere shows as a difference.
std::string Pattern(std::size_t count, std::uint32_t seed) {
    std::string out(count, '\0');
    std::uint32_t x = seed;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string Narrow(const CString& text) {
    std::string out;
    for (wchar_t c : text.Str()) out += static_cast<char>(c);
    return out;
}

// A flood through the fake driver, fed in pieces with a receive event each while the
// stand-in drains on every data-arrived message: every byte arrives once and in order,
// whether the driver's reads come whole or in small pieces, the ring fills or not, and a
// flood is longer than a drain's turn or not.
TEST_F(DrainTurn, EveryByteArrivesOnceAndInOrder) {
    struct {
        const char* what;
        std::size_t total;  // bytes in all
        std::size_t piece;  // bytes added per receive event
        DWORD readLimit;    // bytes a driver read returns at most
    } rows[] = {
        {"one event for more than four turns", 300000, 300000, 0xFFFFFFFFu},
        {"pieces smaller than the ring, read in small bits", 60000, 700, 100},
        {"pieces bigger than the ring, read a page at a time", 200000, 5000, 4096},
        {"single bytes", 3000, 1, 0xFFFFFFFFu},
    };
    std::uint32_t seed = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        owner.drainLink = &link;
        OpenAndWait();
        Dev().With([&] { Dev().readLimit = row.readLimit; });
        const std::string sent = Pattern(row.total, seed++);
        const std::size_t before = owner.Received().size();
        std::thread feeder([&] {
            for (std::size_t at = 0; at < sent.size(); at += row.piece) {
                std::string piece = sent.substr(at, row.piece);
                Dev().AddReceived(Bytes(piece));
                Dev().PushEvent(EV_RXCHAR);
                // Keeps a few rings' worth in the driver, so the link is never starved
                // nor the driver's store unbounded.
                Dev().WaitUntil([&] { return Dev().ReceivedLeft() < 8192; });
            }
        });
        const bool all = owner.ServeUntil([&] { return owner.Received().size() - before == sent.size(); });
        feeder.join();
        ASSERT_TRUE(all) << "received " << owner.Received().size() - before << " of " << sent.size();
        EXPECT_TRUE(owner.Received().substr(before) == sent) << "a byte lost, doubled or moved";
        EXPECT_EQ(Dev().ReceivedLeft(), 0u);
        link.Close();
    }
}

// One drain while the monitor keeps the ring full: the drain takes at least the ring,
// at most a turn's worth and a ring more, all of it in order; what it leaves comes with
// the messages that follow, though the line sends nothing new.
TEST_F(DrainTurn, ATurnIsBoundedAndWhatItLeavesComesByMessages) {
    OpenAndWait();  // the stand-in does not drain yet
    const std::string sent = Pattern(5 * wl::link::kDrainTurnBytes, 7);
    Dev().AddReceived(Bytes(sent));
    Dev().PushEvent(EV_RXCHAR);
    ASSERT_TRUE(ServeUntil([&] { return link.RxRing().IsFull(); }, "the ring filled"));
    CString text;
    const int taken = link.DrainReceived(text);
    EXPECT_GE(taken, link.RxRing().Size());
    EXPECT_LE(taken, wl::link::kDrainTurnBytes + link.RxRing().Size());
    const std::string first = Narrow(text);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(taken));
    EXPECT_TRUE(first == sent.substr(0, first.size()));

    owner.drainLink = &link;
    ASSERT_TRUE(ServeUntil([&] { return first.size() + owner.Received().size() == sent.size(); }, "every byte"))
        << "received " << first.size() + owner.Received().size() << " of " << sent.size();
    EXPECT_TRUE(first + owner.Received() == sent);
    EXPECT_EQ(log.Count(L"event "), 1u);
}

// Close straight after a drain's turn, while the driver still holds bytes and the
// monitor is reading on or spinning for room: each round ends at once and closes the
// port, and what reached the window before is the flood's beginning, whole.
TEST_F(DrainTurn, CloseStraightAfterATurnWithBytesInFlight) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        OpenAndWait();
        const std::string sent = Pattern(static_cast<std::size_t>(4096 + 997 * round), static_cast<std::uint32_t>(round));
        Dev().AddReceived(Bytes(sent));
        Dev().PushEvent(EV_RXCHAR);
        ASSERT_TRUE(ServeUntil([&] { return link.RxRing().IsFull(); }, "the ring filled"));
        CString text;
        link.DrainReceived(text);
        auto device = driver->Device();
        link.Close();
        ASSERT_FALSE(link.HasMonitor());
        ASSERT_TRUE(device->Closed());
        const std::string got = Narrow(text);
        EXPECT_TRUE(got == sent.substr(0, got.size()));
        // What was read and not drained stays in the ring; the next open's drains take
        // the ring's bytes first, so it is taken out here to start the round clean.
        while (!link.RxRing().IsEmpty()) {
            CByteRing::Span span = link.RxRing().UsedSpan();
            link.RxRing().CommitRead(span.length);
        }
    }
}

}  // namespace
