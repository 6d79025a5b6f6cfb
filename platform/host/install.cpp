// Documented in install.h.
#include "platform/host/install.h"

#include "platform/core/device.h"
#include "platform/host/adapter_watch.h"
#include "platform/host/hostports.h"
#include "platform/host/hostserial.h"
#include "platform/host/port_system.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cstdlib>

namespace wl {

std::vector<std::wstring> InstallHostPorts(std::shared_ptr<AdapterWatch> watch) {
    if (!watch) watch = SysfsAdapterWatch({}, &ListenToKernel);
    auto driver = [&](const std::string& path) { return MakeHostSerialDriver(path, hostserial::LinuxPortSystem(), watch); };
    std::vector<PortBinding> bindings;
    std::vector<std::string> malformed;
    if (const char* ports = std::getenv("WRENLINE_PORTS")) ParsePortBindings(ports, &bindings, &malformed);

    // Every host serial port with a real driver behind it is there under its own path, so
    // the port menu offers it; a port bound to a CE name appears under that name only.
    for (const std::string& path : ListHostSerialPorts()) {
        bool bound = std::any_of(bindings.begin(), bindings.end(),
                                 [&](const PortBinding& binding) { return binding.m_strPath == path; });
        if (!bound) RegisterDriver(FromUtf8Lenient(path), driver(path));
    }

    std::vector<std::wstring> reports;
    for (const std::string& text : malformed) {
        reports.push_back(L"WRENLINE_PORTS: ignored the malformed binding \"" + FromUtf8Lenient(text) +
                          L"\" (expected NAME:=/host/path or NAME:=usb:VID:PID[:SERIAL], e.g. COM2:=/dev/ttyUSB0)");
        OutputDebugStringW((L"wrenline: " + reports.back() + L"\n").c_str());
    }
    for (const PortBinding& binding : bindings) RegisterDriver(binding.m_strName, driver(binding.m_strPath));
    return reports;
}

}  // namespace wl
