// Faults met by the whole console, each with the outcome the operator gets: the far end
// of the line going away in the middle of a flood, a driver that takes writes only in
// part, a driver that refuses every control code, a root folder where "\x.log" and
// "\com.log" cannot be written or that is not there, and a bound device that does not
// exist at start. In each the console says what failed and runs on.
#include "console_fixture.h"
#include "platform/host/install.h"
#include "platform/virtual/install.h"
#include "support/pty_pair.h"
#include "support/bound.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace consoletest;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class Faults : public Console {
protected:
    // Runs the console with body; the caption's OK ends the dialog however body returns,
    // so that a failed assertion cannot leave the modal run waiting.
    void RunConsoleToEnd(const std::function<void(CDiagDlg&)>& body) {
        RunConsole([&](CDiagDlg& dlg) {
            struct SCloseAtEnd {
                CDiagDlg& dlg;
                ~SCloseAtEnd() { t::ClickCaptionOk(dlg.GetSafeHwnd()); }
            } close{dlg};
            body(dlg);
        });
    }
    CSerialLink& Link(CDiagDlg& dlg) { return *View(dlg).m_pLink; }
    void TypeAndXmit(CDiagDlg& dlg, const std::wstring& text) {
        dlg.GetDlgItem(IDC_INPUT)->SetWindowText(L"");
        t::TypeText(dlg.GetDlgItemHwnd(IDC_INPUT), text);
        Tap(dlg, IDC_XMIT);
    }
    // Picks item pick of command bar button index.
    void Choose(CDiagDlg& dlg, int button, int pick) {
        EXPECT_TRUE(t::TapBarButton(dlg.CommandBar().GetSafeHwnd(), button, [&](const t::ShownMenu&) { return pick; }))
            << "button " << button << " opened no menu";
    }
    bool ListHas(CDiagDlg& dlg, const std::wstring& part) { return AllRows(dlg).find(part) != std::wstring::npos; }
    // The text the log gave after "<what>ERROR: ", up to its line end; empty when none.
    std::wstring ErrorText(const std::wstring& what) {
        std::wstring text = m_log.Text();
        std::wstring head = what + L"ERROR: ";
        std::size_t at = text.find(head);
        if (at == std::wstring::npos) return {};
        at += head.size();
        return text.substr(at, text.find(L'\n', at) - at);
    }
};

