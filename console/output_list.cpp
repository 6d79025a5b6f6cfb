// The output list and "\com.log": what the modem sends, and the log while "Dbg" is ticked.
//
// Text comes in pieces that need not end at line ends, so the list keeps its last line
// open: a piece continues it up to its first separator, and the rest of the piece starts
// a new line. Both threads append (the log from NHthread); an append reads and rewrites
// the last line, so it runs whole on the user-interface thread, through the ordered work
// queue: the two threads' appends never interleave and keep the order they were made in. "\com.log" gets exactly the bytes received, one byte per
// character, zero bytes and bytes above 0x7F included.
#include "console/diag_dlg.h"
#include "console/output_rule.h"

#include "link/serial_link.h"
#include "platform/core/append_file.h"

#include <cstdio>
#include <string>

namespace {

// The narrow formatted write of the text ("%ls") would go through the C library's
// conversion, which in the C locale stops at the first character above 0x7F, and a zero
// character would end it too: the bytes received are written as they are instead.
void AppendToComLog(const CString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.GetLength()));
    for (wchar_t c : text.Str()) bytes += static_cast<char>(static_cast<unsigned>(c) & 0xFFu);
    // Never destroyed, as the log's file.
    static auto* file = new wl::CAppendFile("\\com.log");
    // A file that cannot be written is passed over as one that cannot be opened: the list
    // has the text all the same, and there is nowhere to report to.
    (void)file->Append(bytes.data(), bytes.size());
}

}  // namespace

void CDiagDlg::AppendOutput(const CString& text) {
    wl::ui::QueueUiWork([this, text] { AppendToList(text); });
}

void CDiagDlg::AppendLogOutput(const std::vector<CString>& texts, const std::function<void()>& fileAppend) {
    // The file appends run in the queue's order, so the list's rows keep the order of
    // "\x.log" whichever thread logs; the monitor does not wait for the list.
    wl::ui::QueueUiWork(
        [this, texts] {
            for (const CString& text : texts) AppendToList(text);
        },
        fileAppend);
}

void CDiagDlg::AppendToList(const CString& text) {
    if (m_lstOutput.GetSafeHwnd() == nullptr) return;
    int nLast = m_lstOutput.GetCount() - 1;
    int nCut = FirstOutputSeparator(text.Str());
    CString head = nCut < 0 ? text : text.Left(nCut);
    // The last line is lengthened where it stands rather than fetched, joined and put
    // back: the same rows, but a stream without line ends (a binary flood) then costs the
    // length of each piece instead of the length of the whole line so far. The list's
    // forms that take a whole CString keep a received zero character in the line, with
    // everything after it.
    if (nLast >= 0) {
        m_lstOutput.AppendToString(nLast, head);
    } else {
        m_lstOutput.AddString(head);
    }
    if (nCut >= 0) m_lstOutput.AddString(text.Mid(nCut));
}

LRESULT CDiagDlg::OnDataArrived(WPARAM, LPARAM) {
    // Served ahead of the rows and lamps queued before it (OnInitDialog): the bytes reach
    // "\com.log" first, and the list's append then runs the queued rows before this text,
    // so the list keeps its order.
    CString text;
    m_pLink->DrainReceived(text);
    AppendToComLog(text);
    AppendOutput(text);
    return 0;
}
