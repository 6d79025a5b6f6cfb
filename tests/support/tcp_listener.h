// A raw TCP port for a test's own: a socket listening on the loopback at a port the
// system picks. It never accepts: the kernel completes each connection into its backlog,
// which is all a tcp:// port's open needs, and the connections end with the listener.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace wltest {

class TcpListener {
public:
    TcpListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bool ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(m_fd, 4) == 0 &&
                  getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        m_port = ok ? ntohs(address.sin_port) : 0;
    }
    ~TcpListener() {
        if (m_fd >= 0) close(m_fd);
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool Ok() const { return m_port != 0; }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    unsigned m_port = 0;
};

}  // namespace wltest
