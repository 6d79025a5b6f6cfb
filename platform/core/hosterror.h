// Private to the platform: the one place where host errno values become last-error codes.
#pragma once

#include "platform/core/wintypes.h"

namespace wl {

// Codes for errno values that have no CE counterpart carry the errno in their low bits
// under this flag, so that FormatMessageW can still give the host's own text.
inline constexpr DWORD kHostErrnoFlag = 0x20000000u;

DWORD ErrorFromErrno(int err);
// Sets the calling thread's last error from errno; returns the code.
DWORD SetLastErrorFromErrno(int err);

}  // namespace wl
