// The journal: records round-trip by kind, numbers stay put across drops at the bound,
// the time search, and a reader walking while a writer appends.
#include "capture/journal.h"
#include "platform/core/comm.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace wl::capture;

namespace {

// Copies by range, so zero bytes and bytes above 0x7F pass through. Calls below hand over
// `Bytes(x).data()` from a temporary that dies at the end of the statement, so the journal has to
// have copied the bytes before the append returns.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Builds from the whole byte range rather than a C string, so a comparison covers bytes after an
// embedded zero too.
std::string Text(const SRecord& r) { return {r.m_bytes.begin(), r.m_bytes.end()}; }

}  // namespace

TEST(Journal, EveryKindReadsBackAsAppended) {
    CJournal journal(1 << 20);
    // The explicit length is needed: without it the string would end at the first zero and hold
    // just "a". With it the four bytes are 'a', 0, 'b' and 0xFF.
    const std::string zeros("a\0b\xff", 4);
    journal.AppendOpen("COM2:");
    journal.AppendData(ERecordKind::Transmitted, Bytes("AT\r").data(), 3);
    journal.AppendData(ERecordKind::Received, Bytes(zeros).data(), zeros.size());
    journal.AppendLineEvent(0x0108, 0x00F0);
    // The two flags are the level asked for and whether setting it worked. This call and the next
    // use opposite pairs, so a journal that swapped them would fail on both.
    journal.AppendControlLine(EControlLine::Rts, false, true);
    journal.AppendControlLine(EControlLine::Ir, true, false);
    journal.AppendHangUp(5);
    journal.AppendClose();
    journal.AppendOpenFailure("/dev/ttyUSB9", 2);

    CJournalSnapshot view = journal.Snapshot();
    ASSERT_EQ(view.Begin(), 0u);
    // Nine short appends make one record each, numbered 0 to 8, and End is one past the last. The
    // assertion must stop the test here, since the checks below index r by these numbers.
    ASSERT_EQ(view.End(), 9u);
    std::vector<SRecord> r(9);
    for (std::uint64_t i = 0; i < 9; ++i) ASSERT_TRUE(view.Read(i, r[i])) << i;

    EXPECT_EQ(r[0].m_eKind, ERecordKind::Open);
    EXPECT_EQ(Text(r[0]), "COM2:");
    EXPECT_EQ(r[1].m_eKind, ERecordKind::Transmitted);
    EXPECT_EQ(Text(r[1]), "AT\r");
    EXPECT_EQ(r[2].m_eKind, ERecordKind::Received);
    EXPECT_EQ(Text(r[2]), zeros);
    EXPECT_EQ(r[3].m_eKind, ERecordKind::LineEvent);
    EXPECT_EQ(r[3].m_dwEventMask, 0x0108u);
    EXPECT_EQ(r[3].m_dwModemStatus, 0x00F0u);
    EXPECT_TRUE(r[3].m_bytes.empty());
    EXPECT_EQ(r[4].m_eLine, EControlLine::Rts);
    EXPECT_FALSE(r[4].m_bOn);
    EXPECT_TRUE(r[4].m_bOk);
    EXPECT_EQ(r[5].m_eLine, EControlLine::Ir);
    EXPECT_TRUE(r[5].m_bOn);
    EXPECT_FALSE(r[5].m_bOk);
    EXPECT_EQ(r[6].m_eKind, ERecordKind::HangUp);
    EXPECT_EQ(r[6].m_dwError, 5u);
    EXPECT_EQ(r[7].m_eKind, ERecordKind::Close);
    EXPECT_EQ(r[8].m_eKind, ERecordKind::OpenFailure);
    EXPECT_EQ(Text(r[8]), "/dev/ttyUSB9");
    EXPECT_EQ(r[8].m_dwError, 2u);
    for (std::uint64_t i = 0; i < 9; ++i) {
        EXPECT_EQ(r[i].m_qwIndex, i);
        // Record 0 has no predecessor to compare with. Equal stamps are allowed, as two appends
        // can fall in the same microsecond.
        if (i > 0) {
            EXPECT_GE(r[i].m_tUs, r[i - 1].m_tUs);
        }
    }
    // Reading at End must fail and leave the caller's record alone; 77 is a marker that would be
    // lost if Read cleared or filled it first.
    SRecord untouched;
    untouched.m_dwError = 77;
    EXPECT_FALSE(view.Read(9, untouched));
    EXPECT_EQ(untouched.m_dwError, 77u);
}

