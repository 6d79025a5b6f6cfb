// The output list's append rule on any pieces of text, against a model that walks the
// characters one at a time: a piece continues the last line until its first separator,
// and everything from that separator on is one new line.
#include "console/output_rule.h"
#include "fuzz_input.h"

#include <string>
#include <vector>

namespace {

void ModelAppend(std::vector<std::wstring>& lines, const std::wstring& piece) {
    if (lines.empty()) lines.emplace_back();
    bool cut = false;
    for (wchar_t c : piece) {
        if (!cut && (c == L'\r' || c == L'\n' || c == 0x02)) {
            lines.emplace_back();
            cut = true;
        }
        lines.back() += c;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::wstring> lines, model;
    while (in.remaining_bytes() > 0) {
        std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 64);
        std::wstring piece;
        for (std::size_t i = 0; i < length && in.remaining_bytes() > 0; ++i) {
            // Mostly separators and plain letters, now and then any character.
            switch (in.ConsumeIntegralInRange<int>(0, 7)) {
                case 0: piece += L'\r'; break;
                case 1: piece += L'\n'; break;
                case 2: piece += static_cast<wchar_t>(0x02); break;
                case 3: piece += L'\0'; break;
                case 4: piece += static_cast<wchar_t>(in.ConsumeIntegral<std::uint16_t>()); break;
                default: piece += static_cast<wchar_t>(L'a' + in.ConsumeIntegralInRange<int>(0, 25)); break;
            }
        }
        AppendByRule(lines, piece);
        ModelAppend(model, piece);
        FUZZ_CHECK(lines == model);
        // Every line but the first opens with a separator.
        for (std::size_t i = 1; i < lines.size(); ++i) FUZZ_CHECK(!lines[i].empty() && IsOutputSeparator(lines[i][0]));
    }
    return 0;
}
