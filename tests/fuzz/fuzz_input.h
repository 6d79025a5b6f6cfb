// What the fuzz targets share: wide text out of the fuzzer's bytes, and the check that
// stops a run with a message when a property fails.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A failed property is a crash to libFuzzer, which then keeps the input.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace wlfuzz {

// One wide character. Most bytes stand for themselves, so that typed text (ASCII and
// Latin-1) is cheap to reach; the top eight values introduce a 16-bit code or any 32-bit
// value, negative ones included, since a wchar_t here can hold every one of them.
inline wchar_t TakeWideChar(FuzzedDataProvider& in) {
    std::uint8_t lead = in.ConsumeIntegral<std::uint8_t>();
    if (lead < 0xF8) return static_cast<wchar_t>(lead);
    if (lead < 0xFC) return static_cast<wchar_t>(in.ConsumeIntegral<std::uint16_t>());
    return static_cast<wchar_t>(in.ConsumeIntegral<std::int32_t>());
}

// Wide text of a length the input chooses (at most maxChars), zeros included.
inline std::wstring TakeWideText(FuzzedDataProvider& in, std::size_t maxChars) {
    std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, maxChars);
    std::wstring text;
    while (text.size() < length && in.remaining_bytes() > 0) text += TakeWideChar(in);
    return text;
}

// The rest of the input as wide text, zeros included.
inline std::wstring TakeRemainingWideText(FuzzedDataProvider& in) {
    std::wstring text;
    while (in.remaining_bytes() > 0) text += TakeWideChar(in);
    return text;
}

}  // namespace wlfuzz
