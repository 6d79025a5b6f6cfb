// CSendSeat: where the send bar finds the dialog's link, and the start-up's "--send".
//
// Principles of operation. Start-up keeps one seat on its own frame. The application
// hands it the link for the time the dialog runs (CDiagApp::AddLinkUser) and takes it
// back, null, once the dialog has closed and before the link goes; a file send under way
// is then cancelled while the link still exists. The capture window's send bar sits
// here while it lives. For "--send FILE", the seat watches the capture journal from the
// start: once the port's open is recorded it opens the capture window and starts the
// file in its bar; a failed open ends it with one line on standard error and in the
// log. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CSerialLink;
class QTimer;

namespace wl::capture {
class CJournal;
}

namespace wl::sender {

class CSendBar;

class CSendSeat {
public:
    CSendSeat() = default;
    ~CSendSeat();
    CSendSeat(const CSendSeat&) = delete;
    CSendSeat& operator=(const CSendSeat&) = delete;

    void SetLink(CSerialLink* link);
    CSerialLink* Link() const { return m_pLink; }
    void SetBar(CSendBar* bar) { m_pBar = bar; }
    CSendBar* Bar() const { return m_pBar; }

    // Sends path once the port has opened; openWindow opens (or raises) the capture
    // window, whose bar then sits here. Asked before the framework runs; the journal is
    // looked at from the moment the link is handed over.
    void SendAtStart(std::string path, const wl::capture::CJournal& journal, std::function<void()> openWindow);
    // The line said on standard error when the start-up send could not begin; empty else.
    const std::wstring& StartFailure() const { return m_strStartFailure; }

private:
    void LookForOpen();
    void StopLooking();

    CSerialLink* m_pLink = nullptr;
    CSendBar* m_pBar = nullptr;
    std::string m_strStartPath;
    const wl::capture::CJournal* m_pJournal = nullptr;
    std::uint64_t m_nNextRecord = 0;
    std::function<void()> m_fnOpenWindow;
    QTimer* m_pTimer = nullptr;
    std::wstring m_strStartFailure;
};

}  // namespace wl::sender
