// The console against picocom, on the same kind of line in one run: a fresh
// pseudo-terminal for each program, the far end written by this process, each program
// started as an operator would start it ("Dbg" ticked in the console, as at start) and
// logging what it receives to its file (com.log, picocom's --logfile). The two take turns,
// three repetitions each, and the medians are compared:
//   - receive rate for 10 MB of modem text, master write to the last byte in the file;
//   - processor time (every thread of the program) per MB over that flood;
//   - one 8-byte line, master write to its bytes in the file, p99 and median of 200;
//   - idle wake-ups a second, port open and nothing arriving (context switches of every
//     thread of the program);
// and, for the console alone, the p99 of one line from the master's write to the paint of
// its row in the list, and the longest the window took to answer during and after the
// flood. A last child appends ten million rows to the list for the memory figures.
//     bench_vs_picocom [flood bytes]
// Prints FIGURE <name> <value> <unit> lines; without picocom the comparison is skipped.
#include "bench_common.h"
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "platform/core/kernel.h"
#include "platform/host/install.h"
#include "platform/ui/app.h"
#include "platform/ui/testing.h"
#include "platform/virtual/install.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sched.h>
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

// ---------------------------------------------------------------------------------------
// The measuring side: a pseudo-terminal, a program on its slave, and what that program
// leaves in its log file.

