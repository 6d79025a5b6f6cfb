// The output list's append rule, as plain functions over text.
//
// A piece continues the list's last line up to its first separator (carriage return,
// line feed or 0x02); the rest of the piece, from that separator on, becomes one new
// line. The dialog applies it to its list box; AppendByRule applies it to a vector of
// lines, for tests and fuzzing to hold the list box against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline bool IsOutputSeparator(wchar_t c) { return c == L'\r' || c == L'\n' || c == 0x02; }

// The index of the first separator of text, or -1.
inline int FirstOutputSeparator(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (IsOutputSeparator(text[i])) return static_cast<int>(i);
    return -1;
}

inline void AppendByRule(std::vector<std::wstring>& lines, std::wstring_view text) {
    int cut = FirstOutputSeparator(text);
    std::wstring_view head = cut < 0 ? text : text.substr(0, static_cast<std::size_t>(cut));
    if (lines.empty()) lines.emplace_back();
    lines.back().append(head);
    if (cut >= 0) lines.emplace_back(text.substr(static_cast<std::size_t>(cut)));
}
