// What the send line puts on the wire: the typed text with the chosen line ending, or,
// in hex, the bytes of its hex pairs read by the dialog's own rule (ParseHexPairs), with
// nothing added, as the dialog's "Hex" box sends. One character per byte, as everywhere
// between text and line. Plain functions and one table; any thread.
#pragma once

#include "platform/core/cstring.h"

#include <optional>
#include <string_view>

namespace wl::sender {

enum class ELineEnding { Cr, Lf, CrLf, None };

struct SLineEndingRow {
    ELineEnding m_eEnding;
    const wchar_t* m_pszKey;    // as remembered in the settings
    const wchar_t* m_pszLabel;  // as the ending box shows it
    const wchar_t* m_pszBytes;  // what it adds to a text line
};

// Every ending, in the order the box offers them; CR first, as "xmit" ends its text.
std::basic_string_view<SLineEndingRow> LineEndings();
const SLineEndingRow& RowOf(ELineEnding ending);
// The ending remembered under key; none for a key that names none.
std::optional<ELineEnding> EndingOfKey(std::wstring_view key);

// The text the link is handed for one press of Enter.
CString ComposeSendLine(const CString& typed, bool hex, ELineEnding ending);

}  // namespace wl::sender
