// The capture's rows: how records become rows (a table of streams), numbers kept across
// the journal's drops, the hex lines, and the search over rows.
#include "viewer/capture_rows.h"
#include "viewer/capture_search.h"

#include "platform/core/comm.h"
#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wl::viewer;
using wl::capture::ERecordKind;

namespace {

// A stream as the link gives it: "<" received, ">" sent, "!" a line event, "~" a DTR
// change, each with its bytes.
struct SPiece {
    // Picks the append call in Feed; a mark that is none of the four appends nothing. For "!" and
    // "~" the bytes are not used, so the tests leave them empty.
    char what;
    std::string bytes;
};

// Each piece goes to the journal in a call of its own, in order, so where a test splits its stream
// is part of what it tests. Rows are not touched: the caller must run Update afterwards to see the
// new records.
void Feed(wl::capture::CJournal& journal, const std::vector<SPiece>& pieces) {
    for (const SPiece& p : pieces) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(p.bytes.data());
        if (p.what == '<') journal.AppendData(ERecordKind::Received, data, p.bytes.size());
        if (p.what == '>') journal.AppendData(ERecordKind::Transmitted, data, p.bytes.size());
        // The event is fixed, and so is its description. The search for "CTS" further down counts
        // on that word being in it.
        if (p.what == '!') journal.AppendLineEvent(EV_CTS, MS_CTS_ON);
        if (p.what == '~') journal.AppendControlLine(wl::capture::EControlLine::Dtr, true, true);
    }
}

// Each row as its mark and its bytes: "<AT\r\n".
std::vector<std::string> Shape(const CCaptureRows& rows) {
    std::vector<std::string> out;
    // Indexed by the numeric value of ERowKind, so the order here must follow the enum's, and a
    // new kind needs a mark of its own.
    const char marks[] = {'<', '>', '!', '~', '='};
    // Starts at Begin, not 0: once the journal has dropped records, the first row held has a
    // higher number.
    for (std::uint64_t r = rows.Begin(); r < rows.End(); ++r) {
        std::string bytes;
        // A row of an event or a control change gives no bytes, so it comes out as its mark alone.
        rows.BytesOf(r, bytes);
        out.push_back(marks[static_cast<int>(rows.KindOf(r))] + bytes);
    }
    return out;
}

}  // namespace

// Each stream is fed whole before a single Update, so only the row rules are in question: a row
// ends after its LF, at a record of another kind, or when it is full. The pieces "A", "T",
// "\r\nO", "K\n" join to "AT\r\nOK\n" and so give two rows, although no piece boundary falls on a
// line end.
TEST(CaptureRows, RecordsBecomeRows) {
    // Exactly as many bytes as one row holds. Anything after it opens a new row, even a lone LF,
    // as the last two cases show.
    const std::string cut(kRowCut, 'z');
    struct SCase {
        const char* name;
        std::vector<SPiece> stream;
        // In Shape's form, the mark first. A row with a zero byte needs its length spelled out and
        // the mark counted: three bytes of data make a string of four.
        std::vector<std::string> rows;
    } cases[] = {
        {"a row ends after its LF", {{'<', "OK\r\nERROR\r\n"}}, {"<OK\r\n", "<ERROR\r\n"}},
        {"a lone CR stays in its row", {{'<', "a\rb\n"}}, {"<a\rb\n"}},
        {"a line read in pieces is one row", {{'<', "A"}, {'<', "T"}, {'<', "\r\nO"}, {'<', "K\n"}}, {"<AT\r\n", "<OK\n"}},
        {"sent bytes end a received row", {{'<', "AT"}, {'>', "x\r"}, {'<', "\n"}}, {"<AT", ">x\r", "<\n"}},
        {"a line event is a row of its own", {{'<', "RI"}, {'!', ""}, {'<', "NG\n"}}, {"<RI", "!", "<NG\n"}},
        {"a control change is a row of its own", {{'~', ""}, {'>', "AT\r"}}, {"~", ">AT\r"}},
        {"zero bytes and bytes above 0x7F are data", {{'<', std::string("\0\xff\n", 3)}}, {std::string("<\0\xff\n", 4)}},
        {"a stream without line ends is cut", {{'<', cut + "tail"}}, {"<" + cut, "<tail"}},
        {"a cut row and its LF", {{'<', cut}, {'<', "\n"}}, {"<" + cut, "<\n"}},
    };
    for (const SCase& c : cases) {
        // A new journal for each case, with a bound far above these few bytes, so nothing is
        // dropped and rows count from 0.
        wl::capture::CJournal journal(1 << 20);
        Feed(journal, c.stream);
        CCaptureRows rows;
        rows.Update(journal);
        EXPECT_EQ(Shape(rows), c.rows) << c.name;
    }
}

