// A half-open connection: the server's host goes silent under a live connection (no FIN,
// no reset, nothing), as when a lab host loses power or its network. The test runs in a
// network of its own (a Linux network namespace) whose loopback it takes down under the
// connection; TCP keep-alive, with short bounds here, finds the line lost, which then
// takes the hang-up path once, without spinning.
#include "net_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <thread>

namespace {

bool g_ownNetwork = false;

bool WriteText(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// A network of this process's own: as root directly, else inside a user namespace.
bool EnterOwnNetwork() {
    if (unshare(CLONE_NEWNET) == 0) return true;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    return WriteText("/proc/self/setgroups", "deny") && WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool SetLoopbackUp(bool up) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up)
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    else
        request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

TEST(HalfOpen, ASilentServerIsFoundByKeepAliveAndTheLineIsLostOnce) {
    if (!g_ownNetwork) GTEST_SKIP() << "no network namespace could be made here";
    ASSERT_TRUE(SetLoopbackUp(true));
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    listen(listener, 1);
    int server = -1;
    std::thread accepting([&] { server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); });

    wl::SNetTimes times;
    times.m_nKeepIdleS = 1;
    times.m_nKeepIntervalS = 1;
    times.m_nKeepCount = 2;
    HANDLE h = wltest::OpenNetPort(L"NET7:", "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), times);
    accepting.join();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(h, 0x01FD));
    const char hello[] = "before";
    ASSERT_EQ(send(server, hello, 6, 0), 6);
    wltest::WaitResult first = wltest::WaitEventWithin(h, "the bytes before the silence");
    ASSERT_TRUE(first.ok);

    std::wstring debugger;
    std::mutex lock;
    wl::SetDebugOutputSink([&](const wchar_t* text) {
        std::lock_guard<std::mutex> guard(lock);
        debugger += text;
    });
    // The server's side goes silent: nothing it sends, nothing it answers, gets through.
    ASSERT_TRUE(SetLoopbackUp(false));
    double cpuBefore = CpuSeconds();
    wltest::WaitResult lost = wltest::WaitEventWithin(h, "the keep-alive's verdict");
    double cpu = CpuSeconds() - cpuBefore;
    wl::SetDebugOutputSink({});
    EXPECT_FALSE(lost.ok) << "the line is lost, not waited on for ever";
    EXPECT_EQ(lost.error, ERROR_BROKEN_PIPE);
    char buffer[16];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr) || n == 0);
    EXPECT_EQ(std::string(buffer, n), "before") << "what came before the silence is still read";
    EXPECT_LT(cpu, 1.0) << "the wait for the verdict does not spin";
    std::size_t said = 0;
    for (std::size_t at = debugger.find(L"every call now fails"); at != std::wstring::npos;
         at = debugger.find(L"every call now fails", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << std::string(debugger.begin(), debugger.end());
    CloseHandle(h);
    wl::UnregisterDriver(L"NET7:");
    close(server);
    close(listener);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: a user namespace can only be entered by a process of one thread.
    g_ownNetwork = EnterOwnNetwork();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
