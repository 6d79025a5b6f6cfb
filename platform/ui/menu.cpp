/*
 * Keeps popup menus as plain data in one locked store and builds the command bar on top of the
 * window framework. A menu handle is a key into that store, so each menu function locks, looks the
 * handle up and reports failure if it is not there. CMenu owns one handle and forwards to those
 * functions. CCommandBar holds no button data here: it works out its band on the user-interface
 * thread, creates a child window there, and reaches its buttons through messages.
 */
#include "platform/ui/menu.h"

#include "platform/core/kernel.h"
#include "platform/ui/qt/window_impl.h"

#include <QWidget>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

// Items stay in the order they were appended, which is what look-up by position relies on. Ids
// need not be unique.
struct MenuData {
    std::vector<std::pair<UINT, std::wstring>> items;
    UINT checked = 0;  // the item shown checked; 0 for none
};

// Menus are plain data, so they carry no thread of their own; one lock guards the store.
struct MenuStore {
    // Not recursive: code holding it must not call another menu function that takes it.
    std::mutex lock;
    std::unordered_map<std::uintptr_t, MenuData> menus;
    std::uintptr_t next = 0x7000;
    std::wstring refusedItem;  // what a test makes fail, under the same lock
    bool refuseBar = false;
};

MenuStore& Menus() {
    // Never destroyed, so a CMenu destroyed during program exit can still remove its menu.
    static auto* store = new MenuStore;
    return *store;
}

}  // namespace

HMENU CreatePopupMenu() {
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    // Handles count up in fours (0x7000, 0x7004, ...) and are not handed out again after
    // DestroyMenu, so a stale handle finds no menu rather than someone else's.
    std::uintptr_t value = store.next;
    store.next += 4;
    store.menus.emplace(value, MenuData{});
    return reinterpret_cast<HMENU>(value);
}

BOOL DestroyMenu(HMENU menu) {
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.menus.erase(reinterpret_cast<std::uintptr_t>(menu)) ? TRUE : FALSE;
}

void wl::ui::FailMenusForTest(std::wstring item, bool failBar) {
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    store.refusedItem = std::move(item);
    store.refuseBar = failBar;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
    // Text items are the one kind kept; any other flag, separators and submenus included, is
    // refused.
    if (flags != MF_STRING) return FALSE;
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    if (!store.refusedItem.empty() && text && store.refusedItem == text) return FALSE;
    auto it = store.menus.find(reinterpret_cast<std::uintptr_t>(menu));
    if (it == store.menus.end()) return FALSE;
    it->second.items.emplace_back(static_cast<UINT>(id), text ? text : L"");
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    auto it = store.menus.find(reinterpret_cast<std::uintptr_t>(menu));
    return it == store.menus.end() ? -1 : static_cast<int>(it->second.items.size());
}

// An unknown menu and a missing item both give 0, the same as an item with empty text.
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int maxCount, UINT flags) {
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    auto it = store.menus.find(reinterpret_cast<std::uintptr_t>(menu));
    if (it == store.menus.end()) return 0;
    const auto& items = it->second.items;
    const std::wstring* found = nullptr;
    if (flags & MF_BYPOSITION) {
        if (item < items.size()) found = &items[item].second;
    } else {
        // With duplicate ids the first item appended wins.
        for (const auto& [id, label] : items)
            if (id == item) {
                found = &label;
                break;
            }
    }
    if (!found) return 0;
    int n = static_cast<int>(found->size());
    // Without a buffer the full length is returned. With one, the result is the count copied:
    // "capture" with maxCount 5 copies "capt" and returns 4.
    if (text && maxCount > 0) {
        n = std::min(n, maxCount - 1);
        std::wmemcpy(text, found->data(), static_cast<std::size_t>(n));
        text[n] = L'\0';
    }
    return n;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    // Items are matched by command id alone, so a request by position is refused.
    if (flags & MF_BYPOSITION) return FALSE;
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    auto it = store.menus.find(reinterpret_cast<std::uintptr_t>(menu));
    if (it == store.menus.end() || check < first || check > last) return FALSE;
    const auto& items = it->second.items;
    bool held = std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.first == check; });
    if (!held) return FALSE;
    // One field holds the mark, so checking an item unchecks the previous one; a refused call
    // leaves the old mark in place.
    it->second.checked = check;
    return TRUE;
}

