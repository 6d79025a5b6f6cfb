// The host's side of the root folder's checks at start; declared in files.h.
#if !defined(__linux__)
#error "root_folder.cpp asks the Linux host about terminals and files"
#endif

#include "platform/core/files.h"

#include "platform/core/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace wl {

bool StartedFromTerminal() { return isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO); }

bool CanWriteFolder(const std::string& folder, std::wstring* reason) {
    // A file made and removed again: the only sure test that the logs can be written.
    std::string probe = folder + "/.wrenline-write-test";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) fd = open(probe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (reason) *reason = FromUtf8Lenient(std::generic_category().message(errno));
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

}  // namespace wl
