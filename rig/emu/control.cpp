// The control channel: a Unix stream socket, one order a line, one answer a line; see the
// orders at the end of emu.h. Each connection is served on a thread of its own.
#include "rig/emu/transport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

bool StartControl(const std::string& path, Emulator& emu, Transport& transport) {
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (server < 0 || path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "rig_chipemu: control socket %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 4) != 0) {
        std::fprintf(stderr, "rig_chipemu: bind %s: %s\n", path.c_str(), std::strerror(errno));
        close(server);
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
