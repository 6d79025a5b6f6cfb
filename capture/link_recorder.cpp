// The link's reports as journal records; the principles are in link_recorder.h.
#include "capture/link_recorder.h"

#include "platform/core/comm.h"

namespace capture {

namespace {

// Events that the data records already stand for.
constexpr DWORD kDataEvents = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY;

struct SLineRow {
    ELinkControl from;
    ControlLine to;
};
constexpr SLineRow kLineTable[] = {
    {ELinkControl::Dtr, ControlLine::Dtr},
    {ELinkControl::Rts, ControlLine::Rts},
    {ELinkControl::Break, ControlLine::Break},
    {ELinkControl::Ir, ControlLine::Ir},
};

ControlLine LineOf(ELinkControl line) {
    for (const SLineRow& row : kLineTable)
        if (row.from == line) return row.to;
    return ControlLine::Dtr;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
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

}  // namespace

std::string PortNameUtf8(const wchar_t* port) {
    std::string out;
    if (port == nullptr) return out;
    for (const wchar_t* p = port; *p; ++p) {
        auto c = static_cast<char32_t>(*p);
        // A lone surrogate or a code past Unicode is not a character: the replacement one.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

void CLinkRecorder::OnLinkReceived(const BYTE* data, DWORD count) {
    m_journal.AppendData(RecordKind::Received, data, count);
}

void CLinkRecorder::OnLinkTransmitted(const BYTE* data, DWORD count) {
    m_journal.AppendData(RecordKind::Transmitted, data, count);
}

void CLinkRecorder::OnLinkEvent(DWORD eventMask, DWORD modemStatus) {
    // A data event still says something when the modem status read for it moved: a line
    // that changed without an event of its own, such as RI rising on a UART that reports
    // a ring at its trailing edge.
    if ((eventMask & ~kDataEvents) == 0 && modemStatus == m_dwLastStatus) return;
    m_dwLastStatus = modemStatus;
    m_journal.AppendLineEvent(eventMask, modemStatus);
}

void CLinkRecorder::OnLinkControl(ELinkControl line, bool on, bool ok) {
    m_journal.AppendControlLine(LineOf(line), on, ok);
}

void CLinkRecorder::OnLinkOpened(const wchar_t* port) {
    // Line events start after the open, before the monitor thread that reports them.
    m_dwLastStatus = 0;
    m_journal.AppendOpen(PortNameUtf8(port));
}

void CLinkRecorder::OnLinkClosed() { m_journal.AppendClose(); }

void CLinkRecorder::OnLinkOpenFailed(const wchar_t* port, DWORD error) {
    m_journal.AppendOpenFailure(PortNameUtf8(port), error);
}

void CLinkRecorder::OnLinkHangUp(DWORD error) { m_journal.AppendHangUp(error); }

}  // namespace capture
