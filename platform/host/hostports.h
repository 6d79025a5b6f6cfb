// The host's serial ports that have a real driver behind them, for the device table.
#pragma once

#include <string>
#include <vector>

namespace wl {

// The device paths ("/dev/ttyUSB0") of the tty devices under sysClassTty that have a
// hardware driver, sorted. Serial-core ports whose UART type is unknown are the phantom
// ports of a PC without such UARTs and are left out; so are consoles and pseudo-terminals.
std::vector<std::string> ListHostSerialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                             const std::string& devFolder = "/dev");

}  // namespace wl
