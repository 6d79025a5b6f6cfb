/*
 * Checks the conversions between wide and narrow text. Wide text goes through the narrow formatter
 * and must come back unchanged, and narrow text that isn't valid UTF-8 must widen with one
 * character for each byte.
 */
#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace {

// FormatNarrowV takes a va_list, so this wrapper turns a plain argument list into one.
int Format(char* buf, std::size_t n, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = wl::FormatNarrowV(buf, n, fmt, args);
    va_end(args);
    return r;
}

TEST(Text, EveryCharacterSurvivesTheNarrowFormatter) {
    // Latin-1 bytes as received, a Euro sign, a character outside the basic plane.
    std::wstring wide = L"A\u00e9\u00ff\u0080\u20ac\U0001F600z";
    // In UTF-8 the text takes 15 bytes and the brackets two, so nothing is cut.
    char buf[64];
    ASSERT_GT(Format(buf, sizeof buf, "[%ls]", wide.c_str()), 0);
    EXPECT_EQ(wl::FromUtf8Lenient(buf), L"[" + wide + L"]");
}

TEST(Text, InvalidUtf8WidensByteForByte) {
    struct Row {
        std::string narrow;
        std::wstring wide;
    } rows[] = {
        {"plain", L"plain"},
        {"\xe9t\xe9", L"\u00e9t\u00e9"},        // Latin-1 bytes
        {"\xc3\xa9", L"\u00e9"},                // UTF-8
        {"\xc3", L"\u00c3"},                    // cut sequence
        {"\xc0\x80", L"\u00c0\u0080"},          // overlong
        {"\xed\xa0\x80", L"\u00ed\u00a0\u0080"},  // surrogate
    };
    for (const Row& row : rows) EXPECT_EQ(wl::FromUtf8Lenient(row.narrow), row.wide) << row.narrow;
    EXPECT_EQ(wl::ToUtf8(L"\u00e9"), "\xc3\xa9");
}

}  // namespace
