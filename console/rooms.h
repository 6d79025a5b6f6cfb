// The rooms beside the dialog, wired in as the program starts: the capture journal with
// its window, timeline tab and send bar, the line window with the adapters' page, and the
// scripts, each with its action on the dialog ("capture", "line", "scripts", in that
// order on the status line). One place, so that the program and the pictures taken of it
// (tests/console/screenshot.cpp) show the same window.
//
// Principles of operation: made on the user-interface thread once the device table is in
// place and before the application runs; destroyed after it has ended. Every link the
// program makes reports to the journal through the scripts' feed, which passes each call
// on to the journal's recorder (g_pLinkObserver, set here and cleared again on the way
// out). The dialog knows none of this: it hears of the rooms only through the
// application's link and dialog users and the registered actions.
#pragma once

#include <memory>
#include <string>

class CDiagApp;

// What the command line asks of the rooms at start.
struct SRoomsStart {
    std::string m_strSend;       // --send: the file sent once --open has opened the port
    std::wstring m_strProfile;   // --profile taken: its name, for the line window; else empty
    bool m_bProfileReconnect = false;  // with a profile: its reconnect choice, for the session
};

class CRoomsBesideDialog {
public:
    CRoomsBesideDialog(CDiagApp& app, const SRoomsStart& start);
    ~CRoomsBesideDialog();
    CRoomsBesideDialog(const CRoomsBesideDialog&) = delete;
    CRoomsBesideDialog& operator=(const CRoomsBesideDialog&) = delete;

private:
    struct SRooms;
    std::unique_ptr<SRooms> m_pRooms;
};
