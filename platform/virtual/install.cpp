// Documented in install.h.
#include "platform/virtual/install.h"

#include "platform/core/device.h"
#include "platform/core/registers.h"
#include "platform/virtual/virtualboard.h"

namespace wl {

void InstallVirtualBoard() {
    // Both drivers share one modem line, and the register file switches that modem's power, so the
    // three belong together.
    RegisterDriver(L"COM2:", VirtualModemDriver());
    RegisterDriver(L"RIL1:", VirtualRilDriver());
    InstallRegisterFile(VirtualBoardRegisters());
}

}  // namespace wl