// Feeds 5000 lines of 42 to 45 bytes, about 224,000 bytes in all, through a journal bound to
// 65,536, so most of the lines must go. Every line carries its own number, which shows whether a
// row still answers to the number it was given.
TEST(CaptureRows, RowsKeepTheirNumbersWhenTheJournalDropsTheOldest) {
    wl::capture::CJournal journal(64 << 10);
    CCaptureRows rows;
    const std::string line = std::string(40, 'x') + "\n";
    // Counts the lines over all rounds. It is the text at the head of the next line and also the
    // row number that line must get.
    std::uint64_t added = 0;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 100; ++i, ++added) {
            std::string numbered = std::to_string(added) + line;
            journal.AppendData(ERecordKind::Received, reinterpret_cast<const std::uint8_t*>(numbered.data()), numbered.size());
        }
        // Brought up to date after every 100 lines, at most 4,500 bytes, so the rows see each
        // record well before the bound could push it out.
        rows.Update(journal);
    }
    // End counts all rows ever made, the dropped ones included.
    EXPECT_EQ(rows.End(), added);
    // Without these two checks the loop below could pass on a journal that had dropped nothing.
    EXPECT_GT(rows.Begin(), 0u);
    EXPECT_GT(rows.DroppedRecords(), 0u);
    // A sample is enough. 37 shares no factor with the 100 lines of a round, so the sample falls
    // on different places in the rounds.
    for (std::uint64_t r = rows.Begin(); r < rows.End(); r += 37) {
        std::string bytes;
        rows.BytesOf(r, bytes);
        EXPECT_EQ(bytes, std::to_string(r) + line);
    }
}

TEST(CaptureRows, HexLinesAreSixteenBytesOfARow) {
    wl::capture::CJournal journal(1 << 20);
    // 34 bytes take lines of 16, 16 and 2; the event has no bytes but still takes a line; "b\n"
    // takes one. That makes 3 + 1 + 1 = 5 hex lines.
    Feed(journal, {{'<', std::string(33, 'a') + "\n"}, {'!', ""}, {'<', "b\n"}});
    CCaptureRows rows;
    rows.Update(journal);
    ASSERT_EQ(rows.End(), 3u);
    EXPECT_EQ(rows.At(0).m_qwHexLine, 0u);
    EXPECT_EQ(rows.At(1).m_qwHexLine, 3u);  // 34 bytes: three lines
    EXPECT_EQ(rows.At(2).m_qwHexLine, 4u);
    EXPECT_EQ(rows.HexEnd(), 5u);
    const std::uint64_t owners[] = {0, 0, 0, 1, 2};
    for (std::uint64_t line = 0; line < 5; ++line) EXPECT_EQ(rows.RowOfHexLine(line), owners[line]) << line;
}

TEST(CaptureRows, DescriptionsAndTimes) {
    wl::capture::CJournal journal(1 << 20);
    journal.AppendOpen("COM2:");
    // The flags are given with RING first, yet the text names CTS first: the order of the words
    // does not come from the caller.
    journal.AppendLineEvent(EV_RING | EV_CTS, MS_CTS_ON | MS_RING_ON);
    // The first flag is the level asked for, the second whether the port took it; false for the
    // second adds "refused".
    journal.AppendControlLine(wl::capture::EControlLine::Rts, false, false);
    journal.AppendOpenFailure("COM9:", 2);
    journal.AppendHangUp(1167);
    journal.AppendClose();
    journal.AppendWaiting();
    journal.AppendReturned("COM2:");
    journal.AppendUnsent(reinterpret_cast<const std::uint8_t*>("AT\r"), 3, 995);
    CCaptureRows rows;
    rows.Update(journal);
    const std::wstring expected[] = {L"open COM2:", L"line event CTS RING; modem CTS RING", L"RTS off: refused"};
    for (std::uint64_t r = 0; r < 3; ++r) EXPECT_EQ(rows.TextOf(r), expected[r]);
    // rfind with position 0 matches only at the start of the text, so the system's wording after
    // the error number is left open here.
    EXPECT_EQ(rows.TextOf(3).rfind(L"open COM9: failed: error 2", 0), 0u);
    EXPECT_EQ(rows.TextOf(4).rfind(L"hang-up: error 1167", 0), 0u);
    EXPECT_EQ(rows.TextOf(5), L"close");
    EXPECT_EQ(rows.TextOf(6), L"waiting for the adapter (nothing seen of the line from here)");
    EXPECT_EQ(rows.TextOf(7), L"adapter back: COM2: open again (the gap ends)");
    EXPECT_EQ(rows.TextOf(8), L"not sent, error 995 (The I/O operation has been aborted.): AT\r");
    EXPECT_EQ(rows.KindOf(8), ERowKind::Session) << "a row of the port's, not bytes of the line";
    // Times are in microseconds, written with all six decimals: 1234567 becomes 1.234567.
    EXPECT_EQ(SinceText(1234567), L"+1.234567");
    EXPECT_EQ(SinceText(0), L"+0.000000");
    // A control code is shown as the character at U+2400 plus its value, so CR (0x0D) becomes
    // U+240D; DEL has U+2421. The explicit length keeps the zero in the string.
    EXPECT_EQ(wl::WithControlPictures(std::wstring(L"a\r\n\0\x7f", 5)), std::wstring(L"a\u240d\u240a\u2400\u2421"));
}

