// The console program: the one application object, and the entry that hands it to the
// framework once the root folder and the device table are in place. The capture journal
// lives on this frame, beside the dialog: every link the program makes reports to it,
// and the dialog knows nothing of it; the capture window reads it.
#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "console/diag_app.h"
#include "console/start_up.h"
#include "platform/host/install.h"
#include "platform/ui/dialog_actions.h"
#include "platform/virtual/install.h"
#include "selftest/loopback.h"
#include "viewer/capture_launcher.h"

#include <iostream>

CDiagApp theApp;

int main(int argc, char** argv) {
    // `--loopback <path>` checks an adapter and exits, before any window or device table.
    if (int code = 0; wl::selftest::RunFromCommandLine(argc, argv, std::cout, std::cerr, &code)) return code;
    SettleRootFolder();
    wl::InstallVirtualBoard();
    for (std::wstring& warning : wl::InstallHostPorts()) g_vecStartWarnings.push_back(std::move(warning));
    capture::CJournal journal;
    capture::CLinkRecorder recorder(journal);
    g_pLinkObserver = &recorder;
    // The capture window opens from the dialog's status line, its list's context menu
    // and this shortcut; the dialog shows it without knowing what it is.
    viewer::CCaptureLauncher launcher(journal);
    wl::ui::RegisterDialogAction({L"capture", L"Ctrl+Shift+C", [&launcher] { launcher.Open(); }});
    int result = wl::ui::RunApplication(argc, argv);
    g_pLinkObserver = nullptr;
    return result;
}
