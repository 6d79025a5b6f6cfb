// ParseHexPairs and HexDigitValue on any typed text: every pair of hex digits becomes one
// byte, everything else is skipped, and the bytes printed as hex parse back to themselves.
#include "fuzz_input.h"
#include "link/serial_link.h"

#include <cwchar>

namespace {

// The digit a character stands for on the line: its low eight bits, as hex.
int ModelDigit(wchar_t c) {
    unsigned code = static_cast<unsigned>(c) & 0xFFu;
    if (code >= '0' && code <= '9') return static_cast<int>(code - '0');
    code |= 0x20u;
    if (code >= 'a' && code <= 'f') return static_cast<int>(code - 'a' + 10);
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::wstring typed = wlfuzz::TakeRemainingWideText(in);

    std::wstring expected;
    int high = -1;
    for (wchar_t c : typed) {
        int digit = ModelDigit(c);
        int value = -7;
        bool isDigit = HexDigitValue(c, &value);
        FUZZ_CHECK(isDigit == (digit >= 0));
        FUZZ_CHECK(HexDigitValue(c, nullptr) == isDigit);
        if (!isDigit) {
            FUZZ_CHECK(value == -7);  // a refused character leaves the value alone
            continue;
        }
        FUZZ_CHECK(value == digit);
        if (high < 0) {
            high = digit;
        } else {
            expected += static_cast<wchar_t>(high * 16 + digit);
            high = -1;
        }
    }

    CString out(L"stale text");
    ParseHexPairs(CString(typed), out);
    FUZZ_CHECK(out.Str() == expected);

    // Printed back as hex pairs with separators, the bytes parse to themselves.
    std::wstring printed;
    for (wchar_t byte : out.Str()) {
        FUZZ_CHECK(byte >= 0 && byte <= 0xFF);
        wchar_t pair[8];
        std::swprintf(pair, 8, L"%02X ", static_cast<unsigned>(byte));
        printed += pair;
    }
    CString again;
    ParseHexPairs(CString(printed), again);
    FUZZ_CHECK(again.Str() == out.Str());
    return 0;
}
