// The client of the emulator's control channel (rig.h).
#include "rig.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

namespace rigtest {

std::string StateValue(const std::string& state, const std::string& key) {
    std::istringstream in(state);
    std::string word;
    while (in >> word)
        if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    return "";
}

Control::~Control() {
    if (m_fd >= 0) close(m_fd);
}

bool Control::Connect(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string Control::Order(const std::string& line) {
    std::string text = line + "\n";
    if (write(m_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::string("err write: ") + std::strerror(errno);
    // The emulator answers every order at once; a read that blocks here is a hung emulator,
    // which the guest's bound on the whole run turns into a failure.
    for (;;) {
        size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string answer = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return answer;
        }
        char buffer[256];
        ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "err control socket closed";
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool Control::AwaitState(const std::string& key, const std::string& value, std::chrono::milliseconds bound,
                         std::string* last) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (StateValue(*last = Order("state"), key) != value) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace rigtest
