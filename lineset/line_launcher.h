// CLineLauncher: opens the program's one line window, or brings it to the front, over
// the link start-up hands it (CDiagApp::AddLinkUser). Its header carries no Qt, so
// start-up sees none. User-interface thread only.
//
// The window belongs to the window it was opened from (the dialog), as a window of its
// own beside it: it goes with the dialog; closing it only hides it. Without a link (the
// dialog is not running) Open does nothing.
#pragma once

#include <functional>
#include <string>

class CSerialLink;

namespace wl::lineset {

class CLineWindow;

class CLineLauncher {
public:
    CLineLauncher() = default;
    ~CLineLauncher();
    CLineLauncher(const CLineLauncher&) = delete;
    CLineLauncher& operator=(const CLineLauncher&) = delete;

    // The dialog's link, or null once it is gone (the window is then closed for good).
    void SetLink(CSerialLink* link);
    void Open();
    // The dialog's port choice, for a profile loaded in the window; empty for none.
    void SetPortChooser(std::function<bool(const std::wstring&)> chooser);
    // Called once with the window when it is first made, for other rooms' pages.
    void SetOnCreated(std::function<void(CLineWindow&)> created) { m_fnCreated = std::move(created); }
    // The profile the session started with (--profile), named in the window's profile
    // box when it is made, so that "Save" keeps to it; empty for none.
    void SetStartProfile(std::wstring name) { m_strStartProfile = std::move(name); }
    CLineWindow* Window() const { return m_pWindow; }

private:
    CSerialLink* m_pLink = nullptr;
    CLineWindow* m_pWindow = nullptr;
    std::function<void(CLineWindow&)> m_fnCreated;
    std::function<bool(const std::wstring&)> m_fnChoosePort;
    std::wstring m_strStartProfile;
};

}  // namespace wl::lineset
