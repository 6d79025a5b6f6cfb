// The timeline's model: levels, columns, activity sums, bounds and time texts.

#include "timeline/line_model.h"
#include "timeline/time_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wl::timeline {
namespace {

constexpr ELevel L = ELevel::Low;
constexpr ELevel H = ELevel::High;
constexpr ELevel U = ELevel::Unknown;

// DTR unknown until 100, high from 100, low at 1000 (the drop), high again at 5000.
CLineModel DtrDrop() {
    CLineModel model;
    model.Extend(0);
    model.SetLevel(ETrace::Dtr, 100, H);
    model.SetLevel(ETrace::Dtr, 1000, L);
    model.SetLevel(ETrace::Dtr, 5000, H);
    // Puts the model's end 4000 past the last change, so a test can tell Last (9000) from
    // LastActivity (5000).
    model.Extend(9000);
    return model;
}

TEST(LineModel, LevelAtFollowsTheTransitions) {
    CLineModel model = DtrDrop();
    // The times sit in pairs on both sides of each change: 999 is still high and 1000 already low,
    // so a change holds from its own microsecond on. 1'000'000 lies far past the end at 9000,
    // where the last level goes on.
    struct Row { Micros t; ELevel level; } rows[] = {
        {0, U}, {99, U}, {100, H}, {999, H}, {1000, L}, {4999, L}, {5000, H}, {1'000'000, H},
    };
    for (const Row& row : rows) EXPECT_EQ(model.LevelAt(ETrace::Dtr, row.t), row.level) << "at " << row.t;
    EXPECT_EQ(model.LevelAt(ETrace::Rts, 500), U);
    // The unknown stretch before 100 is a starting level and not a change, so three calls count as
    // three.
    EXPECT_EQ(model.Count(ETrace::Dtr), 3u);
}

TEST(LineModel, AColumnSaysWhatItsIntervalHolds) {
    CLineModel model = DtrDrop();
    // An interval includes from and excludes to. start is the level just before from, end the
    // level at its last microsecond, and the three flags take in start as well. So 1000..1001
    // starts high, ends low and has both flags set, though the line is low at 1000 itself;
    // 1001..1002 no longer sees the drop.
    struct Row {
        Micros from, to;
        ELevel start, end;
        bool low, high, unknown;
        std::size_t changes;
    } rows[] = {
        {200, 900, H, H, false, true, false, 0},   // a steady stretch
        {900, 1100, H, L, true, true, false, 1},   // the drop inside
        {1000, 1001, H, L, true, true, false, 1},  // a column that starts at the drop holds it
        {1001, 1002, L, L, true, false, false, 0},
        {0, 9000, U, H, true, true, true, 3},      // everything
        {0, 50, U, U, false, false, true, 0},
    };
    for (const Row& row : rows) {
        SColumn c = model.Column(ETrace::Dtr, row.from, row.to);
        SCOPED_TRACE(std::to_string(row.from) + ".." + std::to_string(row.to));
        EXPECT_EQ(c.m_eStart, row.start);
        EXPECT_EQ(c.m_eEnd, row.end);
        EXPECT_EQ(c.m_bLow, row.low);
        EXPECT_EQ(c.m_bHigh, row.high);
        EXPECT_EQ(c.m_bUnknown, row.unknown);
        EXPECT_EQ(c.m_nChanges, row.changes);
    }
}

TEST(LineModel, ABusyColumnShowsBothLevelsWithoutWalkingItsChanges) {
    CLineModel model;
    // Sets 10000 alternating levels, high at 0, low at 10, and so on to low at 99990. The column
    // from 5 misses the one at 0 and holds those from 10 to 99990, hence 9999 changes.
    for (Micros t = 0; t < 100000; t += 10) model.SetLevel(ETrace::Cts, t, (t / 10) % 2 ? L : H);
    SColumn c = model.Column(ETrace::Cts, 5, 99995);
    EXPECT_TRUE(c.m_bHigh && c.m_bLow);
    EXPECT_EQ(c.m_nChanges, 9999u);
    EXPECT_EQ(c.m_eEnd, model.LevelAt(ETrace::Cts, 99994));
}

TEST(LineModel, APulseIsOneMicrosecondHighAndReturns) {
    CLineModel model;
    model.SetLevel(ETrace::BreakRx, 0, L);
    model.Pulse(ETrace::BreakRx, 700);
    EXPECT_EQ(model.LevelAt(ETrace::BreakRx, 699), L);
    EXPECT_EQ(model.LevelAt(ETrace::BreakRx, 700), H);
    EXPECT_EQ(model.LevelAt(ETrace::BreakRx, 701), L);
    // However wide the column, the pulse shows in it.
    EXPECT_TRUE(model.Column(ETrace::BreakRx, 0, 100000).m_bHigh);
}

TEST(LineModel, TimesThatGoBackStayInOrder) {
    CLineModel model;
    model.SetLevel(ETrace::Rts, 500, H);
    model.SetLevel(ETrace::Rts, 400, L);  // taken at 500
    model.AddBytes(ETrace::RxBytes, 600, 3);
    model.AddBytes(ETrace::RxBytes, 550, 4);  // taken at 600, one block
    // Both levels now stand at 500, and the later call decides.
    EXPECT_EQ(model.LevelAt(ETrace::Rts, 500), L);
    EXPECT_EQ(model.Count(ETrace::RxBytes), 1u);
    EXPECT_EQ(model.BytesIn(ETrace::RxBytes, 600, 601), 7u);
}

TEST(LineModel, ActivitySumsAnyInterval) {
    CLineModel model;
    // Two blocks share time 20, so a sum has to take both or neither. 11..35 gives 7 + 1 = 8,
    // leaving out the block at its end; 20..36 takes that one in and gives 48. An interval that
    // runs backwards, 50..40, sums to 0 instead of wrapping the unsigned count.
    const std::pair<Micros, std::uint64_t> blocks[] = {{10, 5}, {20, 7}, {20, 1}, {35, 40}, {90, 2}};
    for (auto [t, n] : blocks) model.AddBytes(ETrace::RxBytes, t, n);
    model.AddBytes(ETrace::TxBytes, 15, 3);
    struct Row { Micros from, to; std::uint64_t bytes; } rows[] = {
        {0, 10, 0}, {10, 11, 5}, {0, 100, 55}, {11, 35, 8}, {20, 36, 48}, {36, 90, 0}, {50, 40, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(model.BytesIn(ETrace::RxBytes, row.from, row.to), row.bytes) << row.from << ".." << row.to;
    EXPECT_EQ(model.TotalBytes(ETrace::TxBytes), 3u);
    // A level trace carries no bytes, so asking it for a sum gives 0.
    EXPECT_EQ(model.BytesIn(ETrace::Dtr, 0, 100), 0u);
}

TEST(LineModel, DroppingTheOldestKeepsTheLevelsAndTheSums) {
    CLineModel model = DtrDrop();
    model.AddBytes(ETrace::RxBytes, 500, 10);
    model.AddBytes(ETrace::RxBytes, 3000, 20);
    // The cut falls between the drop at 1000 and the rise at 5000. Two changes and the block of 10
    // go; one change and the block of 20 stay, and the total shrinks with them.
    model.DropBefore(2000);
    EXPECT_EQ(model.First(), 2000);
    EXPECT_EQ(model.InitialLevel(ETrace::Dtr), L);  // the drop at 1000 is gone, its level stays
    EXPECT_EQ(model.LevelAt(ETrace::Dtr, 2000), L);
    EXPECT_EQ(model.LevelAt(ETrace::Dtr, 6000), H);
    EXPECT_EQ(model.Count(ETrace::Dtr), 1u);
    EXPECT_EQ(model.BytesIn(ETrace::RxBytes, 0, 10000), 20u);
    EXPECT_EQ(model.TotalBytes(ETrace::RxBytes), 20u);
    // Dropping everything leaves the last levels at the new start.
    model.DropBefore(20000);
    // 20000 is also past the model's end at 9000, so the level has to be carried over with no
    // change left to show it.
    EXPECT_EQ(model.LevelAt(ETrace::Dtr, 20000), H);
    EXPECT_EQ(model.Count(ETrace::Dtr), 0u);
    EXPECT_EQ(model.TotalBytes(ETrace::RxBytes), 0u);
}

// The idle tail is the time after the newest record: the clock's time alone (Extend)
// does not move the activity's end; every record does, also one that changes nothing.
TEST(LineModel, TheActivityEndsAtTheNewestRecord) {
    // Each step runs on a fresh DtrDrop, whose activity ends at 5000. The pulse gives 14001
    // because its return to low, a microsecond after its rise, counts too. The drop to 16000 takes
    // the activity's end along, which keeps it from lying before the model's start.
    struct Row {
        const char* name;
        void (*step)(CLineModel&);
        Micros activity;
    } rows[] = {
        {"the clock", [](CLineModel& m) { m.Extend(20000); }, 5000},
        {"a level as it was", [](CLineModel& m) { m.SetLevel(ETrace::Dtr, 12000, H); }, 12000},
        {"a block", [](CLineModel& m) { m.AddBytes(ETrace::RxBytes, 13000, 4); }, 13000},
        {"a pulse", [](CLineModel& m) { m.Pulse(ETrace::BreakRx, 14000); }, 14001},
        {"a record of no trace", [](CLineModel& m) { m.NoteRecord(15000); }, 15000},
        {"the oldest dropped past it", [](CLineModel& m) { m.DropBefore(16000); }, 16000},
    };
    for (const Row& row : rows) {
        CLineModel model = DtrDrop();
        EXPECT_EQ(model.LastActivity(), 5000);
        EXPECT_EQ(model.Last(), 9000);
        row.step(model);
        EXPECT_EQ(model.LastActivity(), row.activity) << row.name;
    }
}

TEST(LineModel, EdgesAroundATime) {
    CLineModel model = DtrDrop();
    Micros at = 0;
    // Both searches leave out an edge at the given time itself. From 1000 they give 5000 and 100,
    // so stepping from edge to edge moves on instead of staying put. With no edge on that side
    // they return false.
    ASSERT_TRUE(model.EdgeAfter(ETrace::Dtr, 1000, &at));
    EXPECT_EQ(at, 5000);
    ASSERT_TRUE(model.EdgeBefore(ETrace::Dtr, 1000, &at));
    EXPECT_EQ(at, 100);
    EXPECT_FALSE(model.EdgeBefore(ETrace::Dtr, 100, &at));
    EXPECT_FALSE(model.EdgeAfter(ETrace::Dtr, 5000, &at));
}

TEST(LineModel, AnEmptyModelAnswersEverything) {
    CLineModel model;
    EXPECT_TRUE(model.Empty());
    EXPECT_EQ(model.LevelAt(ETrace::Dsr, 123), U);
    EXPECT_EQ(model.Column(ETrace::Dsr, 0, 1000).m_nChanges, 0u);
    EXPECT_EQ(model.BytesIn(ETrace::TxBytes, 0, 1000), 0u);
    // A drop names a time but brings no record, so the model must still count as empty.
    model.DropBefore(100);
    EXPECT_TRUE(model.Empty());
}

// An axis label never runs past the view's right edge: one that would is put left of its
// tick.
TEST(TimeText, AnAxisLabelAtTheRightEdgeGoesLeftOfItsTickAndIsNeverCut) {
    // A label starts 3 right of its tick if it fits, and may touch the edge: 377 + 3 + 20 = 400.
    // At 378 it would end at 401, so it goes left with the same gap: 378 - 3 - 20 = 355.
    struct Row {
        int tick, width, right, left;
    } rows[] = {{100, 20, 400, 103}, {377, 20, 400, 380}, {378, 20, 400, 355}, {399, 12, 400, 384}};
    for (const Row& row : rows) {
        int left = AxisLabelLeft(row.tick, row.width, row.right);
        EXPECT_EQ(left, row.left) << row.tick;
        EXPECT_LE(left + row.width, row.right) << row.tick;
    }
}

TEST(TimeText, TimesIntervalsAndAxisLabels) {
    EXPECT_EQ(MicrosText(12345678), "12.345678 s");
    EXPECT_EQ(MicrosText(-5), "-0.000005 s");
    EXPECT_EQ(MicrosText(0), "0.000000 s");
    // The size of the span picks the unit, whatever its sign: 999999 is still in milliseconds, one
    // more turns to seconds. MicrosText above keeps to seconds even for 5 microseconds.
    struct Row { Micros span; const char* text; } intervals[] = {
        {1000000, "1.000000 s"}, {999999, "999.999 ms"}, {1000, "1.000 ms"}, {7, "7 us"}, {-2500, "-2.500 ms"},
    };
    for (const Row& row : intervals) EXPECT_EQ(IntervalText(row.span), row.text);
    // The step is the first of 1, 2, 5, 10 and so on that is not below the minimum: 1 stays 1, 1.5
    // becomes 2, 6 becomes 10. It is at least one microsecond, even for 0.3.
    struct Step { double minimum; Micros step; } steps[] = {{0.3, 1}, {1, 1}, {1.5, 2}, {3, 5}, {6, 10}, {4e6, 5000000}};
    for (const Step& row : steps) EXPECT_EQ(AxisStep(row.minimum), row.step) << row.minimum;
    // The unit comes from largest and the decimals from step, so labels of one axis agree. 800000
    // reads 0.8 s because the axis reaches 1200000, while 340000 on an axis to 500000 reads 340
    // ms. A step of 5 needs six decimals of a second to keep neighbours apart.
    struct Label { Micros t, step, largest; const char* text; } labels[] = {
        {2500000, 500000, 9000000, "2.5 s"}, {3000000, 1000000, 9000000, "3 s"},
        {340000, 20000, 500000, "340 ms"}, {800000, 200000, 1200000, "0.8 s"},  // one unit along the axis
        {1500, 500, 4000, "1.5 ms"}, {7, 1, 40, "7 us"}, {12, 2, 40, "12 us"},
        {17250695, 5, 17250730, "17.250695 s"}, {-2000, 1000, 5000, "-2 ms"},
    };
    for (const Label& row : labels) EXPECT_EQ(AxisLabel(row.t, row.step, row.largest), row.text) << row.text;
}

}  // namespace
}  // namespace wl::timeline
