// Host serial ports: a driver for the device table that opens one host device by path
// ("/dev/ttyUSB0", "/dev/pts/3") through termios. Linux only.
#pragma once

#include "platform/core/device.h"

#include <memory>
#include <string>

namespace wl {

std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path);

}  // namespace wl
