// Saves a picture of the console's dialog on the virtual board:
//     wrenline_screenshot out.png             as it opens
//     wrenline_screenshot out.png --session   after a short session: "open" ticked, "Dbg"
//                                             unticked, DTR raised, RTS dropped and
//                                             raised again, AT and AT+CSQ answered
// (QT_SCALE_FACTOR=2 for a desktop's double scale.) It runs the real start-up, the rooms
// beside the dialog included (their buttons on the status line, as after make run), and
// ends the dialog with the caption's OK button once the picture is taken.
#include "console/diag_app.h"
#include "console/resource.h"
#include "console/rooms.h"
#include "platform/host/install.h"
#include "platform/virtual/install.h"
#include "platform/ui/framework.h"
#include "platform/ui/testing.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

namespace t = wl::ui::testing;

int CountInList(CDialog* dialog, const wchar_t* text) {
    auto* list = static_cast<CListBox*>(dialog->GetDlgItem(IDC_OUTPUT));
    int n = 0;
    for (int i = 0; i < list->GetCount(); ++i) {
        CString row;
        list->GetText(i, row);
        for (std::size_t at = row.Str().find(text); at != std::wstring::npos; at = row.Str().find(text, at + 1)) ++n;
    }
    return n;
}

void Send(CDialog* dialog, const wchar_t* text) {
    HWND edit = dialog->GetDlgItemHwnd(IDC_INPUT);
    ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    t::TypeText(edit, text);
    t::Click(dialog->GetDlgItemHwnd(IDC_XMIT));
}

// What an operator does first: keep the log out of the list, open the port, work the
// lines (the modem's CTS follows RTS), and ask the modem something.
void Session(CDialog* dialog) {
    for (UINT id : {IDC_DBG, IDC_OPEN, IDC_DTR, IDC_RTS, IDC_RTS, IDC_RTS})
        t::Click(dialog->GetDlgItemHwnd(static_cast<int>(id)));
    Send(dialog, L"AT");
    t::RunEventsUntil([&] { return CountInList(dialog, L"OK") >= 1; }, 5000);
    Send(dialog, L"AT+CSQ");
    t::RunEventsUntil([&] { return CountInList(dialog, L"OK") >= 2; }, 5000);
    // The modem answers the raised RTS with CTS a few milliseconds later; a session this
    // quick can be over by then.
    auto* cts = static_cast<CButton*>(dialog->GetDlgItem(IDC_IND_CTS));
    t::RunEventsUntil([&] { return (cts->GetState() & BST_PUSHED) != 0; }, 5000);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "console.png";
    bool session = argc > 2 && std::strcmp(argv[2], "--session") == 0;
    // A desktop's screen: the window's zoom is never cut to fit a small one.
    t::StartOffscreenScreen(1920, 1080);
    // At the start size the program has on this desktop.
    wl::ui::ZoomDialogsToDesktopFont();
    wl::InstallVirtualBoard();
    wl::InstallHostPorts();
    CDiagApp app;
    CRoomsBesideDialog beside(app, SRoomsStart{});
    bool saved = false;
    t::OnModalDialogShown([&](CDialog* dialog) {
        if (session) Session(dialog);
        saved = t::SaveScreenshot(dialog->GetSafeHwnd(), path);
        t::ClickCaptionOk(dialog->GetSafeHwnd());
    });
    app.InitInstance();
    std::printf("%s %s\n", saved ? "saved" : "could not save", path.c_str());
    return saved ? 0 : 1;
}
