// The command line: one table of options and mistakes; the real program answering
// --help, --version and a mistake without a display; the options applied once the dialog
// is up as if chosen in the menus; and the ways a session ends or does not: Escape keeps
// it, SIGTERM ends it as the close box does.
#include "console/command_line.h"
#include "console/start_up.h"
#include "link/line_settings.h"
#include "console_fixture.h"
#include "platform/core/text.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace {

using namespace consoletest;

SStartOptions Options(const wchar_t* port, const wchar_t* speed, const wchar_t* frame, bool open) {
    SStartOptions options;
    options.m_strPort = port;
    options.m_strSpeed = speed;
    options.m_strFrame = frame;
    options.m_bOpen = open;
    return options;
}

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
         Options(L"COM1:", L"9600", L"7e1", true)},
        {{"wrenline", "--speed", "921600", "--frame=8N2", "--flow", "rtscts"}, false, 0, "", "",
         Options(L"", L"921600", L"8N2", false)},
        {{"wrenline", "--bogus"}, true, 2, "", "unknown option '--bogus'", {}},
        {{"wrenline", "--speed"}, true, 2, "", "option '--speed' needs a value", {}},
        {{"wrenline", "--open=yes"}, true, 2, "", "option '--open' takes no value", {}},
        {{"wrenline", "-h"}, true, 2, "", "unknown option '-h'", {}},
        {{"wrenline", "--loopback"}, true, 2, "", "option '--loopback' needs a value", {}},
        {{"wrenline", "--send", "f.bin"}, true, 2, "", "option '--send' needs '--open'", {}},
        // A script's options without a script would be ignored without a word.
        {{"wrenline", "--report", "junit", "r.xml"}, true, 2, "", "option '--report' needs '--script'", {}},
        {{"wrenline", "--timeout", "5", "--open"}, true, 2, "", "option '--timeout' needs '--script'", {}},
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
    EXPECT_TRUE(ParseCommandLine({"wrenline", "--list-ports"}).m_options.m_bListPorts);
    EXPECT_FALSE(ParseCommandLine({"wrenline"}).m_options.m_bListPorts);
}

// Each value an option does not take: exit status 2 and one line naming the value and
// what is taken, a control character in the value said as '?'.
// The help names what the menus offer and how a port is bound, from the menus' own lists.
TEST(CommandLine, TheHelpNamesTheMenusChoicesAndTheBindingSyntax) {
    std::string help = ParseCommandLine({"wrenline", "--help"}).m_strOut;
    for (const char* part : {"\"speed\" menu offers 2400, 9600, 38400 and 115200 baud", "\"bits\" menu 8n1 and 7e1.",
                             "WRENLINE_PORTS=\"COM2:=/dev/ttyUSB0,COM1:=/dev/ttyS0\"", "NAME=DEVICE",
                             "usb:VID:PID[:SERIAL]", "rfc2217://HOST:PORT", "tcp://HOST:PORT"})
        EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
}

// Every line of the help fits a terminal of 80 columns, an option's text in its column.
TEST(CommandLine, TheHelpFitsEightyColumns) {
    std::string help = ParseCommandLine({"wrenline", "--help"}).m_strOut;
    std::size_t start = 0;
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string row = help.substr(start, end - start);
        EXPECT_LE(row.size(), 80u) << row;
        if (row.rfind("  --", 0) != 0 && row.rfind("   ", 0) == 0) {
            EXPECT_EQ(row.find_first_not_of(' '), 18u) << row;
        }
    }
    EXPECT_NE(help.find("  --loopback DEVICE\n                  self-test the adapter"), std::string::npos) << help;
}

