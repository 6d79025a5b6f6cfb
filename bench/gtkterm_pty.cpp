// Preloaded into gtkterm by bench_vs_picocom, so that gtkterm keeps a pseudo-terminal open
// and reads it as it reads a serial port. A pseudo-terminal differs from a port in two
// answers, and this gives each as a port with nothing attached would:
//   - the device database has no entry for /dev/pts/N, and gtkterm closes a port it
//     cannot find there: the look-up is answered with the pseudo-terminal multiplexer's
//     entry (/dev/ptmx), which is there;
//   - TIOCMGET (its modem-line poll) fails with ENOTTY, after which gtkterm stops reading
//     the port: it is answered with no line set.
// Every other call goes to the library as it is. Plain C calls only: it runs inside a C
// program.
#include <dlfcn.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sys/ioctl.h>

namespace {
using QueryFn = void* (*)(void* client, const char* file);
using IoctlFn = int (*)(int fd, unsigned long request, void* arg);
}  // namespace

extern "C" {

void* g_udev_client_query_by_device_file(void* client, const char* file) {
    auto real = reinterpret_cast<QueryFn>(dlsym(RTLD_NEXT, "g_udev_client_query_by_device_file"));
    if (!real) return nullptr;
    void* device = real(client, file);
    if (!device && file && std::strncmp(file, "/dev/pts/", 9) == 0) device = real(client, "/dev/ptmx");
    return device;
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    auto real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    int rc = real(fd, request, arg);
    if (rc == -1 && errno == ENOTTY && request == TIOCMGET && arg) {
        *static_cast<int*>(arg) = 0;
        return 0;
    }
    return rc;
}

}  // extern "C"
