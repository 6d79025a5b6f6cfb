// Actions that rooms beside the console add to its dialog, without the dialog's code
// including them (the capture journal adds "capture").
//
// Principles of operation: start-up registers each action once, before the dialog runs.
// A dialog shows the actions registered when its status line is made (CStatusLine):
// each as a push button on the status line, as an item of the context menu of the
// dialog's list boxes (the menu key and Shift+F10 open it from the keyboard), and as a
// keyboard shortcut anywhere in the dialog's window; all three run the same callback on
// the user-interface thread, and each is named by the action's name for assistive
// technology. Registration and the callbacks belong to the user-interface thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wl::ui {

struct DialogAction {
    std::wstring m_strName;      // the button's and the menu item's text ("capture")
    std::wstring m_strShortcut;  // Qt's portable key text ("Ctrl+Shift+C"); empty for none
    std::function<void()> m_fnRun;
};

// Adds action after those registered before. Refused (false) for an empty name or
// callback, a name or a shortcut already registered, or a shortcut that is not one key
// combination.
bool RegisterDialogAction(DialogAction action);
// Removes the action of that name; dialogs made later no longer show it.
void UnregisterDialogAction(const std::wstring& name);
// The registered actions, in the order of their registration.
const std::vector<DialogAction>& DialogActions();

}  // namespace wl::ui
