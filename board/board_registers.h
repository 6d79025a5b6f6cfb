// The board's register map: five 32-bit registers at fixed addresses of the uncached
// window, reached only through the registers role (platform/core/registers.h), one aligned
// 32-bit access at a time.
//
// The two banks lie in opposite order: bank 1's level register is the lower address of
// its pair, bank 2's the higher. Line 6 of bank 2 carries the two board switches: its
// level is the GSM switch, its direction the Mode switch.
#pragma once

#include "platform/core/wintypes.h"

inline constexpr DWORD REG_BANK1_LEVEL = 0xA9000000u;
inline constexpr DWORD REG_BANK1_DIR = 0xA9000004u;
inline constexpr DWORD REG_BANK2_LEVEL = 0xA4000068u;
inline constexpr DWORD REG_BANK2_DIR = 0xA4000064u;
inline constexpr DWORD REG_MEM = 0xAC0203C8u;

// Bit 6 of bank 2: the GSM switch in the level register, the Mode switch in the
// direction register.
inline constexpr DWORD kSwitchBitMask = 0x40u;
