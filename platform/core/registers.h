// The registers role: the board's hardware registers, reached by their addresses.
//
// Each call is exactly one aligned 32-bit read or one aligned 32-bit write of the register
// at that address, handed to the installed register file as it stands: the platform never
// widens, narrows, merges, repeats, reorders or caches an access. Start-up installs the
// virtual board's register file (virtual/install.h); a test installs its own to record
// the accesses and serve the values it chooses. Until one is installed, reads give 0 and
// writes are dropped, and the debugger output says so once. A register access has no way to fail on the board, so none of
// these calls has an error result. The board's software reaches its registers from the
// user-interface thread only; the register files still take their own lock, since the
// virtual board's modem line reacts to them from other threads.
#pragma once

#include "platform/core/wintypes.h"

#include <memory>

namespace wl {

// What a register file offers: the two accesses, one word each.
class IRegisterFile {
public:
    virtual ~IRegisterFile() = default;
    virtual DWORD Read32(DWORD address) = 0;
    virtual void Write32(DWORD address, DWORD value) = 0;
};

// One 32-bit read of the register at address. An address that is not a multiple of 4 is
// a bug in the caller: it is reported on the debugger output and reads as 0, since the
// board would fault rather than make a narrower or split access.
DWORD ReadRegister32(DWORD address);
// One 32-bit write of value to the register at address; an unaligned address is reported
// and nothing is written.
void WriteRegister32(DWORD address, DWORD value);

// Makes file the register file of every later access and returns the one it replaces
// (null when none was installed). Null leaves the role without a register file.
std::shared_ptr<IRegisterFile> InstallRegisterFile(std::shared_ptr<IRegisterFile> file);

}  // namespace wl
