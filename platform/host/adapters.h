// The host's serial adapters as users know them: what each tty with a driver behind it is
// (its kernel driver; for USB its ids, its strings and its /dev/serial/by-id name),
// whether a process holds it open, and whether two sightings are the same adapter.
//
// Principles of operation: everything is read from files, never by opening a device: the
// sysfs tree, the udev links under /dev/serial/by-id, udev's database of the devices it
// has finished with, and the descriptors of /proc. Each reader takes the root of its tree
// so that the tests read a fixture tree. The functions keep no state and may be called
// from any thread. A file that cannot be read leaves its field empty; nothing fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wl {

// Where the trees are: "/" on the host; a fixture's folder in the tests.
struct AdapterRoots {
    std::string sys = "/sys";     // sysfs
    std::string dev = "/dev";     // device nodes and udev's links
    std::string run = "/run";     // udev's database (run/udev)
    std::string proc = "/proc";   // processes, for "in use"
};

struct AdapterInfo {
    std::string name;           // the tty: "ttyUSB0"
    std::string node;           // its node as processes name it: "/dev/ttyUSB0"
    std::string driver;         // the kernel driver: "ftdi_sio", "cdc_acm", "serial"
    std::string bus;            // "usb", "pci", "pnp", "platform"; empty when unknown
    std::string devicePath;     // the hardware's place in sysfs (under devices/), for a non-USB port
    // USB only: ids as four lower-case hex digits, and the device's own strings.
    std::string vendorId;
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string usbPort;        // the USB port it sits in: "1-1.2"
    std::string interface;      // the interface's number: "00"
    std::string byId;           // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0"; empty when none
    unsigned major = 0;
    unsigned minor = 0;
    // udev has finished with it (its links and permissions are in place); always true
    // where no udev runs.
    bool settled = true;
    // Processes that hold the node open, as "1234 picocom"; filled by FindUsers.
    std::vector<std::string> users;

    bool IsUsb() const { return !vendorId.empty(); }
};

// Every tty under roots.sys/class/tty with a hardware driver behind it, sorted by name;
// phantom serial-core ports (UART type unknown) are left out, as the port menu does.
std::vector<AdapterInfo> ListAdapters(const AdapterRoots& roots = {});
// The one tty called name ("ttyUSB0"); nullopt when it has no hardware driver.
std::optional<AdapterInfo> ReadAdapter(const AdapterRoots& roots, const std::string& name);
// The adapter behind a device path ("/dev/ttyUSB0", a /dev/serial/by-id link): the
// link's target names the tty. nullopt for anything else (a pseudo-terminal).
std::optional<AdapterInfo> AdapterAtPath(const AdapterRoots& roots, const std::string& path);

// Fills each adapter's users from roots.proc/<pid>/fd: a descriptor whose link names the
// adapter's node. Only the processes this user may look into are seen; the caller's
// own process counts like any other.
void FindUsers(const AdapterRoots& roots, std::vector<AdapterInfo>* adapters);

// Whether now is the adapter that was: the same /dev/serial/by-id name where both have
// one; else the same vendor, product and serial number (and interface); an adapter
// without a serial number only in the same USB port; a port that is not USB only at the
// same place in the hardware. A different adapter at the same node is never the same.
bool SameAdapter(const AdapterInfo& was, const AdapterInfo& now);

// "usb:VID:PID[:SERIAL]" as a binding names an adapter: true with the parts when text
// has that form (ids of four hex digits, either case).
struct UsbMatch {
    std::string vendorId;   // lower case
    std::string productId;
    std::string serial;     // empty: any
};
bool ParseUsbMatch(const std::string& text, UsbMatch* wanted);
bool Matches(const UsbMatch& wanted, const AdapterInfo& adapter);

// The table --list-ports prints: a header, then one line per adapter.
std::string AdapterTable(const std::vector<AdapterInfo>& adapters);
// The adapter for people, as the status line shows it beside its path: the product
// string, else the vendor and product ids, else the driver.
std::string AdapterTitle(const AdapterInfo& adapter);

}  // namespace wl
