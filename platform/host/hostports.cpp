#if !defined(__linux__)
#error "hostports.cpp reads Linux's sysfs"
#endif

#include "platform/host/hostports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace wl {

namespace {

// A serial-core port names its UART type in "type"; 0 is an unknown UART: nothing there.
bool IsPhantom(const std::filesystem::path& entry) {
    std::ifstream type(entry / "type");
    if (!type) return false;
    int value = -1;
    type >> value;
    return value == 0;
}

}  // namespace

std::vector<std::string> ListHostSerialPorts(const std::string& sysClassTty, const std::string& devFolder) {
    std::vector<std::string> ports;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sysClassTty, error)) {
        std::error_code ignored;
        // Only ttys with a device behind them have a driver; virtual consoles and
        // pseudo-terminals have none.
        if (!std::filesystem::exists(entry.path() / "device" / "driver", ignored)) continue;
        if (IsPhantom(entry.path())) continue;
        std::filesystem::path node = std::filesystem::path(devFolder) / entry.path().filename();
        if (!std::filesystem::exists(node, ignored)) continue;
        ports.push_back(node.string());
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

}  // namespace wl
