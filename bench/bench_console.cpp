// Figures of the whole console as an operator runs it: the program's own start-up with
// its dialog (offscreen), a real pseudo-terminal bound as "COM2:", "open" ticked with a
// tap, the far end of the line written by the master side. A second thread drives the
// window by handing calls to the user-interface thread, as the monitor does, and watches
// what the window shows. Each state of "Dbg" runs in a process of its own, so that the
// memory figure of one is not the other's; the names carry _dbg or _nodbg.
//     bench_console [flood bytes] [burst bytes]
// Prints FIGURE <name> <value> <unit> lines.
#include "bench_common.h"
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "platform/host/install.h"
#include "platform/virtual/install.h"
#include "platform/core/kernel.h"
#include "platform/ui/app.h"
#include "platform/ui/testing.h"
#include "support/pty_pair.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

CDiagApp theApp;

namespace {

using namespace wlbench;

namespace t = wl::ui::testing;
using Clock = std::chrono::steady_clock;

std::string g_suffix;

void Figure(const char* name, double value, const char* unit) {
    std::printf("FIGURE %s%s %.4g %s\n", name, g_suffix.c_str(), value, unit);
    std::fflush(stdout);
}

// The operator's side: runs on its own thread while the dialog's modal run goes on.
class CBench {
public:
    CBench(CDiagDlg& dlg, DWORD uiThread, wltest::PtyPair& pty, bool dbg, std::size_t flood, std::size_t burst)
        : m_dlg(dlg), m_uiThread(uiThread), m_pty(pty), m_bDbg(dbg), m_nFlood(flood), m_nBurst(burst),
          m_comLog(std::filesystem::path(std::getenv("WRENLINE_ROOT")) / "com.log"),
          m_xLog(std::filesystem::path(std::getenv("WRENLINE_ROOT")) / "x.log") {}

    void Run() {
        OnUi([&] {
            t::Click(m_dlg.GetDlgItemHwnd(IDC_OPEN));
            bool ticked = static_cast<CButton*>(m_dlg.GetDlgItem(IDC_DBG))->GetCheck() == BST_CHECKED;
            if (ticked != m_bDbg) t::Click(m_dlg.GetDlgItemHwnd(IDC_DBG));
        });
        Flood();
        Figure("rss_MB", RssMB(), "MB");
        Stall();
        Latency();
        ListAppend();
        OnUi([&] { t::ClickCaptionOk(m_dlg.GetSafeHwnd()); });
    }

private:
    static constexpr std::chrono::seconds kAnswerBound{60};

    void OnUi(const std::function<void()>& call) { wl::SendCallToThread(m_uiThread, call); }
    // The window is stuck, so nothing can be taken down in order: the run ends here.
    [[noreturn]] static void Fail(const char* what) {
        std::printf("bench_console%s: FAILED: %s\n", g_suffix.c_str(), what);
        std::fflush(stdout);
        _exit(1);
    }

