#include "platform/ui/app.h"

#include "platform/ui/qt/window_impl.h"

namespace {
// The framework's application, made current by its constructor; constant-initialised,
// so the global application object may be constructed before anything else runs.
constinit CWinApp* g_pCurrentApp = nullptr;
}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR pszAppName) : m_pszAppName(pszAppName) { g_pCurrentApp = this; }

CWinApp::~CWinApp() {
    if (g_pCurrentApp == this) g_pCurrentApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

CWinApp* AfxGetApp() { return g_pCurrentApp; }

int wl::ui::RunApplication(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr || !StartUiThread(argc, argv)) return 1;
    // The program keeps no message loop of its own: start-up runs its dialog modally
    // and returns FALSE, which ends the program.
    BOOL keepRunning = app->InitInstance();
    (void)keepRunning;
    StopUiThread();
    return 0;
}
