// Text conversions of the platform: the host's narrow text is UTF-8.
//
// Nothing here drops or mangles a character: every wide character survives a trip to
// narrow text and back, and narrow bytes that are no valid UTF-8 widen one byte to one
// character (U+0000 to U+00FF), so a received byte is never lost on the way.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wl {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8Lenient(std::string_view text);

// vsnprintf in a UTF-8 locale, so "%ls" converts every wide character (the C locale
// would stop at the first one above 0x7F). Returns what vsnprintf returns.
int FormatNarrowV(char* buffer, std::size_t size, const char* format, va_list args);

// How a control character is shown, in every list and view that shows received bytes:
// its picture from the control pictures block (U+2400 on; U+2421 for DEL), so a row never
// breaks and CR, LF and NUL read apart; where no installed font has the pictures, caret
// notation ("^M" for CR, "^@" for NUL, "^?" for DEL) on the tint below. Every other
// character stands for itself.
bool IsControlChar(wchar_t c);
wchar_t ControlPicture(wchar_t c);
std::wstring WithControlPictures(std::wstring_view text);
std::wstring CaretNotation(wchar_t c);
// The caret notation's ground and ink, as 0xAARRGGBB.
inline constexpr std::uint32_t kCaretGroundArgb = 0xFFDDE6F4;
inline constexpr std::uint32_t kCaretInkArgb = 0xFF1F3F8F;
// The character whose picture tells whether a font has the block.
inline constexpr char32_t kPictureProbe = 0x240D;

}  // namespace wl
