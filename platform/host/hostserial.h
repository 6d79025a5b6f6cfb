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
class AdapterWatch;

// A driver for the host device at path, through the real system calls. path is a device
// path ("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_...") or an adapter by its USB ids,
// "usb:VID:PID[:SERIAL]", looked for among the adapters present at each open (exactly one
// must match). The host's sysfs tells which adapter a port is, and the kernel's
// announcements when it comes back after a replug.
std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path);
// The same through system (a simulated kernel driver, in the tests and the self-test) and
// watch (the adapters; null: none known, so no reconnect and no "usb:" binding).
std::shared_ptr<IDriver> MakeHostSerialDriver(const std::string& path, std::shared_ptr<hostserial::PortSystem> system,
                                              std::shared_ptr<AdapterWatch> watch = nullptr);

}  // namespace wl