// Bytes told as transmitted that did not go out: their own kind, with the reason, cut
// into records of 1 KB as data is, and no data of the line.
TEST(Journal, UnsentBytesReadBackWithTheirReasonCutAsDataIs) {
    CJournal journal(1 << 20);
    std::string bytes(2500, 'x');
    // A zero at the very start and 0xFF at the very end show that the payload is handled by length
    // and that neither edge is lost in the cutting.
    bytes[0] = '\0';
    bytes[2499] = '\xff';
    journal.AppendUnsent(Bytes(bytes).data(), bytes.size(), 1117);
    CJournalSnapshot view = journal.Snapshot();
    // 2500 bytes are cut into 1024, 1024 and 452.
    ASSERT_EQ(view.Size(), 3u);
    std::string joined;
    view.ForEach(view.Begin(), view.End(), [&](const SRecord& r) {
        EXPECT_EQ(r.m_eKind, ERecordKind::Unsent);
        EXPECT_EQ(r.m_dwError, 1117u);
        EXPECT_FALSE(r.IsData());
        EXPECT_LE(r.m_bytes.size(), 1024u);
        joined += Text(r);
        return true;
    });
    EXPECT_EQ(joined, bytes);
}

// The time stamps are microseconds, checked against clocks of the test's own: the
// journal's start and a record's wall time lie between wall-clock readings taken around
// them, and two records 20 ms apart on the monotonic clock are 20000 us apart.
TEST(Journal, TimeStampsAreMicrosecondsOnTheWallAndTheMonotonicClock) {
    using namespace std::chrono;
    auto wallUs = [] { return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(); };
    const std::int64_t wallBefore = wallUs();
    CJournal journal(1 << 20);
    // Each append is bracketed by two monotonic readings. If the first falls between 10 and 30 us
    // and the second between 20040 and 20070 us, the stamps must differ by at least 20010 and at
    // most 20060.
    const auto monoFirst = steady_clock::now();
    journal.AppendMark("first");
    const auto monoFirstDone = steady_clock::now();
    // The clock is watched, not slept on: 20 ms must pass between the two records.
    while (steady_clock::now() - monoFirstDone < milliseconds(20)) {
    }
    const auto monoSecond = steady_clock::now();
    journal.AppendMark("second");
    const auto monoSecondDone = steady_clock::now();
    const std::int64_t wallAfter = wallUs();

    EXPECT_GE(journal.StartWallUs(), wallBefore);
    EXPECT_LE(journal.StartWallUs(), wallAfter);
    CJournalSnapshot snap = journal.Snapshot();
    ASSERT_EQ(snap.End() - snap.Begin(), 2u);
    SRecord first, second;
    ASSERT_TRUE(snap.Read(snap.Begin(), first));
    ASSERT_TRUE(snap.Read(snap.Begin() + 1, second));
    for (const SRecord& r : {first, second}) {
        EXPECT_GE(WallTimeUs(journal, r), wallBefore);
        EXPECT_LE(WallTimeUs(journal, r), wallAfter);
    }
    // The shortest possible gap runs from the end of the first append to the start of the second,
    // the longest from the start of the first to the end of the second.
    const std::int64_t least = duration_cast<microseconds>(monoSecond - monoFirstDone).count();
    const std::int64_t most = duration_cast<microseconds>(monoSecondDone - monoFirst).count();
    EXPECT_GE(second.m_tUs - first.m_tUs, least) << "not microseconds";
    EXPECT_LE(second.m_tUs - first.m_tUs, most) << "not microseconds";
    // Follows from the wait loop, which ends only once 20 ms have passed since monoFirstDone. It
    // keeps the lower limit large enough that stamps in milliseconds, about 20 apart, would fail.
    EXPECT_GE(least, 20000);
}

TEST(Journal, LongDataIsCutIntoRecordsThatJoinBackExactly) {
    CJournal journal(1 << 20);
    std::vector<std::uint8_t> data(5000);
    // The cast wraps the product to a byte: i = 37 gives 259, stored as 3. Neighbouring bytes
    // always differ, so a byte lost or doubled at a cut shifts what follows and breaks the
    // comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    journal.AppendData(ERecordKind::Received, data.data(), data.size());
    // An append of length zero must add nothing to the joined bytes.
    journal.AppendData(ERecordKind::Received, data.data(), 0);

    std::vector<std::uint8_t> joined;
    CJournalSnapshot view = journal.Snapshot();
    // Without a real cut the join below would prove nothing.
    EXPECT_GT(view.Size(), 1u);
    view.ForEach(view.Begin(), view.End(), [&](const SRecord& r) {
        EXPECT_EQ(r.m_eKind, ERecordKind::Received);
        joined.insert(joined.end(), r.m_bytes.begin(), r.m_bytes.end());
        return true;
    });
    EXPECT_EQ(joined, data);
}

