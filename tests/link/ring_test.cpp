#include "link/byte_ring.h"
#include "link/spin_wait.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace {

// One row: a ring placed at (head, tail, count), one operation, and what it gives.
struct SpanCase {
    const char* name;
    int head, tail, count;
    bool writer;        // FreeSpan + CommitWrite, else UsedSpan + CommitRead
    int commit;         // bytes committed after the span
    int offset, length; // the span offered
    int nextOffset, nextLength;  // the span offered after the commit (-1: not asked)
};

const SpanCase kSpanCases[] = {
    {"new ring offers everything", 0, 0, 0, true, 1024, 0, 1024, -1, -1},
    {"head wraps lazily after a full write", 1024, 0, 0, true, 0, 0, 1024, -1, -1},
    {"free span stops at the tail", 1000, 200, 800, true, 24, 1000, 24, 0, 200},
    {"used span of a full ring from 0", 1024, 0, 1024, false, 1024, 0, 1024, -1, -1},
    {"used span stops at the end, then wraps", 100, 1000, 124, false, 24, 1000, 24, 0, 100},
    {"full ring with equal indices reads to the end", 500, 500, 1024, false, 524, 500, 524, 0, 500},
    // The other side has moved its index and not yet its count: the count decides.
    {"a byte read but not yet counted is no room yet", 520, 522, 1023, true, 1, 520, 1, -1, -1},
    {"a byte written but not yet counted is not offered", 10, 5, 4, false, 4, 5, 4, -1, -1},
};

TEST(ByteRing, SpanCases) {
    for (const SpanCase& c : kSpanCases) {
        SCOPED_TRACE(c.name);
        CByteRing ring(1024);
        ring.SetStateForTest(c.head, c.tail, c.count);
        CByteRing::Span span = c.writer ? ring.FreeSpan() : ring.UsedSpan();
        EXPECT_EQ(span.offset, c.offset);
        EXPECT_EQ(span.length, c.length);
        if (c.writer) ring.CommitWrite(c.commit);
        else ring.CommitRead(c.commit);
        if (c.nextOffset >= 0) {
            CByteRing::Span next = c.writer ? ring.FreeSpan() : ring.UsedSpan();
            EXPECT_EQ(next.offset, c.nextOffset);
            EXPECT_EQ(next.length, c.nextLength);
        }
    }
}

TEST(ByteRing, FillFromEmptyLeavesHeadAtSizeUntilNextWrite) {
    CByteRing ring(1024);
    EXPECT_FALSE(ring.IsFull());
    CByteRing::Span span = ring.FreeSpan();
    ring.CommitWrite(span.length);
    EXPECT_EQ(ring.Head(), 1024);
    EXPECT_TRUE(ring.IsFull());
    span = ring.UsedSpan();
    EXPECT_EQ(span.offset, 0);
    EXPECT_EQ(span.length, 1024);
    ring.CommitRead(1024);
    EXPECT_EQ(ring.Tail(), 1024);
    EXPECT_EQ(ring.Count(), 0);
    span = ring.FreeSpan();
    EXPECT_EQ(span.offset, 0);
    EXPECT_EQ(span.length, 1024);
}

// Random span and byte operations against a model queue: every byte comes out once, in
// order, and the count never leaves 0..size.
TEST(ByteRing, RandomOperationsMatchAQueue) {
    std::mt19937 random(7);
    CByteRing ring(64);
    std::deque<std::uint8_t> model;
    std::uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        switch (random() % 4) {
            case 0:
                if (!ring.IsFull()) {
                    ring.PutByte(next);
                    model.push_back(next++);
                }
                break;
            case 1:
                if (!ring.IsFull()) {
                    CByteRing::Span span = ring.FreeSpan();
                    ASSERT_GT(span.length, 0);
                    int n = static_cast<int>(random() % static_cast<unsigned>(span.length + 1));
                    for (int i = 0; i < n; ++i) {
                        ring.Buffer()[span.offset + i] = next;
                        model.push_back(next++);
                    }
                    ring.CommitWrite(n);
                }
                break;
            case 2:
                if (!ring.IsEmpty()) {
                    ASSERT_EQ(ring.GetByte(), model.front());
                    model.pop_front();
                }
                break;
            default:
                if (!ring.IsEmpty()) {
                    CByteRing::Span span = ring.UsedSpan();
                    ASSERT_GT(span.length, 0);
                    int n = static_cast<int>(random() % static_cast<unsigned>(span.length + 1));
                    for (int i = 0; i < n; ++i) {
                        ASSERT_EQ(ring.Buffer()[span.offset + i], model.front());
                        model.pop_front();
                    }
                    ring.CommitRead(n);
                }
        }
        ASSERT_EQ(ring.Count(), static_cast<int>(model.size()));
    }
}

