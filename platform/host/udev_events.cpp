#if !defined(__linux__)
#error "udev_events.cpp is libudev's monitor"
#endif

// udev's announcements of ttys (adapter_watch.h): sent by udev once it has finished with
// a device, its links under /dev/serial and its permissions in place. In a library of its
// own (wl_host_udev), so that the test machine's static programs, which have no libudev,
// keep the host driver without it.
#include "platform/host/adapter_watch.h"

#include <libudev.h>

#include <filesystem>

namespace wl {

namespace {

class UdevEvents final : public AdapterEvents {
public:
    UdevEvents(udev* context, udev_monitor* monitor, AdapterRoots roots)
        : m_udev(context), m_monitor(monitor), m_roots(std::move(roots)) {}
    ~UdevEvents() override {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    int Fd() const override { return udev_monitor_get_fd(m_monitor); }
    std::vector<AdapterEvent> Take() override {
        std::vector<AdapterEvent> events;
        // The monitor's socket does not block: each call takes one announcement.
        while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
            TakeOne(device, &events);
            udev_device_unref(device);
        }
        return events;
    }

private:
    void TakeOne(udev_device* device, std::vector<AdapterEvent>* events) {
        const char* action = udev_device_get_action(device);
        const char* name = udev_device_get_sysname(device);
        if (!action || !name) return;
        AdapterEvent event;
        event.added = std::string(action) == "add";
        if (!event.added && std::string(action) != "remove") return;
        event.adapter.name = name;
        if (event.added) {
            std::optional<AdapterInfo> adapter = ReadAdapter(m_roots, name);
            if (!adapter) return;
            // udev sends this once its work on the device is done.
            adapter->settled = true;
            event.adapter = *adapter;
        }
        events->push_back(std::move(event));
    }

    udev* m_udev;
    udev_monitor* m_monitor;
    AdapterRoots m_roots;
};

}  // namespace

std::unique_ptr<AdapterEvents> ListenToUdev(const AdapterRoots& roots) {
    std::error_code error;
    // Without a running udev nothing would ever be sent from it.
    if (!std::filesystem::exists(std::filesystem::path(roots.run) / "udev" / "control", error)) return ListenToKernel(roots);
    udev* context = udev_new();
    if (!context) return ListenToKernel(roots);
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor) udev_monitor_unref(monitor);
        udev_unref(context);
        return ListenToKernel(roots);
    }
    return std::make_unique<UdevEvents>(context, monitor, roots);
}

}  // namespace wl
