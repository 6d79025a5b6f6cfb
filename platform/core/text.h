// Text conversions of the platform: the host's narrow text is UTF-8.
//
// Nothing here drops or mangles a character: every wide character survives a trip to
// narrow text and back, and narrow bytes that are no valid UTF-8 widen one byte to one
// character (U+0000 to U+00FF), so a received byte is never lost on the way.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace wl {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8Lenient(std::string_view text);

// vsnprintf in a UTF-8 locale, so "%ls" converts every wide character (the C locale
// would stop at the first one above 0x7F). Returns what vsnprintf returns.
int FormatNarrowV(char* buffer, std::size_t size, const char* format, va_list args);

}  // namespace wl
