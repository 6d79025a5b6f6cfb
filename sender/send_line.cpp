// Documented in send_line.h.
#include "sender/send_line.h"

#include "link/serial_link.h"

namespace wl::sender {

namespace {

constexpr SLineEndingRow kEndings[] = {
    {ELineEnding::Cr, L"cr", L"CR", L"\r"},
    {ELineEnding::Lf, L"lf", L"LF", L"\n"},
    {ELineEnding::CrLf, L"crlf", L"CR LF", L"\r\n"},
    {ELineEnding::None, L"none", L"none", L""},
};

}  // namespace

std::basic_string_view<SLineEndingRow> LineEndings() { return {kEndings, std::size(kEndings)}; }

// Searches by value instead of indexing, so the table's order can follow the box alone; a value
// with no row gets the CR row.
const SLineEndingRow& RowOf(ELineEnding ending) {
    for (const SLineEndingRow& row : kEndings)
        if (row.m_eEnding == ending) return row;
    return kEndings[0];
}

std::optional<ELineEnding> EndingOfKey(std::wstring_view key) {
    for (const SLineEndingRow& row : kEndings)
        if (key == row.m_pszKey) return row.m_eEnding;
    return std::nullopt;
}

CString ComposeSendLine(const CString& typed, bool hex, ELineEnding ending) {
    // Text "41" with CR LF chosen becomes four characters, '4', '1', CR and LF; in hex the same
    // input is the single byte 0x41 and the ending is ignored.
    if (!hex) return typed + CString(RowOf(ending).m_pszBytes);
    CString bytes;
    ParseHexPairs(typed, bytes);
    return bytes;
}

}  // namespace wl::sender