// The processor time the whole process has used, in milliseconds.
double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The far end floods the line and hangs up while the console is still reading: the
// monitor logs the failed wait with the system's text and ends, nothing spins, "open"
// stays as the operator left it, and unticking and ticking it again on a new
// pseudo-terminal bound to the same name gives a working line.
TEST_F(Faults, TheFarEndClosingInAFloodEndsTheMonitorAndReopeningWorks) {
    RunConsoleToEnd([&](CDiagDlg& dlg) {
        auto pty = std::make_unique<wltest::PtyPair>(L"COM2:");
        ASSERT_TRUE(pty->Ok());
        Tap(dlg, IDC_OPEN);
        ASSERT_TRUE(Link(dlg).IsMonitorRunning()) << "ticking open started no monitor";

        // The writer closes its side as soon as its last byte is in the line, so the
        // hang-up comes while the console is still reading the flood.
        constexpr std::size_t kFlood = 256 * 1024;
        std::atomic<std::size_t> written{0};
        std::thread writer([&] {
            int fd = pty->Master();
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            std::string chunk;
            while (chunk.size() < 4096) chunk += "\r\n+CSQ: 17,99\r\n\r\nOK\r\n";
            auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
            while (written < kFlood && std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                ssize_t n = write(fd, chunk.data(), std::min(chunk.size(), kFlood - written));
                if (n > 0) written += static_cast<std::size_t>(n);
                else if (errno != EAGAIN && errno != EINTR) break;
            }
            pty->CloseMaster();
        });
        bool ended = t::RunEventsUntil([&] { return !Link(dlg).IsMonitorRunning(); }, kBoundMs);
        writer.join();
        ASSERT_TRUE(ended) << "the monitor still runs after the far end went away";
        EXPECT_GT(written.load(), 0u) << "the flood never started";
        EXPECT_FALSE(ErrorText(L"WaitCommEvent").empty()) << "the failed wait is not logged with the system's text";
        EXPECT_TRUE(ListHas(dlg, L"WaitCommEventERROR: ")) << "Dbg is ticked: the list shows the failure too";

        // Nothing may keep a processor busy once the line is gone. This thread serves
        // nothing for a stretch (a window to measure over, not a wait for a thread): the
        // whole process then uses a small part of one processor, and afterwards its inbox
        // holds at most the one data-arrived message a burst may leave. A spinning monitor
        // would show in the first, a stream of messages in the second.
        double cpu = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_LT(ProcessCpuMs() - cpu, 100.0) << "the console spins after the hang-up";
        EXPECT_LE(wl::ServeInbox(), 1) << "messages keep coming after the hang-up";
        std::size_t waits = m_log.Count(L"WaitCommEventERROR: ");
        EXPECT_EQ(waits, 1u) << "the ended monitor failed its wait again";

        // Text sent to the hung-up line fails with the reason, and the console runs on.
        m_log.Clear();
        TypeAndXmit(dlg, L"AT");
        EXPECT_FALSE(ErrorText(L"WriteFile").empty()) << "the write to the hung-up line failed in silence";

        EXPECT_TRUE(IsTicked(dlg, IDC_OPEN)) << "the box is the operator's";
        Tap(dlg, IDC_OPEN);
        EXPECT_FALSE(IsTicked(dlg, IDC_OPEN));
        EXPECT_FALSE(Link(dlg).IsOpen()) << "unticking open left the hung-up port open";

        // The old pair unbinds "COM2:" as it goes, so it goes before the new one binds it.
        pty.reset();
        wltest::PtyPair again(L"COM2:");
        ASSERT_TRUE(again.Ok());
        Tap(dlg, IDC_OPEN);
        ASSERT_TRUE(Link(dlg).IsMonitorRunning()) << "the reopened line has no monitor";
        TypeAndXmit(dlg, L"ATI");
        // The text the hung-up line never took is still queued, as text sent while closed
        // is: it goes out first.
        EXPECT_EQ(again.ReadMaster(7, kBoundMs), "AT\rATI\r");
        // The list is to hold the received text alone, whatever pieces it comes in.
        Tap(dlg, IDC_DBG);
        // An answer unlike the flood's lines, so that it is seen to come through.
        ASSERT_TRUE(again.WriteMaster("\r\n+CGSN: 490154203237518\r\n"));
        Await([&] { return m_log.ReadFile("com.log").find("\r\n+CGSN: 490154203237518\r\n") != std::string::npos; },
              "the reopened line's answer in \\com.log");
        EXPECT_TRUE(ListHas(dlg, L"+CGSN: 490154203237518")) << "the reopened line's answer is not in the list";
    });
}

