// Ports across the network on loopback. The receive rate: a flood written into a
// pseudo-terminal that ser2net (the README's configuration) serves, read by the network
// port device as the monitor reads it (each receive event, then reads until none is
// left), and the same flood from the same server read by socat in the same run; beside it
// the device's own ceiling over raw TCP from a flood of this program's. The line
// event latency: pyserial's RFC 2217 server notifies a CTS change of its test port, and
// the time from the change (its monotonic clock) to the device's event is taken.
//
// The rates are taken in pairs, the console and socat one after the other on the same
// server and flood, the order turned about from pair to pair; the ratio is the median of
// the pairs' ratios, so that a moment when the shared machine is busy weighs on both of a
// pair alike instead of on one side's median (the ratio of two medians taken at different
// moments swung from 0.63 to 0.93 on the same code). Each flood starts once ser2net has
// the pseudo-terminal open, for both readers alike. Like with like: the same comparison
// against a second ser2net whose accepter is plain TCP (no Telnet, no com-port option),
// read through tcp:// and by socat, shows what the Telnet session costs. The load average
// is printed with the figures.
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
#include <memory>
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

// Waits (bounded) until the pseudo-terminal's far side is open, or closed: its master
// reports a hang-up while no one has the slave open. ser2net opens it for a connection and
// closes it after, and says nothing of either.
bool AwaitSlave(int master, bool open) {
    auto until = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        pollfd p{master, 0, 0};
        (void)poll(&p, 1, 0);
        if (((p.revents & POLLHUP) == 0) == open) return true;
        if (Clock::now() > until) return false;
        poll(nullptr, 0, 5);
    }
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
    if (!AwaitSlave(pty.Master(), true)) {
        CloseHandle(h);
        return 0;
    }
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
    AwaitSlave(pty.Master(), false);
    return got >= text.size() ? static_cast<double>(got) / 1e6 / seconds : 0;
}

// socat's side: `socat -u TCP:... -` into a pipe this program counts. From a Telnet
// accepter the first bytes are ser2net's requests (socat answers none): they are read
// before the flood starts and not counted.
double SocatReads(wltest::PtyPair& pty, unsigned port, const std::string& text, bool telnet) {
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
    bool ready = !telnet || read(out[0], buffer.data(), buffer.size()) > 0;
    ready = ready && AwaitSlave(pty.Master(), true);
    std::size_t got = 0;
    auto start = Clock::now();
    std::thread writer = Flood(pty.Master(), text);
    while (ready && got < text.size()) {
        ssize_t n = read(out[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kill(pid, SIGTERM);
    writer.join();
    close(out[0]);
    waitpid(pid, nullptr, 0);
    AwaitSlave(pty.Master(), false);
    return got >= text.size() ? static_cast<double>(got) / 1e6 / seconds : 0;
}

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One ser2net over a pseudo-terminal of its own, its accepter as given (the README's
// configuration with its device and port put in, and the accepter replaced if asked).
class CSer2net {
public:
    explicit CSer2net(const wchar_t* name, const std::string& accepter = {}) : m_pty(name), m_port(FreePort()) {
        std::ifstream in(WL_SER2NET_EXAMPLE);
        std::stringstream example;
        example << in.rdbuf();
        std::string text = Replace(Replace(example.str(), "/dev/ttyUSB0", m_pty.SlavePath()), ",2001", "," + std::to_string(m_port));
        if (!accepter.empty()) text = Replace(text, "telnet(rfc2217),tcp", accepter);
        m_config = "/tmp/wl-bench-ser2net-" + std::to_string(getpid()) + "-" + std::to_string(m_port) + ".yaml";
        std::ofstream(m_config) << text;
        m_server = std::make_unique<wltest::PeerProcess>(
            std::vector<std::string>{"ser2net", "-n", "-u", "-c", m_config, "-P", m_config + ".pid"}, true);
    }
    ~CSer2net() {
        m_server.reset();
        unlink(m_config.c_str());
        unlink((m_config + ".pid").c_str());
    }
    wltest::PtyPair& Pty() { return m_pty; }
    unsigned Port() const { return m_port; }

private:
    wltest::PtyPair m_pty;
    unsigned m_port;
    std::string m_config;
    std::unique_ptr<wltest::PeerProcess> m_server;
};

// pairs of rounds, the console's and socat's in turn; prefix names the figures.
void ComparePairs(CSer2net& server, bool telnet, int pairs, const std::string& prefix) {
    std::string text = wlbench::ModemText(kFlood);
    std::string url = (telnet ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(server.Port());
    std::vector<double> consoles, socats, ratios;
    double loadBefore = LoadAverage();
    for (int pair = 0; pair < pairs; ++pair) {
        double console = 0, socat = 0;
        if (pair % 2 == 0) {
            console = ConsoleReads(server.Pty(), url, text);
            socat = SocatReads(server.Pty(), server.Port(), text, telnet);
        } else {
            socat = SocatReads(server.Pty(), server.Port(), text, telnet);
            console = ConsoleReads(server.Pty(), url, text);
        }
        consoles.push_back(console);
        socats.push_back(socat);
        ratios.push_back(socat > 0 ? console / socat : 0);
    }
    std::printf("%s: pairs' ratios", prefix.c_str());
    for (double r : ratios) std::printf(" %.3g", r);
    std::printf("; load average (1 min) %.1f before, %.1f after\n", loadBefore, LoadAverage());
    wlbench::Figure((prefix + "_MBps").c_str(), Median(consoles), "MB/s");
    wlbench::Figure((prefix + "_socat_MBps").c_str(), Median(socats), "MB/s");
    wlbench::Figure((prefix + "_vs_socat_ratio").c_str(), Median(ratios), "ratio");
}

void ReceiveRate() {
    {
        CSer2net telnet(L"PTYB:");
        ComparePairs(telnet, true, 5, "net_rx");
    }
    CSer2net raw(L"PTYC:", "tcp");
    ComparePairs(raw, false, 3, "net_rx_tcp");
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
