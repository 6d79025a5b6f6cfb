// Where the host driver learns which adapter a port is, and when an adapter comes or
// goes: the host's sysfs read through adapters.h, and an announcement source (udev's
// monitor where udev runs, else the kernel's own uevents); the tests put a fake of their
// own behind the same interface.
//
// Principles of operation: an AdapterWatch keeps nothing between calls and is shared by
// every port of a driver; its calls may come from any thread. AdapterEvents is one
// listening, from Listen() to its destruction, used by one thread: a descriptor to poll
// and the announcements taken from it. An "add" counts only once the adapter is settled
// (udev has finished with it: its links and permissions are in place), so a half-
// announced device is never opened.
//
// Error contract: nothing here fails loudly. A tree that cannot be read gives no adapter;
// Listen returns null when it cannot listen, and the caller then looks at what is
// present from time to time instead.
#pragma once

#include "platform/host/adapters.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wl {

struct AdapterEvent {
    bool added = false;   // else removed
    AdapterInfo adapter;  // on a removal only its name is sure
};

class AdapterEvents {
public:
    virtual ~AdapterEvents() = default;
    // Polls readable while announcements wait.
    virtual int Fd() const = 0;
    // The announcements that came, oldest first; never blocks.
    virtual std::vector<AdapterEvent> Take() = 0;
};

class AdapterWatch {
public:
    virtual ~AdapterWatch() = default;
    // The adapter behind a device path (a link is followed); nullopt for none.
    virtual std::optional<AdapterInfo> Identify(const std::string& path) = 0;
    // The tty called name as it is now; nullopt when it is gone.
    virtual std::optional<AdapterInfo> Look(const std::string& name) = 0;
    virtual std::vector<AdapterInfo> Present() = 0;
    virtual std::unique_ptr<AdapterEvents> Listen() = 0;
};

// The host's adapters under roots, announced by listen (null: none).
using ListenFn = std::function<std::unique_ptr<AdapterEvents>(const AdapterRoots&)>;
std::shared_ptr<AdapterWatch> SysfsAdapterWatch(AdapterRoots roots, ListenFn listen);
// The kernel's own announcements (a uevent netlink socket): what the test machine has,
// where no udev runs. Null when the socket cannot be made.
std::unique_ptr<AdapterEvents> ListenToKernel(const AdapterRoots& roots);
// udev's monitor (platform/host/udev_events.cpp, in wl_host_udev): announcements sent once
// udev has finished with a device; the kernel's where no udev runs.
std::unique_ptr<AdapterEvents> ListenToUdev(const AdapterRoots& roots);

}  // namespace wl
