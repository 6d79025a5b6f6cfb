/*
 * Builds descriptions of serial adapters from sysfs, udev's files and /proc. ReadAdapter does the
 * work for one tty: it turns away names without a hardware driver, climbs to the hardware, then
 * fills in the USB fields, the by-id link and the settled state. ListAdapters and AdapterAtPath
 * both go through it. FindUsers is a separate pass over a finished list, and AdapterTable shows
 * the users it left there, so without that pass each adapter reads as not in use. SameAdapter and
 * Matches compare finished descriptions and read no files.
 */
#if !defined(__linux__)
#error "adapters.cpp reads Linux's sysfs, udev's links and /proc"
#endif

// Documented in adapters.h.
#include "platform/host/adapters.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace wl {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without its line end; empty when unreadable.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool Exists(const fs::path& path) {
    // The error_code overload does not throw on a file system error: a path that cannot be
    // examined counts as absent.
    std::error_code error;
    return fs::exists(path, error);
}

// The last part of a link's target: a driver link ending in "drivers/ftdi_sio" gives "ftdi_sio".
// Empty when the path is missing or is no link.
std::string LinkName(const fs::path& link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

fs::path Resolved(const fs::path& path) {
    std::error_code error;
    // The weak form accepts a path whose last parts do not exist, so an unplugged node still
    // resolves to its own name.
    fs::path real = fs::weakly_canonical(path, error);
    return error ? path : real;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A serial-core port names its UART type in "type"; 0 is an unknown UART: nothing there.
bool IsPhantom(const fs::path& tty) {
    // A tty without a "type" file gives an empty string here and so is not a phantom.
    std::string type = Attribute(tty / "type");
    return type == "0";
}

void ReadNumbers(const fs::path& tty, AdapterInfo* adapter) {
    std::string dev = Attribute(tty / "dev");
    std::size_t colon = dev.find(':');
    if (colon == std::string::npos) return;
    try {
        adapter->major = static_cast<unsigned>(std::stoul(dev.substr(0, colon)));
        adapter->minor = static_cast<unsigned>(std::stoul(dev.substr(colon + 1)));
    } catch (const std::exception&) {
        // Both are reset together: "188:x" has already set major to 188 when the second conversion
        // throws.
        adapter->major = adapter->minor = 0;
    }
}

// Walks up from the port's device to the USB interface and the USB device above it.
void ReadUsb(const fs::path& device, const fs::path& devices, AdapterInfo* adapter) {
    // Stops at the devices folder or the root of the path. From ".../1-1.2/1-1.2:1.0/ttyUSB0" the
    // second step finds the interface number and the third finds idVendor; returning there keeps a
    // hub further up from being taken for the adapter.
    for (fs::path at = device; at != devices && at.has_relative_path() && at != at.parent_path(); at = at.parent_path()) {
        if (adapter->interface.empty() && Exists(at / "bInterfaceNumber")) adapter->interface = Attribute(at / "bInterfaceNumber");
        if (!Exists(at / "idVendor")) continue;
        adapter->bus = "usb";
        adapter->vendorId = Lower(Attribute(at / "idVendor"));
        adapter->productId = Lower(Attribute(at / "idProduct"));
        adapter->manufacturer = Attribute(at / "manufacturer");
        adapter->product = Attribute(at / "product");
        adapter->serial = Attribute(at / "serial");
        adapter->usbPort = at.filename().string();
        return;
    }
}

std::string ByIdName(const AdapterRoots& roots, const std::string& name) {
    std::error_code error;
    // A missing folder sets error and yields an empty range, so the name stays empty. The result
    // is spelled with "/dev" whatever roots.dev is, as users and bindings name it.
    for (const auto& entry : fs::directory_iterator(fs::path(roots.dev) / "serial" / "by-id", error)) {
        if (LinkName(entry.path()) == name) return "/dev/serial/by-id/" + entry.path().filename().string();
    }
    return {};
}

bool Settled(const AdapterRoots& roots, const AdapterInfo& adapter) {
    fs::path udev = fs::path(roots.run) / "udev";
    // Without a running udev the node is all there is to wait for.
    if (!Exists(udev / "control")) return true;
    // udev names a character device's record by its numbers, "c188:0" for major 188 and minor 0,
    // so ReadNumbers must have filled them in first.
    return Exists(udev / "data" / ("c" + std::to_string(adapter.major) + ":" + std::to_string(adapter.minor)));
}

std::string CommandOf(const fs::path& process) { return Attribute(process / "comm"); }

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool IsHex4(const std::string& text) {
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

std::optional<AdapterInfo> ReadAdapter(const AdapterRoots& roots, const std::string& name) {
    // The name becomes one part of a path below; a slash or a dot name would lead out of the tty
    // folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    fs::path tty = fs::path(roots.sys) / "class" / "tty" / name;
    // Only ttys with a device behind them have a driver; virtual consoles and
    // pseudo-terminals have none.
    if (!Exists(tty / "device" / "driver") || IsPhantom(tty)) return std::nullopt;
    AdapterInfo adapter;
    adapter.name = name;
    adapter.node = "/dev/" + name;
    ReadNumbers(tty, &adapter);
    // Since Linux 6.5 serial-core puts a controller and a port device of its own
    // ("serial-base") between the tty and the hardware: the driver is the hardware's.
    fs::path device = Resolved(tty / "device");
    while (LinkName(device / "subsystem") == "serial-base" && device.has_parent_path()) device = device.parent_path();
    // Read only after the climb above: at a serial-base device the link would name serial-core's
    // own driver.
    adapter.driver = LinkName(device / "driver");
    fs::path devices = Resolved(fs::path(roots.sys) / "devices");
    std::error_code error;
    // The place relative to the devices folder is what SameAdapter compares for ports that are not
    // USB; if it cannot be worked out, the full path stands in.
    fs::path place = fs::relative(device, devices, error);
    adapter.devicePath = error ? device.string() : place.string();
    ReadUsb(device, devices, &adapter);
    // ReadUsb sets the bus only when it found a USB device; any other port takes the subsystem its
    // device links to.
    if (adapter.bus.empty()) adapter.bus = LinkName(device / "subsystem");
    adapter.byId = ByIdName(roots, name);
    adapter.settled = Settled(roots, adapter);
    return adapter;
}

std::vector<AdapterInfo> ListAdapters(const AdapterRoots& roots) {
    std::vector<AdapterInfo> adapters;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "class" / "tty", error)) {
        if (auto adapter = ReadAdapter(roots, entry.path().filename().string())) adapters.push_back(std::move(*adapter));
    }
    // Directory order is unspecified, so the list is sorted to be stable. The order is by
    // characters: "ttyUSB10" comes before "ttyUSB2".
    std::sort(adapters.begin(), adapters.end(), [](const AdapterInfo& a, const AdapterInfo& b) { return a.name < b.name; });
    return adapters;
}

std::optional<AdapterInfo> AdapterAtPath(const AdapterRoots& roots, const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Only the last part of the resolved path is used; ReadAdapter then decides whether a tty of
    // that name has hardware.
    return ReadAdapter(roots, Resolved(path).filename().string());
}

void FindUsers(const AdapterRoots& roots, std::vector<AdapterInfo>* adapters) {
    // Cleared first, so a repeated call replaces the users instead of adding them twice.
    for (AdapterInfo& adapter : *adapters) adapter.users.clear();
    std::error_code error;
    for (const auto& process : fs::directory_iterator(roots.proc, error)) {
        std::string pid = process.path().filename().string();
        if (!AllDigits(pid)) continue;
        // Each process has its own error: one that has ended or may not be looked into shows no
        // descriptors, and the scan goes on.
        std::error_code denied;
        // Holds each adapter once per process, however many descriptors that process has on it.
        // The pointers stay valid because the vector is not resized here.
        std::vector<AdapterInfo*> held;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", denied)) {
            std::error_code unreadable;
            std::string target = fs::read_symlink(fd.path(), unreadable).string();
            if (unreadable) continue;
            for (AdapterInfo& adapter : *adapters)
                if (target == adapter.node && std::find(held.begin(), held.end(), &adapter) == held.end()) held.push_back(&adapter);
        }
        for (AdapterInfo* adapter : held) adapter->users.push_back(pid + " " + CommandOf(process.path()));
    }
}

