// The link's reports as journal records; the principles are in link_recorder.h.
#include "capture/link_recorder.h"

#include "platform/core/comm.h"
#include "platform/core/text.h"

namespace wl::capture {

namespace {

// Events that the data records already stand for.
constexpr DWORD kDataEvents = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY;

struct SLineRow {
    ELinkControl m_eFrom;
    EControlLine m_eTo;
};
constexpr SLineRow kLineTable[] = {
    {ELinkControl::Dtr, EControlLine::Dtr},
    {ELinkControl::Rts, EControlLine::Rts},
    {ELinkControl::Break, EControlLine::Break},
    {ELinkControl::Ir, EControlLine::Ir},
};

EControlLine LineOf(ELinkControl line) {
    for (const SLineRow& row : kLineTable)
        if (row.m_eFrom == line) return row.m_eTo;
    return EControlLine::Dtr;
}

}  // namespace

std::string PortNameUtf8(const wchar_t* port) { return port == nullptr ? std::string() : wl::ToUtf8(port); }

void CLinkRecorder::OnLinkReceived(const BYTE* data, DWORD count) {
    m_journal.AppendData(ERecordKind::Received, data, count);
}

void CLinkRecorder::OnLinkTransmitted(const BYTE* data, DWORD count) {
    m_journal.AppendData(ERecordKind::Transmitted, data, count);
}

void CLinkRecorder::OnLinkTransmitUnsent(const BYTE* data, DWORD count, DWORD error) {
    m_journal.AppendUnsent(data, count, error);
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

void CLinkRecorder::OnLinkOpenedWithOutputs(const wchar_t* port, bool dtr, bool rts) {
    m_dwLastStatus = 0;
    m_journal.AppendOpen(PortNameUtf8(port), kOutputsKnown | (dtr ? kOutputDtr : 0u) | (rts ? kOutputRts : 0u));
}

void CLinkRecorder::OnLinkClosed() { m_journal.AppendClose(); }

void CLinkRecorder::OnLinkOpenFailed(const wchar_t* port, DWORD error) {
    m_journal.AppendOpenFailure(PortNameUtf8(port), error);
}

void CLinkRecorder::OnLinkHangUp(DWORD error) { m_journal.AppendHangUp(error); }

void CLinkRecorder::OnLinkWaiting() { m_journal.AppendWaiting(); }

void CLinkRecorder::OnLinkReturned(const wchar_t* port) {
    // The lines are read afresh by the events after the return, as after an open.
    m_dwLastStatus = 0;
    m_journal.AppendReturned(PortNameUtf8(port));
}

}  // namespace wl::capture
