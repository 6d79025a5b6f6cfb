// Writing a saved capture: the whole content or nothing. The bytes go to a new file
// beside the target and take its name only when every byte is written and synced, so a
// full disk, a folder without rights or a pulled drive leaves any file of that name as
// it was. Each system call's result is checked and named in the reason; a short write
// is carried on, an interrupted call retried. (Qt's own save file reports success for
// a file cut short at the size limit, which is why this does not use it.)
#pragma once

#include <string>

namespace viewer {

// False with the reason ("open: No such file or directory") when the file could not be
// written whole.
bool WriteWholeFile(const std::string& path, const std::string& content, std::string& reason);

}  // namespace viewer