bool SameAdapter(const AdapterInfo& was, const AdapterInfo& now) {
    if (!was.byId.empty() && !now.byId.empty()) return was.byId == now.byId;
    // A USB adapter never equals one that is not USB, and an unknown place matches nothing, not
    // even another unknown place.
    if (!was.IsUsb() || !now.IsUsb()) return !was.IsUsb() && !now.IsUsb() && !was.devicePath.empty() && was.devicePath == now.devicePath;
    if (was.vendorId != now.vendorId || was.productId != now.productId || was.interface != now.interface) return false;
    // Two adapters of one model without serial numbers are told apart by their ports.
    if (was.serial.empty()) return now.serial.empty() && was.usbPort == now.usbPort;
    // Here was has a serial number, so a now without one is a different adapter.
    return was.serial == now.serial;
}

// For "usb:0403:6001:A10K" the first colon of the rest splits off "0403", and the second leaves
// "6001" and "A10K"; later colons stay in the serial. wanted is written only once all checks have
// passed.
bool ParseUsbMatch(const std::string& text, UsbMatch* wanted) {
    if (text.rfind("usb:", 0) != 0) return false;
    std::string rest = text.substr(4);
    std::size_t first = rest.find(':');
    if (first == std::string::npos) return false;
    std::string vendor = rest.substr(0, first);
    std::string tail = rest.substr(first + 1);
    std::size_t second = tail.find(':');
    std::string product = tail.substr(0, second);
    std::string serial = second == std::string::npos ? std::string() : tail.substr(second + 1);
    if (!IsHex4(vendor) || !IsHex4(product)) return false;
    // A trailing colon as in "usb:0403:6001:" is refused; otherwise its empty serial would mean
    // any adapter of that model.
    if (second != std::string::npos && serial.empty()) return false;
    wanted->vendorId = Lower(vendor);
    wanted->productId = Lower(product);
    wanted->serial = serial;
    return true;
}