// 0 stands both for no checked item and for an unknown menu.
UINT wl::ui::CheckedItemOf(HMENU menu) {
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    auto it = store.menus.find(reinterpret_cast<std::uintptr_t>(menu));
    return it == store.menus.end() ? 0 : it->second.checked;
}

BOOL DrawMenuBar(HWND hwnd) { return IsWindow(hwnd); }

// Returns a copy, so the caller can walk the items without the lock while the menu changes or is
// destroyed.
std::vector<std::pair<UINT, std::wstring>> wl::ui::MenuItemsOf(HMENU menu) {
    MenuStore& store = Menus();
    std::lock_guard<std::mutex> guard(store.lock);
    auto it = store.menus.find(reinterpret_cast<std::uintptr_t>(menu));
    if (it == store.menus.end()) return {};
    return it->second.items;
}

CMenu::~CMenu() { DestroyMenu(); }

BOOL CMenu::CreatePopupMenu() {
    if (m_hMenu) return FALSE;
    m_hMenu = ::CreatePopupMenu();
    return m_hMenu ? TRUE : FALSE;
}

// Takes ownership: the destructor will destroy this menu unless Detach is called first. A CMenu
// that already holds a handle refuses, so the one it has is not lost.
BOOL CMenu::Attach(HMENU menu) {
    if (m_hMenu || !menu) return FALSE;
    m_hMenu = menu;
    return TRUE;
}

// The caller becomes responsible for destroying the menu.
HMENU CMenu::Detach() {
    HMENU menu = m_hMenu;
    m_hMenu = nullptr;
    return menu;
}

BOOL CMenu::DestroyMenu() {
    if (!m_hMenu) return FALSE;
    BOOL ok = ::DestroyMenu(m_hMenu);
    m_hMenu = nullptr;
    return ok;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCWSTR text) { return ::AppendMenuW(m_hMenu, flags, id, text); }

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
    wchar_t buffer[256];
    // The text is cut at 255 characters. When nothing is found the buffer is left unwritten, so
    // the string must be built from n and not from a terminator.
    int n = ::GetMenuStringW(m_hMenu, item, buffer, 256, flags);
    text = CString(buffer, n);
    return n;
}

BOOL CCommandBar::Create(CWnd* pParent, DWORD style, UINT nID) {
    if (pParent == nullptr) return FALSE;
    {
        // The lock is confined to this block and is released before the call to the user-interface
        // thread, which may need the menu store itself.
        MenuStore& store = Menus();
        std::lock_guard<std::mutex> guard(store.lock);
        if (store.refuseBar) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    HWND parent = pParent->GetSafeHwnd();
    RECT band{0, 0, 0, 0};
    // Widget geometry may be read only on the user-interface thread. An early return leaves band
    // all zero, which the test on band.right below turns into a failure.
    wl::ui::CallOnUiThread([&] {
        wl::ui::WindowImpl* impl = wl::ui::FindImpl(parent);
        if (!impl || !impl->widget || impl->band <= 0) return;
        // The bar takes the band but leaves the caption's OK button its place.
        int right = impl->widget->width();
        // With the button at x 220 the bar ends at 219; without one it spans the whole width.
        if (QWidget* ok = impl->widget->findChild<QWidget*>(QStringLiteral("captionOk"))) right = ok->x() - 1;
        band = RECT{0, 0, right, impl->band - 1};
    });
    if (band.right <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CWnd::Create(L"CommandBar", L"", style, band, pParent, nID);
}

int CCommandBar::GetButtonCount() const { return static_cast<int>(SendMessage(TB_BUTTONCOUNT)); }

BOOL CCommandBar::InsertButton(int index, const TBBUTTON& button) {
    return static_cast<BOOL>(SendMessage(TB_INSERTBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&button)));
}

// On failure all three outputs are set to 0, so the caller never reads stale values.
void CCommandBar::GetButtonInfo(int index, UINT& nID, UINT& nStyle, int& iImage) const {
    TBBUTTON button{};
    if (SendMessage(TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&button))) {
        nID = static_cast<UINT>(button.idCommand);
        nStyle = button.fsStyle;
        iImage = button.iBitmap;
    } else {
        nID = 0;
        nStyle = 0;
        iImage = 0;
    }
}
