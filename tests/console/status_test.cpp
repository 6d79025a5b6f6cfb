// The status line: its wording for each state, what the dialog puts on it as the link
// changes (a lost line included), the warnings of start-up, and where the files go.
#include "console/start_up.h"
#include "console/status_text.h"
#include "console_fixture.h"
#include "platform/core/text.h"
#include "platform/net/netport.h"
#include "platform/ui/dialog_actions.h"
#include "support/tcp_listener.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using namespace consoletest;

TEST(StatusText, EachStateAndLevelReadsAsTheUserExpects) {
    struct Row {
        ELinkState state;
        ELevel dtr, rts;
        std::wstring binding;
        std::vector<std::wstring> warnings;
        std::wstring expected;
        std::wstring runsAt = L"";
        std::wstring failure = L"";
        std::wstring noLine = L"";
    } rows[] = {
        {ELinkState::Closed, ELevel::Unknown, ELevel::Unknown, L"virtual modem", {},
         L"COM2: virtual modem \u00B7 closed\n115200 8n1 \u00B7 DTR \u2013 \u00B7 RTS \u2013\nfiles in /r"},
        {ELinkState::Open, ELevel::On, ELevel::Off, L"/dev/ttyUSB0", {},
         L"COM2: /dev/ttyUSB0 \u00B7 open\n115200 8n1 \u00B7 DTR on \u00B7 RTS off\nfiles in /r"},
        {ELinkState::Lost, ELevel::Off, ELevel::On, L"", {L"one", L"two"},
         L"COM2: \u00B7 line lost\n115200 8n1 \u00B7 DTR off \u00B7 RTS on\nfiles in /r\n\u26A0 2 warnings \u00B7 two"},
        {ELinkState::Closed, ELevel::Unknown, ELevel::Unknown, L"", {L"only"},
         L"COM2: \u00B7 closed\n115200 8n1 \u00B7 DTR \u2013 \u00B7 RTS \u2013\nfiles in /r\n\u26A0 only"},
        {ELinkState::Waiting, ELevel::Off, ELevel::On, L"/dev/ttyUSB0", {},
         L"COM2: /dev/ttyUSB0 \u00B7 line lost, waiting for the adapter\n115200 8n1 \u00B7 DTR off \u00B7 RTS on\nfiles in /r"},
        // A driver that did not take all of it: the port's own state follows.
        {ELinkState::Open, ELevel::On, ELevel::On, L"/dev/ttyUSB0", {},
         L"COM2: /dev/ttyUSB0 \u00B7 open\n115200 8n1 (runs at 115384 baud) \u00B7 DTR on \u00B7 RTS on\nfiles in /r",
         L"115384 baud"},
        // The call that failed is named while the port is not open, not over an open one.
        {ELinkState::Closed, ELevel::Unknown, ELevel::Unknown, L"/dev/ttyNOPE", {},
         L"COM2: /dev/ttyNOPE · closed · open failed: No such file or directory\n115200 8n1 · DTR – · "
         L"RTS –\nfiles in /r",
         L"", L"open failed: No such file or directory"},
        {ELinkState::Lost, ELevel::Off, ELevel::Off, L"/dev/ttyUSB0", {},
         L"COM2: /dev/ttyUSB0 · line lost · TIOCMIWAIT failed: Input/output error\n115200 8n1 · DTR off "
         L"· RTS off\nfiles in /r",
         L"", L"TIOCMIWAIT failed: Input/output error"},
        {ELinkState::Open, ELevel::On, ELevel::On, L"/dev/ttyUSB0", {},
         L"COM2: /dev/ttyUSB0 · open\n115200 8n1 · DTR on · RTS on\nfiles in /r", L"",
         L"TIOCMBIS failed: Broken pipe"},
        // A port with no line: its settings are only kept, and its levels, whatever the
        // link last set, reach nothing; what it really runs at does not apply either.
        {ELinkState::Open, ELevel::On, ELevel::On, L"tcp://10.0.0.7:4001", {},
         L"COM2: tcp://10.0.0.7:4001 · open\nraw TCP: no line settings reach the far side (115200 8n1 kept; no DTR, "
         L"no RTS)\nfiles in /r",
         L"115384 baud", L"", L"raw TCP: no line settings reach the far side"},
        {ELinkState::Closed, ELevel::Unknown, ELevel::Unknown, L"tcp://10.0.0.7:4001", {L"only"},
         L"COM2: tcp://10.0.0.7:4001 · closed · connect failed: Connection refused\nraw TCP: no line settings reach "
         L"the far side (115200 8n1 kept; no DTR, no RTS)\nfiles in /r\n\u26A0 only",
         L"", L"connect failed: Connection refused", L"raw TCP: no line settings reach the far side"},
    };
    for (const Row& row : rows) {
        SLinkStatus status{L"COM2:", row.binding, L"115200", L"8n1", row.state, row.dtr, row.rts, L"/r", row.warnings,
                           row.runsAt, row.failure, row.noLine};
        EXPECT_EQ(StatusText(status), row.expected);
    }
}