// Digits may stand in pairs with or without spaces, commas or a 0x prefix, in either case. Half a
// byte at the end, a letter that is no digit, and a query with no bytes at all are refused.
TEST(CaptureRows, HexQueries) {
    struct SCase {
        const wchar_t* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {L"0d 0a", true, "\r\n"}, {L"0D0A", true, "\r\n"}, {L"0x0d,0x0a", true, "\r\n"}, {L"ff 00", true, std::string("\xff\0", 2)},
        {L"0d 0", false, ""},     {L"zz", false, ""},       {L"", false, ""},            {L"   ", false, ""},
    };
    for (const SCase& c : cases) {
        std::string bytes;
        EXPECT_EQ(ParseHexQuery(c.text, bytes), c.ok) << std::string(c.text, c.text + wcslen(c.text));
        // The bytes are compared only after a success; what a refused query leaves in them is not
        // laid down.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(CaptureSearch, FindsRowsByTextOrBytesAndKeepsUpWithAGrowingRow) {
    wl::capture::CJournal journal(1 << 20);
    // Rows 0 to 4; the last, "ok", has no line end and stays open for the bytes fed later.
    Feed(journal, {{'>', "AT+CSQ\r"}, {'<', "+CSQ: 18,99\r\n"}, {'<', "OK\r\n"}, {'!', ""}, {'<', "ok"}});
    CCaptureRows rows;
    rows.Update(journal);
    CCaptureSearch search;
    // The second argument makes the search ignore case, so "ok" also finds "OK". It is not the hex
    // flag that the window's SetQuery takes.
    search.SetQuery("ok", true);
    search.Update(rows);
    EXPECT_EQ(search.Count(rows), 2u);  // "OK\r\n" and the growing "ok"
    // Row 4 grows to "ok again" and row 5 is new. Row 4 matched before and must be looked at again
    // without entering the list twice.
    Feed(journal, {{'<', " again\r\n"}, {'<', "no\r\n"}});
    rows.Update(journal);
    search.Update(rows);
    EXPECT_EQ(search.Count(rows), 2u) << "the grown row counted once";
    std::uint64_t found = 0;
    // Next looks past the row it is given, so from row 2, a match itself, it goes on to row 4.
    ASSERT_TRUE(search.Next(2, true, rows, found));
    EXPECT_EQ(found, 4u);
    ASSERT_TRUE(search.Next(4, true, rows, found));
    EXPECT_EQ(found, 2u) << "wraps round";
    ASSERT_TRUE(search.Next(2, false, rows, found));
    EXPECT_EQ(found, 4u) << "wraps back";

    search.SetQuery("\r\n", false);
    search.Update(rows);
    // Rows 1, 2, 4 and 5. Row 0 ends in a CR alone, and the event has no bytes.
    EXPECT_EQ(search.Count(rows), 4u);
    search.SetQuery("CTS", true);  // descriptions are searched too
    search.Update(rows);
    EXPECT_EQ(search.Count(rows), 1u);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    search.SetQuery("aa", false);
    search.Spans("aaaaa", spans);
    // Spans are begin and end offsets that do not overlap: after 0 to 2 the next begins at 2, and
    // the fifth "a" is left over.
    EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 4}}));
    search.SetQuery("", false);
    search.Update(rows);
    // An empty query matches no row, rather than every row.
    EXPECT_FALSE(search.Next(0, true, rows, found));
}