bool Matches(const UsbMatch& wanted, const AdapterInfo& adapter) {
    // Plain comparison is enough for the ids, as ParseUsbMatch and ReadUsb both lower their case;
    // the serial is compared as it stands.
    return adapter.vendorId == wanted.vendorId && adapter.productId == wanted.productId &&
           (wanted.serial.empty() || adapter.serial == wanted.serial);
}

std::string AdapterTitle(const AdapterInfo& adapter) {
    if (!adapter.product.empty()) return adapter.product;
    if (adapter.IsUsb()) return "USB " + adapter.vendorId + ":" + adapter.productId;
    return adapter.driver;
}

std::string AdapterTable(const std::vector<AdapterInfo>& adapters) {
    std::vector<std::vector<std::string>> rows = {
        {"DEVICE", "DRIVER", "VID:PID", "MANUFACTURER", "PRODUCT", "SERIAL", "IN USE", "BY-ID"}};
    for (const AdapterInfo& a : adapters) {
        std::string users;
        for (const std::string& user : a.users) users += (users.empty() ? "" : ", ") + user;
        rows.push_back({a.node, OrDash(a.driver), a.IsUsb() ? a.vendorId + ":" + a.productId : "-", OrDash(a.manufacturer),
                        OrDash(a.product), OrDash(a.serial), users.empty() ? "no" : "yes (" + users + ")", OrDash(a.byId)});
    }
    // Widths are taken over all rows, the header included, before any line is built. With
    // "/dev/ttyUSB0" (12) as the longest device, "DEVICE" (6) is followed by 12 - 6 + 2 = 8
    // spaces.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The last column is not padded, so lines carry no trailing spaces.
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        text += line + "\n";
    }
    if (adapters.empty()) text += "(no serial adapters)\n";
    return text;
}

}  // namespace wl