TEST(Journal, AtTheBoundTheOldestGoAndTheRestKeepTheirNumbers) {
    const std::size_t bound = 64 << 10;
    CJournal journal(bound);
    const std::string line = std::string(40, 'x') + "\n";
    const int lines = 20000;
    std::uint64_t appendedBytes = 0;
    for (int i = 0; i < lines; ++i) {
        // The text starts with the loop counter, and each append is far below the cut size, so
        // record i must read as i followed by the line. The lines are 42 to 46 bytes long and come
        // to 908890 bytes, far over the 65536 allowed, so drops are certain.
        std::string numbered = std::to_string(i) + line;
        journal.AppendData(ERecordKind::Received, Bytes(numbered).data(), numbered.size());
        appendedBytes += numbered.size();
    }
    EXPECT_LE(journal.MemoryBytes(), bound);

    CJournalSnapshot view = journal.Snapshot();
    EXPECT_EQ(view.End(), static_cast<std::uint64_t>(lines));
    EXPECT_GT(view.Dropped(), 0u);
    // Numbering starts at 0 and only the oldest go, so the first number still held equals the
    // count of records dropped.
    EXPECT_EQ(view.Dropped(), view.Begin());
    // Strictly greater, because each dropped record carried at least one digit on top of the 41
    // bytes of line.
    EXPECT_GT(view.DroppedDataBytes(), view.Dropped() * line.size());
    // Exactly the data bytes of the records that went, no more and no fewer.
    std::uint64_t keptBytes = 0;
    view.ForEach(view.Begin(), view.End(), [&](const SRecord& kept) {
        keptBytes += kept.m_bytes.size();
        return true;
    });
    EXPECT_EQ(view.DroppedDataBytes(), appendedBytes - keptBytes);
    // Every record kept is where its number says, and the newest is kept.
    SRecord r;
    for (std::uint64_t i = view.Begin(); i < view.End(); i += 97) {
        ASSERT_TRUE(view.Read(i, r));
        EXPECT_EQ(Text(r), std::to_string(i) + line);
    }
    // The stride of 97 can step over the last record, so the newest is read on its own.
    ASSERT_TRUE(view.Read(view.End() - 1, r));
    EXPECT_EQ(Text(r), std::to_string(lines - 1) + line);
    EXPECT_FALSE(view.Read(view.Begin() - 1, r));
}

TEST(Journal, ASnapshotKeepsItsRecordsWhileTheBoundDropsThem) {
    CJournal journal(32 << 10);
    journal.AppendData(ERecordKind::Received, Bytes("first").data(), 5);
    // Taken while "first" is the only record, so this view covers just number 0.
    CJournalSnapshot old = journal.Snapshot();
    std::vector<std::uint8_t> filler(1000, 'f');
    // 200000 bytes against a bound of 32768 push record 0 out of the journal, yet the older view
    // must still read it.
    for (int i = 0; i < 200; ++i) journal.AppendData(ERecordKind::Received, filler.data(), filler.size());
    EXPECT_GT(journal.Snapshot().Dropped(), 0u);
    SRecord r;
    ASSERT_TRUE(old.Read(0, r));
    EXPECT_EQ(Text(r), "first");
}

TEST(Journal, FindTimeGivesTheFirstRecordAtOrAfter) {
    CJournal journal(1 << 20);
    // Appends this quick can share a microsecond, which gives the search runs of equal stamps to
    // deal with.
    for (int i = 0; i < 1000; ++i) journal.AppendLineEvent(0x0008u, static_cast<std::uint32_t>(i));
    CJournalSnapshot view = journal.Snapshot();
    std::vector<std::int64_t> times;
    // Starting at 0 with nothing dropped makes the position in times the same as the record
    // number.
    view.ForEach(0, view.End(), [&](const SRecord& r) {
        times.push_back(r.m_tUs);
        return true;
    });
    for (std::uint64_t probe : {0u, 1u, 499u, 998u, 999u}) {
        std::uint64_t found = view.FindTime(times[probe]);
        // The result may lie before the probe when stamps are equal. If records 497 to 499 all
        // carry 120, searching for 120 from probe 499 must give 497, whose predecessor is strictly
        // earlier.
        EXPECT_LE(found, probe);
        EXPECT_EQ(times[found], times[probe]);
        if (found > 0) {
            EXPECT_LT(times[found - 1], times[probe]);
        }
    }
    // A time before all records gives the first number, one after all gives End, and an empty
    // snapshot gives 0.
    EXPECT_EQ(view.FindTime(times.front() - 1), 0u);
    EXPECT_EQ(view.FindTime(times.back() + 1), view.End());
    EXPECT_EQ(CJournalSnapshot().FindTime(0), 0u);
}

