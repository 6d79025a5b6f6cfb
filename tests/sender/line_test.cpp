// What one press of Enter puts on the wire, as tables: each line ending byte for byte, the
// hex pairs read by the dialog's own rule with nothing added, and the history's browse.
#include "link/serial_link.h"
#include "sender/send_history.h"
#include "sender/send_line.h"

#include <gtest/gtest.h>

namespace {

using wl::sender::ComposeSendLine;
using wl::sender::ELineEnding;

std::wstring Composed(const wchar_t* typed, bool hex, ELineEnding ending) {
    return ComposeSendLine(CString(typed), hex, ending).Str();
}

TEST(SendLine, EachEndingAddsExactlyItsBytesToTheText) {
    struct Row {
        ELineEnding ending;
        const wchar_t* typed;
        std::wstring want;
    } rows[] = {
        {ELineEnding::Cr, L"AT", L"AT\r"},       {ELineEnding::Lf, L"AT", L"AT\n"},
        {ELineEnding::CrLf, L"AT", L"AT\r\n"},   {ELineEnding::None, L"AT", L"AT"},
        {ELineEnding::Cr, L"", L"\r"},           {ELineEnding::None, L"", L""},
        // One character per byte: what is typed goes as it is, the ending after it.
        {ELineEnding::CrLf, L"a\rb", L"a\rb\r\n"}, {ELineEnding::Lf, L"\u20AC", L"\u20AC\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Composed(row.typed, false, row.ending), row.want) << wl::sender::RowOf(row.ending).m_pszKey << " " << row.typed;
}

TEST(SendLine, HexIsTheDialogsRuleWithNothingAddedWhateverTheEnding) {
    // The dialog's own cases, and a few more: the send line's hex is ParseHexPairs.
    const wchar_t* typed[] = {L"41 42", L"4 1", L"4x1", L"414", L"0d0A", L"00", L"xyz", L"", L"\u0141\u0141", L"41:54:0d"};
    for (const wchar_t* text : typed) {
        CString dialog;
        ParseHexPairs(CString(text), dialog);
        for (const wl::sender::SLineEndingRow& row : wl::sender::LineEndings())
            EXPECT_EQ(Composed(text, true, row.m_eEnding), dialog.Str()) << text << " with " << row.m_pszKey;
    }
    EXPECT_EQ(Composed(L"00 0d", true, ELineEnding::CrLf), (std::wstring{L'\0', L'\r'}));
}

TEST(SendLine, EndingsAreRememberedByTheirKeysAndAnUnknownKeyNamesNone) {
    for (const wl::sender::SLineEndingRow& row : wl::sender::LineEndings())
        EXPECT_EQ(wl::sender::EndingOfKey(row.m_pszKey), row.m_eEnding) << row.m_pszKey;
    EXPECT_FALSE(wl::sender::EndingOfKey(L"CRLF").has_value());
    EXPECT_FALSE(wl::sender::EndingOfKey(L"").has_value());
    EXPECT_EQ(wl::sender::LineEndings().front().m_eEnding, ELineEnding::Cr) << "CR first, as xmit ends its text";
}

TEST(SendHistory, UpAndDownBrowseTheLinesSentAndGiveBackWhatWasBeingTyped) {
    wl::sender::CSendHistory history(3);
    EXPECT_EQ(history.Older(L"draft"), L"draft") << "nothing sent yet";
    for (const wchar_t* line : {L"AT", L"ATI", L"ATI", L"", L"AT+CSQ", L"ATD1;"}) history.Add(line);
    // A repeat of the newest and an empty line are not kept; the oldest goes at the bound.
    EXPECT_EQ(history.Lines(), (std::vector<std::wstring>{L"ATI", L"AT+CSQ", L"ATD1;"}));
    EXPECT_EQ(history.Older(L"typing"), L"ATD1;");
    EXPECT_EQ(history.Older(L"ATD1;"), L"AT+CSQ");
    EXPECT_EQ(history.Older(L"AT+CSQ"), L"ATI");
    EXPECT_EQ(history.Older(L"ATI"), L"ATI") << "the oldest stays";
    EXPECT_EQ(history.Newer(L"ATI"), L"AT+CSQ");
    EXPECT_EQ(history.Newer(L"AT+CSQ"), L"ATD1;");
    EXPECT_EQ(history.Newer(L"ATD1;"), L"typing") << "past the newest: what was being typed";
    EXPECT_EQ(history.Newer(L"typing"), L"typing");
    history.Older(L"x");
    history.Add(L"ATA");
    EXPECT_FALSE(history.IsBrowsing()) << "sending ends the browse";
    EXPECT_EQ(history.Older(L""), L"ATA");

    wl::sender::CSendHistory loaded(2);
    loaded.SetLines({L"a", L"b", L"c"});
    EXPECT_EQ(loaded.Lines(), (std::vector<std::wstring>{L"b", L"c"})) << "settings beyond the bound";
}

}  // namespace
