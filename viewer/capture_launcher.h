// CCaptureLauncher: opens the program's one capture window, or brings it to the front.
// Start-up keeps it on its own frame beside the journal; its header carries no Qt, so
// start-up sees none. User-interface thread only.
//
// The window belongs to the window it was opened from (the dialog), as a window of its
// own beside it: it goes with the dialog, while the framework still runs, and closing it
// only hides it. Opened with no window active, it belongs to the launcher.
#pragma once

#include "capture/journal.h"

#include <functional>


namespace wl::viewer {

class CCaptureWindow;

class CCaptureLauncher {
public:
    explicit CCaptureLauncher(wl::capture::CJournal& journal);
    ~CCaptureLauncher();
    CCaptureLauncher(const CCaptureLauncher&) = delete;
    CCaptureLauncher& operator=(const CCaptureLauncher&) = delete;

    void Open();
    // Called once with the window when it is first made, for other rooms' tabs.
    void SetOnCreated(std::function<void(CCaptureWindow&)> created) { m_fnCreated = std::move(created); }
    // Null until first opened; closing hides the window, which keeps its place.
    CCaptureWindow* Window() const { return m_pWindow; }

private:
    wl::capture::CJournal& m_journal;
    CCaptureWindow* m_pWindow = nullptr;
    std::function<void(CCaptureWindow&)> m_fnCreated;
};

}  // namespace wl::viewer