TEST(Journal, TheBoundComesFromTheEnvironmentOnlyAsAWholeNumberOfMegabytes) {
    struct SCase {
        const char* value;
        std::size_t bytes;
    };
    const std::size_t def = std::size_t{256} << 20;
    // Unset, empty, zero, signed, suffixed and space-led values fall back to the default. So do a
    // number too large for 64 bits and 1048577, which parses but lies beyond the accepted range.
    const SCase cases[] = {
        {nullptr, def}, {"", def}, {"1", 1u << 20}, {"64", std::size_t{64} << 20}, {"0", def}, {"-5", def},
        {"12MB", def}, {" 8", def}, {"99999999999999999999", def}, {"1048577", def},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CJournal::DefaultBoundBytes(c.value), c.bytes) << (c.value ? c.value : "(unset)");
}

TEST(Journal, AReaderWalksWhileWritersAppendAndNeverSeesATornRecord) {
    CJournal journal(256 << 10);
    std::atomic<bool> done{false};
    std::atomic<int> writing{2};
    // Walks over records that the reader made while both writers were still appending.
    std::atomic<int> walksDuringWrites{0};
    auto writer = [&](char fill) {
        // Each writer fills its block with a single letter, so a record holding two different
        // bytes can only be a mix of two appends.
        std::vector<std::uint8_t> block(100, static_cast<std::uint8_t>(fill));
        for (int i = 0; i < 20000; ++i) journal.AppendData(ERecordKind::Received, block.data(), 1 + i % 100);
        // The race is only a race if the reader walked meanwhile: the writers go on
        // appending until it has, within the tests' bound.
        const auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
        // The deadline lets the writers finish even if the reader gets no turn; the count checked
        // at the end then reports it.
        for (int i = 0; walksDuringWrites.load() < 3 && std::chrono::steady_clock::now() < deadline; ++i)
            journal.AppendData(ERecordKind::Received, block.data(), 1 + i % 100);
        // Must follow the writer's last append, or a walk made after the writing could count as
        // one made during it.
        writing.fetch_sub(1);
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    std::uint64_t seen = 0;
    std::thread reader([&] {
        while (!done) {
            const bool both = writing.load() == 2;
            CJournalSnapshot view = journal.Snapshot();
            std::uint64_t walked = 0;
            // Walks the last 500 records at most. The test on End avoids unsigned wrap-around: 200
            // records start at 0, 40000 start at 39500.
            view.ForEach(view.End() > 500 ? view.End() - 500 : 0, view.End(), [&](const SRecord& r) {
                for (std::uint8_t c : r.m_bytes)
                    if (c != r.m_bytes[0]) ADD_FAILURE() << "torn record " << r.m_qwIndex;
                ++walked;
                return true;
            });
            seen += walked;
            // The count of writers only falls, so 2 after the walk means that neither had left its
            // loops while the walk went on.
            if (both && walked > 0 && writing.load() == 2) walksDuringWrites.fetch_add(1);
        }
    });
    a.join();
    b.join();
    // Set after both writers are joined: they wait for the reader's walks, so stopping it sooner
    // could hold them until their deadline. Joining the reader next makes the plain variable seen
    // readable here.
    done = true;
    reader.join();
    EXPECT_GE(walksDuringWrites.load(), 3) << "the reader never walked while the writers appended";
    EXPECT_GT(seen, 0u);
    // The count includes dropped records: the 40000 guaranteed appends carry about 2 MB of data,
    // which the 256 KB bound cannot hold.
    EXPECT_GE(journal.RecordCount(), 40000u);
    EXPECT_LE(journal.MemoryBytes(), journal.BoundBytes());
}

TEST(Journal, AFortyCharacterLineCostsAtMostSixtyFourBytes) {
    // At 64 bytes a line, 400000 lines need 25.6 million bytes, well inside this bound of about 67
    // million.
    CJournal journal(std::size_t{64} << 20);
    const std::string line = std::string(40, 'L') + "\n";
    const int lines = 400000;
    for (int i = 0; i < lines; ++i) journal.AppendData(ERecordKind::Received, Bytes(line).data(), line.size());
    // Any drop would make the division below spread the memory of the kept records over lines no
    // longer held. The 41 data bytes leave 23 a line for everything else.
    EXPECT_EQ(journal.Snapshot().Dropped(), 0u);
    EXPECT_LE(journal.MemoryBytes() / lines, 64u);
}