struct SPty {
    int master = -1;
    std::string slave;
    bool Open() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        char name[64];
        if (ptsname_r(master, name, sizeof name) != 0) return false;
        slave = name;
        return true;
    }
    ~SPty() {
        if (master >= 0) close(master);
    }
    bool Write(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n < 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

std::uintmax_t FileSize(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

std::string FileTail(const std::string& path, std::uintmax_t from) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Until the file holds size bytes or the bound passes; the time it got there. Yields
// between looks, so that the measured program keeps the processor it needs.
bool AwaitSize(const std::string& path, std::uintmax_t size, std::chrono::milliseconds bound, Clock::time_point* at) {
    auto deadline = Clock::now() + bound;
    while (FileSize(path) < size) {
        if (Clock::now() > deadline) return false;
        sched_yield();
    }
    *at = Clock::now();
    return true;
}

// User and system time of every thread of the process, in seconds.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Fields 14 and 15 of the line; the list starts at field 3.
    if (fields.size() < 13) return 0;
    double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches of every thread of the process: each wake-up of a sleeping thread is one.
long ProcessSwitches(pid_t pid) {
    long total = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

struct SRun {
    std::vector<std::pair<std::string, double>> own;  // the console's own figures
    double mbps = 0;
    double cpuPerMB = 0;
    double p99 = 0;
    double p50 = 0;
    double lost = 0;
    double idleWakeups = 0;
};

// One program on the line: its process, its log file, and how to end it.
class CProgram {
public:
    virtual ~CProgram() = default;
    virtual bool Start(const SPty& pty, const std::filesystem::path& root) = 0;
    virtual void Stop() = 0;
    virtual std::string LogPath() const = 0;
    pid_t Pid() const { return m_pid; }

protected:
    bool Spawn(std::vector<std::string> args, int in, int out, const std::vector<std::string>& env) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out >= 0 ? out : null, 1);
        posix_spawn_file_actions_adddup2(&actions, null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText(env);
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        // A group of its own: picocom passes a SIGTERM on to its whole group.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        int rc = posix_spawn(&m_pid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(null);
        return rc == 0;
    }
    // Waits for the end within the bound, then kills.
    void Reap(std::chrono::seconds bound) {
        if (m_pid <= 0) return;
        auto deadline = Clock::now() + bound;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the child is ending
        }
        m_pid = -1;
    }
    pid_t m_pid = -1;
};

// picocom wants a terminal of its own on standard input; what it shows goes nowhere.
class CPicocom final : public CProgram {
public:
    bool Start(const SPty& pty, const std::filesystem::path& root) override {
        if (!m_term.Open()) return false;
        m_log = (root / "picocom.log").string();
        int in = open(m_term.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (in < 0) return false;
        bool ok = Spawn({"/usr/bin/picocom", "-q", "-b", "115200", "--logfile", m_log, pty.slave}, in, -1, {});
        close(in);
        return ok;
    }
    void Stop() override {
        if (m_pid > 0) kill(m_pid, SIGTERM);
        Reap(std::chrono::seconds(10));
    }
    std::string LogPath() const override { return m_log; }

private:
    SPty m_term;
    std::string m_log;
};

// The console, this program in its console role, bound to the slave as "COM2:". It takes
// commands on standard input, one a line, and prints its own figures on standard output.
class CConsole final : public CProgram {
public:
    explicit CConsole(std::string self) : m_self(std::move(self)) {}
    bool Start(const SPty& pty, const std::filesystem::path& root) override {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        m_log = (root / "com.log").string();
        m_figures = (root / "figures.txt").string();
        int out = open(m_figures.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The master goes along for the paint probe, which writes the line itself.
        int master = dup(pty.master);
        bool ok = Spawn({m_self, "--console", std::to_string(master)}, fds[0], out,
                        {"WRENLINE_ROOT=" + root.string(), "WRENLINE_PORTS=COM2:=" + pty.slave,
                         "QT_QPA_PLATFORM=offscreen"});
        close(master);
        close(out);
        close(fds[0]);
        m_cmd = fds[1];
        return ok;
    }
    void Command(const std::string& line) {
        std::string text = line + "\n";
        if (m_cmd >= 0 && write(m_cmd, text.data(), text.size()) < 0) {
            // The child is gone; Stop reaps it.
        }
    }
    void Stop() override {
        Command("quit");
        if (m_cmd >= 0) close(m_cmd);
        m_cmd = -1;
        Reap(std::chrono::seconds(30));
    }
    std::string LogPath() const override { return m_log; }
    // The FIGURE lines the console printed, once it has ended.
    std::vector<std::pair<std::string, double>> Figures() const {
        std::vector<std::pair<std::string, double>> figures;
        std::ifstream in(m_figures);
        std::string word, name;
        double value = 0;
        while (in >> word) {
            if (word != "FIGURE" || !(in >> name >> value)) continue;
            figures.emplace_back(name, value);
        }
        return figures;
    }

private:
    std::string m_self;
    std::string m_log;
    std::string m_figures;
    int m_cmd = -1;
};

// Writes a short line until it shows in the log: the program has the port open.
bool AwaitReady(const SPty& pty, const std::string& log) {
    for (int i = 0; i < 200; ++i) {
        pty.Write("\r\n");
        Clock::time_point at;
        if (AwaitSize(log, 1, std::chrono::milliseconds(50), &at)) return true;
    }
    return false;
}

SRun Measure(CProgram& program, std::size_t flood) {
    SRun run;
    SPty pty;
    auto root = std::filesystem::temp_directory_path() / ("wl-vs-picocom-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    if (!pty.Open() || !program.Start(pty, root) || !AwaitReady(pty, program.LogPath())) {
        program.Stop();
        run.lost = static_cast<double>(flood);
        return run;
    }
    std::string log = program.LogPath();
    auto* console = dynamic_cast<CConsole*>(&program);
    if (console) console->Command("probe");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the ready lines settle

    // The flood.
    std::string data = ModemText(flood);
    std::uintmax_t before = FileSize(log);
    double cpu0 = ProcessCpuSeconds(program.Pid());
    auto start = Clock::now();
    std::thread writer([&] { pty.Write(data); });
    Clock::time_point done{};
    bool ok = AwaitSize(log, before + data.size(), std::chrono::seconds(300), &done);
    writer.join();
    double cpu1 = ProcessCpuSeconds(program.Pid());
    double seconds = std::chrono::duration<double>((ok ? done : Clock::now()) - start).count();
    run.mbps = static_cast<double>(data.size()) / 1e6 / seconds;
    run.cpuPerMB = (cpu1 - cpu0) / (static_cast<double>(data.size()) / 1e6);
    run.lost = static_cast<double>(Differences(data, FileTail(log, before).substr(0, data.size() + 1)));

    // One line at a time.
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "+CSQ:%02d\n", i % 100);
        std::uintmax_t size = FileSize(log);
        auto sent = Clock::now();
        pty.Write(line);
        Clock::time_point at;
        if (AwaitSize(log, size + 8, std::chrono::seconds(2), &at)) ms.push_back(Ms(at - sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the program finishes the line
    }
    run.p99 = Percentile(ms, 0.99);
    run.p50 = Percentile(ms, 0.5);
    run.lost += static_cast<double>(200 - ms.size()) * 8;

    // Idle, port open.
    if (console) console->Command("report");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long s0 = ProcessSwitches(program.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run.idleWakeups = static_cast<double>(ProcessSwitches(program.Pid()) - s0) / 2.0;

    if (console) {
        console->Command("paint");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    program.Stop();
    if (console) run.own = console->Figures();
    std::filesystem::remove_all(root);
    return run;
}

int Compare(const std::string& self, std::size_t flood) {
    if (access("/usr/bin/picocom", X_OK) != 0) {
        std::printf("picocom is not installed: no comparison\n");
        return 0;
    }
    std::vector<SRun> pico, ui;
    for (int rep = 0; rep < 3; ++rep) {
        CPicocom p;
        pico.push_back(Measure(p, flood));
        CConsole c(self);
        ui.push_back(Measure(c, flood));
    }
    auto med = [](const std::vector<SRun>& runs, double SRun::*field) {
        std::vector<double> v;
        for (const SRun& r : runs) v.push_back(r.*field);
        return Median(v);
    };
    double pRx = med(pico, &SRun::mbps), uRx = med(ui, &SRun::mbps);
    double pCpu = med(pico, &SRun::cpuPerMB), uCpu = med(ui, &SRun::cpuPerMB);
    double pP99 = med(pico, &SRun::p99), uP99 = med(ui, &SRun::p99);
    Figure("picocom_rx_MBps", pRx, "MB/s");
    Figure("ui_rx_MBps", uRx, "MB/s");
    Figure("picocom_cpu_s_per_MB", pCpu, "s/MB");
    Figure("ui_cpu_s_per_MB", uCpu, "s/MB");
    Figure("picocom_log_p99_ms", pP99, "ms");
    Figure("ui_log_p99_ms", uP99, "ms");
    Figure("picocom_log_p50_ms", med(pico, &SRun::p50), "ms");
    Figure("ui_log_p50_ms", med(ui, &SRun::p50), "ms");
    Figure("picocom_lost_bytes", med(pico, &SRun::lost), "bytes");
    Figure("ui_lost_bytes", med(ui, &SRun::lost), "bytes");
    Figure("picocom_idle_wakeups_per_s", med(pico, &SRun::idleWakeups), "1/s");
    Figure("ui_idle_wakeups_per_s", med(ui, &SRun::idleWakeups), "1/s");
    std::vector<std::string> names;
    for (const SRun& r : ui)
        for (const auto& [name, value] : r.own)
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    for (const std::string& name : names) {
        std::vector<double> values;
        for (const SRun& r : ui)
            for (const auto& [n, value] : r.own)
                if (n == name) values.push_back(value);
        // The window's worst answer is the worst of all runs; the rest are medians.
        Figure(name.c_str(), name == "ui_answer_max_ms" ? *std::max_element(values.begin(), values.end()) : Median(values),
               name.find("_ms") != std::string::npos ? "ms" : "lines");
    }
    Figure("ui_vs_picocom_rx_ratio", pRx > 0 ? uRx / pRx : 0, "x");
    Figure("ui_vs_picocom_cpu_ratio", pCpu > 0 ? uCpu / pCpu : 0, "x");
    Figure("ui_vs_picocom_p99_ratio", pP99 > 0 ? uP99 / pP99 : 0, "x");
    return 0;
}

// ---------------------------------------------------------------------------------------
// The console's side: the program's own start-up, offscreen, "open" ticked once the
// dialog shows, then the commands of the measuring side.

// Posts a call that does nothing to the window every 20 ms and keeps the longest wait
// for one to run, as bench_clicks's watchdog does.
class CAnswerProbe {
public:
    explicit CAnswerProbe(DWORD ui) : m_ui(ui) {}
    ~CAnswerProbe() { Stop(); }
    void Start() {
        m_thread = std::thread([this] {
            while (!m_stop) {
                auto posted = Clock::now();
                auto answered = std::make_shared<std::atomic<bool>>(false);
                if (!wl::PostCallToThread(m_ui, [answered] { *answered = true; })) return;
                while (!*answered && !m_stop) {
                    m_worst = std::max(m_worst.load(), Ms(Clock::now() - posted));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the probe's own pace
                }
                m_worst = std::max(m_worst.load(), *answered ? Ms(Clock::now() - posted) - 1.0 : 0.0);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the probe's own pace
            }
        });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    double WorstMs() const { return m_worst; }

private:
    DWORD m_ui;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_worst{0};
    std::thread m_thread;
};

// One 8-byte line from the master's write to the first paint of the list that shows its
// row. The list never scrolls by itself, so new rows come below what it shows: it is
// emptied before each line, and the line's rows come at its top.
void PaintLatency(CDiagDlg& dlg, DWORD ui, int master) {
    HWND list = dlg.GetDlgItemHwnd(IDC_OUTPUT);
    auto* box = static_cast<CListBox*>(dlg.GetDlgItem(IDC_OUTPUT));
    std::mutex lock;
    std::condition_variable cv;
    std::wstring marker;
    int markerRow = -1;
    bool painted = false;
    Clock::time_point at{};
    wl::SendCallToThread(ui, [&] {
        t::WatchList(list, [&] {
            std::lock_guard<std::mutex> guard(lock);
            if (markerRow >= 0 || marker.empty()) return;
            int count = box->GetCount();
            for (int i = std::max(0, count - 6); i < count; ++i) {
                CString row;
                box->GetText(i, row);
                if (row.Str().find(marker) != std::wstring::npos) markerRow = i;
            }
        });
        t::WatchListPaints(list, [&](int first, int shown) {
            std::lock_guard<std::mutex> guard(lock);
            if (painted || markerRow < first || markerRow >= first + shown) return;
            at = Clock::now();
            painted = true;
            cv.notify_all();
        });
    });
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        wl::SendCallToThread(ui, [&] { box->ResetContent(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the emptied list's repaint settles
        char line[16];
        std::snprintf(line, sizeof line, "#PNT:%02d\n", i % 100);
        {
            std::lock_guard<std::mutex> guard(lock);
            marker = std::wstring(line, line + 7);
            markerRow = -1;
            painted = false;
        }
        auto sent = Clock::now();
        if (write(master, line, 8) != 8) break;
        std::unique_lock<std::mutex> guard(lock);
        if (cv.wait_for(guard, std::chrono::seconds(2), [&] { return painted; })) ms.push_back(Ms(at - sent));
    }
    wl::SendCallToThread(ui, [&] {
        t::WatchList(list, {});
        t::WatchListPaints(list, {});
    });
    Figure("ui_paint_p50_ms", Percentile(ms, 0.5), "ms");
    Figure("ui_paint_p99_ms", Percentile(ms, 0.99), "ms");
    Figure("ui_paint_lost_lines", static_cast<double>(200 - ms.size()), "lines");
}

void ServeCommands(CDiagDlg& dlg, DWORD ui, int master) {
    CAnswerProbe probe(ui);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "probe") probe.Start();
        if (line == "report") {
            probe.Stop();
            Figure("ui_answer_max_ms", probe.WorstMs(), "ms");
        }
        if (line == "paint") PaintLatency(dlg, ui, master);
        if (line == "quit") break;
    }
    probe.Stop();
    wl::SendCallToThread(ui, [&] { t::ClickCaptionOk(dlg.GetSafeHwnd()); });
}

int RunConsole(char* self, int master) {
    wl::InstallVirtualBoard();
    wl::InstallHostPorts();
    std::thread commands;
    t::OnModalDialogShown([&](CDialog* dialog) {
        DWORD ui = GetCurrentThreadId();
        auto* dlg = static_cast<CDiagDlg*>(dialog);
        t::Click(dlg->GetDlgItemHwnd(IDC_OPEN));
        commands = std::thread([=] { ServeCommands(*dlg, ui, master); });
    });
    char* argv[] = {self, nullptr};
    int code = wl::ui::RunApplication(1, argv);
    if (commands.joinable()) commands.join();
    return code;
}

// Ten million 40-character rows through the dialog's append, on the window's thread; the
// time for the first million and for all, the memory after, and the repaint when the
// list is scrolled to its oldest row.
int RunRows(char* self) {
    auto root = std::filesystem::temp_directory_path() / ("wl-vs-picocom-rows-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("WRENLINE_ROOT", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    wl::InstallVirtualBoard();
    t::OnModalDialogShown([&](CDialog* dialog) {
        auto* dlg = static_cast<CDiagDlg*>(dialog);
        // Logging off, so that only the rows are measured.
        t::Click(dlg->GetDlgItemHwnd(IDC_DBG));
        std::wstring line = L"\r\n" + std::wstring(L"AT+CSQ 0123456789abcdefghijklmnopqrstu").substr(0, 38);
        CString text(line);
        t::RunPendingEvents();
        auto start = Clock::now();
        double first = 0;
        for (int i = 0; i < 10'000'000; ++i) {
            dlg->AppendOutput(text);
            if (i % 65536 == 0) t::RunPendingEvents();
            if (i + 1 == 1'000'000) {
                t::RunPendingEvents();
                first = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        t::RunPendingEvents();
        double all = std::chrono::duration<double>(Clock::now() - start).count();
        Figure("list_append_1M_s", first, "s");
        Figure("list_append_10M_s", all, "s");
        Figure("list_append_10M_vs_1M_ratio", first > 0 ? all / first : 0, "x");
        Figure("list_rss_MB_10M", RssMB(), "MB");
        HWND list = dlg->GetDlgItemHwnd(IDC_OUTPUT);
        auto scrolled = Clock::now();
        t::ScrollListTo(list, 0);
        t::FlushPaints(list);
        Figure("list_scroll_oldest_ms", Ms(Clock::now() - scrolled), "ms");
        t::ClickCaptionOk(dlg->GetSafeHwnd());
    });
    char* argv[] = {self, nullptr};
    int code = wl::ui::RunApplication(1, argv);
    std::filesystem::remove_all(root);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--console") == 0) return RunConsole(argv[0], std::atoi(argv[2]));
    if (argc > 1 && std::strcmp(argv[1], "--rows") == 0) return RunRows(argv[0]);
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t flood = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 10'000'000;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    int failures = Compare(self, flood);
    if (argc > 2 && std::strcmp(argv[2], "--no-rows") == 0) return failures;
    pid_t pid = 0;
    std::string rows = "--rows";
    char* child[] = {self, rows.data(), nullptr};
    if (posix_spawn(&pid, self, nullptr, nullptr, child, environ) != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    return failures + !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