TEST(CommandLine, ValuesAnOptionDoesNotTakeAreOneLineAndStatusTwo) {
    struct Row {
        std::vector<std::string> args;
        const char* err;
    } rows[] = {
        {{"--speed", "fast"}, "--speed 'fast': not a rate; give a whole number of baud above 0"},
        {{"--speed", "0"}, "--speed '0': not a rate"},
        {{"--speed=-9600"}, "--speed '-9600': not a rate"},
        {{"--speed", "0x2580"}, "--speed '0x2580': not a rate"},
        {{"--speed", "99999999999"}, "--speed '99999999999': not a rate"},
        {{"--speed", ""}, "--speed '': not a rate"},
        {{"--frame", "9n1"}, "--frame '9n1': not a frame; give data bits 5-8, parity n, e, o, m (mark) or s (space)"},
        {{"--frame", "8x1"}, "--frame '8x1': not a frame"},
        {{"--frame", "8n3"}, "--frame '8n3': not a frame"},
        {{"--frame", "8n1 "}, "--frame '8n1 ': not a frame"},
        {{"--frame", "8\n1"}, "--frame '8?1': not a frame"},
        {{"--flow", "hardware"}, "--flow 'hardware': not a flow control; give none, rtscts or xonxoff"},
        {{"--flow", "RTSCTS"}, "--flow 'RTSCTS': not a flow control"},
        {{"--flow"}, "option '--flow' needs a value"},
        {{"--profile"}, "option '--profile' needs a value"},
        {{"--port", "COM2:", "--speed", "fast", "--open"}, "--speed 'fast'"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"wrenline"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCommandLine line = ParseCommandLine(args);
        SCOPED_TRACE(testing::PrintToString(row.args));
        EXPECT_TRUE(line.m_bExit);
        EXPECT_EQ(line.m_nExitCode, 2);
        EXPECT_EQ(line.m_strErr.rfind(std::string("wrenline: ") + row.err, 0), 0u) << line.m_strErr;
        EXPECT_EQ(std::count(line.m_strErr.begin(), line.m_strErr.end(), '\n'), 1) << "one line";
        EXPECT_FALSE(line.m_options.m_bOpen) << "nothing to open";
    }
    SCommandLine line = ParseCommandLine({"wrenline", "--flow", "xonxoff", "--profile", "bench"});
    EXPECT_FALSE(line.m_bExit);
    EXPECT_EQ(line.m_options.m_strFlow, L"xonxoff");
    EXPECT_EQ(line.m_options.m_strProfile, L"bench");
}

// The program itself, with no display at all: the answer comes before any window.
TEST(CommandLine, TheProgramAnswersWithoutADisplay) {
    struct Row {
        const char* args;
        int code;
    } rows[] = {{"--help", 0}, {"--version", 0}, {"--nonsense", 2}, {"--speed fast --open", 2},
                {"--frame 8n3", 2}, {"--flow sideways", 2}, {"--list-ports", 0},
                {"--open --send /nonexistent/file.bin", 2}};
    for (const Row& row : rows) {
        std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '") + WRENLINE_BINARY +
                              "' " + row.args + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << row.args;
        EXPECT_EQ(WEXITSTATUS(status), row.code) << row.args;
    }
}

// A profile that is not saved, or a name that cannot be one, answers as a mistake
// before any window; one that cannot be used is said and the start goes on without it.
TEST(CommandLine, AProfileNotSavedIsAMistakeAndABrokenOneAWarning) {
    char folder[] = "/tmp/wrenline-profile-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path config = folder;
    std::filesystem::create_directories(config / "wrenline/profiles");
    std::ofstream(config / "wrenline/profiles/broken.conf")
        << "[General]\nversion=9\nport=COM2:\nspeed=9600\nframe=8n1\nflow=none\nreconnect=false\n";
    const std::string err = (config / "err").string();
    auto run = [&](const std::string& args) {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME='" + config.string() +
                              "' QT_QPA_PLATFORM=xcb '" + WRENLINE_BINARY + "' " + args + " >/dev/null 2>'" + err + "'";
        return std::system(command.c_str());
    };
    auto said = [&] {
        std::ifstream in(err);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Row {
        const char* args;
        const char* err;
    } rows[] = {
        {"--profile nope", "wrenline: --profile 'nope': no such profile in "},
        {"--profile ../x --open", "wrenline: --profile '../x': not a profile name"},
    };
    for (const Row& row : rows) {
        int status = run(row.args);
        ASSERT_TRUE(WIFEXITED(status)) << row.args;
        EXPECT_EQ(WEXITSTATUS(status), 2) << row.args;
        std::string text = said();
        EXPECT_EQ(text.rfind(row.err, 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line";
    }
    // Broken: said on standard error before the window, which then runs; there is no
    // display here, so the start ends at the window, with the no-display status.
    int status = run("--profile broken --open");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2);
    EXPECT_NE(said().find("wrenline: --profile broken: ignored, it comes from a newer wrenline (version 9)\n"
                          "wrenline: --open: nothing opened, since --profile broken was refused\n"),
              std::string::npos)
        << said();
    std::filesystem::remove_all(config);
}

// The host's adapters, read without a display and without opening a device: at least the
// table's header, whatever this machine has plugged in.
TEST(CommandLine, ListPortsPrintsTheAdapterTableWithoutADisplay) {
    std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '") + WRENLINE_BINARY +
                          "' --list-ports 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text.rfind("DEVICE", 0), 0u) << text;
    EXPECT_NE(text.find("BY-ID"), std::string::npos) << text;
}

TEST_F(Console, TheCommandLinesChoicesAreMadeAsIfChosenInTheMenus) {
    g_startOptions = Options(L"COM2:", L"9600", L"7e1", true);
    RunConsole([&](CDiagDlg& dlg) {
        Await([&] { return View(dlg).m_pLink->IsOpen(); }, "the port opened as if \"open\" were tapped");
        EXPECT_TRUE(IsTicked(dlg, IDC_OPEN));
        EXPECT_EQ(View(dlg).m_pLink->Speed(), CString(L"9600"));
        EXPECT_EQ(View(dlg).m_pLink->Frame(), CString(L"7e1"));
        EXPECT_TRUE(m_log.Contains(L"app.speed 1302\n"));
        EXPECT_TRUE(m_log.Contains(L"bits 1402\n"));
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    // A port the menu lacks is ignored, and "open" then opens nothing, not the port the
    // dialog starts on.
    g_startOptions = Options(L"COM7:", L"", L"", true);
    RunConsole([&](CDiagDlg& dlg) {
        Await([&] { return g_vecStartWarnings.size() == 2; }, "the ignored port and the open not made in view");
        EXPECT_EQ(g_vecStartWarnings[0], L"--port COM7: is not in its menu, ignored");
        EXPECT_EQ(StatusLines(dlg).size(), 4u);
        EXPECT_EQ(StatusLines(dlg)[3], L"\u26A0 2 warnings \u00B7 --open: nothing opened, since --port COM7: was refused");
        EXPECT_FALSE(View(dlg).m_pLink->IsOpen());
        EXPECT_FALSE(IsTicked(dlg, IDC_OPEN));
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    g_vecStartWarnings.clear();
    g_startOptions = {};
    g_vecStartWarnings.clear();
}

// A rate or frame the menus lack, and the flow control, go through the line settings in
// one write, no menu line logged for them; a frame in the menu's letters in capitals
// is still the menu's.
TEST_F(Console, SettingsTheMenusLackGoThroughTheLineSettings) {
    struct Row {
        SStartOptions options;
        const wchar_t* speed;
        const wchar_t* frame;
        EFlowControl flow;
        const wchar_t* menuLine;  // the menu line logged, or null for none
        const wchar_t* notLogged;
    } rows[] = {
        {Options(L"", L"921600", L"8N2", true), L"921600", L"8n2", EFlowControl::None, nullptr, L"app.speed"},
        {Options(L"", L"57600", L"7E1", true), L"57600", L"7e1", EFlowControl::None, L"bits 1402\n", L"app.speed"},
        {Options(L"", L"9600", L"5o2", true), L"9600", L"5o2", EFlowControl::RtsCts, L"app.speed 1302\n", L"bits "},
    };
    rows[2].options.m_strFlow = L"rtscts";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.options.m_strSpeed));
        g_startOptions = row.options;
        m_log.Clear();
        RunConsole([&](CDiagDlg& dlg) {
            Await([&] { return View(dlg).m_pLink->IsOpen(); }, "the port opened");
            CSerialLink& link = *View(dlg).m_pLink;
            EXPECT_EQ(link.Speed().Str(), row.speed);
            EXPECT_EQ(link.Frame().Str(), row.frame);
            SLineSettings running;
            ASSERT_TRUE(link.ReadLine(&running));
            EXPECT_EQ(running.m_dwBaud, std::wcstoul(row.speed, nullptr, 10));
            EXPECT_EQ(FrameText(running), row.frame);
            EXPECT_EQ(running.m_eFlow, row.flow);
            if (row.menuLine) {
                EXPECT_TRUE(m_log.Contains(row.menuLine));
            }
            EXPECT_FALSE(m_log.Contains(row.notLogged));
            EXPECT_EQ(StatusLines(dlg).size(), 3u) << "no warning";
            EXPECT_EQ(StatusLines(dlg)[1].rfind(std::wstring(row.speed) + L" " + row.frame, 0), 0u);
            t::ClickCaptionOk(dlg.GetSafeHwnd());
        });
    }
    g_startOptions = {};
    g_vecStartWarnings.clear();
}

// Started where no window can be shown, the program says what to do instead, on one line,
// and ends with exit status 1: never an abort inside the window system.
TEST(CommandLine, WithoutADisplayTheProgramSaysSoAndEndsWithStatusOne) {
    char folder[] = "/tmp/wrenline-nodisplay-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string line =
        "wrenline: no display. Run it under a virtual one: xvfb-run -a make run (Debian package xvfb).\n";
    struct Row {
        const char* what;
        const char* env;
    } rows[] = {
        {"nothing set", "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"},
        {"a display nobody serves", "-u WAYLAND_DISPLAY DISPLAY=:4093 QT_QPA_PLATFORM=xcb"},
    };
    for (const Row& row : rows) {
        std::string err = std::string(folder) + "/stderr";
        std::string command = std::string("cd ") + folder + " && env " + row.env + " WRENLINE_ROOT=" + folder + " '" +
                              WRENLINE_BINARY + "' >/dev/null 2>" + err;
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << row.what << ": ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), 1) << row.what;
        std::string said;
        if (std::FILE* f = std::fopen(err.c_str(), "r")) {
            char buffer[4096];
            said.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
            (void)std::fclose(f);
        }
        EXPECT_NE(said.find(line), std::string::npos) << row.what << ": " << said;
        EXPECT_EQ(said.find("qt.qpa"), std::string::npos) << row.what << ": the window system's noise: " << said;
    }
    std::filesystem::remove_all(folder);
}

// Each menu's first and last items are chosen from the command line: the last of 49
// ports takes the menu's last id.
TEST_F(Console, TheCommandLineChoosesTheFirstAndTheLastItemOfEachMenu) {
    std::vector<wl::ActiveDriverEntry> ports;
    for (int i = 1; i <= kMaxMenuItems; ++i) ports.push_back({std::to_wstring(100 + i), L"P" + std::to_wstring(100 + i) + L":"});
    wl::SetActiveDriversForTest(ports);
    struct Row {
        std::wstring port, speed, frame, log;
    } rows[] = {
        {L"P149:", L"115200", L"7e1", L"port 1249\n"},
        {L"P101:", L"2400", L"8n1", L"port 1201\n"},
    };
    for (const Row& row : rows) {
        g_startOptions = {};
        g_startOptions.m_strPort = row.port;
        g_startOptions.m_strSpeed = row.speed;
        g_startOptions.m_strFrame = row.frame;
        m_log.Clear();
        RunConsole([&](CDiagDlg& dlg) {
            CSerialLink& link = *View(dlg).m_pLink;
            Await([&] { return (link.Port().Str() == row.port && link.Speed().Str() == row.speed) || !g_vecStartWarnings.empty(); },
                  "the choices made");
            EXPECT_EQ(link.Frame().Str(), row.frame);
            EXPECT_TRUE(m_log.Contains(row.log)) << m_log.Text();
            EXPECT_TRUE(g_vecStartWarnings.empty()) << wl::ToUtf8(g_vecStartWarnings.front());
            t::ClickCaptionOk(dlg.GetSafeHwnd());
        });
    }
    g_startOptions = {};
    g_vecStartWarnings.clear();
}

// Settings the driver refuses at the start's open: the port asked for does not stay open
// at others, and the warning says what was refused and why.
TEST_F(Console, SettingsTheDriverRefusesAtTheOpenCloseThePortAgain) {
    m_pSerial->m_fnRefuseState = [](const DCB& dcb) { return dcb.BaudRate == 3000000 ? DWORD{ERROR_NOT_SUPPORTED} : DWORD{0}; };
    g_startOptions = Options(L"", L"3000000", L"", true);
    RunConsole([&](CDiagDlg& dlg) {
        Await([&] { return StatusLines(dlg).size() == 4; }, "the warning in view");
        EXPECT_EQ(StatusLines(dlg)[3],
                  L"\u26A0 --open: closed again, since the driver refused 3000000 8n1 with flow control none: The "
                  L"request is not supported.");
        EXPECT_FALSE(View(dlg).m_pLink->IsOpen());
        EXPECT_FALSE(IsTicked(dlg, IDC_OPEN));
        EXPECT_EQ(View(dlg).m_pLink->Speed().Str(), L"115200") << "the settings before stay";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    m_pSerial->m_fnRefuseState = nullptr;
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