// A driver that takes a write only in part, or takes nothing for a while: "xmit" still
// sends every byte in order, the log counts what went out, XMT counts each pump, and
// bytes the driver did not take go out with its next transmit-empty event.
TEST_F(Faults, ADriverThatTakesWritesInPartGetsEveryByteInOrder) {
    RunConsoleToEnd([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        ASSERT_TRUE(Port());
        ASSERT_TRUE(Port()->WaitUntil([&] { return Port()->WaitsEntered() >= 1; })) << "the monitor never waited";
        struct Step {
            const char* what;
            DWORD writeLimit;
            std::wstring typed;  // empty: the driver's transmit-empty event instead of "xmit"
            std::string sent;    // everything written so far
            const wchar_t* xmt;
            const wchar_t* logged;
        } steps[] = {
            {"one byte a write", 1, L"AT+CSQ", "AT+CSQ\r", L"1", L"wrote 7 bytes\n"},
            {"three bytes a write", 3, L"ATI", "AT+CSQ\rATI\r", L"2", L"wrote 4 bytes\n"},
            {"nothing taken", 0, L"ATZ", "AT+CSQ\rATI\r", L"3", nullptr},
            {"taken again at the transmit-empty event", 2, L"", "AT+CSQ\rATI\rATZ\r", L"4", L"wrote 4 bytes\n"},
            {"and the next xmit", 0xFFFFFFFFu, L"AT", "AT+CSQ\rATI\rATZ\rAT\r", L"5", L"wrote 3 bytes\n"},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            Port()->With([&] { Port()->writeLimit = s.writeLimit; });
            m_log.Clear();
            if (s.typed.empty())
                Port()->PushEvent(EV_TXEMPTY);
            else
                TypeAndXmit(dlg, s.typed);
            // The monitor's pump logs its count after its last write.
            Await([&] {
                return Port()->Written() == Bytes(s.sent) && TextOf(dlg, IDC_CNT_XMT) == s.xmt &&
                       (!s.logged || m_log.Contains(s.logged));
            }, "the bytes written, the XMT count and the log line");
            std::vector<std::uint8_t> written = Port()->Written();
            EXPECT_EQ(std::string(written.begin(), written.end()), s.sent);
            EXPECT_EQ(TextOf(dlg, IDC_CNT_XMT), s.xmt);
            if (s.logged)
                EXPECT_TRUE(m_log.Contains(s.logged)) << "the log does not count what went out";
            else
                EXPECT_FALSE(m_log.Contains(L"wrote ")) << "a write that took nothing is logged as one";
        }
        EXPECT_TRUE(Link(dlg).IsMonitorRunning());
    });
}

// A serial driver that refuses every control code: the escape functions, the vendor code,
// the state write and the modem status. Each box logs its failure with the system's text
// and the console runs on: the line still carries bytes both ways.
class CRefusingDriver : public wl::IDriver {
public:
    DWORD Open(DWORD, DWORD, std::shared_ptr<wl::IDevice>* device) override {
        m_pDevice = std::make_shared<wltest::FakeSerialDevice>();
        m_pDevice->failSetState = m_pDevice->failModem = m_pDevice->failEscape = m_pDevice->failIoControl =
            ERROR_NOT_SUPPORTED;
        *device = m_pDevice;
        return ERROR_SUCCESS;
    }
    std::shared_ptr<wltest::FakeSerialDevice> m_pDevice;
};

