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

namespace {

// A URL as a report may show it: a user and password before an '@' are left out, so that a
// secret typed into a binding is not written to the log in the clear.
std::string Shown(const std::string& url) {
    std::size_t start = url.find("://");
    if (start == std::string::npos) return url;
    start += 3;
    std::size_t at = url.find('@', start);
    if (at == std::string::npos) return url;
    return url.substr(0, start) + "...@" + url.substr(at + 1);
}

}  // namespace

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
    auto report = [&](std::wstring line) {
        reports.push_back(std::move(line));
        OutputDebugStringW((L"wrenline: " + reports.back() + L"\n").c_str());
    };
    for (const std::string& text : malformed)
        report(L"WRENLINE_PORTS: ignored the malformed binding \"" + FromUtf8Lenient(text) +
               L"\" (expected NAME:=/host/path, NAME:=usb:VID:PID[:SERIAL] or NAME:=rfc2217://HOST:PORT, e.g. COM2:=/dev/ttyUSB0)");
    for (const PortBinding& binding : bindings) {
        std::string_view scheme = UrlScheme(binding.m_strPath);
        if (scheme.empty()) {
            RegisterDriver(binding.m_strName, driver(binding.m_strPath));
            continue;
        }
        std::string why = "no port of this kind is built in";
        PortSchemeMaker maker = FindPortScheme(std::string(scheme));
        std::shared_ptr<IDriver> made = maker ? maker(binding.m_strPath, &why) : nullptr;
        if (made)
            RegisterDriver(binding.m_strName, std::move(made));
        else
            report(L"WRENLINE_PORTS: ignored the binding \"" + binding.m_strName + L"=" +
                   FromUtf8Lenient(Shown(binding.m_strPath)) + L"\" (" + FromUtf8Lenient(why) + L")");
    }
    return reports;
}

}  // namespace wl
