// The list box's row store: rows come back exactly as given, and replacing the last row
// (remove it, insert the new text at its index) reuses the room it held.
#include "platform/ui/qt/row_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using wl::ui::RowStore;

std::vector<std::wstring> RowsOf(const RowStore& store) {
    std::vector<std::wstring> rows;
    for (std::size_t i = 0; i < store.Count(); ++i) rows.push_back(store.Row(i));
    return rows;
}

TEST(RowStore, RowsComeBackAsGivenWhereverTheyGo) {
    const std::wstring zero(L"a\0b", 3);
    RowStore store;
    struct Step {
        const char* what;
        bool insert;
        std::size_t index;
        std::wstring text;
        std::vector<std::wstring> rows;
    } steps[] = {
        {"first", true, 0, L"AT", {L"AT"}},
        {"eight bits and a zero", true, 1, zero + L"\xff", {L"AT", zero + L"\xff"}},
        {"wider than eight bits", true, 2, L"\u20AC\U0001F4E1", {L"AT", zero + L"\xff", L"\u20AC\U0001F4E1"}},
        {"in front", true, 0, L"", {L"", L"AT", zero + L"\xff", L"\u20AC\U0001F4E1"}},
        {"from the middle", false, 1, L"", {L"", zero + L"\xff", L"\u20AC\U0001F4E1"}},
        {"the last", false, 2, L"", {L"", zero + L"\xff"}},
        {"longer than a chunk", true, 2, std::wstring(3'000'000, L'x'), {L"", zero + L"\xff", std::wstring(3'000'000, L'x')}},
    };
    for (const Step& s : steps) {
        if (s.insert) {
            store.Insert(s.index, s.text);
        } else {
            store.Erase(s.index);
        }
        EXPECT_EQ(RowsOf(store), s.rows) << s.what;
    }
    EXPECT_EQ(store.LongestRow(), 3'000'000u);
    EXPECT_EQ(store.Slice(2, 2'999'998, 10), L"xx");
    EXPECT_EQ(store.Slice(1, 1, 2), std::wstring(L"\0b", 2));
    EXPECT_EQ(store.Slice(1, 9, 2), L"");
    store.Clear();
    EXPECT_EQ(store.Count(), 0u);
}

TEST(RowStore, ReplacingTheLastRowReusesItsRoom) {
    struct Row {
        const char* what;
        std::wstring grow;
    } rows[] = {{"eight bits", L"a"}, {"wide", L"\u20AC"}};
    for (const Row& row : rows) {
        RowStore store;
        for (int i = 0; i < 100; ++i) store.Insert(store.Count(), L"line " + std::to_wstring(i));
        std::size_t held = 0;
        for (int i = 0; i < 2000; ++i) {
            std::wstring last = store.Row(store.Count() - 1);
            store.Erase(store.Count() - 1);
            store.Insert(store.Count(), last.size() > 40 ? L"line" : last + row.grow);
            if (i == 1000) held = store.BytesHeld();
        }
        EXPECT_EQ(store.Count(), 100u) << row.what;
        EXPECT_EQ(store.BytesHeld(), held) << row.what << ": each replacement took new room";
    }
}

}  // namespace

namespace {

// Lengthening a row: the text comes out as if the row had been replaced by the joined
// text, whether it grows in place, moves to fresh room, or turns from eight bits to wide;
// and a row that keeps growing holds room in proportion to its length, not to the number
// of times it grew.
TEST(RowStore, AppendingToARowKeepsItsTextAndGrowsInProportion) {
    struct Case {
        const char* what;
        std::wstring piece;
        std::wstring twist;  // appended once half-way
    } cases[] = {
        {"eight bits", L"0123456789", L""},
        {"wide", L"\u20AC\u20AC", L""},
        {"eight bits turning wide", L"ab", L"\u20AC"},
        {"zero characters", std::wstring(L"\0\r", 2), L""},
    };
    for (const Case& c : cases) {
        RowStore store;
        store.Insert(0, L"first");
        store.Insert(1, L"x");
        std::wstring expected = L"x";
        for (int i = 0; i < 50'000; ++i) {
            store.AppendToRow(1, c.piece);
            expected += c.piece;
            if (i == 25'000) {
                store.AppendToRow(1, c.twist);
                expected += c.twist;
            }
        }
        EXPECT_EQ(store.Row(1), expected) << c.what;
        EXPECT_EQ(store.Row(0), L"first") << c.what;
        EXPECT_EQ(store.LongestRow(), expected.size()) << c.what;
        EXPECT_LE(store.BytesHeld(), 8 * expected.size() * sizeof(wchar_t) + 65536) << c.what;
    }
}

TEST(RowStore, AppendingToARowThatIsNotAtTheEndMovesIt) {
    RowStore store;
    store.Insert(0, L"one");
    store.Insert(1, L"two");
    store.AppendToRow(0, L"+");
    store.Insert(2, L"three");
    store.AppendToRow(1, L"!");
    EXPECT_EQ(RowsOf(store), (std::vector<std::wstring>{L"one+", L"two!", L"three"}));
    store.AppendToRow(2, L"");
    EXPECT_EQ(store.Row(2), L"three");
}

}  // namespace

