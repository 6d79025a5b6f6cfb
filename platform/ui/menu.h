// Menus and the command bar.
//
// Principles of operation: a popup menu is a handle to a list of items (text and
// command id) that the framework keeps until DestroyMenu; CMenu owns one such handle.
// The command bar is a child window in the dialog's command bar band; its buttons each
// carry a popup menu handle as their data, and a tap on one shows that menu, whose
// chosen item goes to the bar's parent as WM_COMMAND with the item's id. Menus and the
// bar are used on the user-interface thread only; the bar's tool-bar messages, like
// every message, may be sent from any thread.
#pragma once

#include "platform/ui/wnd.h"

#include <vector>

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
int GetMenuItemCount(HMENU menu);
// Copies the item's text (at most maxCount - 1 characters and a terminator); returns its
// length, 0 when there is no such item.
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int maxCount, UINT flags);
// Shows item check (by command id, within first to last) as the menu's one checked item;
// FALSE when the menu holds no such item.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
BOOL DrawMenuBar(HWND hwnd);

namespace wl::ui {
// For tests: AppendMenuW refuses every item with the text item (an empty text refuses
// none), and CCommandBar::Create fails with ERROR_NOT_ENOUGH_MEMORY while failBar is set.
void FailMenusForTest(std::wstring item, bool failBar);
}  // namespace wl::ui

class CMenu {
public:
    CMenu() = default;
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    BOOL CreatePopupMenu();
    BOOL Attach(HMENU menu);
    HMENU Detach();
    BOOL DestroyMenu();
    BOOL AppendMenu(UINT flags, UINT_PTR id, LPCWSTR text);
    int GetMenuString(UINT item, CString& text, UINT flags) const;
    HMENU GetSafeHmenu() const { return m_hMenu; }

private:
    HMENU m_hMenu = nullptr;
};

class CStringArray {
public:
    int GetSize() const { return static_cast<int>(m_items.size()); }
    int Add(const CString& text) {
        m_items.push_back(text);
        return GetSize() - 1;
    }
    const CString& GetAt(int i) const { return m_items[static_cast<std::size_t>(i)]; }
    CString& ElementAt(int i) { return m_items[static_cast<std::size_t>(i)]; }
    const CString& operator[](int i) const { return GetAt(i); }
    void RemoveAll() { m_items.clear(); }

private:
    std::vector<CString> m_items;
};

// The dialog's command bar: a tool bar in the band at the top of its parent dialog.
class CCommandBar : public CWnd {
public:
    // style and nID as the board's tool bars take them (WS_CHILD | WS_VISIBLE | ...).
    BOOL Create(CWnd* pParent, DWORD style, UINT nID);
    int GetButtonCount() const;
    BOOL InsertButton(int index, const TBBUTTON& button);
    // The command id, style and image of button index.
    void GetButtonInfo(int index, UINT& nID, UINT& nStyle, int& iImage) const;
};