TEST_F(Faults, ADriverThatRefusesEveryControlCodeLogsEachBoxAndTheConsoleRunsOn) {
    auto driver = std::make_shared<CRefusingDriver>();
    wl::RegisterDriver(L"COM2:", driver);
    const std::wstring no = L"ERROR: The request is not supported.\n";
    RunConsoleToEnd([&](CDiagDlg& dlg) {
        struct Step {
            const char* what;
            std::function<void()> act;
            std::wstring logged;
            UINT box;  // 0: no box to look at
            bool ticked;
        } steps[] = {
            {"open", [&] { Tap(dlg, IDC_OPEN); }, L"SetCommState" + no, IDC_OPEN, true},
            {"DTR on", [&] { Tap(dlg, IDC_DTR); }, L"EscapeCommFunction(SETDTR)" + no + L"set dtr to 1\n", IDC_DTR, true},
            {"DTR off", [&] { Tap(dlg, IDC_DTR); }, L"EscapeCommFunction(CLRDTR)" + no + L"set dtr to 0\n", IDC_DTR, false},
            {"RTS on", [&] { Tap(dlg, IDC_RTS); }, L"EscapeCommFunction(SETRTS)" + no + L"set rts to 1\n", IDC_RTS, true},
            {"RTS off", [&] { Tap(dlg, IDC_RTS); }, L"EscapeCommFunction(CLRRTS)" + no + L"set rts to 0\n", IDC_RTS, false},
            {"BRK on", [&] { Tap(dlg, IDC_BRK); }, L"EscapeCommFunction(SETBREAK)" + no + L"set break to 1\n", IDC_BRK, true},
            {"BRK off", [&] { Tap(dlg, IDC_BRK); }, L"EscapeCommFunction(CLRBREAK)" + no + L"set break to 0\n", IDC_BRK, false},
            {"IR on", [&] { Tap(dlg, IDC_IR); }, L"EscapeCommFunction(SETIR)" + no + L"set ir to 1\n", IDC_IR, true},
            {"IR off", [&] { Tap(dlg, IDC_IR); }, L"EscapeCommFunction(CLRIR)" + no + L"set ir to 0\n", IDC_IR, false},
            {"com", [&] { Tap(dlg, IDC_COM); }, L"DeviceIoControl com 0xEFDB0292L" + no, IDC_COM, false},
            {"speed", [&] { Choose(dlg, 1, 1); }, L"app.speed 1302\ndtr: 0  rts: 0\nSetCommState" + no, 0, false},
            {"bits", [&] { Choose(dlg, 2, 1); }, L"bits 1402\ndtr: 0  rts: 0\nSetCommState" + no, 0, false},
            {"xmit", [&] { TypeAndXmit(dlg, L"AT"); }, L"GetCommModemStatus" + no, 0, false},
            {"a line event", [&] {
                 driver->m_pDevice->PushEvent(EV_CTS | EV_DSR);
                 Await([&] { return m_log.Contains(L"event  CTS DSR, modem=\n"); }, "the event line");
             }, L"GetCommModemStatus" + no + L"event  CTS DSR, modem=\n", 0, false},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            m_log.Clear();
            s.act();
            EXPECT_TRUE(m_log.Contains(s.logged)) << "not logged: " << std::string(s.logged.begin(), s.logged.end());
            if (s.box) {
                EXPECT_EQ(IsTicked(dlg, s.box), s.ticked);
            }
            ASSERT_TRUE(IsWindow(dlg.GetSafeHwnd()));
        }
        // The line itself still works both ways.
        std::shared_ptr<wltest::FakeSerialDevice> device = driver->m_pDevice;
        EXPECT_EQ(device->Written(), Bytes("AT\r"));
        EXPECT_TRUE(Link(dlg).IsMonitorRunning()) << "a refused control code ended the monitor";
        device->AddReceived(Bytes("\r\nOK\r\n"));
        device->PushEvent(EV_RXCHAR);
        Await([&] { return m_log.ReadFile("com.log") == "\r\nOK\r\n"; }, "the answer in \\com.log");
        EXPECT_TRUE(ListHas(dlg, L"OK"));
        EXPECT_EQ(TextOf(dlg, IDC_CNT_CTS), L"0") << "the refused status reads as every line off";
        Tap(dlg, IDC_OPEN);
        EXPECT_FALSE(Link(dlg).IsOpen());
    });
}

