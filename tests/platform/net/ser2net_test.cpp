// The network port against ser2net, the server labs run, with the README's configuration
// (platform/net/ser2net.yaml) serving a pseudo-terminal the test holds. A pseudo-terminal
// has no modem lines, so the lines' events are tested against pyserial's server
// (netport_test.cpp) and on the test machine's real drivers.
#include "net_fixture.h"
#include "support/pty_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    std::size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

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

// ser2net says nothing when it is ready: the open is tried until the connection is no
// longer refused, within the tests' bound, a few milliseconds apart.
HANDLE OpenOnceListening(const wchar_t* name, const std::string& url) {
    auto until = std::chrono::steady_clock::now() + wltest::kBound;
    for (;;) {
        HANDLE h = wltest::OpenNetPort(name, url);
        if (h != INVALID_HANDLE_VALUE || std::chrono::steady_clock::now() > until) return h;
        poll(nullptr, 0, 10);
    }
}

class Ser2net : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        std::string example = Slurp(WL_SER2NET_EXAMPLE);
        ASSERT_NE(example.find("/dev/ttyUSB0"), std::string::npos);
        port = FreePort();
        config = testing::TempDir() + "wl-ser2net-" + std::to_string(port) + ".yaml";
        std::ofstream(config) << Replace(Replace(example, "/dev/ttyUSB0", pty.SlavePath()), ",2001", "," + std::to_string(port));
        server = std::make_unique<wltest::PeerProcess>(
            std::vector<std::string>{"ser2net", "-n", "-u", "-c", config, "-P", config + ".pid"}, true);
        ASSERT_TRUE(server->Started()) << "ser2net (Debian's ser2net)";
        h = OpenOnceListening(L"NET5:", "rfc2217://127.0.0.1:" + std::to_string(port));
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError() << " " << server->AllText();
    }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        server.reset();
        wl::UnregisterDriver(L"NET5:");
        unlink(config.c_str());
        unlink((config + ".pid").c_str());
    }

    wltest::PtyPair pty{L"PTY7:"};
    unsigned port = 0;
    std::string config;
    std::unique_ptr<wltest::PeerProcess> server;
    HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(Ser2net, SettingsReachTheTtyAndEveryByteGoesBothWays) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u) << "the configuration's rate, as ser2net answers it";
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    // The rate as the tty holds it, read through a descriptor of its own (Linux's
    // pseudo-terminal keeps every frame at CS8 without parity, whatever is asked of it).
    termios t{};
    int tty = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    ASSERT_EQ(tcgetattr(tty, &t), 0);
    close(tty);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    DCB back{};
    back.DCBlength = sizeof back;
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.BaudRate, 9600u);
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, EVENPARITY);

    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, all.data(), static_cast<DWORD>(all.size()), &put, nullptr));
    ASSERT_EQ(put, all.size());
    EXPECT_EQ(pty.ReadMaster(all.size(), wltest::kBoundMs), all);

    ASSERT_TRUE(SetCommMask(h, 0x01FD));
    ASSERT_TRUE(pty.WriteMaster(all));
    std::string got;
    while (got.size() < all.size()) {
        wltest::WaitResult r = wltest::WaitEventWithin(h, "the bytes from the tty");
        ASSERT_TRUE(r.ok);
        char buffer[1024];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    }
    EXPECT_EQ(got, all);
}

TEST(Ser2netExample, TheReadmeShowsTheConfigurationTheTestsUse) {
    std::string example = Slurp(WL_SER2NET_EXAMPLE);
    ASSERT_FALSE(example.empty());
    EXPECT_NE(Slurp(WL_README).find(example), std::string::npos)
        << "README.md's \"Ports across the network\" shows platform/net/ser2net.yaml as it stands";
}

}  // namespace
