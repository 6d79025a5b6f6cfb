// The control channel: a Unix stream socket, one order a line, one answer a line; see the
// orders at the end of emu.h. Each connection is served on a thread of its own.
//
// A path "tcp:PORT" listens on that TCP port of every address of the machine instead: the
// rig's network row (guest/init) drives the emulator from a program outside the guest
// through QEMU's forward, which the host binds to its loopback only.
#include "rig/emu/transport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace rig {

namespace {

void Serve(int fd, Emulator& emu, Transport& transport) {
    std::string pending;
    char buffer[512];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer;
            // The UDC is bound and unbound without the lock: the ep0 thread takes it for
            // the disable that an unbind raises.
            if (line == "unplug") answer = transport.Unplug();
            else if (line == "replug") answer = transport.Replug();
            else {
                transport.Sync();
                std::lock_guard<std::mutex> guard(emu.lock);
                answer = emu.uart.Order(line);
            }
            answer += '\n';
            if (write(fd, answer.data(), answer.size()) < 0) break;
        }
    }
    close(fd);
}

// The socket server bound to address and listening, or -1 with errno set (and the socket
// closed).
int Listen(int server, const sockaddr* address, socklen_t size) {
    if (server < 0) return -1;
    if (bind(server, address, size) != 0 || listen(server, 4) != 0) {
        int error = errno;
        close(server);
        errno = error;
        return -1;
    }
    return server;
}

// A listening Unix socket at path, or -1 with errno set.
int ListenUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    return Listen(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), reinterpret_cast<sockaddr*>(&address),
                  sizeof address);
}

// A listening TCP socket on port (digits only, 1 to 65535), or -1 with errno set.
int ListenTcp(const std::string& port) {
    char* end = nullptr;
    unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number == 0 || number > 65535) {
        errno = EINVAL;
        return -1;
    }
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (server >= 0) setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(number));
    return Listen(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

}  // namespace

bool StartControl(const std::string& path, Emulator& emu, Transport& transport) {
    const std::string tcp = "tcp:";
    int server = path.compare(0, tcp.size(), tcp) == 0 ? ListenTcp(path.substr(tcp.size())) : ListenUnix(path);
    if (server < 0) {
        std::fprintf(stderr, "rig_chipemu: control socket %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::thread([server, &emu, &transport] {
        for (;;) {
            int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::thread(Serve, fd, std::ref(emu), std::ref(transport)).detach();
        }
    }).detach();
    return true;
}

}  // namespace rig
