// The console against picocom and gtkterm as a user runs them, on the same kind of line in
// one run: a fresh pseudo-terminal for each program, the far end written by this process,
// each program started as an operator would start it. The console and gtkterm show on a
// real X server (an Xvfb this program starts, the console on Qt's xcb platform, as on a
// desktop); picocom writes to a terminal whose far end this program reads as fast as it
// comes, as a terminal emulator would. The console runs twice a round, "Dbg" ticked (as
// at start) and unticked. The programs take turns, round after round, and the medians
// and the spread are compared:
//   - receive rate for the flood of modem text, master write to the last byte taken (in
//     com.log, in picocom's --logfile; gtkterm keeps no log from its command line, so its
//     last byte is taken when its port's input queue is empty and stays so), and the
//     rate to the end of the drawing (until the program and the X server go quiet:
//     gtkterm reads far ahead of what its terminal has drawn);
//   - processor time per MB of the program (every thread) and, beside it, of the X
//     server, from the flood's start until both have gone quiet (what is drawn after the
//     last byte is counted);
//   - one 8-byte line, master write to its bytes in the file, p99 and median of 200;
//   - idle wake-ups a second, port open and nothing arriving (context switches of every
//     thread of the program);
// and, for the console alone, one line from the master's write to the paint of its row in
// the list (in ms and in display frames late), and the longest the window took to answer
// during and after the flood. A last child appends ten million rows to the list for the
// memory figures. The load average is printed beside every run.
//     bench_vs_picocom [flood bytes] [--no-rows]
//     WRENLINE_BENCH_MB (flood in MB, default 10), WRENLINE_BENCH_ROUNDS (default 3)
// Prints FIGURE <name> <value> <unit> lines; a program not installed is left out.
#include "bench_common.h"
#include "support/pty_pair.h"
#include "support/spawn_arrays.h"
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "platform/core/kernel.h"
#include "platform/host/install.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/testing.h"
#include "platform/virtual/install.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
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

