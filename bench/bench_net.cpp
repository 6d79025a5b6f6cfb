// Ports across the network on loopback. The receive rate: a flood written into a
// pseudo-terminal that ser2net (the README's configuration) serves, read by the network
// port device as the monitor reads it (each receive event, then reads until none is
// left), and the same flood from the same server read by socat in the same run; beside it
// the device's own ceiling over raw TCP from a flood of this program's. The line
// event latency: pyserial's RFC 2217 server notifies a CTS change of its test port, and
// the time from the change (its monotonic clock) to the device's event is taken.
#include "bench_common.h"
#include "peer_process.h"
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/net/netport.h"
#include "support/pty_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFlood = 16u << 20;

unsigned FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    std::size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// Writes the flood into the pseudo-terminal's master while the reader reads the far side.
std::thread Flood(int master, const std::string& text) {
    return std::thread([master, &text] {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(master, text.data() + done, std::min<std::size_t>(65536, text.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    });
}

// Opens the port once ser2net listens (it says nothing when it is ready).
HANDLE OpenWhenListening(const std::string& url) {
    wl::SNetTarget target;
    std::string why;
    wl::ParseNetTarget(url, &target, &why);
    wl::RegisterDriver(L"NETB:", wl::MakeNetPortDriver(target));
    auto until = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        HANDLE h = CreateFileW(L"NETB:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE || Clock::now() > until) return h;
        poll(nullptr, 0, 10);
    }
}

// The console's side: MB/s of the flood, 0 on failure.
double ConsoleReads(wltest::PtyPair& pty, const std::string& url, const std::string& text) {
    HANDLE h = OpenWhenListening(url);
    if (h == INVALID_HANDLE_VALUE) return 0;
    SetCommMask(h, 0x01FD);
    std::vector<char> buffer(65536);
    std::size_t got = 0;
    auto start = Clock::now();
    std::thread writer = Flood(pty.Master(), text);
    while (got < text.size()) {
        DWORD mask = 0;
        if (!WaitCommEvent(h, &mask, nullptr)) break;
        DWORD n = 0;
        while (ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) got += n;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    CloseHandle(h);
    return got >= text.size() ? static_cast<double>(got) / 1e6 / seconds : 0;
}

// socat's side: `socat -u TCP:... -` into a pipe this program counts.
double SocatReads(wltest::PtyPair& pty, unsigned port, const std::string& text) {
    int out[2];
    if (pipe(out) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string address = "TCP:127.0.0.1:" + std::to_string(port);
    const char* argv[] = {"socat", "-u", address.c_str(), "-", nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "socat", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) return 0;
    std::vector<char> buffer(65536);
    // The first bytes are ser2net's Telnet requests: the flood starts once they are in.
    ssize_t first = read(out[0], buffer.data(), buffer.size());
    std::size_t got = 0;
    auto start = Clock::now();
    std::thread writer = Flood(pty.Master(), text);
    while (first > 0 && got < text.size()) {
        ssize_t n = read(out[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kill(pid, SIGTERM);
    writer.join();
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return got >= text.size() ? static_cast<double>(got) / 1e6 / seconds : 0;
}

void ReceiveRate() {
    wltest::PtyPair pty(L"PTYB:");
    std::ifstream in(WL_SER2NET_EXAMPLE);
    std::stringstream example;
    example << in.rdbuf();
    unsigned port = FreePort();
    std::string config = "/tmp/wl-bench-ser2net-" + std::to_string(getpid()) + ".yaml";
    std::ofstream(config) << Replace(Replace(example.str(), "/dev/ttyUSB0", pty.SlavePath()), ",2001", "," + std::to_string(port));
    wltest::PeerProcess server({"ser2net", "-n", "-u", "-c", config, "-P", config + ".pid"}, true);
    std::string text = wlbench::ModemText(kFlood);
    std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
    // Rounds in turn, so that a machine busy at one moment weighs on both alike; the
    // median of each.
    std::vector<double> consoles, socats;
    for (int round = 0; round < 3; ++round) {
        if (round % 2 == 0) {
            consoles.push_back(ConsoleReads(pty, url, text));
            socats.push_back(SocatReads(pty, port, text));
        } else {
            socats.push_back(SocatReads(pty, port, text));
            consoles.push_back(ConsoleReads(pty, url, text));
        }
    }
    std::sort(consoles.begin(), consoles.end());
    std::sort(socats.begin(), socats.end());
    double console = consoles[1];
    double socat = socats[1];
    wlbench::Figure("net_rx_MBps", console, "MB/s");
    wlbench::Figure("net_rx_socat_MBps", socat, "MB/s");
    wlbench::Figure("net_rx_vs_socat_ratio", socat > 0 ? console / socat : 0, "ratio");
    unlink(config.c_str());
    unlink((config + ".pid").c_str());
}

// The device's own ceiling, without ser2net and its pseudo-terminal in the way: a flood
// from a plain TCP server of this program, read through tcp:// and by socat alike.
class FloodServer {
public:
    explicit FloodServer(std::size_t bytes) : m_bytes(bytes) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
        listen(m_fd, 4);
    }
    ~FloodServer() { close(m_fd); }
    unsigned Port() const { return m_port; }
    // Serves one connection with the flood, then closes it.
    std::thread ServeOne() {
        return std::thread([this] {
            int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            std::string block = wlbench::ModemText(65536);
            for (std::size_t sent = 0; client >= 0 && sent < m_bytes;) {
                ssize_t n = send(client, block.data(), std::min(block.size(), m_bytes - sent), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (client >= 0) close(client);
        });
    }

private:
    std::size_t m_bytes;
    int m_fd = -1;
    unsigned m_port = 0;
};

double ConsoleReadsRaw(FloodServer& server, std::size_t bytes) {
    std::thread serving = server.ServeOne();
    wl::SNetTarget target;
    std::string why;
    wl::ParseNetTarget("tcp://127.0.0.1:" + std::to_string(server.Port()), &target, &why);
    wl::RegisterDriver(L"NETR:", wl::MakeNetPortDriver(target));
    auto start = Clock::now();
    HANDLE h = CreateFileW(L"NETR:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::size_t got = 0;
    if (h != INVALID_HANDLE_VALUE) {
        SetCommMask(h, 0x01FD);
        std::vector<char> buffer(65536);
        while (got < bytes) {
            DWORD mask = 0;
            if (!WaitCommEvent(h, &mask, nullptr)) break;
            DWORD n = 0;
            while (ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) got += n;
        }
        CloseHandle(h);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    serving.join();
    return got >= bytes ? static_cast<double>(got) / 1e6 / seconds : 0;
}

double SocatReadsRaw(FloodServer& server, std::size_t bytes) {
    std::thread serving = server.ServeOne();
    int out[2];
    if (pipe(out) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string address = "TCP:127.0.0.1:" + std::to_string(server.Port());
    const char* argv[] = {"socat", "-u", address.c_str(), "-", nullptr};
    pid_t pid = -1;
    auto start = Clock::now();
    int rc = posix_spawnp(&pid, "socat", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::size_t got = 0;
    std::vector<char> buffer(65536);
    while (rc == 0 && got < bytes) {
        ssize_t n = read(out[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(out[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    serving.join();
    return got >= bytes ? static_cast<double>(got) / 1e6 / seconds : 0;
}

void RawReceiveRate() {
    constexpr std::size_t kRaw = 512u << 20;
    FloodServer server(kRaw);
    std::vector<double> consoles, socats;
    for (int round = 0; round < 3; ++round) {
        consoles.push_back(ConsoleReadsRaw(server, kRaw));
        socats.push_back(SocatReadsRaw(server, kRaw));
    }
    std::sort(consoles.begin(), consoles.end());
    std::sort(socats.begin(), socats.end());
    wlbench::Figure("net_rx_raw_MBps", consoles[1], "MB/s");
    wlbench::Figure("net_rx_raw_socat_MBps", socats[1], "MB/s");
    wlbench::Figure("net_rx_raw_vs_socat_ratio", socats[1] > 0 ? consoles[1] / socats[1] : 0, "ratio");
}

void LineEventLatency() {
    wltest::PeerProcess peer({"/usr/bin/python3", WL_RFC2217_PEER});
    auto line = peer.WaitPrefix("port ");
    if (!line) return;
    wl::SNetTarget target;
    std::string why;
    wl::ParseNetTarget("rfc2217://127.0.0.1:" + line->substr(5), &target, &why);
    wl::RegisterDriver(L"NETL:", wl::MakeNetPortDriver(target));
    HANDLE h = CreateFileW(L"NETL:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetCommMask(h, 0x01FD);
    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
        std::size_t from = peer.LineCount();
        peer.Send(std::string("lines ") + (i % 2 == 0 ? "1" : "0") + " 0 0 0");
        DWORD mask = 0;
        if (!WaitCommEvent(h, &mask, nullptr) || !(mask & EV_CTS)) break;
        auto seen = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        auto done = peer.WaitPrefix("lines done ", from);
        if (!done) break;
        long long changed = std::stoll(done->substr(11));
        ms.push_back(static_cast<double>(seen - changed) / 1e6);
    }
    CloseHandle(h);
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    wlbench::Figure("net_line_event_ms_p50", ms[ms.size() / 2], "ms");
    wlbench::Figure("net_line_event_ms_p99", ms[ms.size() * 99 / 100], "ms");
}

}  // namespace

int main() {
    ReceiveRate();
    RawReceiveRate();
    LineEventLatency();
    return 0;
}
