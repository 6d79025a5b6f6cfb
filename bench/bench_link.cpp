// Figures of the serial link over a real pseudo-terminal, with the whole link at work as
// in the program: the monitor, both pumps, every log line going to "\x.log", and a
// stand-in window that drains the receive ring on its own user-interface thread.
// Prints FIGURE <name> <value> <unit> lines.
#include "link/serial_link.h"
#include "platform/core/kernel.h"
#include "platform/core/window.h"
#include "bench_common.h"
#include "support/pty_pair.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace wlbench;
using Clock = std::chrono::steady_clock;

// Context switches of every thread of the process but the measuring one: each is a
// wake-up of some thread.
long ContextSwitches() {
    long total = 0;
    std::string self = std::to_string(gettid());
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
        }
    }
    closedir(dir);
    return total;
}

// The stand-in window: it owns the link, runs on its own thread, drains on each
// data-arrived message and records when each byte arrived.
class Window : public ILinkOwner, public IMessageTarget {
public:
    explicit Window(const wchar_t* port) : m_port(port) {
        m_thread = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(m_lock);
        m_ready.wait(lock, [&] { return m_started; });
    }
    ~Window() {
        Call([this] { m_quit = true; });
        m_thread.join();
    }

    // Runs f on the window's thread and waits for it.
    void Call(const std::function<void()>& f) { wl::SendCallToThread(m_threadId, f); }

    // The dialog carries every indicator operation to its user-interface thread and waits
    // for it there (a sent message, in the board's terms); so does the stand-in, so that
    // the monitor pays for each call what it pays in the program.
    void SetBrkIndicator(bool) override { Carry(); }
    void SetCtsIndicator(bool) override { Carry(); }
    void SetDsrIndicator(bool) override { Carry(); }
    void SetRingIndicator(bool) override { Carry(); }
    void SetRlsdIndicator(bool) override { Carry(); }
    void ToggleRcvIndicator() override { Carry(); }
    void ToggleXmtIndicator() override { Carry(); }
    void OnRxOverflow() override { Carry(); }
    void OnTxOverflow() override { Carry(); }
    long CarriedCalls() const { return m_carried.load(); }
    HWND GetSafeHwnd() const override { return m_hwnd.load(); }

    LRESULT OnWindowMessage(UINT message, WPARAM, LPARAM) override {
        if (message != WM_DATA_ARRIVED) return 0;
        CString text;
        m_link->DrainReceived(text);
        if (text.IsEmpty()) return 0;
        std::lock_guard<std::mutex> guard(m_lock);
        for (wchar_t c : text.Str()) m_received += static_cast<char>(c);
        m_lastArrival = Clock::now();
        m_arrived.notify_all();
        return 0;
    }

    // Waits until n bytes have arrived in all, or the bound passes.
    bool WaitReceived(std::size_t n, std::chrono::milliseconds bound, Clock::time_point* at = nullptr) {
        std::unique_lock<std::mutex> lock(m_lock);
        bool ok = m_arrived.wait_for(lock, bound, [&] { return m_received.size() >= n; });
        if (at) *at = m_lastArrival;
        return ok;
    }
    std::string Received() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }
    void ClearReceived() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.clear();
    }
    CSerialLink& Link() { return *m_link; }

private:
    void Carry() {
        auto note = [this] { m_carried.fetch_add(1, std::memory_order_relaxed); };
        if (GetCurrentThreadId() == m_threadId) {
            note();
        } else {
            wl::SendCallToThread(m_threadId, note);
        }
    }
    void Run() {
        m_threadId = GetCurrentThreadId();
        wl::CreateInbox();
        m_hwnd = wl::RegisterWindow(this);
        m_link = std::make_unique<CSerialLink>();
        m_link->SetOwner(this);
        m_link->SetSpeed(L"115200");
        m_link->SetFrame(L"8n1");
        m_link->SetPort(m_port);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_started = true;
        }
        m_ready.notify_all();
        while (!m_quit) {
            wl::WaitInbox(600000);
            wl::ServeInbox();
        }
        m_link.reset();
        wl::UnregisterWindow(m_hwnd);
        wl::DestroyInbox();
    }

    const wchar_t* m_port;
    std::thread m_thread;
    DWORD m_threadId = 0;
    std::atomic<HWND> m_hwnd{nullptr};
    std::unique_ptr<CSerialLink> m_link;
    bool m_quit = false;
    std::mutex m_lock;
    std::condition_variable m_ready, m_arrived;
    bool m_started = false;
    std::string m_received;
    Clock::time_point m_lastArrival;
    std::atomic<long> m_carried{0};
};

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

