// CLinkRecorder: the link's observer that writes what it hears into a journal.
//
// It is called on whichever thread the link reports from and only appends; see
// link/link_observer.h for the threads and journal.h for what an append costs. Receive
// and transmit activity are records of their own (the bytes), so a line event is
// recorded only when it says more than "bytes came" or "the output drained": a line
// event bit, or a modem status other than the last one recorded.
#pragma once

#include "capture/journal.h"
#include "link/link_observer.h"

#include <string>

namespace wl::capture {

// The port name as UTF-8, for the journal's open records.
std::string PortNameUtf8(const wchar_t* port);

class CLinkRecorder final : public ILinkObserver {
public:
    explicit CLinkRecorder(CJournal& journal) : m_journal(journal) {}

    void OnLinkReceived(const BYTE* data, DWORD count) override;
    void OnLinkTransmitted(const BYTE* data, DWORD count) override;
    void OnLinkTransmitUnsent(const BYTE* data, DWORD count, DWORD error) override;
    void OnLinkEvent(DWORD eventMask, DWORD modemStatus) override;
    void OnLinkControl(ELinkControl line, bool on, bool ok) override;
    void OnLinkOpened(const wchar_t* port) override;
    void OnLinkOpenedWithOutputs(const wchar_t* port, bool dtr, bool rts) override;
    void OnLinkClosed() override;
    void OnLinkOpenFailed(const wchar_t* port, DWORD error) override;
    void OnLinkHangUp(DWORD error) override;
    void OnLinkWaiting() override;
    void OnLinkReturned(const wchar_t* port) override;

private:
    CJournal& m_journal;
    // The modem status of the last line event recorded; NHthread's, and the opener's
    // before the monitor starts.
    DWORD m_dwLastStatus = 0;
};

}  // namespace wl::capture
