// Writing a file whole or not at all: every save and export of the program (the capture's
// saves, the timeline's pictures and dumps) goes through here.
//
// The bytes go to a new file beside the target and take its name only when every byte is
// written and synced, so a full disk, a folder without rights, a size limit or a pulled
// drive leaves any file of that name as it was. Each system call's result is checked and
// named in the reason ("write: File too large"); a short write is carried on, an
// interrupted call retried. (Qt's own save file reports success for a file cut short at
// the size limit, which is why nothing here uses it.) The content may be given at once or
// streamed in pieces, so a file of any size is written without holding it whole.
//
// One CWholeFile belongs to one thread at a time; it may be handed to another between
// calls (a save's worker).
#pragma once

#include <string>
#include <string_view>

namespace wl {

class CWholeFile {
public:
    CWholeFile() = default;
    // A file neither committed nor abandoned is abandoned.
    ~CWholeFile();
    CWholeFile(const CWholeFile&) = delete;
    CWholeFile& operator=(const CWholeFile&) = delete;

    // Each returns false with the reason ("open: No such file or directory") once the file
    // cannot be written whole; what was written so far is then taken away.
    bool Begin(const std::string& path, std::string& reason);
    bool Write(std::string_view bytes, std::string& reason);
    // Syncs the bytes and gives them the target's name (and the mode of the file it
    // replaces, or rw-r--r--).
    bool Commit(std::string& reason);
    // Takes away what was written; the target stays as it was.
    void Abandon();

private:
    std::string m_path;
    std::string m_temp;
    int m_fd = -1;
};

// The whole content at once.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason);

}  // namespace wl
