// The files role: devices opened by name, their reads, writes and control codes, and the
// root folder where the program's text files live.
#pragma once

#include "platform/core/wintypes.h"

#include <string>

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004u;

// Opens a device of the device table by name ("COM2:"). Returns INVALID_HANDLE_VALUE
// on failure.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void* security, DWORD creation, DWORD flags,
                   HANDLE templateFile);
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD got, void* overlapped);
BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD put, void* overlapped);
BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                     LPDWORD returned, void* overlapped);

namespace wl {
// The host path of a file of the root folder: "\x.log" is x.log in $WRENLINE_ROOT, or in
// the working directory when that is not set.
std::string HostPathOf(const char* cePath);

// Start-up's questions about where the program runs: whether standard input, output or
// error is a terminal, and whether a file can be made in folder (false, with the
// system's reason in *reason, when not).
bool StartedFromTerminal();
bool CanWriteFolder(const std::string& folder, std::wstring* reason);
}  // namespace wl
