// The registry role: a read-only HKEY_LOCAL_MACHINE that holds "Drivers\Active", one
// subkey per active device ("01", "02", ...) whose "Name" value is the device name.
//
// The content is taken from the device table when "Drivers\Active" is opened, so a key
// shows the devices as they were at that moment. Sizes follow the platform's rules: name
// lengths in characters with the terminator, value sizes in bytes of wchar_t. Keys are
// handles of the kernel's table; every call returns an error code, ERROR_SUCCESS on
// success, and never touches the last error.
#pragma once

#include "platform/core/wintypes.h"

#include <optional>
#include <string>
#include <vector>

struct HKEY__;
using HKEY = HKEY__*;
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

inline constexpr DWORD REG_SZ = 1;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access, HKEY* result);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR className,
                   LPDWORD classChars, FILETIME* lastWrite);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD dataBytes);
LONG RegCloseKey(HKEY key);

namespace wl {

struct ActiveDriverEntry {
    std::wstring m_strSubkey;
    std::optional<std::wstring> m_strName;  // no "Name" value when empty
};

// For tests: the content "Drivers\Active" shows instead of the device table's; an empty
// optional goes back to the device table.
void SetActiveDriversForTest(std::optional<std::vector<ActiveDriverEntry>> entries);
// For tests: RegOpenKeyExW fails with code for the key of that name ("Drivers\Active", or
// a subkey's name such as "02"); ERROR_SUCCESS, or an empty name, opens keys again.
void FailKeyOpenForTest(std::wstring name, LONG code);

}  // namespace wl
