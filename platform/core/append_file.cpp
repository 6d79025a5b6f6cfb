// The appended files of the root folder; the contract is in append_file.h.
#if !defined(__linux__)
#error "append_file.cpp is the Linux implementation"
#endif
#include "platform/core/append_file.h"

#include "platform/core/files.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wl {

namespace {

// What can part the name from the file held: the file's links changing (removed, or
// another file renamed over it), the file renamed away, and the same for its folder.
constexpr std::uint32_t kFileChanges = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr std::uint32_t kFolderChanges = IN_MOVE_SELF | IN_DELETE_SELF;

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

CAppendFile::~CAppendFile() { Release(); }

void CAppendFile::Release() {
    if (m_fd >= 0) (void)close(m_fd);
    if (m_notify >= 0) (void)close(m_notify);
    m_fd = -1;
    m_notify = -1;
    m_path.clear();
}

// The descriptor held is still the file the name gives. With a watch on the file and its
// folder, a look costs one read that finds nothing; without one, the name is looked up.
bool CAppendFile::StillTheFile(const std::string& path) const {
    if (m_fd < 0 || path != m_path) return false;
    if (m_notify >= 0) {
        alignas(inotify_event) char events[4096];
        ssize_t got = read(m_notify, events, sizeof events);
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return NameGivesFileHeld(path);
}

bool CAppendFile::NameGivesFileHeld(const std::string& path) const {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
}

// A watch on the file and its folder; without one (the system's watches used up), every
// call looks the name up instead.
void CAppendFile::Watch(const std::string& path) {
    m_notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notify < 0) return;
    if (inotify_add_watch(m_notify, path.c_str(), kFileChanges) < 0 ||
        inotify_add_watch(m_notify, FolderOf(path).c_str(), kFolderChanges) < 0) {
        (void)close(m_notify);
        m_notify = -1;
    }
}

bool CAppendFile::OpenAs(const std::string& path) {
    Release();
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
    // Watched after the open. The name changing between the two is as an open per call
    // would see it: this call's text goes to the file opened; the watch is let go, so the
    // next call looks the name up and opens it afresh.
    Watch(path);
    if (m_notify >= 0 && !NameGivesFileHeld(path)) {
        (void)close(m_notify);
        m_notify = -1;
    }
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
