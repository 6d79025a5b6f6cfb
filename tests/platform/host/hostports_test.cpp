// The host's port list, read from a sysfs tree of the test's own.
#include "platform/host/hostports.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A sysfs tree of our own: a USB adapter, a real UART, a phantom UART, a console.
TEST(HostPorts, OnlyPortsWithARealDriverAreListed) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("wl-sysfs-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::path tty = root / "class" / "tty", dev = root / "dev";
    fs::create_directories(dev);
    auto make = [&](const char* name, bool driver, const char* type) {
        fs::create_directories(tty / name);
        if (driver) fs::create_directories(tty / name / "device" / "driver");
        if (type) std::ofstream(tty / name / "type") << type << "\n";
        std::ofstream(dev / name) << "";
    };
    make("ttyUSB0", true, nullptr);
    make("ttyS0", true, "4");
    make("ttyS1", true, "0");
    make("tty1", false, nullptr);
    make("ttyACM0", true, nullptr);
    fs::create_directories(tty / "ttyUSB9" / "device" / "driver");  // no node in /dev
    EXPECT_EQ(wl::ListHostSerialPorts(tty.string(), dev.string()),
              (std::vector<std::string>{dev / "ttyACM0", dev / "ttyS0", dev / "ttyUSB0"}));
    EXPECT_TRUE(wl::ListHostSerialPorts((root / "missing").string(), dev.string()).empty());
    fs::remove_all(root);
}

}  // namespace
