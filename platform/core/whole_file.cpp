// Linux only: the file calls below are POSIX. The principles are in whole_file.h.
#if !defined(__linux__)
#error "whole_file.cpp is written for Linux"
#endif

#include "platform/core/whole_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wl {

namespace {

bool Fail(const char* call, std::string& reason) {
    // Saved first, since the string work below may change errno.
    const int error = errno;
    char text[256];
    // The GNU strerror_r: thread-safe, and it returns the text (in text or its own).
    reason = std::string(call) + ": " + strerror_r(error, text, sizeof text);
    return false;
}

// A saved file gets the mode of the file it replaces, or rw-r--r--.
mode_t ModeFor(const std::string& path) {
    struct stat st {};
    // The mask keeps the setuid, setgid and sticky bits along with the permissions.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0644;
}

}  // namespace

CWholeFile::~CWholeFile() { Abandon(); }

bool CWholeFile::Begin(const std::string& path, std::string& reason) {
    Abandon();
    struct stat st {};
    // Renaming onto a folder would fail only in Commit, after all the bytes were written.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return Fail("open", reason);
    }
    // A name in the target's own folder keeps both on one file system, which rename needs.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return Fail("open", reason);
    m_path = path;
    m_temp = std::move(temp);
    m_fd = fd;
    return true;
}

bool CWholeFile::Write(std::string_view bytes, std::string& reason) {
    if (m_fd < 0) {
        errno = EBADF;
        return Fail("write", reason);
    }
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t put = ::write(m_fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that takes no bytes sets no errno, so the reason gets one here.
            if (put == 0) errno = ENOSPC;
            // The reason is taken before Abandon, whose close and unlink may change errno.
            Fail("write", reason);
            Abandon();
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool CWholeFile::Commit(std::string& reason) {
    if (m_fd < 0) {
        errno = EBADF;
        return Fail("close", reason);
    }
    bool ok = true;
    // mkstemp creates the file with mode 0600, so the mode is set before the file takes the
    // target's name.
    if (::fchmod(m_fd, ModeFor(m_path)) != 0) ok = Fail("chmod", reason);
    if (ok && ::fsync(m_fd) != 0) ok = Fail("fsync", reason);
    const int fd = m_fd;
    // Cleared before the close, so that a failing close is not followed by a second one in
    // Abandon.
    m_fd = -1;
    if (::close(fd) != 0 && ok) ok = Fail("close", reason);
    if (ok && ::rename(m_temp.c_str(), m_path.c_str()) != 0) ok = Fail("rename", reason);
    if (!ok) ::unlink(m_temp.c_str());
    m_temp.clear();
    return ok;
}

void CWholeFile::Abandon() {
    if (m_fd >= 0) (void)::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason) {
    CWholeFile file;
    // A failed step skips the rest, and the destructor then removes any temporary file left.
    return file.Begin(path, reason) && file.Write(content, reason) && file.Commit(reason);
}

}  // namespace wl