// The load average over the last minute, as /proc/loadavg gives it.
double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// Bytes waiting in the input queue of a terminal: what its reader has not yet taken.
int QueuedInput(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

struct SRun {
    std::vector<std::pair<std::string, double>> own;  // the console's own figures
    double mbps = 0;
    double settledMBps = 0;  // to the end of the drawing
    double cpuPerMB = 0;
    double xCpuPerMB = 0;  // the X server's, over the same span
    double p99 = 0;
    double p50 = 0;
    double lost = 0;
    double idleWakeups = 0;
    double load = 0;
};

// One program on the line: its process, what shows it has taken the bytes, and how to
// end it.
class CProgram {
public:
    virtual ~CProgram() = default;
    virtual std::string Name() const = 0;
    virtual bool Start(const wltest::PtyPair& pty, const std::filesystem::path& root) = 0;
    virtual void Stop() = 0;
    // The file it logs what it receives to; empty when it keeps none.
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
        const wltest::SpawnArrays arrays(std::move(args), env);
        // A group of its own: picocom passes a SIGTERM on to its whole group.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        int rc = posix_spawn(&m_pid, arrays.Path(), &actions, &attr, arrays.Argv(), arrays.Envp());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(null);
        if (rc != 0) m_pid = -1;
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

// The X server the windows show on: an Xvfb of this run's own, on the display number it
// picks itself.
class CXServer {
public:
    ~CXServer() { Stop(); }
    bool Start() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         "1280x1024x24", "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            m_pid = -1;
            return false;
        }
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        m_display = ":" + number;
        return true;
    }
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t Pid() const { return m_pid; }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// picocom wants a terminal of its own on standard input and output; this side reads the
// terminal's far end as fast as picocom writes it, as a terminal emulator would.
class CPicocom final : public CProgram {
public:
    ~CPicocom() override { Stop(); }
    std::string Name() const override { return "picocom"; }
    bool Start(const wltest::PtyPair& pty, const std::filesystem::path& root) override {
        if (!m_term.Ok()) return false;
        m_log = (root / "picocom.log").string();
        int term = open(m_term.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (term < 0) return false;
        bool ok = Spawn({"/usr/bin/picocom", "-q", "-b", "115200", "--logfile", m_log, pty.SlavePath()}, term, term, {});
        close(term);
        int master = m_term.Master();
        m_reader = std::thread([master] {
            char buffer[65536];
            while (read(master, buffer, sizeof buffer) > 0) {
            }
        });
        return ok;
    }
    void Stop() override {
        if (m_pid > 0) kill(m_pid, SIGTERM);
        Reap(std::chrono::seconds(10));
        // The terminal's last holder is gone: the reader's next read ends.
        if (m_reader.joinable()) m_reader.join();
    }
    std::string LogPath() const override { return m_log; }

private:
    // The programs set the modes of their lines and of their terminal themselves.
    const wltest::PtyPair m_term{nullptr, false};
    std::string m_log;
    std::thread m_reader;
};

// gtkterm on the X server, with a configuration of its own naming the line (it takes the
// port from its configuration file and makes one through a dialog when there is none).
// Two answers a pseudo-terminal cannot give come from bench_gtkterm_pty (preloaded): its
// device watch would close a port the device database does not know, and its modem-line
// poll fails with ENOTTY, after which it stops reading. Both are answered as for a port
// with nothing attached, so gtkterm does on the line what it does on a real one.
class CGtkterm final : public CProgram {
public:
    CGtkterm(std::string display, std::string shim) : m_display(std::move(display)), m_shim(std::move(shim)) {}
    ~CGtkterm() override { Stop(); }
    std::string Name() const override { return "gtkterm"; }
    bool Start(const wltest::PtyPair& pty, const std::filesystem::path& root) override {
        std::ofstream config(root / ".gtktermrc");
        config << "[default]\nport\t= " << pty.SlavePath()
               << "\nspeed\t= 115200\nbits\t= 8\nstopbits\t= 1\nparity\t= none\nflow\t= none\n"
                  "wait_delay\t= 0\nwait_char\t= -1\nrs485_rts_time_before_tx\t= 30\n"
                  "rs485_rts_time_after_tx\t= 30\necho\t= False\ncrlfauto\t= False\n"
                  "timestamp\t= False\nfont\t= \"Monospace, 12\"\nterm_rows\t= 80\nterm_columns\t= 25\n"
                  "term_scrollback\t= 10000\nterm_visual_bell\t= True\n";
        config.close();
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        bool ok = Spawn({"/usr/bin/gtkterm", "--disable-port-lock"}, null, -1,
                        {"DISPLAY=" + m_display, "HOME=" + root.string(), "XDG_CONFIG_HOME=" + root.string(),
                         "LD_PRELOAD=" + m_shim, "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});
        close(null);
        return ok;
    }
    void Stop() override {
        if (m_pid > 0) kill(m_pid, SIGTERM);
        Reap(std::chrono::seconds(10));
    }
    std::string LogPath() const override { return {}; }

private:
    std::string m_display;
    std::string m_shim;
};

// The console, this program in its console role, bound to the slave as "COM2:", on the X
// server. It takes commands on standard input, one a line, and prints its own figures on
// standard output.
class CConsole final : public CProgram {
public:
    CConsole(std::string self, std::string display, bool dbg)
        : m_self(std::move(self)), m_display(std::move(display)), m_bDbg(dbg) {}
    ~CConsole() override { Stop(); }
    std::string Name() const override { return m_bDbg ? "ui_dbg" : "ui_nodbg"; }
    bool Start(const wltest::PtyPair& pty, const std::filesystem::path& root) override {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        m_log = (root / "com.log").string();
        m_figures = (root / "figures.txt").string();
        int out = open(m_figures.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The master goes along for the paint probe, which writes the line itself.
        int master = dup(pty.Master());
        std::vector<std::string> env = {"WRENLINE_ROOT=" + root.string(), "WRENLINE_PORTS=COM2:=" + pty.SlavePath()};
        if (m_display.empty()) {
            env.emplace_back("QT_QPA_PLATFORM=offscreen");
        } else {
            env.emplace_back("QT_QPA_PLATFORM=xcb");
            env.emplace_back("DISPLAY=" + m_display);
        }
        bool ok = Spawn({m_self, "--console", std::to_string(master), m_bDbg ? "dbg" : "nodbg"}, fds[0], out, env);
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
        if (m_cmd < 0 && m_pid <= 0) return;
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
    std::string m_display;
    bool m_bDbg;
    std::string m_log;
    std::string m_figures;
    int m_cmd = -1;
};

// Where the bytes written so far have been taken: into the program's log file, or, for a
// program that keeps none, out of the line's input queue (the slave held open here).
class CTaken {
public:
    CTaken(const wltest::PtyPair& pty, std::string log) : m_log(std::move(log)) {
        if (m_log.empty()) m_slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~CTaken() {
        if (m_slave >= 0) close(m_slave);
    }
    CTaken(const CTaken&) = delete;
    CTaken& operator=(const CTaken&) = delete;
    std::uintmax_t LogSize() const { return m_log.empty() ? 0 : FileSize(m_log); }
    // Until all of what was written (the log's size before plus bytes) is taken, or the
    // bound passes; the time it was. writing says whether the writer is still at it.
    bool Await(std::uintmax_t before, std::size_t bytes, const std::atomic<bool>& writing,
               std::chrono::milliseconds bound, Clock::time_point* at) const {
        auto deadline = Clock::now() + bound;
        while (!Done(before, bytes, writing)) {
            if (Clock::now() > deadline) return false;
            sched_yield();
        }
        *at = Clock::now();
        return true;
    }

private:
    bool Done(std::uintmax_t before, std::size_t bytes, const std::atomic<bool>& writing) const {
        if (!m_log.empty()) return FileSize(m_log) >= before + bytes;
        // The queue can be empty for a moment while the last bytes are still on their way
        // from the master to it: taken when it has stayed empty for a while, at the time
        // it was first seen so.
        if (writing || QueuedInput(m_slave) != 0) {
            m_emptySince.reset();
            return false;
        }
        if (!m_emptySince) m_emptySince = Clock::now();
        return Clock::now() - *m_emptySince > std::chrono::milliseconds(20);
    }
    std::string m_log;
    int m_slave = -1;
    mutable std::optional<Clock::time_point> m_emptySince;

public:
    // When the bytes were taken: for a queue, when it was first seen empty for good.
    Clock::time_point TakenAt(Clock::time_point seen) const { return m_emptySince ? *m_emptySince : seen; }
};

// Writes a short line until the program shows it took it: it has the port open.
bool AwaitReady(const wltest::PtyPair& pty, const CTaken& taken) {
    std::atomic<bool> writing{false};
    for (int i = 0; i < 200; ++i) {
        std::uintmax_t before = taken.LogSize();
        pty.WriteMaster("\r\n");
        Clock::time_point at;
        if (taken.Await(before, 2, writing, std::chrono::milliseconds(50), &at)) return true;
    }
    return false;
}

// Until the processor time of the program and of the X server stands still for a while
// (the drawing of what came is done), within the bound.
// Returns when it was last seen working.
Clock::time_point AwaitQuiet(pid_t program, pid_t x, std::chrono::seconds bound) {
    auto deadline = Clock::now() + bound;
    auto total = [&] { return ProcessCpuSeconds(program) + (x > 0 ? ProcessCpuSeconds(x) : 0.0); };
    double last = total();
    int still = 0;
    Clock::time_point working = Clock::now();
    while (still < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the clock ticks' grain
        double now = total();
        still = now - last < 0.002 ? still + 1 : 0;
        if (still == 0) working = Clock::now();
        last = now;
    }
    return working;
}

SRun Measure(CProgram& program, std::size_t flood, pid_t x) {
    SRun run;
    run.load = LoadAverage();
    const wltest::PtyPair pty{nullptr, false};
    auto root = std::filesystem::temp_directory_path() / ("wl-vs-picocom-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    if (!pty.Ok() || !program.Start(pty, root)) {
        program.Stop();
        run.lost = static_cast<double>(flood);
        return run;
    }
    CTaken taken(pty, program.LogPath());
    if (!AwaitReady(pty, taken)) {
        program.Stop();
        run.lost = static_cast<double>(flood);
        return run;
    }
    std::string log = program.LogPath();
    auto* console = dynamic_cast<CConsole*>(&program);
    if (console) console->Command("probe");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the ready lines settle
    AwaitQuiet(program.Pid(), x, std::chrono::seconds(5));

    // The flood.
    std::string data = ModemText(flood);
    std::uintmax_t before = taken.LogSize();
    double cpu0 = ProcessCpuSeconds(program.Pid());
    double x0 = x > 0 ? ProcessCpuSeconds(x) : 0;
    auto start = Clock::now();
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        pty.WriteMaster(data);
        writing = false;
    });
    Clock::time_point done{};
    bool ok = taken.Await(before, data.size(), writing, std::chrono::seconds(300), &done);
    done = taken.TakenAt(done);
    writer.join();
    Clock::time_point settled = AwaitQuiet(program.Pid(), x, std::chrono::seconds(20));
    double cpu1 = ProcessCpuSeconds(program.Pid());
    double x1 = x > 0 ? ProcessCpuSeconds(x) : 0;
    double seconds = std::chrono::duration<double>((ok ? done : Clock::now()) - start).count();
    double mb = static_cast<double>(data.size()) / 1e6;
    run.mbps = mb / seconds;
    // Until everything that came is drawn too (within the 50 ms grain of the look).
    run.settledMBps = mb / std::max(seconds, std::chrono::duration<double>(settled - start).count());
    run.cpuPerMB = (cpu1 - cpu0) / mb;
    run.xCpuPerMB = (x1 - x0) / mb;
    if (!log.empty()) run.lost = static_cast<double>(Differences(data, FileTail(log, before).substr(0, data.size() + 1)));
    else if (!ok) run.lost = static_cast<double>(QueuedInput(pty.Master()));

    // One line at a time, where the program logs them.
    if (!log.empty()) {
        std::vector<double> ms;
        for (int i = 0; i < 200; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "+CSQ:%02d\n", i % 100);
            std::uintmax_t size = FileSize(log);
            auto sent = Clock::now();
            pty.WriteMaster(line);
            Clock::time_point at;
            if (AwaitSize(log, size + 8, std::chrono::seconds(2), &at)) ms.push_back(Ms(at - sent));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the program finishes the line
        }
        run.p99 = Percentile(ms, 0.99);
        run.p50 = Percentile(ms, 0.5);
        run.lost += static_cast<double>(200 - ms.size()) * 8;
    }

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

std::size_t EnvCount(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    long value = text ? std::atol(text) : 0;
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// The runs of one program, round by round.
struct SSeries {
    std::string name;
    std::vector<SRun> runs;
    double Median(double SRun::*field) const {
        std::vector<double> v;
        for (const SRun& r : runs) v.push_back(r.*field);
        return ::Median(v);
    }
};

// A ratio of two programs' figures taken round by round (so that both ran under the same
// load): its median, and the least and most of the rounds as the spread.
void RatioFigure(const std::string& name, const SSeries& a, const SSeries& b, double SRun::*field) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.runs.size(), b.runs.size()); ++i)
        if (b.runs[i].*field > 0) ratios.push_back(a.runs[i].*field / (b.runs[i].*field));
    if (ratios.empty()) return;
    Figure(name.c_str(), Median(ratios), "x");
    Figure((name + "_min").c_str(), *std::min_element(ratios.begin(), ratios.end()), "x");
    Figure((name + "_max").c_str(), *std::max_element(ratios.begin(), ratios.end()), "x");
}

// Processor time per MB of the program and the X server together.
double WithX(const SRun& r) { return r.cpuPerMB + r.xCpuPerMB; }

void SeriesFigures(const SSeries& s) {
    auto f = [&](const char* what, double SRun::*field, const char* unit) {
        Figure((s.name + what).c_str(), s.Median(field), unit);
    };
    f("_rx_MBps", &SRun::mbps, "MB/s");
    f("_settled_MBps", &SRun::settledMBps, "MB/s");
    f("_cpu_s_per_MB", &SRun::cpuPerMB, "s/MB");
    f("_x_cpu_s_per_MB", &SRun::xCpuPerMB, "s/MB");
    if (s.Median(&SRun::p99) > 0) {
        f("_log_p99_ms", &SRun::p99, "ms");
        f("_log_p50_ms", &SRun::p50, "ms");
    }
    f("_lost_bytes", &SRun::lost, "bytes");
    f("_idle_wakeups_per_s", &SRun::idleWakeups, "1/s");
}

// The console's own figures: medians over the rounds, the window's worst answer the
// worst of all.
void OwnFigures(const SSeries& s, const std::string& suffix) {
    std::vector<std::string> names;
    for (const SRun& r : s.runs)
        for (const auto& [name, value] : r.own)
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    for (const std::string& name : names) {
        std::vector<double> values;
        for (const SRun& r : s.runs)
            for (const auto& [n, value] : r.own)
                if (n == name) values.push_back(value);
        bool worst = name == "ui_answer_max_ms";
        double value = worst ? *std::max_element(values.begin(), values.end()) : Median(values);
        const char* unit = name.find("_ms") != std::string::npos ? "ms" : name.find("frames") != std::string::npos ? "frames" : "lines";
        Figure((name + suffix).c_str(), value, unit);
    }
}

int Compare(const std::string& self, std::size_t flood) {
    if (access("/usr/bin/picocom", X_OK) != 0) {
        std::printf("picocom is not installed: no comparison\n");
        return 0;
    }
    CXServer x;
    if (!x.Start()) std::printf("no X server (Xvfb): the console runs offscreen, gtkterm is left out\n");
    std::string shim = (std::filesystem::path(self).parent_path() / "libbench_gtkterm_pty.so").string();
    bool gtkterm = !x.Display().empty() && access("/usr/bin/gtkterm", X_OK) == 0 && access(shim.c_str(), R_OK) == 0;
    if (!gtkterm) std::printf("gtkterm is not installed (or no X server): no comparison with it\n");
    std::size_t rounds = EnvCount("WRENLINE_BENCH_ROUNDS", 3);
    std::printf("flood %zu bytes, %zu rounds, X server %s, load %.2f at the start\n", flood, rounds,
                x.Display().empty() ? "none" : x.Display().c_str(), LoadAverage());
    Figure("vs_picocom_load_start", LoadAverage(), "load");
    SSeries pico{"picocom", {}}, dbg{"ui_dbg", {}}, nodbg{"ui_nodbg", {}}, gtk{"gtkterm", {}};
    auto one = [&](SSeries& series, CProgram& program, std::size_t round) {
        SRun r = Measure(program, flood, x.Pid());
        std::printf("round %zu %-8s rx %6.2f MB/s (drawn %6.2f)  cpu %.4f s/MB  X %.4f s/MB  p99 %.3f ms  lost %.0f  load %.2f\n",
                    round + 1, series.name.c_str(), r.mbps, r.settledMBps, r.cpuPerMB, r.xCpuPerMB, r.p99, r.lost, r.load);
        std::fflush(stdout);
        series.runs.push_back(std::move(r));
    };
    for (std::size_t round = 0; round < rounds; ++round) {
        // The order turns with the round, so that no program always follows the same one.
        std::vector<int> order = {0, 1, 2, 3};
        std::rotate(order.begin(), order.begin() + static_cast<long>(round % 4), order.end());
        for (int which : order) {
            if (which == 0) {
                CPicocom p;
                one(pico, p, round);
            } else if (which == 1 || which == 2) {
                CConsole c(self, x.Display(), which == 1);
                one(which == 1 ? dbg : nodbg, c, round);
            } else if (gtkterm) {
                CGtkterm g(x.Display(), shim);
                one(gtk, g, round);
            }
        }
    }
    Figure("vs_picocom_load_end", LoadAverage(), "load");
    for (const SSeries* s : {&pico, &dbg, &nodbg, &gtk})
        if (!s->runs.empty()) SeriesFigures(*s);
    // The console's own figures: ticked without a suffix (as at start), unticked with one.
    OwnFigures(dbg, "");
    OwnFigures(nodbg, "_nodbg");
    Figure("ui_rx_MBps", dbg.Median(&SRun::mbps), "MB/s");
    Figure("ui_cpu_s_per_MB", dbg.Median(&SRun::cpuPerMB), "s/MB");
    Figure("ui_log_p99_ms", dbg.Median(&SRun::p99), "ms");
    Figure("ui_idle_wakeups_per_s", dbg.Median(&SRun::idleWakeups), "1/s");
    RatioFigure("ui_vs_picocom_rx_ratio", dbg, pico, &SRun::mbps);
    RatioFigure("ui_vs_picocom_rx_ratio_nodbg", nodbg, pico, &SRun::mbps);
    RatioFigure("ui_vs_picocom_cpu_ratio", dbg, pico, &SRun::cpuPerMB);
    RatioFigure("ui_vs_picocom_cpu_ratio_nodbg", nodbg, pico, &SRun::cpuPerMB);
    RatioFigure("ui_vs_picocom_p99_ratio", dbg, pico, &SRun::p99);
    RatioFigure("ui_dbg_unticked_vs_ticked_cpu_ratio", nodbg, dbg, &SRun::cpuPerMB);
    RatioFigure("ui_dbg_unticked_vs_ticked_rx_ratio", nodbg, dbg, &SRun::mbps);
    if (!gtk.runs.empty()) {
        RatioFigure("ui_vs_gtkterm_rx_ratio", dbg, gtk, &SRun::mbps);
        RatioFigure("ui_vs_gtkterm_rx_ratio_nodbg", nodbg, gtk, &SRun::mbps);
        RatioFigure("ui_vs_gtkterm_settled_ratio", dbg, gtk, &SRun::settledMBps);
        RatioFigure("ui_vs_gtkterm_cpu_ratio", dbg, gtk, &SRun::cpuPerMB);
        RatioFigure("ui_vs_gtkterm_cpu_ratio_nodbg", nodbg, gtk, &SRun::cpuPerMB);
        // Both draw on the X server: their cost there counts too.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(dbg.runs.size(), gtk.runs.size()); ++i)
            if (WithX(gtk.runs[i]) > 0) ratios.push_back(WithX(dbg.runs[i]) / WithX(gtk.runs[i]));
        if (!ratios.empty()) Figure("ui_vs_gtkterm_cpu_with_x_ratio", Median(ratios), "x");
    }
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
    bool emptyPainted = false;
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
            if (box->GetCount() == 0) {
                emptyPainted = true;
                cv.notify_all();
            }
            if (painted || markerRow < first || markerRow >= first + shown) return;
            at = Clock::now();
            painted = true;
            cv.notify_all();
        });
    });
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> guard(lock);
            emptyPainted = false;
        }
        wl::SendCallToThread(ui, [&] { box->ResetContent(); });
        {
            // The emptied list is painted (a frame after the last line's paint at most).
            std::unique_lock<std::mutex> guard(lock);
            cv.wait_for(guard, std::chrono::seconds(1), [&] { return emptyPainted; });
        }
        // The line then comes at a phase of the frame that changes from line to line (2 to
        // 24 ms after that paint), as lines do.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + (i * 7) % 23));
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
    // In frames late: 0 when the row was painted within a frame of its line's write (the
    // first frame after it came), 1 when in the frame after that.
    double frame = 0;
    wl::SendCallToThread(ui, [&] { frame = wl::ui::DisplayFrameMs(); });
    std::vector<double> late;
    for (double m : ms) late.push_back(std::floor(m / frame));
    Figure("ui_paint_p50_ms", Percentile(ms, 0.5), "ms");
    Figure("ui_paint_p99_ms", Percentile(ms, 0.99), "ms");
    Figure("ui_paint_frames_late_p99", Percentile(late, 0.99), "frames");
    Figure("ui_display_frame_ms", frame, "ms");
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

