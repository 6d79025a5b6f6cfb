// Documented in rooms.h.
#include "console/rooms.h"

#include "adapters/adapters_page.h"
#include "adapters/reconnect_choice.h"
#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "lineset/line_launcher.h"
#include "link/serial_link.h"
#include "platform/ui/dialog_actions.h"
#include "script/line_feed.h"
#include "script/scripts_launcher.h"
#include "sender/send_bar.h"
#include "sender/send_seat.h"
#include "timeline/capture_tab.h"
#include "viewer/capture_launcher.h"

// In the order they are made; each lives as long as the application runs.
struct CRoomsBesideDialog::SRooms {
    wl::capture::CJournal m_journal;
    wl::capture::CLinkRecorder m_recorder{m_journal};
    // A running script hears the line through its feed, which passes everything on to
    // the capture; its steps are marked in the capture too.
    wl::script::CLineFeed m_scriptFeed{&m_recorder};
    wl::script::CScriptRunner m_scripts{m_scriptFeed};
    // The capture window's send bar speaks through the dialog's link while the dialog
    // runs; its seat outlives the window, which the launcher may be the one to delete.
    wl::sender::CSendSeat m_sendSeat;
    wl::viewer::CCaptureLauncher m_launcher{m_journal};
    wl::lineset::CLineLauncher m_lineLauncher;
    wl::script::CScriptsLauncher m_scriptsLauncher{m_scripts};
};

namespace {

// The actions, in their order on the status line.
constexpr const wchar_t* kActionNames[] = {L"capture", L"line", L"scripts"};

}  // namespace

CRoomsBesideDialog::CRoomsBesideDialog(CDiagApp& app, const SRoomsStart& start) : m_pRooms(std::make_unique<SRooms>()) {
    SRooms& r = *m_pRooms;
    g_pLinkObserver = &r.m_scriptFeed;
    r.m_scripts.SetMark([&r](const std::string& text) { r.m_journal.AppendMark(text); });
    app.AddLinkUser([&r](CSerialLink* link) { r.m_scripts.SetLink(link); });
    // The capture window opens from the dialog's status line, its list's context menu
    // and its shortcut; the dialog shows it without knowing what it is.
    app.AddLinkUser([&r](CSerialLink* link) { r.m_sendSeat.SetLink(link); });
    r.m_launcher.SetOnCreated([&r](wl::viewer::CCaptureWindow& window) {
        wl::timeline::AddTimelineTab(window);
        wl::sender::AddSendBar(window, r.m_sendSeat);
    });
    if (!start.m_strSend.empty()) r.m_sendSeat.SendAtStart(start.m_strSend, r.m_journal, [&r] { r.m_launcher.Open(); });
    wl::ui::RegisterDialogAction({kActionNames[0], L"Ctrl+Shift+C", [&r] { r.m_launcher.Open(); }});
    // The line window works the dialog's link, for as long as the dialog runs.
    app.AddLinkUser([&r](CSerialLink* link) { r.m_lineLauncher.SetLink(link); });
    app.AddDialogUser([&r](CDiagDlg* dlg) {
        if (dlg == nullptr) return r.m_lineLauncher.SetPortChooser(nullptr);
        r.m_lineLauncher.SetPortChooser([dlg](const std::wstring& name) { return dlg->ChoosePort(name); });
    });
    wl::ui::RegisterDialogAction({kActionNames[1], L"Ctrl+Shift+L", [&r] { r.m_lineLauncher.Open(); }});
    // The adapters by what they are, a page of the line window; the reconnect choice the
    // user made last time is in force from the start.
    r.m_lineLauncher.SetOnCreated([](wl::lineset::CLineWindow& window) { wl::adapters::AddAdaptersPage(window); });
    wl::adapters::LoadReconnectChoice();
    // A profile's reconnect choice is in force for its session, over the remembered one.
    if (!start.m_strProfile.empty()) {
        g_bLinkReconnect.store(start.m_bProfileReconnect);
        r.m_lineLauncher.SetStartProfile(start.m_strProfile);
    }
    // A script's dtr(), rts() and brk() tick the dialog's boxes as an operator's taps do.
    app.AddDialogUser([&r](CDiagDlg* dlg) {
        if (dlg == nullptr) return r.m_scripts.SetLineTap(nullptr);
        r.m_scripts.SetLineTap([dlg](ELinkControl line, bool on) { dlg->TapLine(line, on); });
    });
    wl::ui::RegisterDialogAction({kActionNames[2], L"Ctrl+Shift+R", [&r] { r.m_scriptsLauncher.Open(); }});
}

CRoomsBesideDialog::~CRoomsBesideDialog() {
    for (const wchar_t* name : kActionNames) wl::ui::UnregisterDialogAction(name);
    g_pLinkObserver = nullptr;
}
