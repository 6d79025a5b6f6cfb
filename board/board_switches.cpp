#include "board/board_switches.h"

#include "board/board_registers.h"
#include "diag/diag.h"
#include "platform/core/registers.h"

namespace {

bool ReadSwitchBit(DWORD dwAddress) { return (wl::ReadRegister32(dwAddress) & kSwitchBitMask) != 0; }

// The log line comes before the register is touched, so a write that hangs the board is
// still on record. The values go out as unsigned long to match the "%08lx" of the line.
void WriteSwitchBit(DWORD dwAddress, bool bOn) {
    if (bOn)
        DbgPrintf("%08lx |= %08lx\n", static_cast<unsigned long>(dwAddress), static_cast<unsigned long>(kSwitchBitMask));
    else
        DbgPrintf("%08lx &= ~%08lx\n", static_cast<unsigned long>(dwAddress),
                  static_cast<unsigned long>(kSwitchBitMask));
    DWORD dwValue = wl::ReadRegister32(dwAddress);
    dwValue = bOn ? (dwValue | kSwitchBitMask) : (dwValue & ~kSwitchBitMask);
    wl::WriteRegister32(dwAddress, dwValue);
}

}  // namespace

bool CBoardSwitches::GetGsm() const { return ReadSwitchBit(REG_BANK2_LEVEL); }

void CBoardSwitches::SetGsm(bool bOn) { WriteSwitchBit(REG_BANK2_LEVEL, bOn); }

bool CBoardSwitches::GetMode() const { return ReadSwitchBit(REG_BANK2_DIR); }

void CBoardSwitches::SetMode(bool bOn) { WriteSwitchBit(REG_BANK2_DIR, bOn); }

DWORD CBoardSwitches::GetMem() const { return wl::ReadRegister32(REG_MEM); }

void CBoardSwitches::SetMem(DWORD dwValue) { wl::WriteRegister32(REG_MEM, dwValue); }
