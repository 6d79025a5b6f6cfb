// A raw TCP port for a test's own: a socket on the loopback at a port the system picks.
// Listening, it completes each connection into its backlog without a word, which is all
// a tcp:// port's open needs; a test that wants the server's side accepts one. Made not
// listening, a connection to it is refused until Listen.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace wltest {

class TcpListener {
public:
    explicit TcpListener(bool listening = true) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bool ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                  getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        m_port = ok ? ntohs(address.sin_port) : 0;
        if (listening && !Listen()) m_port = 0;
    }
    ~TcpListener() {
        if (m_client >= 0) close(m_client);
        if (m_fd >= 0) close(m_fd);
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool Ok() const { return m_port != 0; }
    bool Listen() { return listen(m_fd, 4) == 0; }
    // The server's side of the next connection, closed with the listener.
    int Accept() { return m_client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    unsigned Port() const { return m_port; }
    std::string Url(const char* scheme = "tcp") const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_client = -1;
    unsigned m_port = 0;
};

}  // namespace wltest
