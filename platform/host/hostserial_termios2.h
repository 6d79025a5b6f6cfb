// Private to the host serial driver: the line speed through the kernel's termios2
// interface, which takes any rate in bits per second. It lives in a translation unit of
// its own because <asm/termbits.h> and the C library's <termios.h> define the same names.
#pragma once

#include "platform/core/wintypes.h"

namespace wl::hostserial {

// Each returns 0 or the errno of the failed call.
int ReadLineSpeed(int fd, DWORD* baud);
// Sets input and output speed to baud (BOTHER), leaving every other flag as it is.
int WriteCustomSpeed(int fd, DWORD baud);

}  // namespace wl::hostserial
