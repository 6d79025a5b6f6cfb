// The console program: the one application object, and the entry that hands it to the
// framework once the command line is read and the root folder and the device table are
// in place. The rooms beside the dialog (console/rooms.h) live on this frame: every link
// the program makes reports to their capture journal, and the dialog knows nothing of it.
#include "console/command_line.h"
#include "console/diag_app.h"
#include "console/rooms.h"
#include "console/start_up.h"
#include "console/diag_dlg.h"
#include "lineset/profiles.h"
#include "link/serial_link.h"
#include "platform/core/device.h"
#include "platform/host/hostserial.h"
#include "platform/host/port_system.h"
#include "platform/host/adapter_watch.h"
#include "platform/host/adapters.h"
#include "platform/core/text.h"
#include "platform/host/install.h"
#include "platform/net/install.h"
#include "platform/ui/app.h"
#include "platform/virtual/install.h"
#include "script/headless.h"
#include "selftest/loopback.h"
#include "sender/file_send.h"

#include <cstdio>
#include <iostream>
#include <optional>

CDiagApp theApp;

namespace {

int RunScriptHeadless(const SStartOptions& options) {
    wl::script::SHeadlessOptions run;
    run.m_strScript = options.m_strScript;
    if (!options.m_strPort.empty()) run.m_strPort = options.m_strPort;
    if (!options.m_strSpeed.empty()) run.m_strSpeed = options.m_strSpeed;
    if (!options.m_strFrame.empty()) run.m_strFrame = options.m_strFrame;
    run.m_strFlow = options.m_strFlow;
    run.m_strReport = options.m_strReport;
    run.m_strReportPath = options.m_strReportPath;
    run.m_nTimeoutS = options.m_nTimeoutS;
    return wl::script::RunHeadless(run, std::cout, std::cerr);
}
// Started where no window can be shown: what to do instead, and exit status 1.
constexpr const char* kNoDisplayLine =
    "wrenline: no display. Run it under a virtual one: xvfb-run -a make run (Debian package xvfb).";
// The profile --profile names fills what the command line leaves open. A profile that
// is not saved (or a name that cannot be one) is a mistake: its line on standard error,
// and false. One that cannot be used is a warning, and the start goes on without it.
bool TakeStartProfile(SStartOptions& options, std::optional<wl::lineset::SProfile>* taken) {
    const std::wstring& name = options.m_strProfile;
    if (name.empty()) return true;
    wl::lineset::SProfile profile;
    std::wstring why;
    switch (wl::lineset::LoadProfile(name, &profile, &why)) {
    case wl::lineset::ELoad::Missing:
        (void)std::fprintf(stderr, "wrenline: --profile '%s': %s (try --help)\n", wl::ToUtf8(name).c_str(),
                           wl::ToUtf8(why).c_str());
        return false;
    case wl::lineset::ELoad::Refused: {
        std::vector<std::wstring> warnings{L"--profile " + name + L": ignored, " + why};
        // The profile named the port: the one the dialog starts on is not it.
        if (options.m_bOpen) warnings.push_back(L"--open: nothing opened, since --profile " + name + L" was refused");
        options.m_bOpen = false;
        for (const std::wstring& warning : warnings) {
            (void)std::fprintf(stderr, "wrenline: %s\n", wl::ToUtf8(warning).c_str());
            g_vecStartWarnings.push_back(warning);
        }
        return true;
    }
    case wl::lineset::ELoad::Loaded:
        break;
    }
    if (options.m_strPort.empty()) options.m_strPort = profile.m_strPort;
    if (options.m_strSpeed.empty()) options.m_strSpeed = std::to_wstring(profile.m_settings.m_dwBaud);
    if (options.m_strFrame.empty()) options.m_strFrame = FrameText(profile.m_settings);
    if (options.m_strFlow.empty()) options.m_strFlow = FlowName(profile.m_settings.m_eFlow);
    *taken = profile;
    return true;
}

// A profile's board name bound to a host device is bound again, over WRENLINE_PORTS.
// The device is a path or an adapter by its USB ids, as a WRENLINE_PORTS binding's.
void BindProfilePort(const wl::lineset::SProfile& profile, const std::shared_ptr<wl::AdapterWatch>& adapters) {
    const std::wstring& port = profile.m_strPort;
    const std::wstring& device = profile.m_strBinding;
    if (port.empty() || port.front() == L'/' || device.empty()) return;
    if (device.front() != L'/' && device.rfind(L"usb:", 0) != 0) return;
    wl::RegisterDriver(port, wl::MakeHostSerialDriver(wl::ToUtf8(device), wl::hostserial::LinuxPortSystem(), adapters));
}

}  // namespace

int main(int argc, char** argv) {
    // --help, --version and a mistake answer before anything needs a display.
    SCommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    // The exit status says what happened even where the streams cannot be written.
    (void)std::fputs(line.m_strOut.c_str(), stdout);
    (void)std::fputs(line.m_strErr.c_str(), stderr);
    if (line.m_bExit) return line.m_nExitCode;
    // The self-test checks an adapter and ends, before any window or device table.
    if (const std::string& path = line.m_options.m_strLoopback; !path.empty()) {
        wl::selftest::SLoopbackReport report = wl::selftest::RunLoopback(path);
        wl::selftest::PrintReport(path, report, std::cout);
        return report.ExitCode();
    }
    // The adapters are read from sysfs, udev's links and /proc: no device is opened.
    if (line.m_options.m_bListPorts) {
        std::vector<wl::AdapterInfo> adapters = wl::ListAdapters();
        wl::FindUsers({}, &adapters);
        std::cout << wl::AdapterTable(adapters);
        return 0;
    }
    std::optional<wl::lineset::SProfile> profile;
    if (!TakeStartProfile(line.m_options, &profile)) return 2;
    // A file to send that cannot be read is a mistake, said before any window opens.
    if (std::wstring why; !line.m_options.m_strSend.empty() && !wl::sender::CanSendFile(line.m_options.m_strSend, why)) {
        (void)std::fprintf(stderr, "wrenline: --send %s: %s\n", line.m_options.m_strSend.c_str(), wl::ToUtf8(why).c_str());
        return 2;
    }
    g_startOptions = line.m_options;

    SettleRootFolder();
    wl::InstallVirtualBoard();
    // udev says when an adapter is back, once it has finished with it.
    wl::InstallNetSchemes();
    std::shared_ptr<wl::AdapterWatch> adapters = wl::SysfsAdapterWatch({}, &wl::ListenToUdev);
    for (std::wstring& warning : wl::InstallHostPorts(adapters)) g_vecStartWarnings.push_back(std::move(warning));
    if (profile) BindProfilePort(*profile, adapters);
    // A script given on the command line runs without a window, on this thread.
    if (!line.m_options.m_strScript.empty()) return RunScriptHeadless(line.m_options);
    SRoomsStart rooms;
    rooms.m_strSend = line.m_options.m_strSend;
    if (profile) {
        rooms.m_strProfile = line.m_options.m_strProfile;
        rooms.m_bProfileReconnect = profile->m_bReconnect;
    }
    CRoomsBesideDialog beside(theApp, rooms);
    wl::ui::SetApplicationIdentity(L"wrenline", IconFiles());
    wl::ui::CloseDialogsOnSignals();
    wl::ui::SetNoDisplayLine(kNoDisplayLine);
    // The dialog's 8-point text is smaller than a desktop's: it starts zoomed to match.
    wl::ui::ZoomDialogsToDesktopFont();
    return wl::ui::RunApplication(argc, argv);
}
