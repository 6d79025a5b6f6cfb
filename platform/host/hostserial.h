// Host serial ports: a driver for the device table that opens one host device by path
// ("/dev/ttyUSB0", "/dev/pts/3") through termios. Linux only.
#pragma once

#include "platform/core/device.h"

#include <memory>
#include <string>

namespace wl {

namespace hostserial {
class PortSystem;
}

// A driver for the host device at path, through the real system calls.
std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path);
// The same through system: a simulated kernel driver, in the tests and the self-test.
std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path, std::shared_ptr<hostserial::PortSystem> system);

}  // namespace wl