// The match list holds no more than the rows: matches in rows the journal dropped at its
// bound are let go, however long a query stays set through a flood.
TEST(CaptureSearch, TheMatchListFollowsTheJournalsBound) {
    wl::capture::CJournal journal(64 << 10);
    CCaptureRows rows;
    CCaptureSearch search;
    // Set before the first row comes and matching every line, so a list that was never trimmed
    // would end with 10,000 entries.
    search.SetQuery("line", true);
    const std::string line = "line " + std::string(40, 'x') + "\n";
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 100; ++i)
            journal.AppendData(ERecordKind::Received, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        // Rows first, then the search, which reads the rows and not the journal.
        rows.Update(journal);
        search.Update(rows);
    }
    ASSERT_GT(rows.Begin(), 0u) << "the journal dropped rows";
    const std::uint64_t held = rows.End() - rows.Begin();
    EXPECT_EQ(search.Count(rows), held);
    // Count could leave out dropped rows while their entries stay in memory; HeldMatches gives
    // what is really stored.
    EXPECT_LE(search.HeldMatches(), held) << "matches of dropped rows are still held";
}

// A match whose bytes came in two appends to the same row, the row still open after the
// first: found once the second came, whatever came after it in the same look.
TEST(CaptureSearch, AMatchAcrossTwoAppendsToAnOpenRowIsFound) {
    struct SCase {
        const char* name;
        std::vector<SPiece> later;
        std::uint64_t rowsWithMatch;
    } cases[] = {
        {"the row goes on", {{'<', "AY"}}, 1},
        {"the row ends", {{'<', "AY\r\n"}}, 1},
        {"the row ends and others follow", {{'<', "AY\r\n"}, {'<', "next\r\n"}, {'!', ""}}, 1},
        {"another kind cuts the row first", {{'>', "AY\r\n"}}, 0},
    };
    for (const SCase& c : cases) {
        wl::capture::CJournal journal(1 << 20);
        CCaptureRows rows;
        CCaptureSearch search;
        search.SetQuery("okay", true);
        // Row 1 is "OK" and still open when the search first sees it, so that look finds nothing
        // and the row must be looked at again.
        Feed(journal, {{'<', "+CSQ\r\n"}, {'<', "OK"}});
        rows.Update(journal);
        search.Update(rows);
        EXPECT_EQ(search.Count(rows), 0u) << c.name;
        Feed(journal, c.later);
        rows.Update(journal);
        search.Update(rows);
        // When other rows follow in the same Update, row 1 is no longer the last, so looking again
        // at the newest row alone would miss it. Sent bytes open a new row, and a match never
        // reaches across two rows.
        EXPECT_EQ(search.Count(rows), c.rowsWithMatch) << c.name;
        EXPECT_EQ(search.Has(1), c.rowsWithMatch > 0) << c.name;
    }
}

// A search in slices finds what one scan finds, whatever the slice and however rows come
// between slices (a row still growing at a slice's end included).
TEST(CaptureSearch, ASearchInSlicesFindsWhatOneScanFinds) {
    wl::capture::CJournal journal(1 << 20);
    std::vector<SPiece> pieces;
    // Every fifth piece has no line end. Piece 10 and piece 11 are both received and join to "row
    // 10 okrow 11\r\n", while piece 5 is cut by piece 6, which is sent.
    for (int i = 0; i < 300; ++i) pieces.push_back({i % 3 == 0 ? '>' : '<', "row " + std::to_string(i) + (i % 5 ? "\r\n" : " ok")});
    Feed(journal, pieces);
    CCaptureRows rows;
    rows.Update(journal);
    CCaptureSearch whole;
    whole.SetQuery("ok", true);
    // Called without a slice, it scans everything in one go and serves as the reference.
    whole.Update(rows);
    for (std::uint64_t slice : {1u, 7u, 64u}) {
        CCaptureRows grown;
        wl::capture::CJournal later(1 << 20);
        Feed(later, std::vector<SPiece>(pieces.begin(), pieces.begin() + 100));
        grown.Update(later);
        CCaptureSearch sliced;
        sliced.SetQuery("ok", true);
        int calls = 0;
        std::size_t fed = 100;
        // Update runs on every turn and returns true once it has caught up. The loop still goes on
        // until all pieces are fed, so the last piece is always followed by another Update.
        while (!sliced.Update(grown, slice) || fed < pieces.size()) {
            // Rows come between slices, as the window's refresh brings them.
            if (fed < pieces.size() && ++calls % 3 == 0) {
                // One piece every third turn, so slices end both with and without new rows behind
                // them.
                Feed(later, {pieces[fed++]});
                grown.Update(later);
            }
            EXPECT_LE(sliced.Progress(grown), 1.0);
            ASSERT_LT(calls, 100000) << "never caught up";
        }
        EXPECT_FALSE(sliced.Pending(grown));
        EXPECT_EQ(sliced.Count(grown), whole.Count(rows)) << "slice " << slice;
        // Equal counts could still hide different rows, so each row is compared.
        for (std::uint64_t r = 0; r < rows.End(); ++r) EXPECT_EQ(sliced.Has(r), whole.Has(r)) << "row " << r << ", slice " << slice;
    }
}