namespace {

std::wstring NumberedRow(std::size_t i) {
    std::wstring row = L"\r\n+CSQ: " + std::to_wstring(i) + L",99";
    if (i % 1000 == 7) row += L"\u20AC";  // now and then a wide row
    return row;
}

// Past the rows and text kept in memory, the oldest go to the files and come back as
// given wherever they are read; a change before the newest rows brings the records back
// and the rows keep their places; emptying the list starts again from nothing.
TEST(RowStore, TheOldestRowsGoToTheFilesAndComeBackAsGiven) {
    std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "wl-rows";
    int reports = 0;
    RowStore store(wl::ui::SRowSpill{1000, 64 * 1024, folder.string(), [&](const std::wstring&) { ++reports; }});
    constexpr std::size_t kRows = 200'000;
    for (std::size_t i = 0; i < kRows; ++i) store.Insert(store.Count(), NumberedRow(i));
    EXPECT_GE(store.SpilledRows(), kRows - 1000 - 65536);
    EXPECT_GT(store.SpilledChunks(), 0u);
    EXPECT_LT(store.BytesHeld(), std::size_t{4} << 20) << "the oldest rows are still in memory";
    EXPECT_EQ(reports, 0);
    for (std::size_t i = 0; i < kRows; i += 997) ASSERT_EQ(store.Row(i), NumberedRow(i)) << i;
    EXPECT_EQ(store.Slice(1, 2, 5), L"+CSQ:");
    EXPECT_EQ(store.Row(kRows - 1), NumberedRow(kRows - 1));

    store.Insert(5, L"inserted");
    store.AppendToRow(0, L"+");
    store.Erase(7);
    EXPECT_EQ(store.Count(), kRows);
    EXPECT_EQ(store.Row(0), NumberedRow(0) + L"+");
    EXPECT_EQ(store.Row(5), L"inserted");
    EXPECT_EQ(store.Row(6), NumberedRow(5));
    EXPECT_EQ(store.Row(7), NumberedRow(7));
    for (std::size_t i = 8; i < kRows; i += 991) ASSERT_EQ(store.Row(i), NumberedRow(i)) << i;

    while (store.Count() > 0) store.Erase(store.Count() - 1);
    store.Insert(0, L"again");
    EXPECT_EQ(store.Row(0), L"again");
    EXPECT_EQ(store.SpilledRows(), 0u);
}

// A cache folder that cannot be written: every row stays in memory, nothing is lost, and
// the reason is told once.
TEST(RowStore, AFolderThatCannotBeWrittenKeepsEveryRowInMemory) {
    std::vector<std::wstring> reports;
    RowStore store(wl::ui::SRowSpill{1000, 64 * 1024, "/proc/wrenline-rows",
                                     [&](const std::wstring& why) { reports.push_back(why); }});
    constexpr std::size_t kRows = 100'000;
    for (std::size_t i = 0; i < kRows; ++i) store.Insert(store.Count(), NumberedRow(i));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(L"/proc/wrenline-rows"), std::wstring::npos) << std::string(reports[0].begin(), reports[0].end());
    EXPECT_EQ(store.SpilledRows(), 0u);
    for (std::size_t i = 0; i < kRows; i += 997) ASSERT_EQ(store.Row(i), NumberedRow(i)) << i;
}

}  // namespace
