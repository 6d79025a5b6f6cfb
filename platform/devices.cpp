// The device table at start.
#include "platform/devices.h"

#include "platform/device.h"
#include "platform/hostserial.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/virtualboard.h"

#include <cstdlib>

namespace wl {

// Registers the two virtual drivers first, then a host serial driver for each binding parsed from
// WRENLINE_PORTS. Without that variable only the virtual ones are registered.
void InstallDevices() {
    RegisterDriver(L"COM2:", VirtualModemDriver());
    RegisterDriver(L"RIL1:", VirtualRilDriver());

    const char* ports = std::getenv("WRENLINE_PORTS");
    if (ports == nullptr) return;
    std::vector<PortBinding> bindings;
    std::vector<std::string> malformed;
    ParsePortBindings(ports, &bindings, &malformed);
    // A malformed binding is reported and skipped; it does not stop the well-formed ones from
    // being registered below.
    for (const std::string& text : malformed) {
        std::wstring line = L"wrenline: WRENLINE_PORTS: ignored the malformed binding \"" + FromUtf8Lenient(text) +
                            L"\" (expected NAME:=/host/path, e.g. COM2:=/dev/ttyUSB0)\n";
        OutputDebugStringW(line.c_str());
    }
    for (const PortBinding& binding : bindings) RegisterDriver(binding.m_strName, MakeHostSerialDriver(binding.m_strPath));
}

}  // namespace wl