TEST(ByteRing, OverflowCountsEncountersOnly) {
    CByteRing ring(8);
    ring.SetStateForTest(3, 3, 8);
    ring.CountOverflow();
    EXPECT_EQ(ring.Overflows(), 1u);
    EXPECT_EQ(ring.Head(), 3);
    EXPECT_EQ(ring.Tail(), 3);
    EXPECT_EQ(ring.Count(), 8);
}

// The two sides on two threads, as the link runs them: one fills the ring by spans (the
// receive pump), the other empties it byte by byte (the drain) or by spans (the transmit
// pump), across many wraps of a small ring. Every byte arrives once and in order, and
// under ThreadSanitizer no access to the bytes races: an index the other side reads,
// its lazy wrap to 0 included, is published only after the bytes it gives up or offers.
// One side waiting for the other: a short spin, for the other side is a few hundred
// nanoseconds away while both run; then a wait that the other side's ring ends at once,
// bounded, as a ring may come just before the wait. On a loaded machine a spin, even one
// that yields now and then, keeps the processor the other side needs, for a slice of the
// scheduler's each time, thousands of times over; the wait gives it away. Each side
// waits on a bell of its own, so that no lock of the bells orders the two sides'
// accesses to the ring: under ThreadSanitizer only the ring's own indexes do.
class CBell {
public:
    void Ring() { m_ready.notify_one(); }
    template <class Ready>
    void WaitUntil(Ready ready) {
        for (int looks = 0; looks < 256; ++looks) {
            if (ready()) return;
            wl::link::CpuRelax();
        }
        std::unique_lock<std::mutex> lock(m_lock);
        m_ready.wait_for(lock, std::chrono::milliseconds(1), ready);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
};

TEST(ByteRing, TwoThreadsAcrossManyWrapsKeepEveryByteInOrder) {
    constexpr int kBytes = 300000;
    for (bool bySpans : {false, true}) {
        SCOPED_TRACE(bySpans ? "read by spans" : "read byte by byte");
        CByteRing ring(61);  // a size no span length divides, so the spans end anywhere
        auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
        auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
        std::atomic<bool> gaveUp{false};
        CBell data, room;
        std::thread writer([&] {
            for (int next = 0; next < kBytes && !gaveUp;) {
                if (ring.IsFull()) {
                    if (late()) gaveUp = true;
                    room.WaitUntil([&] { return !ring.IsFull() || gaveUp; });
                    continue;
                }
                CByteRing::Span span = ring.FreeSpan();
                int n = std::min(span.length, kBytes - next);
                for (int i = 0; i < n; ++i) ring.Buffer()[span.offset + i] = static_cast<std::uint8_t>((next + i) % 251);
                ring.CommitWrite(n);
                data.Ring();
                next += n;
            }
        });
        int got = 0, outOfOrder = 0;
        auto take = [&](std::uint8_t b) {
            outOfOrder += b != static_cast<std::uint8_t>(got % 251);
            ++got;
        };
        while (got < kBytes && !gaveUp) {
            if (ring.IsEmpty()) {
                if (late()) gaveUp = true;
                data.WaitUntil([&] { return !ring.IsEmpty() || gaveUp; });
                continue;
            }
            if (bySpans) {
                CByteRing::Span span = ring.UsedSpan();
                for (int i = 0; i < span.length; ++i) take(ring.Buffer()[span.offset + i]);
                ring.CommitRead(span.length);
            } else {
                take(ring.GetByte());
            }
            room.Ring();
        }
        writer.join();
        ASSERT_TRUE(wltest::Within(!gaveUp, "the two sides moving every byte"));
        EXPECT_EQ(got, kBytes);
        EXPECT_EQ(outOfOrder, 0);
    }
}

}  // namespace