void Flood(const char* figure, const std::string& data, std::size_t& lost, double* cpuPerMB, long* carried) {
    wltest::PtyPair pty(L"BENCH1:");
    Window window(L"BENCH1:");
    window.Call([&] { window.Link().Open(); });
    double cpu0 = CpuSeconds();
    auto start = Clock::now();
    std::thread writer([&] { pty.WriteMaster(data); });
    Clock::time_point last{};
    bool ok = window.WaitReceived(data.size(), std::chrono::seconds(120), &last);
    writer.join();
    double seconds = std::chrono::duration<double>((ok ? last : Clock::now()) - start).count();
    double cpu = CpuSeconds() - cpu0;
    double mb = static_cast<double>(data.size()) / 1e6;
    Figure(figure, mb / seconds, "MB/s");
    if (!ok) std::fprintf(stdout, "the flood did not arrive whole within 120 s\n");
    lost += Differences(data, window.Received());
    if (carried) *carried += window.CarriedCalls();
    if (cpuPerMB) *cpuPerMB = cpu / mb;
    window.Call([&] { window.Link().Close(); });
}

void Latency() {
    wltest::PtyPair pty(L"BENCH1:");
    Window window(L"BENCH1:");
    window.Call([&] { window.Link().Open(); });
    std::vector<double> ms;
    int timedOut = 0;
    for (int i = 0; i < 200; ++i) {
        window.ClearReceived();
        auto sent = Clock::now();
        pty.WriteMaster("+CSQ: 9\n");
        Clock::time_point at{};
        if (!window.WaitReceived(8, std::chrono::seconds(5), &at)) {
            ++timedOut;  // counted, so that a lost sample cannot make the figures look better
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
    }
    Figure("link_latency_timeouts", timedOut, "samples");
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        window.Call([&] { window.Link().Close(); });
        return;
    }
    Figure("link_latency_p50_ms", ms[ms.size() / 2], "ms");
    Figure("link_latency_p99_ms", ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], "ms");
    window.Call([&] { window.Link().Close(); });
}

void Idle(int seconds) {
    wltest::PtyPair pty(L"BENCH1:");
    Window window(L"BENCH1:");
    window.Call([&] { window.Link().Open(); });
    long switches0 = ContextSwitches();
    double cpu0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the idle period measured
    long wakeups = ContextSwitches() - switches0;
    double cpu = CpuSeconds() - cpu0;
    Figure("link_idle_wakeups_per_s", static_cast<double>(wakeups) / seconds, "wakeups/s");
    Figure("link_idle_cpu_pct", 100.0 * cpu / seconds, "%");
    window.Call([&] { window.Link().Close(); });
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t size = 10'000'000;
    int idleSeconds = 10;
    if (argc > 1) size = static_cast<std::size_t>(std::atol(argv[1]));
    if (argc > 2) idleSeconds = std::atoi(argv[2]);

    // The log goes to "\x.log" in a folder of our own; the debugger output is discarded
    // as a terminal would not keep up.
    auto root = std::filesystem::temp_directory_path() / ("wl-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("WRENLINE_ROOT", root.c_str(), 1);
    if (!std::freopen("/dev/null", "w", stderr)) return 1;

    std::size_t lost = 0;
    double cpuPerMB = 0;
    long carried = 0;
    Flood("link_rx_text_MBps", ModemText(size), lost, &cpuPerMB, &carried);
    Flood("link_rx_binary_MBps", RandomBytes(size), lost, nullptr, &carried);
    Figure("link_rx_lost_bytes", static_cast<double>(lost), "bytes");
    Figure("link_rx_owner_calls_carried", static_cast<double>(carried), "calls");
    Figure("link_cpu_s_per_MB", cpuPerMB, "s/MB");
    Latency();
    Idle(idleSeconds);
    std::filesystem::remove_all(root);
    return 0;
}
