// CScriptsLauncher: opens the program's one scripts window, or brings it to the front.
// Start-up keeps it on its own frame beside the runner; its header carries no Qt, so
// start-up sees none. User-interface thread only.
//
// The window belongs to the window it was opened from (the dialog), as a window of its
// own beside it; closing it only hides it, and a running script goes on. The runner's
// events reach the window while it exists.
#pragma once

#include "script/script_runner.h"

namespace wl::script {

class CScriptsWindow;

class CScriptsLauncher {
public:
    explicit CScriptsLauncher(CScriptRunner& runner);
    ~CScriptsLauncher();
    CScriptsLauncher(const CScriptsLauncher&) = delete;
    CScriptsLauncher& operator=(const CScriptsLauncher&) = delete;

    void Open();
    // Null until first opened.
    CScriptsWindow* Window() const { return m_pWindow; }

private:
    CScriptRunner& m_runner;
    CScriptsWindow* m_pWindow = nullptr;
};

}  // namespace wl::script
