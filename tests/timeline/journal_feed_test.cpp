// The journal's records as the timeline's traces: what each kind of record draws, the
// feed applying only what is new, and a journal at its memory bound.

#include "capture/journal.h"
#include "platform/core/comm.h"
#include "timeline/journal_feed.h"

#include <gtest/gtest.h>

#include <vector>

namespace wl::timeline {
namespace {

using wl::capture::CJournal;
using wl::capture::EControlLine;
using wl::capture::ERecordKind;
using wl::capture::SRecord;

std::vector<SRecord> Records(const CJournal& journal) {
    std::vector<SRecord> records;
    wl::capture::CJournalSnapshot snapshot = journal.Snapshot();
    snapshot.ForEach(snapshot.Begin(), snapshot.End(), [&](const SRecord& r) {
        records.push_back(r);
        return true;
    });
    return records;
}

// An open that read its output lines: DTR and RTS are known from the open on, before
// anything drives them; one that could not read them leaves them unknown.
TEST(JournalFeed, TheOutputLinesReadAtTheOpenAreKnownFromIt) {
    CJournal journal;
    journal.AppendOpen("COM2:", wl::capture::kOutputsKnown | wl::capture::kOutputDtr);
    journal.AppendClose();
    journal.AppendOpen("COM2:");
    std::vector<SRecord> r = Records(journal);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].m_dwOutputs, wl::capture::kOutputsKnown | wl::capture::kOutputDtr) << "the record keeps the levels";
    CLineModel model;
    CJournalFeed feed(journal, model);
    EXPECT_TRUE(feed.Update(r.back().m_tUs));
    EXPECT_EQ(model.LevelAt(ETrace::Dtr, r[0].m_tUs), ELevel::High);
    EXPECT_EQ(model.LevelAt(ETrace::Rts, r[0].m_tUs), ELevel::Low);
    EXPECT_EQ(model.LevelAt(ETrace::Dtr, r[2].m_tUs), ELevel::Unknown);
}

