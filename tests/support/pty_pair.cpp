/*
 * Opens a pseudo-terminal master, notes its slave's path and, given a device name, registers a
 * serial driver that leads from that name to the path. A step that fails ends the constructor with
 * m_master at -1 and no driver registered, so Ok has to be asked before bytes are moved.
 * Destruction takes the name away before it closes the master.
 */
#include "support/pty_pair.h"

#include "platform/core/device.h"
#include "platform/host/hostserial.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace wltest {

PtyPair::PtyPair(const wchar_t* name, bool raw) : m_name(name ? name : L"") {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) return;
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        CloseMaster();
        return;
    }
    char path[128];
    if (ptsname_r(m_master, path, sizeof path) != 0) {
        CloseMaster();
        return;
    }
    m_slave = path;
    // The master side passes bytes through untouched as well.
    termios t{};
    if (raw && tcgetattr(m_master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(m_master, TCSANOW, &t);
    }
    if (!m_name.empty()) wl::RegisterDriver(m_name, wl::MakeHostSerialDriver(m_slave));
}

PtyPair::~PtyPair() {
    if (!m_name.empty()) wl::UnregisterDriver(m_name);
    CloseMaster();
}

void PtyPair::CloseMaster() {
    // The -1 makes a second call harmless: after a test hangs up early, the destructor would
    // otherwise close a number since given to another file.
    if (m_master >= 0) close(m_master);
    m_master = -1;
}

bool PtyPair::WriteMaster(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string PtyPair::ReadMaster(std::size_t want, int boundMs) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (got.size() < want) {
        // One deadline bounds the whole loop, however many reads it takes.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t n = read(m_master, buf, sizeof buf);
        if (n <= 0) break;
        // The result can exceed want: with want 2 and 10 bytes waiting, all 10 come back.
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace wltest
