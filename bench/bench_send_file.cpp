// The console's file send against `cat FILE > pty`, on the same kind of line in one run: a
// fresh pseudo-terminal for each, its master read by this process the same way for both
// (one thread, 64 KB reads, from the first byte to the last), the file the same random
// bytes. The console is the real program as an operator starts it ("wrenline --open
// --send FILE", offscreen, its log and "Dbg" as at start), cat is /bin/cat with the
// slave as its standard output in raw mode. Three turns each, taken in turn; the medians
// are compared, and each run's bytes are checked against the file.
//     bench_send_file [megabytes]
// Prints FIGURE send_file_MBps, cat_MBps and send_file_vs_cat_ratio.
#include "bench_common.h"
#include "support/pty_pair.h"
#include "support/spawn_arrays.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& args, int out, const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null, 0);
    posix_spawn_file_actions_adddup2(&actions, out >= 0 ? out : null, 1);
    posix_spawn_file_actions_adddup2(&actions, null, 2);
    const wltest::SpawnArrays arrays(args, env);
    pid_t pid = -1;
    if (posix_spawn(&pid, arrays.Path(), &actions, nullptr, arrays.Argv(), arrays.Envp()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(null);
    return pid;
}

void Reap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Reads the master until want bytes came or the bound passed; the rate from the first
// byte to the last in MB/s (0 when not all came), the bytes in got.
double ReadRate(int master, std::size_t want, std::string& got, std::chrono::seconds bound) {
    got.clear();
    got.reserve(want);
    std::vector<char> buffer(64 * 1024);
    const auto deadline = Clock::now() + bound;
    Clock::time_point first{};
    while (got.size() < want && Clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(master, buffer.data(), buffer.size());
        if (n <= 0) {
            // No slave open yet, or between two opens: looked at again shortly.
            if (n < 0 && errno != EIO && errno != EAGAIN && errno != EINTR) break;
            usleep(1000);
            continue;
        }
        if (got.empty()) first = Clock::now();
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (got.size() < want) return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
    return static_cast<double>(want) / 1e6 / std::max(seconds, 1e-9);
}

double CatRun(const std::string& file, const std::string& data) {
    const wltest::PtyPair pty;
    if (!pty.Ok()) return 0;
    int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    pid_t pid = Spawn({"/bin/cat", file}, slave, {});
    std::string got;
    double rate = ReadRate(pty.Master(), data.size(), got, std::chrono::seconds(120));
    waitpid(pid, nullptr, 0);
    close(slave);
    if (got != data) {
        std::printf("cat: %zu of %zu bytes, %zu differ\n", got.size(), data.size(), wlbench::Differences(data, got));
        return 0;
    }
    return rate;
}

double ConsoleRun(const std::string& file, const std::string& data, const std::filesystem::path& root) {
    const wltest::PtyPair pty;
    if (!pty.Ok()) return 0;
    std::filesystem::create_directories(root);
    const std::filesystem::path config = root / "config";
    pid_t pid = Spawn({WRENLINE_BINARY, "--open", "--send", file}, -1,
                      {"WRENLINE_ROOT=" + root.string(), "WRENLINE_PORTS=COM2:=" + pty.SlavePath(), "QT_QPA_PLATFORM=offscreen",
                       "XDG_CONFIG_HOME=" + config.string()});
    std::string got;
    double rate = ReadRate(pty.Master(), data.size(), got, std::chrono::seconds(120));
    Reap(pid);
    if (got != data) {
        std::printf("console: %zu of %zu bytes, %zu differ\n", got.size(), data.size(), wlbench::Differences(data, got));
        return 0;
    }
    return rate;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 32;
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("wl-bench-send-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    std::string data(megabytes << 20, '\0');
    std::mt19937 random(1);
    for (char& c : data) c = static_cast<char>(random() & 0xFF);
    const std::string file = (root / "file.bin").string();
    std::ofstream(file, std::ios::binary) << data;

    std::vector<double> console, cat;
    for (int turn = 0; turn < 3; ++turn) {
        cat.push_back(CatRun(file, data));
        console.push_back(ConsoleRun(file, data, root / ("console" + std::to_string(turn))));
        std::printf("turn %d: console %.1f MB/s, cat %.1f MB/s\n", turn, console.back(), cat.back());
    }
    const double ours = Median(console);
    const double theirs = Median(cat);
    wlbench::Figure("send_file_MBps", ours, "MB/s");
    wlbench::Figure("cat_MBps", theirs, "MB/s");
    wlbench::Figure("send_file_vs_cat_ratio", theirs > 0 ? ours / theirs : 0, "x");
    std::filesystem::remove_all(root);
    return ours > 0 && theirs > 0 ? 0 : 1;
}
