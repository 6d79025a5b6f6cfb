// The program itself: "wrenline --open --send FILE" with COM2: bound to a pseudo-terminal
// sends the file byte for byte once the port is open, from its capture window, and says
// so in its log; it ends as its close box does on SIGTERM.
#include "support/bound.h"
#include "support/pty_pair.h"
#include "support/spawn_arrays.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>


namespace {

pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const wltest::SpawnArrays arrays(args, env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, arrays.Path(), &actions, nullptr, arrays.Argv(), arrays.Envp()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadFor(int master, std::size_t want) {
    std::string got;
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        else ::usleep(1000);  // the slave not open yet
    }
    return got;
}

TEST(SendProgram, TheFileOnTheCommandLineIsSentWholeOnceThePortIsOpen) {
#if defined(__SANITIZE_THREAD__)
    // The program it starts shows its windows and is built without the test programs'
    // window suppressions; the file send's threads are watched by the in-process tests.
    GTEST_SKIP() << "the real program's windows under ThreadSanitizer";
#endif
    wltest::PtyPair pty(L"PTYP:");
    ASSERT_TRUE(pty.Ok());
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("wl-send-program-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    std::string data(256 * 1024, '\0');
    std::mt19937 random(4);
    for (char& c : data) c = static_cast<char>(random() & 0xFF);
    const std::string file = (root / "f.bin").string();
    std::ofstream(file, std::ios::binary) << data;

    pid_t pid = Start({WRENLINE_BINARY, "--open", "--send", file},
                      {"WRENLINE_ROOT=" + root.string(), "WRENLINE_PORTS=COM2:=" + pty.SlavePath(), "QT_QPA_PLATFORM=offscreen",
                       "XDG_CONFIG_HOME=" + (root / "config").string()});
    ASSERT_GT(pid, 0);
    const std::string got = ReadFor(pty.Master(), data.size());
    // The log says the send's end once the ring is empty, a moment after the last byte.
    std::string log;
    for (auto end = std::chrono::steady_clock::now() + wltest::kBound; std::chrono::steady_clock::now() < end; ::usleep(10000)) {
        std::ifstream in(root / "x.log");
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (log.find("send file: Sent f.bin") != std::string::npos) break;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes came";
    EXPECT_NE(log.find("send file f.bin: 262144 bytes\n"), std::string::npos);
    EXPECT_NE(log.find("send file: Sent f.bin: 262144 bytes in "), std::string::npos) << log.substr(0, 2000);
    EXPECT_TRUE(WIFEXITED(status)) << "ended as its close box ends it";
    std::filesystem::remove_all(root);
}

}  // namespace
