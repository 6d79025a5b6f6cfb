// The virtual board at start: its devices in the device table and its register file as
// the registers role's. Start-up calls this first, then InstallHostPorts (host/install.h),
// whose bindings may replace a virtual device of the same name.
#pragma once

namespace wl {

// Registers "COM2:" and "RIL1:" of the virtual board and installs its register file.
// Called once by start-up, before anything opens a device or touches a register; calling
// it again puts the virtual devices back under their names.
void InstallVirtualBoard();

}  // namespace wl
