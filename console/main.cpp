// The console program: the one application object, and the entry that hands it to the
// framework once the command line is read and the root folder and the device table are
// in place. The capture journal lives on this frame, beside the dialog: every link the
// program makes reports to it, and the dialog knows nothing of it; the capture window
// reads it, and so does its timeline tab.
#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "console/command_line.h"
#include "console/diag_app.h"
#include "console/start_up.h"
#include "platform/host/install.h"
#include "platform/net/install.h"
#include "platform/ui/dialog_actions.h"
#include "platform/virtual/install.h"
#include "selftest/loopback.h"
#include "timeline/capture_tab.h"
#include "viewer/capture_launcher.h"

#include <cstdio>
#include <iostream>

CDiagApp theApp;

int main(int argc, char** argv) {
    // --help, --version and a mistake answer before anything needs a display.
    SCommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    // The exit status says what happened even where the streams cannot be written.
    (void)std::fputs(line.m_strOut.c_str(), stdout);
    (void)std::fputs(line.m_strErr.c_str(), stderr);
    if (line.m_bExit) return line.m_nExitCode;
    // The self-test checks an adapter and ends, before any window or device table.
    if (const std::string& path = line.m_options.m_strLoopback; !path.empty()) {
        wl::selftest::LoopbackReport report = wl::selftest::RunLoopback(path);
        wl::selftest::PrintReport(path, report, std::cout);
        return report.ExitCode();
    }
    g_startOptions = line.m_options;

    SettleRootFolder();
    wl::InstallVirtualBoard();
    wl::InstallNetSchemes();
    for (std::wstring& warning : wl::InstallHostPorts()) g_vecStartWarnings.push_back(std::move(warning));
    capture::CJournal journal;
    capture::CLinkRecorder recorder(journal);
    g_pLinkObserver = &recorder;
    // The capture window opens from the dialog's status line, its list's context menu
    // and this shortcut; the dialog shows it without knowing what it is.
    viewer::CCaptureLauncher launcher(journal);
    launcher.SetOnCreated([](viewer::CCaptureWindow& window) { wl::timeline::AddTimelineTab(window); });
    wl::ui::RegisterDialogAction({L"capture", L"Ctrl+Shift+C", [&launcher] { launcher.Open(); }});
    wl::ui::SetApplicationIdentity(L"wrenline", IconFiles());
    wl::ui::CloseDialogsOnSignals();
    // The dialog's 8-point text is smaller than a desktop's: it starts zoomed to match.
    wl::ui::ZoomDialogsToDesktopFont();
    int result = wl::ui::RunApplication(argc, argv);
    g_pLinkObserver = nullptr;
    return result;
}
