// A fake host tree for the adapter reader: sysfs, /dev with udev's by-id links, udev's
// database and /proc, under a temporary folder that goes with the fixture. Each adapter
// is laid out as the kernel lays it out (a USB device, its interface, the usb-serial
// port, its tty), with the links relative, as sysfs has them.
#pragma once

#include "platform/host/adapters.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace wltest {

struct FakeUsbAdapter {
    std::string name = "ttyUSB0";
    std::string driver = "ftdi_sio";
    std::string vendorId = "0403";
    std::string productId = "6001";
    std::string manufacturer = "FTDI";
    std::string product = "FT232R USB UART";
    std::string serial = "A10K1234";
    std::string usbPort = "1-2";
    std::string interface = "00";
    unsigned minor = 0;
    std::string byIdLink;  // the link's name under /dev/serial/by-id; empty: none
};

class SysfsFixture {
public:
    SysfsFixture() {
        static std::atomic<int> count{0};
        m_root = std::filesystem::temp_directory_path() /
                 ("wl-adapters-" + std::to_string(getpid()) + "-" + std::to_string(count++));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "sys" / "class" / "tty");
        std::filesystem::create_directories(m_root / "sys" / "devices");
        std::filesystem::create_directories(m_root / "dev" / "serial" / "by-id");
        std::filesystem::create_directories(m_root / "run");
        std::filesystem::create_directories(m_root / "proc");
    }
    ~SysfsFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    SysfsFixture(const SysfsFixture&) = delete;
    SysfsFixture& operator=(const SysfsFixture&) = delete;

    wl::AdapterRoots Roots() const {
        return {(m_root / "sys").string(), (m_root / "dev").string(), (m_root / "run").string(), (m_root / "proc").string()};
    }
    const std::filesystem::path& Root() const { return m_root; }

    void AddUsb(const FakeUsbAdapter& a) {
        namespace fs = std::filesystem;
        fs::path usb = m_root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / a.usbPort;
        fs::create_directories(usb);
        Write(usb / "idVendor", a.vendorId);
        Write(usb / "idProduct", a.productId);
        if (!a.manufacturer.empty()) Write(usb / "manufacturer", a.manufacturer);
        if (!a.product.empty()) Write(usb / "product", a.product);
        if (!a.serial.empty()) Write(usb / "serial", a.serial);
        fs::path iface = usb / (a.usbPort + ":1." + std::to_string(std::stoi(a.interface)));
        fs::create_directories(iface);
        Write(iface / "bInterfaceNumber", a.interface);
        fs::path port = iface / a.name;
        fs::path tty = port / "tty" / a.name;
        fs::create_directories(tty);
        fs::create_directories(m_root / "sys/bus/usb-serial/drivers" / a.driver);
        Link(port / "driver", Relative(m_root / "sys/bus/usb-serial/drivers" / a.driver, port));
        Link(tty / "device", "../../../" + a.name);
        Write(tty / "dev", "188:" + std::to_string(a.minor));
        Link(m_root / "sys/class/tty" / a.name, Relative(tty, m_root / "sys/class/tty"));
        Write(m_root / "dev" / a.name, "");
        if (!a.byIdLink.empty()) Link(m_root / "dev/serial/by-id" / a.byIdLink, "../../" + a.name);
    }
    // A UART on the board: ttyS<n>, type 0 being a phantom port.
    // With serialBase, laid out as Linux 6.5 and later do: the tty's device is serial-core's
    // port device, under its controller device, under the hardware.
    void AddUart(const std::string& name, int type, bool serialBase = false) {
        namespace fs = std::filesystem;
        fs::path dev = m_root / "sys/devices/platform/serial8250" / name;
        fs::create_directories(m_root / "sys/bus/platform/drivers/serial8250");
        fs::create_directories(m_root / "sys/bus/serial-base/drivers/port");
        fs::create_directories(dev);
        Link(dev / "driver", Relative(m_root / "sys/bus/platform/drivers/serial8250", dev));
        Link(dev / "subsystem", Relative(m_root / "sys/bus/platform", dev));
        fs::path port = dev;
        if (serialBase) {
            fs::path ctrl = dev / (name + ":0");
            port = ctrl / (name + ":0.0");
            fs::create_directories(port);
            for (const fs::path& level : {ctrl, port}) Link(level / "subsystem", Relative(m_root / "sys/bus/serial-base", level));
            Link(port / "driver", Relative(m_root / "sys/bus/serial-base/drivers/port", port));
        }
        fs::path tty = port / "tty" / name;
        fs::create_directories(tty);
        Link(tty / "device", "../../../" + port.filename().string());
        Write(tty / "dev", "4:" + name.substr(4));
        Write(tty / "type", std::to_string(type));
        Link(m_root / "sys/class/tty" / name, Relative(tty, m_root / "sys/class/tty"));
    }
    // A tty without a device behind it (a virtual console, a pseudo-terminal's class entry).
    void AddVirtual(const std::string& name) {
        std::filesystem::create_directories(m_root / "sys/devices/virtual/tty" / name);
        Link(m_root / "sys/class/tty" / name, Relative(m_root / "sys/devices/virtual/tty" / name, m_root / "sys/class/tty"));
    }
    void Remove(const std::string& name) {
        std::filesystem::remove(m_root / "sys/class/tty" / name);
        std::filesystem::remove(m_root / "dev" / name);
    }
    // udev running, and the devices it has finished with.
    void UdevRuns() {
        std::filesystem::create_directories(m_root / "run/udev/data");
        Write(m_root / "run/udev/control", "");
    }
    void UdevDone(unsigned major, unsigned minor) {
        Write(m_root / "run/udev/data" / ("c" + std::to_string(major) + ":" + std::to_string(minor)), "E:ID_BUS=usb");
    }
    // A process that holds target open as its descriptor fd.
    void Holds(int pid, const std::string& command, int fd, const std::string& target) {
        std::filesystem::path process = m_root / "proc" / std::to_string(pid);
        std::filesystem::create_directories(process / "fd");
        Write(process / "comm", command);
        Link(process / "fd" / std::to_string(fd), target);
    }

    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text << (text.empty() ? "" : "\n");
    }

private:
    static void Link(const std::filesystem::path& link, const std::filesystem::path& target) {
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        std::filesystem::create_symlink(target, link);
    }
    static std::filesystem::path Relative(const std::filesystem::path& to, const std::filesystem::path& from) {
        return std::filesystem::relative(to, from);
    }

    std::filesystem::path m_root;
};

}  // namespace wltest