// "\x.log" and "\com.log" live in the root folder. When that is a regular file (no file
// can be made under it; root may write anywhere, so permissions would not do) or is not
// there, both files stay unwritten and the program runs on: the debugger output and the
// list still get every line, and received bytes still reach the list.
TEST_F(Faults, AnUnwritableOrMissingRootFolderLeavesTheOtherSinksWorking) {
    const std::filesystem::path file = m_log.Root() / "a-file";
    std::ofstream(file) << "not a folder";
    struct Row {
        const char* what;
        std::filesystem::path root;
    } rows[] = {
        {"the root is a regular file", file},
        {"the root folder is missing", m_log.Root() / "missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setenv("WRENLINE_ROOT", row.root.c_str(), 1);
        m_log.Clear();
        RunConsoleToEnd([&](CDiagDlg& dlg) {
            EXPECT_EQ(m_log.Count(L"converted ("), 64u) << "start-up's lines did not reach the debugger output";
            Tap(dlg, IDC_OPEN);
            ASSERT_TRUE(Port());
            TypeAndXmit(dlg, L"AT");
            EXPECT_EQ(Port()->Written(), Bytes("AT\r"));
            Port()->AddReceived({'\r', '\n', 'O', 'K', 0xE9, '\r', '\n'});
            Port()->PushEvent(EV_RXCHAR);
            Await([&] { return ListHas(dlg, L"OK\u00e9"); }, "the received bytes in the list");
            EXPECT_TRUE(m_log.Contains(L"wrote 3 bytes\n"));
            EXPECT_TRUE(ListHas(dlg, L"wrote 3 bytes")) << "the list lost the log";
            Await([&] { return m_log.Contains(L"received 7 bytes\n"); }, "the receive line in the debugger output");
            Tap(dlg, IDC_OPEN);
            EXPECT_FALSE(Link(dlg).IsOpen());
        });
        EXPECT_FALSE(std::filesystem::exists(m_log.Root() / "x.log")) << "the log went to another folder";
        EXPECT_FALSE(std::filesystem::exists(m_log.Root() / "com.log"));
        setenv("WRENLINE_ROOT", m_log.Root().c_str(), 1);
    }
    std::ifstream in(file);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "not a folder") << "the file standing for the root folder was written";
    EXPECT_FALSE(std::filesystem::exists(m_log.Root() / "missing")) << "the program makes no root folder of its own";
}

// A binding to a host device that is not there at start: ticking "open" logs the failed
// open with the system's text and the box stays ticked; the other boxes, the menus and
// the close go on as with any closed port.
TEST_F(Faults, ABoundDeviceMissingAtStartFailsToOpenAndNothingElseBreaks) {
    std::vector<std::wstring> before = wl::RegisteredDevices();
    setenv("WRENLINE_PORTS", "COM2:=/dev/wrenline-none", 1);
    wl::InstallVirtualBoard();
    wl::InstallHostPorts();
    unsetenv("WRENLINE_PORTS");
    RunConsoleToEnd([&](CDiagDlg& dlg) {
        m_log.Clear();
        Tap(dlg, IDC_OPEN);
        EXPECT_TRUE(m_log.Contains(L"CreateFile('COM2:')ERROR: The system cannot find the file specified.\n"))
            << std::string(m_log.Text().begin(), m_log.Text().end());
        EXPECT_TRUE(IsTicked(dlg, IDC_OPEN));
        EXPECT_FALSE(Link(dlg).IsOpen());
        EXPECT_FALSE(Link(dlg).HasMonitor());
        // The status line names the device and the host's reason.
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: /dev/wrenline-none \u00B7 closed \u00B7 open failed: No such file or directory");

        Tap(dlg, IDC_DTR);
        EXPECT_FALSE(ErrorText(L"EscapeCommFunction(SETDTR)").empty()) << "DTR on a port that never opened";
        TypeAndXmit(dlg, L"AT");
        EXPECT_EQ(TextOf(dlg, IDC_CNT_XMT), L"1");
        Tap(dlg, IDC_GSM);
        EXPECT_TRUE(IsWindow(dlg.GetSafeHwnd()));
        Choose(dlg, 1, 0);
        EXPECT_EQ(Link(dlg).Speed().Str(), L"2400");

        // Unticked and ticked again, the open is tried and fails the same way.
        Tap(dlg, IDC_OPEN);
        EXPECT_FALSE(IsTicked(dlg, IDC_OPEN));
        Tap(dlg, IDC_OPEN);
        EXPECT_EQ(m_log.Count(L"CreateFile('COM2:')ERROR: The system cannot find the file specified.\n"), 2u);
        EXPECT_TRUE(IsTicked(dlg, IDC_OPEN));
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: /dev/wrenline-none \u00B7 closed \u00B7 open failed: No such file or directory");

    });
    for (const std::wstring& name : wl::RegisteredDevices())
        if (std::find(before.begin(), before.end(), name) == before.end()) wl::UnregisterDriver(name);
}

}  // namespace
