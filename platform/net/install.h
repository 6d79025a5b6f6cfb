// Installs the network ports' schemes ("rfc2217", "tcp") into the device table's scheme
// list, so that WRENLINE_PORTS can bind "COM2:=rfc2217://rack3:2001" (platform/host's
// install.h reads the bindings). Start-up calls it before InstallHostPorts.
#pragma once

namespace wl {

void InstallNetSchemes();

}  // namespace wl