TEST(JournalFeed, EachRecordDrawsWhatItSays) {
    CJournal journal;
    const std::uint8_t at[] = {'A', 'T', '\r'};
    journal.AppendOpen("COM2:");
    journal.AppendLineEvent(EV_CTS | EV_DSR, MS_CTS_ON | MS_DSR_ON);
    journal.AppendControlLine(EControlLine::Dtr, true, true);
    journal.AppendData(ERecordKind::Transmitted, at, 3);
    journal.AppendData(ERecordKind::Received, at, 2);
    journal.AppendLineEvent(EV_RING, MS_CTS_ON | MS_DSR_ON | MS_RING_ON);  // a ring at its rise
    journal.AppendLineEvent(EV_RLSD, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);  // answered: RI fell, DCD up
    journal.AppendControlLine(EControlLine::Rts, false, false);               // refused: RTS stays unknown
    journal.AppendControlLine(EControlLine::Ir, true, true);                  // not a line of the timeline
    journal.AppendLineEvent(EV_BREAK, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    journal.AppendLineEvent(EV_RING, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);  // a ring reported as it ended
    journal.AppendControlLine(EControlLine::Break, true, true);
    journal.AppendControlLine(EControlLine::Dtr, false, true);
    journal.AppendClose();
    std::vector<SRecord> r = Records(journal);
    ASSERT_EQ(r.size(), 14u);

    CLineModel model;
    CJournalFeed feed(journal, model);
    EXPECT_TRUE(feed.Update(r.back().m_tUs));
    EXPECT_EQ(feed.Applied(), 14u);
    EXPECT_EQ(model.First(), r[0].m_tUs);
    struct Row {
        std::size_t record;  // the levels just after this record
        ETrace trace;
        ELevel level;
    } rows[] = {
        {0, ETrace::Dtr, ELevel::Unknown}, {0, ETrace::BreakTx, ELevel::Low}, {0, ETrace::BreakRx, ELevel::Low},
        {1, ETrace::Cts, ELevel::High},    {1, ETrace::Ri, ELevel::Low},      {2, ETrace::Dtr, ELevel::High},
        {5, ETrace::Ri, ELevel::High},     {6, ETrace::Ri, ELevel::Low},      {6, ETrace::Dcd, ELevel::High},
        {7, ETrace::Rts, ELevel::Unknown}, {11, ETrace::BreakTx, ELevel::High}, {12, ETrace::Dtr, ELevel::Low},
        {13, ETrace::Dtr, ELevel::Unknown}, {13, ETrace::Cts, ELevel::Unknown},
    };
    for (const Row& row : rows) {
        // The last record of a microsecond decides; later ones in the same one may follow.
        Micros t = r[row.record].m_tUs;
        bool sameMicrosecondAfter = row.record + 1 < r.size() && r[row.record + 1].m_tUs == t;
        if (sameMicrosecondAfter) continue;
        EXPECT_EQ(model.LevelAt(row.trace, t), row.level)
            << "record " << row.record << ", " << TraceInfo(row.trace).m_strLabel;
    }
    EXPECT_EQ(model.TotalBytes(ETrace::TxBytes), 3u);
    EXPECT_EQ(model.TotalBytes(ETrace::RxBytes), 2u);
    EXPECT_EQ(model.BytesIn(ETrace::TxBytes, r[3].m_tUs, r[3].m_tUs + 1), 3u);
    // The break received and the ring reported at its end are instants: high for a
    // microsecond at their record's time.
    EXPECT_TRUE(model.Column(ETrace::BreakRx, r[9].m_tUs, r[9].m_tUs + 1).m_bHigh);
    EXPECT_TRUE(model.Column(ETrace::Ri, r[10].m_tUs, r[10].m_tUs + 1).m_bHigh);
    EXPECT_EQ(model.Count(ETrace::Ri), 6u) << "low, the rise, the fall, the trailing ring's pulse up and down, unknown at close";
}

TEST(JournalFeed, AppliesOnlyWhatIsNewAndFollowsNow) {
    CJournal journal;
    CLineModel model;
    CJournalFeed feed(journal, model);
    EXPECT_FALSE(feed.Update()) << "an empty journal draws nothing";
    EXPECT_TRUE(model.Empty());
    journal.AppendLineEvent(EV_DSR, MS_DSR_ON);
    EXPECT_TRUE(feed.Update());
    EXPECT_EQ(feed.Applied(), 1u);
    Micros first = model.First();
    EXPECT_EQ(model.LevelAt(ETrace::Dsr, first), ELevel::High);
    // Nothing new: the model only reaches the time asked for.
    EXPECT_TRUE(feed.Update(first + 5000));
    EXPECT_EQ(feed.Applied(), 1u);
    EXPECT_EQ(model.Last(), first + 5000);
    EXPECT_EQ(model.LastActivity(), first) << "the time since the record is idle";
    EXPECT_FALSE(feed.Update(first + 5000));
    journal.AppendLineEvent(EV_DSR, 0);
    feed.Update();
    EXPECT_EQ(feed.Applied(), 2u);
    EXPECT_EQ(model.Count(ETrace::Dsr), 2u);
    EXPECT_GE(model.Last(), journal.Snapshot().End() > 0 ? first : 0);
    // A mark draws on no trace, and is a record all the same.
    journal.AppendMark("here");
    feed.Update();
    capture::SRecord mark;
    ASSERT_TRUE(journal.Snapshot().Read(journal.Snapshot().End() - 1, mark));
    EXPECT_EQ(model.LastActivity(), mark.m_tUs);
}

// At the bound the journal drops its oldest chunk; the model forgets the same stretch,
// keeps the levels in force at the new start, and counts the records it never saw.
TEST(JournalFeed, AJournalAtItsMemoryBound) {
    CJournal journal(64 << 10);
    CLineModel model;
    CJournalFeed feed(journal, model);
    journal.AppendControlLine(EControlLine::Dtr, true, true);
    journal.AppendLineEvent(EV_CTS, MS_CTS_ON);
    feed.Update();
    std::uint8_t line[40];
    for (std::uint8_t& b : line) b = 'x';
    std::size_t blocks = 0;
    while (journal.Snapshot().Dropped() == 0) {
        journal.AppendData(ERecordKind::Received, line, sizeof line);
        ++blocks;
        if (blocks % 100 == 0) feed.Update();
        ASSERT_LT(blocks, 100000u) << "the journal never reached its bound";
    }
    for (int i = 0; i < 3000; ++i) journal.AppendData(ERecordKind::Received, line, sizeof line);
    feed.Update();
    wl::capture::CJournalSnapshot snapshot = journal.Snapshot();
    SRecord first;
    ASSERT_TRUE(snapshot.Read(snapshot.Begin(), first));
    EXPECT_EQ(model.First(), first.m_tUs);
    EXPECT_EQ(model.LevelAt(ETrace::Dtr, first.m_tUs), ELevel::High) << "the level set before the drop stays";
    EXPECT_EQ(model.LevelAt(ETrace::Cts, first.m_tUs), ELevel::High);
    EXPECT_EQ(model.TotalBytes(ETrace::RxBytes), (snapshot.End() - snapshot.Begin()) * sizeof line);
    EXPECT_LE(model.MemoryBytes(), journal.MemoryBytes()) << "the model is no bigger than the journal it draws";
    // Records dropped before the feed saw them are counted, not applied.
    CLineModel late;
    CJournalFeed lateFeed(journal, late);
    lateFeed.Update();
    EXPECT_EQ(lateFeed.Dropped(), snapshot.Begin());
    EXPECT_EQ(late.TotalBytes(ETrace::RxBytes), model.TotalBytes(ETrace::RxBytes));
}

}  // namespace
}  // namespace wl::timeline