    std::uintmax_t ComLogSize() {
        struct stat st{};
        return stat(m_comLog.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    }
    // Until "\com.log" holds size bytes; the time it got there.
    bool AwaitComLog(std::uintmax_t size, std::chrono::seconds bound, Clock::time_point* at) {
        auto deadline = Clock::now() + bound;
        while (ComLogSize() < size) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // the measured program runs meanwhile
        }
        *at = Clock::now();
        return true;
    }
    std::string ComLog() {
        std::ifstream in(m_comLog, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Every row of the output list, one after the other: the append rule keeps every
    // character, so this is all the list was given.
    std::string ListText() {
        std::string all;
        OnUi([&] {
            auto* box = static_cast<CListBox*>(m_dlg.GetDlgItem(IDC_OUTPUT));
            for (int i = 0; i < box->GetCount(); ++i) {
                CString row;
                box->GetText(i, row);
                for (wchar_t c : row.Str()) all += static_cast<char>(c);
            }
        });
        return all;
    }
    std::uintmax_t FileSize(const std::filesystem::path& file) {
        struct stat st{};
        return stat(file.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    }
    std::string FileFrom(const std::filesystem::path& file, std::uintmax_t offset) {
        std::ifstream in(file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Until the window has nothing left to do and the log has stopped growing.
    void Settle() {
        std::uintmax_t last = FileSize(m_xLog) + 1;
        for (int i = 0; i < 200 && FileSize(m_xLog) != last; ++i) {
            last = FileSize(m_xLog);
            OnUi([] { t::RunPendingEvents(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the program runs meanwhile
        }
    }
    // Bytes of data missing from what the list got. With "Dbg" unticked the list holds the
    // data alone and is compared byte for byte. With "Dbg" ticked the log's lines sit
    // between the pieces of data, and each is also in "\x.log": what the list got, less
    // the log's text, must hold every byte of the data, counted by byte value.
    std::size_t ListLost(const std::string& data, const std::string& list, const std::string& log) {
        if (!m_bDbg) return Differences(data, list);
        std::array<long long, 256> count{};
        for (char c : list) ++count[static_cast<unsigned char>(c)];
        for (char c : log) --count[static_cast<unsigned char>(c)];
        for (char c : data) --count[static_cast<unsigned char>(c)];
        std::size_t lost = 0;
        for (long long n : count)
            if (n < 0) lost += static_cast<std::size_t>(-n);
        return lost;
    }

    void Flood() {
        std::string data = ModemText(m_nFlood);
        std::uintmax_t before = ComLogSize();
        Settle();
        std::size_t listBefore = ListText().size();
        std::uintmax_t logBefore = FileSize(m_xLog);
        auto start = Clock::now();
        std::thread writer([&] { m_pty.WriteMaster(data); });
        Clock::time_point done{};
        bool ok = AwaitComLog(before + data.size(), std::chrono::seconds(600), &done);
        writer.join();
        double seconds = std::chrono::duration<double>((ok ? done : Clock::now()) - start).count();
        Figure("ui_rx_text_MBps", static_cast<double>(data.size()) / 1e6 / seconds, "MB/s");
        std::string got = ComLog().substr(static_cast<std::size_t>(before));
        Figure("ui_rx_lost_bytes", static_cast<double>(Differences(data, got)), "bytes");
        Settle();
        std::string list = ListText().substr(listBefore);
        Figure("ui_list_lost_bytes", static_cast<double>(ListLost(data, list, FileFrom(m_xLog, logBefore))), "bytes");
    }

    // How long the window does not answer once the master has written the last byte of a
    // burst: a call handed to it then runs when it gets to it.
    void Stall() {
        std::string data = ModemText(m_nBurst);
        double worst = 0;
        for (int round = 0; round < 3; ++round) {
            std::uintmax_t before = ComLogSize();
            m_pty.WriteMaster(data);
            auto written = Clock::now();
            // Shared with the posted call, which may still be waiting to run after this
            // function has given up on it.
            struct SAnswer {
                std::mutex lock;
                std::condition_variable cv;
                bool ran = false;
                Clock::time_point at{};
            };
            auto answer = std::make_shared<SAnswer>();
            wl::PostCallToThread(m_uiThread, [answer] {
                std::lock_guard<std::mutex> guard(answer->lock);
                answer->at = Clock::now();
                answer->ran = true;
                answer->cv.notify_all();
            });
            std::unique_lock<std::mutex> guard(answer->lock);
            if (!answer->cv.wait_for(guard, kAnswerBound, [&] { return answer->ran; }))
                Fail("the window did not answer within 60 s of a burst");
            worst = std::max(worst, std::chrono::duration<double, std::milli>(answer->at - written).count());
            guard.unlock();
            Clock::time_point done{};
            if (!AwaitComLog(before + data.size(), kAnswerBound, &done)) Fail("a burst did not reach \\com.log within 60 s");
        }
        Figure("ui_stall_after_burst_ms", worst, "ms");
    }

    // One 8-byte line from the master's write to its row in the list.
    void Latency() {
        HWND list = m_dlg.GetDlgItemHwnd(IDC_OUTPUT);
        auto* box = static_cast<CListBox*>(m_dlg.GetDlgItem(IDC_OUTPUT));
        std::mutex lock;
        std::condition_variable cv;
        std::wstring marker;
        bool seen = false;
        Clock::time_point at{};
        OnUi([&] {
            t::WatchList(list, [&] {
                std::wstring want;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (seen || marker.empty()) return;
                    want = marker;
                }
                // The line continues the row before the last: its line feed opens the last.
                int count = box->GetCount();
                for (int i = std::max(0, count - 3); i < count; ++i) {
                    CString row;
                    box->GetText(i, row);
                    if (row.Str().find(want) == std::wstring::npos) continue;
                    std::lock_guard<std::mutex> guard(lock);
                    at = Clock::now();
                    seen = true;
                    cv.notify_all();
                    return;
                }
            });
        });
        std::vector<double> ms;
        for (int i = 0; i < 200; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "+CSQ:%02d\n", i % 100);
            {
                std::lock_guard<std::mutex> guard(lock);
                marker = std::wstring(line, line + 7);
                seen = false;
            }
            auto sent = Clock::now();
            m_pty.WriteMaster(line);
            std::unique_lock<std::mutex> guard(lock);
            if (cv.wait_for(guard, std::chrono::seconds(5), [&] { return seen; }))
                ms.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
            guard.unlock();
            // Lets the window finish the line (its log lines, "\com.log") before the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        OnUi([&] { t::WatchList(list, {}); });
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        Figure("ui_latency_p50_ms", ms[ms.size() / 2], "ms");
        Figure("ui_latency_p99_ms", ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], "ms");
        Figure("ui_latency_lost_lines", static_cast<double>(200 - ms.size()), "lines");
    }

    // A million 40-character lines through the append rule, on the window's thread.
    void ListAppend() {
        constexpr int kLines = 1'000'000;
        std::wstring line = L"\r\n" + std::wstring(L"AT+CSQ 0123456789abcdefghijklmnopqrstu").substr(0, 38);
        CString text(line);
        double rss0 = 0, rss1 = 0, seconds = 0;
        OnUi([&] {
            t::RunPendingEvents();
            rss0 = RssMB();
            auto start = Clock::now();
            for (int i = 0; i < kLines; ++i) m_dlg.AppendOutput(text);
            t::RunPendingEvents();  // what the view does with the rows
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            rss1 = RssMB();
        });
        Figure("list_append_1M_s", seconds, "s");
        Figure("list_bytes_per_line", (rss1 - rss0) * 1e6 / kLines, "B");

        // The costly case, as a modem's answers come: each piece lengthens the last row up
        // to its line end, which then opens a new row. The same rows, made the other way.
        CString answer(std::wstring(L"AT+CSQ 0123456789abcdefghijklmnopqrstu").substr(0, 38) + L"\r\n");
        double lengthen = 0;
        OnUi([&] {
            static_cast<CListBox*>(m_dlg.GetDlgItem(IDC_OUTPUT))->ResetContent();
            t::RunPendingEvents();
            auto start = Clock::now();
            for (int i = 0; i < kLines; ++i) m_dlg.AppendOutput(answer);
            t::RunPendingEvents();
            lengthen = std::chrono::duration<double>(Clock::now() - start).count();
        });
        Figure("list_append_lengthening_1M_s", lengthen, "s");
    }

    CDiagDlg& m_dlg;
    DWORD m_uiThread;
    wltest::PtyPair& m_pty;
    bool m_bDbg;
    std::size_t m_nFlood;
    std::size_t m_nBurst;
    std::filesystem::path m_comLog;
    std::filesystem::path m_xLog;
};

int RunOne(char* self, bool dbg, std::size_t flood, std::size_t burst) {
    g_suffix = dbg ? "_dbg" : "_nodbg";
    auto root = std::filesystem::temp_directory_path() / ("wl-bench-console-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("WRENLINE_ROOT", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The debugger output goes nowhere: a terminal would not keep up with it.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;

    wl::InstallVirtualBoard();

    wl::InstallHostPorts();
    wltest::PtyPair pty(L"COM2:");
    if (!pty.Ok()) return 1;
    std::thread driver;
    t::OnModalDialogShown([&](CDialog* dialog) {
        DWORD ui = GetCurrentThreadId();
        auto* dlg = static_cast<CDiagDlg*>(dialog);
        driver = std::thread([=, &pty] { CBench(*dlg, ui, pty, dbg, flood, burst).Run(); });
    });
    char* argv[] = {self, nullptr};
    int code = wl::ui::RunApplication(1, argv);
    if (driver.joinable()) driver.join();
    std::filesystem::remove_all(root);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t flood = 10'000'000;
    std::size_t burst = 1'000'000;
    if (argc > 2 && std::strcmp(argv[1], "--run") == 0) {
        if (argc > 3) flood = static_cast<std::size_t>(std::atol(argv[3]));
        if (argc > 4) burst = static_cast<std::size_t>(std::atol(argv[4]));
        return RunOne(argv[0], std::strcmp(argv[2], "dbg") == 0, flood, burst);
    }
    std::string floodText = argc > 1 ? argv[1] : std::to_string(flood);
    std::string burstText = argc > 2 ? argv[2] : std::to_string(burst);
    int failures = 0;
    for (const char* state : {"dbg", "nodbg"}) {
        std::string run = "--run", which = state;
        char* child[] = {argv[0], run.data(), which.data(), floodText.data(), burstText.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child, environ) != 0) return 1;
        int status = 0;
        waitpid(pid, &status, 0);
        failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failures == 0 ? 0 : 1;
}
