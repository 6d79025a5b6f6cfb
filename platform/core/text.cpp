/*
 * Converts between wide text and UTF-8, formats narrow text under a UTF-8 locale and makes control
 * characters visible. Both conversions go through the text one character at a time and have no
 * error result: a value without a UTF-8 form is replaced on the way out, and a byte that does not
 * decode is kept as one character on the way in.
 */
#include "platform/core/text.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace wl {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    // Surrogates and values above U+10FFFF have no UTF-8 form and go out as U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For example U+20AC splits into 2, 0x02 and 0x2C and becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one well-formed UTF-8 sequence at text[i]; returns its length, 0 if none.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& c) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    std::size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    // The mask strips the length bits from the lead byte: C3 A9 gives 3, then 3 << 6 | 0x29 =
    // U+00E9.
    char32_t value = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest value per length, to refuse overlong forms: E0 80 80 decodes to 0, below 0x800.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMin[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    c = value;
    return len;
}

locale_t Utf8Locale() {
    static locale_t const loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) AppendUtf8(out, static_cast<char32_t>(w));
    return out;
}

std::wstring FromUtf8Lenient(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        // A length of 0 also covers ASCII, which widens as it is. After a stray byte decoding
        // resumes at the very next one.
        std::size_t len = b < 0x80 ? 0 : DecodeUtf8(text, i, c);
        if (len == 0) {
            out += static_cast<wchar_t>(b);
            ++i;
        } else {
            out += static_cast<wchar_t>(c);
            i += len;
        }
    }
    return out;
}

int FormatNarrowV(char* buffer, std::size_t size, const char* format, va_list args) {
    locale_t loc = Utf8Locale();
    // uselocale affects the calling thread only, and the old locale is put back below. If neither
    // UTF-8 locale exists, the current one is used.
    locale_t previous = loc ? uselocale(loc) : static_cast<locale_t>(nullptr);
    int n = std::vsnprintf(buffer, size, format, args);
    if (loc) uselocale(previous);
    return n;
}

bool IsControlChar(wchar_t c) { return (c >= 0 && c < 0x20) || c == 0x7F; }

wchar_t ControlPicture(wchar_t c) {
    if (!IsControlChar(c)) return c;
    return c == 0x7F ? static_cast<wchar_t>(0x2421) : static_cast<wchar_t>(0x2400 + c);
}

std::wstring WithControlPictures(std::wstring_view text) {
    std::wstring shown(text);
    for (wchar_t& c : shown) c = ControlPicture(c);
    return shown;
}

std::wstring CaretNotation(wchar_t c) {
    if (!IsControlChar(c)) return std::wstring(1, c);
    // Adding 0x40 turns CR (0x0D) into M (0x4D); DEL would land on 0xBF, so it has its own case.
    return {L'^', c == 0x7F ? L'?' : static_cast<wchar_t>(c + 0x40)};
}

}  // namespace wl
