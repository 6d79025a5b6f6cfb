// The application object and the framework's entry.
//
// Principles of operation: the program has one global object of a class derived from
// CWinApp; constructing it makes it the framework's application. wl::ui::RunApplication,
// called from main() on the thread that becomes the user-interface thread, makes the
// window system's application and that thread's inbox (which serves calls sent by other
// threads from the event loop), then calls InitInstance. When InitInstance returns FALSE
// the program ends; the framework enters no message loop of its own. Everything the
// application makes lives inside InitInstance; the inbox and the window system's
// application end when RunApplication returns.
#pragma once

#include "platform/ui/wnd.h"

#include <string>
#include <vector>

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCWSTR pszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();

    LPCWSTR m_pszAppName;

protected:
    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();

namespace wl::ui {

// The framework's entry: runs the application object's InitInstance on the calling
// thread. Returns the process exit code.
int RunApplication(int argc, char** argv);

// Makes the window system's application and the user-interface thread's inbox on the
// calling thread, once; the entry and tests use it. Returns false if another thread
// already is the user-interface thread.
bool StartUiThread(int argc, char** argv);
// Ends what StartUiThread made. Windows must be gone by then.
void StopUiThread();

// The line StartUiThread writes on standard error, ending the process with exit status 1,
// when the window system cannot be started (no display, or one that cannot be reached),
// instead of the window system's abort; what the window system said meanwhile is dropped.
// Without it, the line is "no display".
void SetNoDisplayLine(const std::string& line);

// How the program shows itself to the desktop: the name of its desktop entry (without
// ".desktop"), by which docks and Wayland compositors match its windows to the entry,
// and its window icon: the icon theme's icon of that name, else the first of iconFiles
// that loads. Called by start-up before or after the user-interface thread starts.
void SetApplicationIdentity(const std::wstring& desktopName, const std::vector<std::string>& iconFiles);

// From then on a resizable dialog (CDialog::SetAnchors) starts zoomed so that its text is
// at least as large as the desktop's default font (in quarter steps, never below 1:1).
void ZoomDialogsToDesktopFont();
// That zoom, for the desktop the user-interface thread runs on.
double DesktopFontZoom();

// From then on SIGINT, SIGTERM and SIGHUP close every dialog as its close box does, on
// the user-interface thread, so the program ends as when it is closed. Called by
// start-up before or after the user-interface thread starts.
void CloseDialogsOnSignals();

}  // namespace wl::ui
