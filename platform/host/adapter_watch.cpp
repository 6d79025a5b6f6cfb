/*
 * Joins the sysfs readers of adapters.h to the kernel's uevent socket. SysfsWatch passes its roots
 * to those readers and leaves listening to the function it was given. ListenToKernel is one such
 * function: it binds a netlink socket and hands the descriptor to a KernelEvents, whose Take
 * drains it, parses each datagram and, for an add, reads the adapter from sysfs before reporting
 * it.
 */
#if !defined(__linux__)
#error "adapter_watch.cpp listens to Linux's uevents"
#endif

// Documented in adapter_watch.h.
#include "platform/host/adapter_watch.h"

#include "platform/host/port_system.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace wl {

namespace {

class SysfsWatch final : public AdapterWatch {
public:
    SysfsWatch(AdapterRoots roots, ListenFn listen) : m_roots(std::move(roots)), m_listen(std::move(listen)) {}
    std::optional<AdapterInfo> Identify(const std::string& path) override { return AdapterAtPath(m_roots, path); }
    std::optional<AdapterInfo> Look(const std::string& name) override { return ReadAdapter(m_roots, name); }
    std::vector<AdapterInfo> Present() override { return ListAdapters(m_roots); }
    // An empty ListenFn gives null, the same answer as a source that cannot listen, so the caller
    // has one case to handle.
    std::unique_ptr<AdapterEvents> Listen() override { return m_listen ? m_listen(m_roots) : nullptr; }

private:
    AdapterRoots m_roots;
    ListenFn m_listen;
};

// One uevent: "add@/devices/...", then KEY=value fields, each ended by a zero byte.
struct Uevent {
    std::string action;
    std::string subsystem;
    std::string devname;
};

// Walks the fields by offset: "ACTION=add", "SUBSYSTEM=tty" and "DEVNAME=ttyUSB0" with their zero
// bytes move at from 0 to 11, 25 and 41. strnlen keeps a last field without a zero byte inside
// size. The leading "add@..." field matches no key and is dropped.
Uevent ParseUevent(const char* data, std::size_t size) {
    Uevent event;
    for (std::size_t at = 0; at < size;) {
        std::size_t length = strnlen(data + at, size - at);
        std::string field(data + at, length);
        at += length + 1;
        auto take = [&](const char* key, std::string* value) {
            std::size_t keyLength = std::strlen(key);
            if (field.compare(0, keyLength, key) == 0) *value = field.substr(keyLength);
        };
        take("ACTION=", &event.action);
        take("SUBSYSTEM=", &event.subsystem);
        take("DEVNAME=", &event.devname);
    }
    // DEVNAME may carry the folder under /dev; the tty's name is its last part.
    if (std::size_t slash = event.devname.rfind('/'); slash != std::string::npos) event.devname.erase(0, slash + 1);
    return event;
}

// Owns the descriptor from construction on and closes it when destroyed, so one listening ends
// with its object.
class KernelEvents final : public AdapterEvents {
public:
    KernelEvents(int fd, AdapterRoots roots) : m_fd(fd), m_roots(std::move(roots)) {}
    ~KernelEvents() override { hostserial::CloseQuietly(m_fd); }
    int Fd() const override { return m_fd; }
    std::vector<AdapterEvent> Take() override {
        std::vector<AdapterEvent> events;
        char buffer[8192];
        for (;;) {
            ssize_t got = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // An empty queue and a failed read end the loop alike; what was gathered so far is
            // still returned.
            if (got <= 0) break;
            Uevent uevent = ParseUevent(buffer, static_cast<std::size_t>(got));
            if (uevent.subsystem != "tty" || uevent.devname.empty()) continue;
            AdapterEvent event;
            event.added = uevent.action == "add";
            if (!event.added && uevent.action != "remove") continue;
            event.adapter.name = uevent.devname;
            // The tty's device is in place when the kernel announces it: read what it is.
            if (event.added) {
                std::optional<AdapterInfo> adapter = ReadAdapter(m_roots, uevent.devname);
                // The tty may have gone again already, or has no hardware driver: either way there
                // is nothing to report.
                if (!adapter) continue;
                event.adapter = *adapter;
            }
            events.push_back(std::move(event));
        }
        return events;
    }

private:
    int m_fd;
    AdapterRoots m_roots;
};

}  // namespace

std::shared_ptr<AdapterWatch> SysfsAdapterWatch(AdapterRoots roots, ListenFn listen) {
    return std::make_shared<SysfsWatch>(std::move(roots), std::move(listen));
}

std::unique_ptr<AdapterEvents> ListenToKernel(const AdapterRoots& roots) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return nullptr;
    // Zeroed, so nl_pid is 0 and the kernel picks the socket's address: several listenings can be
    // bound at once.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own announcements
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        hostserial::CloseQuietly(fd);
        return nullptr;
    }
    return std::make_unique<KernelEvents>(fd, roots);
}

}  // namespace wl
