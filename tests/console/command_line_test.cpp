// The command line: one table of options and mistakes; the real program answering
// --help, --version and a mistake without a display; the options applied once the dialog
// is up as if chosen in the menus; and the ways a session ends or does not: Escape keeps
// it, SIGTERM ends it as the close box does.
#include "console/command_line.h"
#include "console/start_up.h"
#include "console_fixture.h"

#include <csignal>
#include <cstdio>
#include <sys/wait.h>

namespace {

using namespace consoletest;

TEST(CommandLine, EachOptionAndEachMistake) {
    struct Row {
        std::vector<std::string> args;
        bool exit;
        int code;
        const char* out;  // a part of standard output
        const char* err;  // a part of standard error
        SStartOptions options;
    } rows[] = {
        {{"wrenline"}, false, 0, "", "", {}},
        {{"wrenline", "--help"}, true, 0, "--port NAME", "", {}},
        {{"wrenline", "--version"}, true, 0, "wrenline " WRENLINE_VERSION "\n", "", {}},
        {{"wrenline", "--port", "COM1:", "--speed=9600", "--frame", "7e1", "--open"}, false, 0, "", "",
         {L"COM1:", L"9600", L"7e1", true, "", ""}},
        {{"wrenline", "--bogus"}, true, 2, "", "unknown option '--bogus'", {}},
        {{"wrenline", "--speed"}, true, 2, "", "option '--speed' needs a value", {}},
        {{"wrenline", "--open=yes"}, true, 2, "", "option '--open' takes no value", {}},
        {{"wrenline", "-h"}, true, 2, "", "unknown option '-h'", {}},
        {{"wrenline", "--loopback"}, true, 2, "", "option '--loopback' needs a value", {}},
        {{"wrenline", "--send", "f.bin"}, true, 2, "", "option '--send' needs '--open'", {}},
        {{"wrenline", "--send"}, true, 2, "", "option '--send' needs a value", {}},
    };
    for (const Row& row : rows) {
        SCommandLine line = ParseCommandLine(row.args);
        std::string what = row.args.size() > 1 ? row.args[1] : "none";
        EXPECT_EQ(line.m_bExit, row.exit) << what;
        EXPECT_EQ(line.m_nExitCode, row.code) << what;
        EXPECT_NE(line.m_strOut.find(row.out), std::string::npos) << what << ": " << line.m_strOut;
        EXPECT_NE(line.m_strErr.find(row.err), std::string::npos) << what << ": " << line.m_strErr;
        if (row.code == 2) {
            EXPECT_EQ(std::count(line.m_strErr.begin(), line.m_strErr.end(), '\n'), 1) << "one line";
        }
        EXPECT_EQ(line.m_options.m_strPort, row.options.m_strPort) << what;
        EXPECT_EQ(line.m_options.m_strSpeed, row.options.m_strSpeed) << what;
        EXPECT_EQ(line.m_options.m_strFrame, row.options.m_strFrame) << what;
        EXPECT_EQ(line.m_options.m_bOpen, row.options.m_bOpen) << what;
    }
    EXPECT_EQ(ParseCommandLine({"wrenline", "--loopback", "/dev/ttyUSB0"}).m_options.m_strLoopback, "/dev/ttyUSB0");
    EXPECT_EQ(ParseCommandLine({"wrenline", "--send=f.bin", "--open"}).m_options.m_strSend, "f.bin");
}

// The program itself, with no display at all: the answer comes before any window.
TEST(CommandLine, TheProgramAnswersWithoutADisplay) {
    struct Row {
        const char* args;
        int code;
    } rows[] = {{"--help", 0}, {"--version", 0}, {"--nonsense", 2}, {"--open --send /nonexistent/file.bin", 2}};
    for (const Row& row : rows) {
        std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '") + WRENLINE_BINARY +
                              "' " + row.args + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << row.args;
        EXPECT_EQ(WEXITSTATUS(status), row.code) << row.args;
    }
}

TEST_F(Console, TheCommandLinesChoicesAreMadeAsIfChosenInTheMenus) {
    g_startOptions = {L"COM2:", L"9600", L"7e1", true, "", ""};
    RunConsole([&](CDiagDlg& dlg) {
        Await([&] { return View(dlg).m_pLink->IsOpen(); }, "the port opened as if \"open\" were tapped");
        EXPECT_TRUE(IsTicked(dlg, IDC_OPEN));
        EXPECT_EQ(View(dlg).m_pLink->Speed(), CString(L"9600"));
        EXPECT_EQ(View(dlg).m_pLink->Frame(), CString(L"7e1"));
        EXPECT_TRUE(m_log.Contains(L"app.speed 1302\n"));
        EXPECT_TRUE(m_log.Contains(L"bits 1402\n"));
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    g_startOptions = {L"", L"57600", L"", false, "", ""};
    RunConsole([&](CDiagDlg& dlg) {
        Await([&] { return StatusLines(dlg).size() == 4; }, "the ignored speed in view");
        EXPECT_EQ(StatusLines(dlg).back(), L"\u26A0 --speed 57600: not in its menu, ignored");
        EXPECT_EQ(View(dlg).m_pLink->Speed(), CString(L"115200"));
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    g_startOptions = {};
    g_vecStartWarnings.clear();
}

TEST_F(Console, EscapeKeepsTheSessionAndSigtermEndsItAsTheCloseBoxDoes) {
    wl::ui::CloseDialogsOnSignals();
    bool stillThere = false;
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        t::PressKeys(dlg.GetSafeHwnd(), L"Escape");
        stillThere = IsWindow(dlg.GetSafeHwnd()) && dlg.IsWindowVisible();
        std::raise(SIGTERM);
    });
    EXPECT_TRUE(stillThere) << "Escape ended the dialog";
    ASSERT_NE(Port(), nullptr);
    EXPECT_TRUE(Port()->m_bClosed) << "the port closed as the program ended";
    EXPECT_EQ(Port()->m_pSinkAtClose, nullptr) << "as the close box: the log's list sink emptied first";
}

}  // namespace
