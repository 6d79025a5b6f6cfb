#if !defined(__linux__)
#error "hostserial_termios2.cpp is the Linux termios2 interface"
#endif

// Documented in hostserial_termios2.h.
#include "platform/host/hostserial_termios2.h"

#include "platform/host/sys_retry.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace wl::hostserial {

int ReadLineSpeed(int fd, DWORD* baud) {
    struct termios2 t {};
    if (Retrying([&] { return ioctl(fd, TCGETS2, &t); }) < 0) return errno;
    *baud = t.c_ospeed;
    return 0;
}

int WriteCustomSpeed(int fd, DWORD baud) {
    struct termios2 t {};
    if (Retrying([&] { return ioctl(fd, TCGETS2, &t); }) < 0) return errno;
    // An input speed field of 0 makes the input follow the output speed.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER;
    t.c_ospeed = baud;
    t.c_ispeed = baud;
    if (Retrying([&] { return ioctl(fd, TCSETS2, &t); }) < 0) return errno;
    return 0;
}

}  // namespace wl::hostserial
