// The output list's append rule, and the data-arrived handler that drains the receive
// ring into the list and "\com.log".
#include "console/output_rule.h"
#include "console_fixture.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace consoletest;

class OutputList : public Console {
protected:
    // "Dbg" off, so that no diagnostic line joins the rows under test.
    void QuietList(CDiagDlg& dlg) {
        if (IsTicked(dlg, IDC_DBG)) Tap(dlg, IDC_DBG);
    }
};

// One table for the list box and for AppendByRule, the rule the fuzzer holds the list to:
// each row must come out the same from both.
TEST_F(OutputList, AppendRule) {
    using RowList = std::vector<std::wstring>;
    const std::wstring zero(L"a\0b\rc", 5);
    struct Row {
        const char* what;
        RowList before;
        std::wstring text;
        RowList after;
    } rows[] = {
        {"no separator lengthens the last line", {L"x"}, L"AT", {L"xAT"}},
        {"CR LF at the cut opens the new line with both", {L"xAT"}, L"\r\nOK", {L"xAT", L"\r\nOK"}},
        {"only the first separator splits", {L"p"}, L"a\rb\rc", {L"pa", L"\rb\rc"}},
        {"0x02 splits like a line end", {L"p"}, L"a\x02" L"b", {L"pa", L"\x02" L"b"}},
        {"a line feed alone", {L"p"}, L"\nq", {L"p", L"\nq"}},
        {"a separator at the end", {L"p"}, L"OK\r\n", {L"pOK", L"\r\n"}},
        {"an empty text replaces the last line with itself", {L"a", L"p"}, L"", {L"a", L"p"}},
        {"an empty text on an empty list", {}, L"", {L""}},
        {"the first text of an empty list is cut too", {}, L"AT\rX", {L"AT", L"\rX"}},
        {"a zero character stays in its line", {L"p"}, zero, {L"pa" + std::wstring(1, L'\0') + L"b", L"\rc"}},
        {"only the last line changes", {L"a", L"b"}, L"c", {L"a", L"bc"}},
    };
    RunConsole([&](CDiagDlg& dlg) {
        QuietList(dlg);
        for (const Row& row : rows) {
            List(dlg).ResetContent();
            for (const std::wstring& r : row.before) List(dlg).AddString(CString(r));
            dlg.AppendOutput(CString(row.text));
            EXPECT_EQ(Rows(dlg), row.after) << row.what << ", in the list box";
            RowList lines = row.before;
            AppendByRule(lines, row.text);
            EXPECT_EQ(lines, row.after) << row.what << ", by AppendByRule";
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// Both threads log at once, the other thread never waiting for the window, and the
// window appends received text meanwhile: the list's rows, received text aside, come in
// the order of "\x.log", character for character, and a failed call's name and its error
// line stay together.
TEST_F(OutputList, TheListKeepsTheOrderOfXLogWithBothThreadsLogging) {
    RunConsole([&](CDiagDlg& dlg) {
        ASSERT_TRUE(IsTicked(dlg, IDC_DBG));
        List(dlg).ResetContent();
        std::size_t before = m_log.ReadFile("x.log").size();
        constexpr int kEach = 1500;
        std::atomic<bool> done{false};
        std::thread monitor([&] {
            for (int i = 0; i < kEach; ++i) {
                if (i % 10 == 0) {
                    SetLastError(ERROR_GEN_FAILURE);
                    DbgError("Call%d", i);
                } else {
                    DbgPrintf(i % 3 ? "monitor %d\n" : "monitor %d, ", i);
                }
            }
            done = true;
        });
        for (int i = 0; i < kEach; ++i) {
            DbgPrintf(i % 5 ? "window %d\n" : "window %d, ", i);
            if (i % 7 == 0) dlg.AppendOutput(L"<rx>");
            if (i % 8 == 0) t::RunPendingEvents();
        }
        ASSERT_TRUE(Await([&] { return done.load(); }, "the other thread has logged"));
        monitor.join();
        std::wstring rows = AllRows(dlg);
        for (int i = 0; i < kEach; i += 10)
            EXPECT_NE(rows.find(L"Call" + std::to_wstring(i) + L"ERROR: "), std::wstring::npos) << i;
        for (std::size_t at; (at = rows.find(L"<rx>")) != std::wstring::npos;) rows.erase(at, 4);
        std::string file = m_log.ReadFile("x.log").substr(before);
        EXPECT_EQ(rows, std::wstring(file.begin(), file.end()));
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(OutputList, ADataArrivedMessageThatFindsTheRingEmptyAddsNothing) {
    RunConsole([&](CDiagDlg& dlg) {
        QuietList(dlg);
        Tap(dlg, IDC_OPEN);
        List(dlg).ResetContent();
        List(dlg).AddString(L"x");
        dlg.SendMessage(WM_DATA_ARRIVED, 0, 0);
        EXPECT_EQ(Rows(dlg), (std::vector<std::wstring>{L"x"}));
        // The file is opened and closed all the same.
        EXPECT_TRUE(std::filesystem::exists(m_log.Root() / "com.log"));
        EXPECT_EQ(m_log.ReadFile("com.log"), "");
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(OutputList, EveryByteReceivedReachesTheListAndComLogAsItCame) {
    // Every byte value, zero and those above 0x7F included, and line ends among them.
    std::vector<std::uint8_t> bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>((b * 7 + round) & 0xFF));
    std::string expected(bytes.begin(), bytes.end());
    std::wstring shown;
    for (std::uint8_t b : bytes) shown += static_cast<wchar_t>(b);
    RunConsole([&](CDiagDlg& dlg) {
        QuietList(dlg);
        Tap(dlg, IDC_OPEN);
        ASSERT_TRUE(Port());
        Port()->AddReceived(bytes);
        Port()->PushEvent(EV_RXCHAR);
        Await([&] { return m_log.ReadFile("com.log").size() >= expected.size(); }, "the bytes reached \\com.log");
        EXPECT_EQ(m_log.ReadFile("com.log"), expected);
        EXPECT_EQ(AllRows(dlg), shown) << "the list's lines, one after the other, are the text received";
        EXPECT_EQ(m_log.ReadFile("x.log").find("\x01"), std::string::npos) << "received text stays out of \\x.log";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

}  // namespace
