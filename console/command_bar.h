// The command bar's three menus: where their lists come from, how a list becomes a popup
// menu and a menu a button of the bar, and how a chosen item's text is found again.
//
// Principles of operation: the dialog builds the bar once, in its initialisation; a list
// lives only until its menu holds the entries, and the menus live as long as the dialog.
// The port list is read from the registry once, so a driver that becomes active later
// shows at the next start. Everything here runs on the user-interface thread.
#pragma once

#include "platform/ui/framework.h"

#include <memory>

// The names of the active drivers ("Drivers\Active", the value "Name" of every subkey),
// sorted by wcscmp and cut to the items a menu can hold; no list when the registry fails.
std::unique_ptr<CStringArray> ListActivePorts();
// "2400", "9600", "38400", "115200".
std::unique_ptr<CStringArray> ListSpeeds();
// "8n1", "7e1".
std::unique_ptr<CStringArray> ListFrames();

// A popup menu with entry i of list under the id firstId + i; no menu for no list. The
// list is gone afterwards.
std::unique_ptr<CMenu> BuildPopupMenu(UINT firstId, std::unique_ptr<CStringArray> list);

// Appends a drop-down button to the bar that shows menu when tapped. Without a menu the
// button is still added, so the bar keeps its three labels, but disabled: there is
// nothing to choose, and the log has said why.
void AddMenuButton(CCommandBar& bar, LPCWSTR label, UINT buttonId, const CMenu* menu);

// The text of the menu item with command id, looked up through the bar's buttons; empty
// when no menu holds it.
CString GetCommandText(const CCommandBar& bar, UINT id);
