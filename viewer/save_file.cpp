// Linux only: the file calls below are POSIX. The principles are in save_file.h.
#if !defined(__linux__)
#error "save_file.cpp is written for Linux"
#endif

#include "viewer/save_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace viewer {

namespace {

bool Fail(const char* call, std::string& reason) {
    const int error = errno;
    char text[256];
    // The GNU strerror_r: thread-safe, and it returns the text (in text or its own).
    reason = std::string(call) + ": " + strerror_r(error, text, sizeof text);
    return false;
}

bool WriteAll(int fd, const char* data, std::size_t size, std::string& reason) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return Fail("write", reason);
        if (put == 0) {
            errno = ENOSPC;
            return Fail("write", reason);
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// A saved file gets the mode of the file it replaces, or rw-r--r--.
mode_t ModeFor(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0644;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::string& content, std::string& reason) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return Fail("open", reason);
    }
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return Fail("open", reason);
    bool ok = WriteAll(fd, content.data(), content.size(), reason);
    if (ok && ::fchmod(fd, ModeFor(path)) != 0) ok = Fail("chmod", reason);
    if (ok && ::fsync(fd) != 0) ok = Fail("fsync", reason);
    if (::close(fd) != 0 && ok) ok = Fail("close", reason);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = Fail("rename", reason);
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace viewer
