// The appended files of the root folder; the contract is in append_file.h.
#if !defined(__linux__)
#error "append_file.cpp is the Linux implementation"
#endif
#include "platform/core/append_file.h"

#include "platform/core/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wl {

CAppendFile::~CAppendFile() {
    if (m_fd >= 0) (void)close(m_fd);
}

// One look at the name: the descriptor held is still the file the name gives.
bool CAppendFile::StillTheFile(const std::string& path) const {
    if (m_fd < 0 || path != m_path) return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
}

bool CAppendFile::OpenAs(const std::string& path) {
    if (m_fd >= 0) (void)close(m_fd);
    m_path.clear();
    // As the C library's "a+" opens: a missing file is made with these rights, less the
    // umask, and a pipe or a terminal given the name does not block the open.
    m_fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) return false;
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
        (void)close(m_fd);
        m_fd = -1;
        return false;
    }
    m_path = path;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

bool CAppendFile::Append(const char* data, std::size_t size) {
    std::string path = HostPathOf(m_cePath);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!StillTheFile(path) && !OpenAs(path)) return false;
    while (size > 0) {
        ssize_t put = write(m_fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace wl