TEST(StatusText, AFailedOpenReadsInTheHostsWords) {
    struct Row {
        unsigned long code;
        std::wstring systemText, expected;
    } rows[] = {
        {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.", L"no such device"},
        {ERROR_DEV_NOT_EXIST, L"The specified device is no longer available.", L"no such device"},
        {ERROR_ACCESS_DENIED, L"Access is denied.", L"permission denied"},
        {ERROR_SHARING_VIOLATION, L"The process cannot access the file...", L"in use by another program"},
        // Others: the system's text, as a part of a line.
        {ERROR_IO_DEVICE, L"The request could not be performed because of an I/O device error.",
         L"the request could not be performed because of an I/O device error"},
        {ERROR_TIMEOUT, L"", L"error 1460"},
    };
    for (const Row& row : rows) EXPECT_EQ(OpenFailureReason(row.code, row.systemText), row.expected) << row.code;
}

TEST_F(Console, TheStatusLineFollowsTheLinkThroughOpenLevelsAndALostLine) {
    RunConsole([&](CDiagDlg& dlg) {
        auto lines = StatusLines(dlg);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], L"COM2: test port \u00B7 closed");
        EXPECT_EQ(lines[1], L"115200 8n1 \u00B7 DTR \u2013 \u00B7 RTS \u2013");
        EXPECT_EQ(lines[2], L"files in " + std::filesystem::absolute(m_log.Root()).lexically_normal().wstring());

        Tap(dlg, IDC_OPEN);
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: test port \u00B7 open");
        EXPECT_EQ(StatusLines(dlg)[1], L"115200 8n1 \u00B7 DTR off \u00B7 RTS off") << "the port's own levels at open";
        Tap(dlg, IDC_DTR);
        EXPECT_EQ(StatusLines(dlg)[1], L"115200 8n1 \u00B7 DTR on \u00B7 RTS off");
        Tap(dlg, IDC_RTS);
        Tap(dlg, IDC_DTR);
        EXPECT_EQ(StatusLines(dlg)[1], L"115200 8n1 \u00B7 DTR off \u00B7 RTS on");

        Port()->PushWaitFailure(ERROR_BROKEN_PIPE);
        Await([&] { return StatusLines(dlg)[0] == L"COM2: test port \u00B7 line lost"; }, "the lost line in view");
        EXPECT_TRUE(m_log.Contains(L"WaitCommEvent"));

        Tap(dlg, IDC_OPEN);
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: test port \u00B7 closed");
        EXPECT_EQ(StatusLines(dlg)[1], L"115200 8n1 \u00B7 DTR \u2013 \u00B7 RTS \u2013");
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// Reconnect after a replug: while the lost adapter is awaited the status line says so,
// with DTR and RTS as chosen; once it is back the port is open again with the same
// choices, and the dialog's own log lines are as ever.
// Over a raw TCP port the status line says it has no line, open or closed, and never
// shows DTR or RTS on; the dialog's taps still log as they ever did there.
TEST_F(Console, TheStatusLineOfARawTcpPortSaysItHasNoLine) {
    wltest::TcpListener raw;
    ASSERT_TRUE(raw.Ok());
    wl::SNetTarget target;
    std::string why;
    ASSERT_TRUE(wl::ParseNetTarget(raw.Url(), &target, &why)) << why;
    wl::RegisterDriver(L"COM2:", wl::MakeNetPortDriver(target));
    const std::wstring url = wl::FromUtf8Lenient(raw.Url());
    const std::wstring noLine = L"raw TCP: no line settings reach the far side (115200 8n1 kept; no DTR, no RTS)";
    RunConsole([&](CDiagDlg& dlg) {
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: " + url + L" \u00B7 closed");
        EXPECT_EQ(StatusLines(dlg)[1], noLine);
        Tap(dlg, IDC_OPEN);
        ASSERT_TRUE(IsTicked(dlg, IDC_OPEN)) << "the raw port opened";
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: " + url + L" \u00B7 open");
        EXPECT_EQ(StatusLines(dlg)[1], noLine);
        Tap(dlg, IDC_DTR);
        Tap(dlg, IDC_RTS);
        EXPECT_EQ(StatusLines(dlg)[1], noLine) << "DTR and RTS reach nothing, whatever was tapped";
        EXPECT_TRUE(m_log.Contains(L"EscapeCommFunction(SETDTR)")) << "the tap's own log line, as on any port without it";
        Tap(dlg, IDC_OPEN);
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(Console, TheStatusLineSaysTheAdapterIsAwaitedAndThenOpenAgain) {
    g_bLinkReconnect = true;
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        Tap(dlg, IDC_RTS);
        EXPECT_EQ(StatusLines(dlg)[1], L"115200 8n1 \u00B7 DTR off \u00B7 RTS on");
        std::shared_ptr<CWatchedDevice> lost = Port();
        lost->canReturn = true;
        lost->PushWaitFailure(ERROR_DEVICE_NOT_CONNECTED);
        Await([&] { return StatusLines(dlg)[0] == L"COM2: test port \u00B7 line lost, waiting for the adapter"; },
              "the wait for the adapter in view");
        EXPECT_EQ(StatusLines(dlg)[1], L"115200 8n1 \u00B7 DTR off \u00B7 RTS on");
        EXPECT_TRUE(m_log.Contains(L"WaitCommEvent"));
        EXPECT_TRUE(m_log.Contains(L"line lost on COM2:, waiting for its adapter to come back\n"));
        auto back = std::make_shared<CWatchedDevice>();
        lost->Return(back);
        Await([&] { return StatusLines(dlg)[0] == L"COM2: test port \u00B7 open"; }, "the port open again");
        EXPECT_TRUE(m_log.Contains(L"adapter back on COM2:, reopened with the same settings\n"));
        std::vector<std::string> calls = back->Calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "Escape 3"), calls.end()) << "RTS raised again, as chosen";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    g_bLinkReconnect = false;
}

// A failed open: the status line names the host call that failed, as the driver says
// it; the dialog's own log line is the system's, as ever.
TEST_F(Console, AFailedOpenNamesTheCallThatFailedOnTheStatusLine) {
    m_pSerial->m_dwFailOpen = ERROR_FILE_NOT_FOUND;
    m_pSerial->m_strFailure = L"open failed: No such file or directory";
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        Await([&] { return StatusLines(dlg)[0] == L"COM2: test port \u00B7 closed \u00B7 open failed: No such file or directory"; },
              "the failed call on the status line");
        EXPECT_TRUE(m_log.Contains(L"CreateFile('COM2:')ERROR"));
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// A driver that names no failed call (the virtual board's): the failed open's reason in
// the host's words, while "open" stays ticked; unticked, the port is just closed.
TEST_F(Console, AFailedOpenOfADriverThatNamesNoCallSaysWhyInTheHostsWords) {
    m_pSerial->m_dwFailOpen = ERROR_SHARING_VIOLATION;
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: test port \u00B7 closed \u00B7 open failed: in use by another program");
        EXPECT_TRUE(m_log.Contains(L"CreateFile('COM2:')ERROR: The process cannot access the file"));
        Tap(dlg, IDC_OPEN);
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: test port \u00B7 closed");
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// A modem that already holds its lines when the port opens raises no event: the lamps
// show the status the driver reports at once, with no count and no log line.
TEST_F(Console, TheLampsShowTheLineAsItIsAtOpen) {
    m_pSerial->m_dwStatusAtOpen = MS_DSR_ON | MS_CTS_ON | MS_RLSD_ON;
    RunConsole([&](CDiagDlg& dlg) {
        m_log.Clear();
        Tap(dlg, IDC_OPEN);
        auto lit = [&](UINT id) { return (Box(dlg, id).GetState() & BST_PUSHED) != 0; };
        Await([&] { return lit(IDC_IND_DSR) && lit(IDC_IND_CTS) && lit(IDC_IND_RLSD); }, "the held lines lit");
        EXPECT_FALSE(lit(IDC_IND_RING));
        for (UINT id : {IDC_CNT_DSR, IDC_CNT_CTS, IDC_CNT_RLSD, IDC_CNT_RING}) EXPECT_EQ(TextOf(dlg, id), L"0") << id;
        EXPECT_FALSE(m_log.Contains(L"old=")) << "no indicator operation ran";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    m_pSerial->m_dwStatusAtOpen = 0;
}

// The rooms' buttons (capture, line, scripts) and the warnings button sit in a row of
// their own under the text: beside it, at the window's least width, they left the first
// line "COM2: vir..." and the state out of sight.
TEST_F(Console, TheButtonsSitUnderTheTextSoEveryLineReadsWhole) {
    const wchar_t* names[] = {L"capture", L"line", L"scripts"};
    for (const wchar_t* name : names) ASSERT_TRUE(wl::ui::RegisterDialogAction({name, L"", [] {}}));
    g_vecStartWarnings = {L"one warning"};
    RunConsole([&](CDiagDlg& dlg) {
        HWND status = dlg.StatusLineHwnd();
        std::vector<std::wstring> buttons = t::StatusLineButtons(status);
        for (const wchar_t* name : names)
            EXPECT_NE(std::find(buttons.begin(), buttons.end(), name), buttons.end()) << wl::ToUtf8(name);
        std::vector<std::wstring> lines = StatusLines(dlg);
        std::wstring shown = t::ShownText(status);
        std::wstring whole;
        for (const std::wstring& line : lines) whole += (whole.empty() ? L"" : L"\n") + line;
        EXPECT_EQ(shown, whole) << "cut: " << wl::ToUtf8(shown);
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    g_vecStartWarnings.clear();
    for (const wchar_t* name : names) wl::ui::UnregisterDialogAction(name);
}

// Two warnings take one line, cut at its end where it is too long, so that its start (the
// count, the newest warning's subject) reads, the folder too; the warnings button lists
// every warning in full.
TEST_F(Console, WarningsTakeOneLineCutAtItsEndAndTheFullListIsOneClickAway) {
    const std::wstring first = L"WRENLINE_PORTS: ignored the malformed binding \"COM9:=/dev/ttyUSB0/a/very/long/path/that/goes/on\"";
    const std::wstring second = L"cannot write in the folder /tmp/a/very/long/folder/name/for/the/logs/of/wrenline: denied";
    g_vecStartWarnings = {first, second};
    RunConsole([&](CDiagDlg& dlg) {
        HWND status = dlg.StatusLineHwnd();
        auto lines = StatusLines(dlg);
        ASSERT_EQ(lines.size(), 4u) << "one line for both";
        EXPECT_EQ(lines[3], L"\u26A0 2 warnings \u00B7 " + second);
        std::wstring shown = t::ShownText(status);
        std::vector<std::wstring> shownLines;
        for (std::size_t start = 0;;) {
            std::size_t end = shown.find(L'\n', start);
            shownLines.push_back(shown.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
        ASSERT_EQ(shownLines.size(), 4u);
        EXPECT_EQ(shownLines[3].rfind(L"\u26A0 2 warnings \u00B7 cannot", 0), 0u) << wl::ToUtf8(shownLines[3]);
        EXPECT_EQ(shownLines[3].back(), L'\u2026') << "cut at its end: " << wl::ToUtf8(shownLines[3]);
        EXPECT_EQ(shownLines[2].rfind(L"files in ", 0), 0u) << wl::ToUtf8(shownLines[2]);
        std::vector<std::wstring> listed;
        EXPECT_TRUE(t::OpenStatusLineMenu(status, L"2 warnings", [&](const std::vector<std::wstring>& items) {
            listed = items;
            return -1;
        }));
        EXPECT_EQ(listed, (std::vector<std::wstring>{first, second})) << "every warning in full";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    g_vecStartWarnings.clear();
}

TEST_F(Console, StartWarningsEachTakeALineOfTheStatusLine) {
    g_vecStartWarnings = {L"WRENLINE_PORTS: ignored the malformed binding \"oops\""};
    RunConsole([&](CDiagDlg& dlg) {
        auto lines = StatusLines(dlg);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[3], L"\u26A0 WRENLINE_PORTS: ignored the malformed binding \"oops\"");
        RECT status = t::ChildRect(dlg.StatusLineHwnd());
        RECT client;
        dlg.GetClientRect(&client);
        EXPECT_EQ(status.bottom, client.bottom) << "the dialog grew to hold every line";
        EXPECT_GE(status.top, t::ChildRect(dlg.GetDlgItemHwnd(IDC_MEM)).bottom) << "under every control";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    g_vecStartWarnings.clear();
}

TEST(RootFolder, TheDesktopEntryWritesInTheStateFolderEverythingElseAsBefore) {
    std::filesystem::path home = std::filesystem::temp_directory_path() / "wl-home-test";
    std::filesystem::create_directories(home / "elsewhere");
    std::string h = home.string();
    struct Row {
        const char* what;
        SStartPlace place;
        std::string expected;
    } rows[] = {
        {"desktop entry", {"", h, h, "", false}, h + "/.local/state/wrenline"},
        {"desktop entry, XDG_STATE_HOME", {"", h, h, "/var/st", false}, "/var/st/wrenline"},
        {"a relative XDG_STATE_HOME is ignored", {"", h, h, "st", false}, h + "/.local/state/wrenline"},
        {"terminal in the home folder", {"", h, h, "", true}, h},
        {"elsewhere, no terminal", {"", h + "/elsewhere", h, "", false}, h + "/elsewhere"},
        {"WRENLINE_ROOT wins", {"/r", h, h, "/var/st", false}, "/r"},
    };
    for (const Row& row : rows) EXPECT_EQ(ChooseRootFolder(row.place), row.expected) << row.what;
    std::filesystem::remove_all(home);
}

TEST(RootFolder, AMissingFolderIsCreatedAndOneThatCannotBeIsNamedWithItsReason) {
    std::filesystem::path base = std::filesystem::temp_directory_path() / "wl-root-prepare";
    std::filesystem::remove_all(base);
    EXPECT_EQ(PrepareRootFolder((base / "a" / "b").string()), L"");
    EXPECT_TRUE(std::filesystem::is_directory(base / "a" / "b"));
    EXPECT_TRUE(std::filesystem::is_empty(base / "a" / "b")) << "the write test leaves nothing behind";
    std::ofstream(base / "file") << "x";
    std::wstring problem = PrepareRootFolder((base / "file" / "sub").string());
    EXPECT_NE(problem.find(L"cannot create the folder " + (base / "file" / "sub").wstring()), std::wstring::npos)
        << problem;
    std::filesystem::remove_all(base);
}

// The window's icon: only files that are there (from the build folder that is the source's
// own), so the icon loader never complains of a missing one.
TEST(StartUp, TheIconFilesAreOnlyThoseThatExist) {
    std::vector<std::string> files = IconFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(files.back(), WRENLINE_SOURCE_ICON_FOR_TESTS);
}

}  // namespace
