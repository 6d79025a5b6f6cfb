// The client of the emulator's control channel (rig.h).
#include "rig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace rigtest {

// Returns what follows "key=" in the first matching word of the space-separated state. The "="
// takes part in the comparison, so "rts" does not match "rtscts=0". A missing key and an empty
// value both give "".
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

namespace {

// "tcp:ADDRESS:PORT" (a numeric IPv4 address: a static guest program has no resolver) as
// a socket address; false for anything else.
bool TcpAddress(const std::string& path, sockaddr_in* address) {
    const std::string tcp = "tcp:";
    size_t colon = path.rfind(':');
    // The last colon must lie beyond the prefix with at least one character between: in "tcp:5000"
    // it is at 3 and in "tcp::5000" at 4, so both are refused.
    if (path.compare(0, tcp.size(), tcp) != 0 || colon <= tcp.size()) return false;
    std::string host = path.substr(tcp.size(), colon - tcp.size());
    std::string port = path.substr(colon + 1);
    char* end = nullptr;
    unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // The end check refuses trailing text such as "80x", and the range check keeps the cast to 16
    // bits from changing the number.
    if (port.empty() || *end != '\0' || number == 0 || number > 65535) return false;
    *address = {};
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(number));
    return inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1;
}

}  // namespace

// When connecting fails, the socket stays in m_fd and the destructor closes it.
bool Control::Connect(const std::string& path) {
    if (path.compare(0, 4, "tcp:") == 0) {
        sockaddr_in address{};
        if (!TcpAddress(path, &address)) return false;
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminating zero, so a path that exactly fills sun_path is
    // already too long.
    if (m_fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Answers are paired with orders only by their sequence, so calls must not overlap. Failures come
// back as text beginning "err", never as an exception.
std::string Control::Order(const std::string& line) {
    std::string text = line + "\n";
    if (write(m_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::string("err write: ") + std::strerror(errno);
    // The emulator answers every order at once; a read that blocks here is a hung emulator,
    // which the guest's bound on the whole run turns into a failure.
    for (;;) {
        // A read may end mid-answer or run past it; what follows the newline stays in m_pending
        // for the next call.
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
    // The state is asked for before the clock is checked, so even a zero bound gets one look. The
    // last answer is left in *last, which must not be null.
    while (StateValue(*last = Order("state"), key) != value) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace rigtest
