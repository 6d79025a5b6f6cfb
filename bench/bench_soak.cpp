// Soak of the link: 1000 open/close cycles of a pseudo-terminal while its far end floods,
// with the log reaching a list on the user-interface thread (as with "Dbg" ticked).
// Nothing may deadlock, and no descriptor, thread or memory may be left behind: a watchdog
// on this thread, which is the window's, fails the run when a call posted to it waits 2 s.
// Prints FIGURE <name> <value> <unit> lines; exits nonzero when the window hung.
#include "diag/diag.h"
#include "link/serial_link.h"
#include "platform/core/kernel.h"
#include "platform/core/window.h"
#include "bench_common.h"
#include "bench_watchdog.h"
#include "support/pty_pair.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace wlbench;
using Clock = std::chrono::steady_clock;

// Threads of the process once those that have ended are gone: an ended thread leaves the
// task list a moment after it has told its waiter.
int SettledThreads() {
    int last = CountEntries("/proc/self/task"), same = 0;
    for (int i = 0; i < 200 && same < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int now = CountEntries("/proc/self/task");
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

// The window and its list as the log and the link see them: every call is carried to
// the user-interface thread (this thread) and waits there, as the dialog's are.
class Window : public ILinkOwner, public IDbgListSink, public IMessageTarget {
public:
    Window() : m_ui(GetCurrentThreadId()) { m_hwnd = wl::RegisterWindow(this); }
    ~Window() { wl::UnregisterWindow(m_hwnd); }
    void SetBrkIndicator(bool) override { Carry(); }
    void SetCtsIndicator(bool) override { Carry(); }
    void SetDsrIndicator(bool) override { Carry(); }
    void SetRingIndicator(bool) override { Carry(); }
    void SetRlsdIndicator(bool) override { Carry(); }
    void ToggleRcvIndicator() override { Carry(); }
    void ToggleXmtIndicator() override { Carry(); }
    void OnRxOverflow() override {}
    void OnTxOverflow() override {}
    HWND GetSafeHwnd() const override { return m_hwnd; }
    void AppendOutput(const CString& text) override {
        wl::SendCallToThread(m_ui, [&] { m_listChars += static_cast<std::size_t>(text.GetLength()); });
    }
    LRESULT OnWindowMessage(UINT message, WPARAM, LPARAM) override {
        if (message == WM_DATA_ARRIVED && link) {
            CString text;
            m_received += static_cast<std::size_t>(link->DrainReceived(text));
        }
        return 0;
    }
    CSerialLink* link = nullptr;
    std::size_t m_received = 0;
    std::size_t m_listChars = 0;

private:
    void Carry() { wl::SendCallToThread(m_ui, [] {}); }
    DWORD m_ui;
    HWND m_hwnd;
};

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    auto root = std::filesystem::temp_directory_path() / ("wl-soak-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("WRENLINE_ROOT", root.c_str(), 1);
    if (!std::freopen("/dev/null", "w", stderr)) return 1;

    wl::CreateInbox();
    // Where the cycles are, for the watchdog's message.
    std::atomic<int> cycleNow{0};
    std::atomic<const char*> phase{"starting"};
    auto soFar = [&](double maxUnansweredMs) {
        Figure("soak_cycles", cycleNow.load(), "cycles");
        Figure("soak_max_unanswered_ms", maxUnansweredMs, "ms");
    };
    auto where = [&] { return "cycle " + std::to_string(cycleNow.load()) + ", " + phase.load(); };
    // Each cycle waits at most 2 s for data; the rest is margin.
    wlbench::CWatchdog watchdog("bench_soak", GetCurrentThreadId(), std::chrono::seconds(60 + 2 * cycles), soFar, where);
    Window window;
    wltest::PtyPair pty(L"SOAK1:");
    if (!pty.Ok()) return 1;
    fcntl(pty.Master(), F_SETFL, fcntl(pty.Master(), F_GETFL) | O_NONBLOCK);
    CSerialLink link;
    window.link = &link;
    link.SetOwner(&window);
    link.SetSpeed(L"115200");
    link.SetFrame(L"8n1");
    link.SetPort(L"SOAK1:");
    g_pDbgDlg = &window;

    // The far end floods whenever the line takes bytes; it never blocks, so it can stop.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string text;
        for (int i = 0; i < 64; ++i) text += "\r\n+CSQ: 18,99\r\n\r\nOK\r\n";
        while (!stop) {
            pollfd p{pty.Master(), POLLOUT, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLOUT)) {
                if (write(pty.Master(), text.data(), text.size()) < 0 && errno != EAGAIN) break;
            }
            // Drain what the link sends, so that its writes never fill the line.
            char sink[4096];
            while (read(pty.Master(), sink, sizeof sink) > 0) {
            }
        }
    });

    int fds0 = 0, threads0 = 0;
    double rss0 = 0;
    auto start = Clock::now();
    int stuck = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (cycle == 50) {  // after the warm-up: every lazily built table exists by now
            fds0 = CountEntries("/proc/self/fd");
            threads0 = SettledThreads();
            rss0 = RssMB();
        }
        cycleNow = cycle;
        phase = "opening";
        link.Open();
        link.QueueTransmit(L"AT\r");
        phase = "waiting for data";
        std::size_t before = window.m_received;
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (window.m_received == before && Clock::now() < deadline) {
            wl::WaitInbox(50);
            wl::ServeInbox();
        }
        if (window.m_received == before) ++stuck;
        phase = "closing";
        link.Close();
        wl::ServeInbox();
    }
    phase = "counting what was left behind";
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int fdLeak = CountEntries("/proc/self/fd") - fds0;
    int threadLeak = SettledThreads() - threads0;
    double rssGrowth = RssMB() - rss0;
    stop = true;
    flood.join();
    wl::ServeInbox();

    watchdog.Stop();
    Figure("soak_cycles", cycles, "cycles");
    Figure("soak_max_unanswered_ms", watchdog.MaxUnansweredMs(), "ms");
    Figure("soak_cycles_per_s", cycles / seconds, "cycles/s");
    Figure("soak_cycles_without_data", stuck, "cycles");
    Figure("soak_fd_leak", fdLeak, "fds");
    Figure("soak_thread_leak", threadLeak, "threads");
    Figure("soak_rss_growth_MB", rssGrowth, "MB");
    Figure("soak_received_MB", static_cast<double>(window.m_received) / 1e6, "MB");
    g_pDbgDlg = nullptr;
    link.Close();
    std::filesystem::remove_all(root);
    wl::DestroyInbox();
    return 0;
}
