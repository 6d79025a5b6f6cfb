// A text file of the root folder that the program only ever appends to ("\x.log",
// "\com.log").
//
// Principles of operation: each Append puts its bytes in the file before it returns, with
// one write of the system, so a reader of the file (or a crash right after) finds every
// text whose call has returned; nothing is buffered between calls. The file stays open
// between calls, which spares the open and close of every call, but it is always the file
// that the name gives now: a file removed, renamed or replaced since the last call is let
// go and the name is opened afresh (and made again when it is gone), just as an open per
// call would do. A name that cannot be opened is tried again at the next call. Any thread
// may append; one lock keeps each call's bytes together and the calls in order.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace wl {

class CAppendFile {
public:
    // cePath names the file in the root folder ("\x.log"); it is resolved at every call,
    // so a root folder set afterwards is followed.
    explicit CAppendFile(const char* cePath) : m_cePath(cePath) {}
    ~CAppendFile();
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;

    // Appends size bytes (none: only makes the file). False when the file could not be
    // opened or not every byte was written.
    bool Append(const char* data, std::size_t size);

private:
    bool StillTheFile(const std::string& path) const;
    bool NameGivesFileHeld(const std::string& path) const;
    bool OpenAs(const std::string& path);
    void Watch(const std::string& path);
    void Release();

    const char* m_cePath;
    std::mutex m_lock;
    int m_fd = -1;        // under m_lock
    int m_notify = -1;    // under m_lock: watches the file and its folder, or -1
    std::string m_path;   // under m_lock: the host path m_fd was opened by
    dev_t m_device = 0;   // under m_lock: the file m_fd holds
    ino_t m_inode = 0;
};

}  // namespace wl
