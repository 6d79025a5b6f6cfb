// Documented in peer_process.h.
#include "peer_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

// Runs a child process with its standard input and output on pipes and gathers its output as
// lines. The constructor spawns the child and starts a thread in ReadLines, which cuts the bytes
// into m_lines under m_lock and signals m_more. The waiting calls sleep on m_more until a line
// suits them, the output ends or the bound passes. The destructor kills and reaps the child, then
// joins the thread.
extern char** environ;

namespace wltest {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, bool errToOut) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec, so the child keeps these descriptors while the
    // pipes' original ones close at exec.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    if (errToOut) posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // On failure m_pid stays -1, which is what Started reports; the reader still starts and meets
    // end of file at once.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // While this process held a write end itself, the reader would never see end of file.
    close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
    m_reader = std::thread([this] { ReadLines(); });
}

PeerProcess::~PeerProcess() {
    // A pid of -1 would make kill signal every process this one may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_in >= 0) close(m_in);
    // Joined before m_out is closed, since the thread reads from that descriptor until end of
    // file.
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) close(m_out);
}

void PeerProcess::ReadLines() {
    std::string partial;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(m_lock);
        partial.append(chunk, static_cast<std::size_t>(n));
        // One read can carry several lines or part of one: "ab\ncd" stores "ab" and leaves "cd"
        // for the next read to complete.
        for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
            m_lines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        m_more.notify_all();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // A last line without a newline still counts.
    if (!partial.empty()) m_lines.push_back(partial);
    m_ended = true;
    m_more.notify_all();
}

void PeerProcess::Send(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(m_in, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// match runs with m_lock held, so it must not call LineCount, Lines or another wait on this
// object. Lines already stored are looked at before any sleeping.
std::optional<std::string> PeerProcess::WaitLine(const std::function<bool(const std::string&)>& match,
                                                 std::size_t from, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> held(m_lock);
    std::optional<std::string> found;
    auto look = [&] {
        for (std::size_t i = from; i < m_lines.size(); ++i)
            if (match(m_lines[i])) {
                found = m_lines[i];
                return true;
            }
        // After the end no line can arrive, so the wait stops early with found empty.
        return m_ended;
    };
    m_more.wait_for(held, bound, look);
    return found;
}

bool PeerProcess::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock<std::mutex> held(m_lock);
    // The wait also ends when the output does, so pred is asked again, under the same lock, to
    // tell the two apart.
    return m_more.wait_for(held, kBound, [&] { return pred(m_lines) || m_ended; }) && pred(m_lines);
}

std::optional<std::string> PeerProcess::WaitPrefix(const std::string& prefix, std::size_t from) {
    return WaitLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, from);
}

std::size_t PeerProcess::LineCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines.size();
}

std::vector<std::string> PeerProcess::Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

std::string PeerProcess::AllText() {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
}

}  // namespace wltest