int RunConsole(char* self, int master, bool dbg) {
    wl::InstallVirtualBoard();
    wl::InstallHostPorts();
    std::thread commands;
    t::OnModalDialogShown([&](CDialog* dialog) {
        DWORD ui = GetCurrentThreadId();
        auto* dlg = static_cast<CDiagDlg*>(dialog);
        t::Click(dlg->GetDlgItemHwnd(IDC_OPEN));
        bool ticked = static_cast<CButton*>(dlg->GetDlgItem(IDC_DBG))->GetCheck() == BST_CHECKED;
        if (ticked != dbg) t::Click(dlg->GetDlgItemHwnd(IDC_DBG));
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
    if (argc > 3 && std::strcmp(argv[1], "--console") == 0)
        return RunConsole(argv[0], std::atoi(argv[2]), std::strcmp(argv[3], "dbg") == 0);
    if (argc > 1 && std::strcmp(argv[1], "--rows") == 0) return RunRows(argv[0]);
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t flood = argc > 1 && argv[1][0] != '-' ? static_cast<std::size_t>(std::atol(argv[1]))
                                                      : EnvCount("WRENLINE_BENCH_MB", 10) * 1'000'000;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    int failures = Compare(self, flood);
    if (std::strcmp(argv[argc - 1], "--no-rows") == 0) return failures;
    pid_t pid = 0;
    std::string rows = "--rows";
    char* child[] = {self, rows.data(), nullptr};
    if (posix_spawn(&pid, self, nullptr, nullptr, child, environ) != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    return failures + !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
