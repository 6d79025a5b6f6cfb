#include "console/command_bar.h"

#include "console/diag_dlg.h"
#include "console/resource.h"
#include "diag/diag.h"
#include "link/serial_link.h"
#include "platform/core/kernel.h"
#include "platform/core/registry.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kActiveKey = L"Drivers\\Active";
constexpr const char* kActiveKeyNarrow = "Drivers\\Active";

// The fixed lists, as data.
constexpr const wchar_t* kSpeeds[] = {L"2400", L"9600", L"38400", L"115200"};
constexpr const wchar_t* kFrames[] = {L"8n1", L"7e1"};

// An open registry key, closed when it goes out of scope, so that every way out of the
// port-list walk releases what it opened.
class CRegKeyHolder {
public:
    CRegKeyHolder() = default;
    ~CRegKeyHolder() {
        if (m_hKey) RegCloseKey(m_hKey);
    }
    CRegKeyHolder(const CRegKeyHolder&) = delete;
    CRegKeyHolder& operator=(const CRegKeyHolder&) = delete;
    HKEY* Out() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

template <std::size_t N>
std::unique_ptr<CStringArray> ListOf(const wchar_t* const (&entries)[N]) {
    auto list = std::make_unique<CStringArray>();
    for (const wchar_t* entry : entries) list->Add(CString(entry));
    return list;
}

}  // namespace

std::unique_ptr<CStringArray> ListActivePorts() {
    CRegKeyHolder active;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kActiveKey, 0, 0, active.Out()) != ERROR_SUCCESS) {
        DbgPrintf("failed to open registrykey %ls\n", kActiveKey);
        return nullptr;
    }
    std::vector<CString> names;
    for (DWORD index = 0;; ++index) {
        wchar_t szSubkey[256];
        DWORD cchSubkey = 256;
        FILETIME ftWritten{};
        if (RegEnumKeyExW(active.Get(), index, szSubkey, &cchSubkey, nullptr, nullptr, nullptr, &ftWritten) !=
            ERROR_SUCCESS)
            break;
        std::string subkey = wl::ToUtf8(szSubkey);
        CRegKeyHolder driver;
        if (RegOpenKeyExW(active.Get(), szSubkey, 0, 0, driver.Out()) != ERROR_SUCCESS) {
            DbgPrintf("failed to open registry key %s\\%s\n", kActiveKeyNarrow, subkey.c_str());
            return nullptr;
        }
        // At most 127 characters and the terminator; the size is counted in bytes.
        wchar_t szName[128];
        DWORD cbName = sizeof szName;
        LONG result = RegQueryValueExW(driver.Get(), L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(szName), &cbName);
        if (result != ERROR_SUCCESS) {
            // The registry reports by its result and leaves the last error alone; the
            // log's error line is to say why this key failed, not what failed before.
            SetLastError(static_cast<DWORD>(result));
            DbgError("failed to read registry key %s\\%s value Name\n", kActiveKeyNarrow, subkey.c_str());
            return nullptr;
        }
        // The size read back counts the terminator; a value without one ends at the buffer.
        std::size_t chars = std::min<std::size_t>(cbName / sizeof(wchar_t), 127);
        names.emplace_back(std::wstring(szName, std::find(szName, szName + chars, L'\0')));
    }

    std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) { return std::wcscmp(a, b) < 0; });
    if (static_cast<int>(names.size()) > kMaxMenuItems) {
        // Item 50 would take id 1250, outside the handled range, and item 100 the id of
        // the "speed" button: the menu keeps what can be chosen.
        DbgPrintf("port list: %d active drivers, the menu shows the first %d\n", static_cast<int>(names.size()),
                  kMaxMenuItems);
        names.resize(static_cast<std::size_t>(kMaxMenuItems));
    }
    auto list = std::make_unique<CStringArray>();
    for (const CString& name : names) list->Add(name);
    return list;
}

std::unique_ptr<CStringArray> ListSpeeds() { return ListOf(kSpeeds); }
std::unique_ptr<CStringArray> ListFrames() { return ListOf(kFrames); }

std::unique_ptr<CMenu> BuildPopupMenu(UINT firstId, std::unique_ptr<CStringArray> list) {
    if (!list) return nullptr;
    auto menu = std::make_unique<CMenu>();
    menu->Attach(CreatePopupMenu());
    for (int i = 0; i < list->GetSize(); ++i) {
        if (!AppendMenuW(menu->GetSafeHmenu(), MF_STRING, firstId + static_cast<UINT>(i), list->GetAt(i)))
            DbgPrintf("failed to add menuentry\n");
    }
    return menu;
}

void AddMenuButton(CCommandBar& bar, LPCWSTR label, UINT buttonId, const CMenu* menu) {
    TBBUTTON button{};
    button.iBitmap = I_IMAGENONE;
    button.idCommand = static_cast<int>(buttonId);
    button.fsState = menu ? TBSTATE_ENABLED : 0;
    button.fsStyle = TBSTYLE_DROPDOWN | TBSTYLE_AUTOSIZE | BTNS_WHOLEDROPDOWN;
    button.dwData = menu ? reinterpret_cast<UINT_PTR>(menu->GetSafeHmenu()) : 0;
    button.iString = reinterpret_cast<std::intptr_t>(label);
    int count = static_cast<int>(bar.SendMessage(TB_BUTTONCOUNT));
    bar.SendMessage(TB_INSERTBUTTON, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&button));
}

CString GetCommandText(const CCommandBar& bar, UINT id) {
    CString text;
    for (int i = 0; i < static_cast<int>(bar.SendMessage(TB_BUTTONCOUNT)); ++i) {
        UINT nButtonId = 0;
        UINT nStyle = 0;
        int iImage = 0;
        bar.GetButtonInfo(i, nButtonId, nStyle, iImage);
        // The record's own size on this platform (32 bytes on the board's).
        TBBUTTONINFOW info{};
        info.cbSize = sizeof info;
        info.dwMask = TBIF_LPARAM;
        if (bar.SendMessage(TB_GETBUTTONINFOW, nButtonId, reinterpret_cast<LPARAM>(&info)) == -1 || info.lParam == 0)
            continue;
        wchar_t szItem[256];
        int n = GetMenuStringW(reinterpret_cast<HMENU>(info.lParam), id, szItem, 256, MF_BYCOMMAND);
        text = CString(szItem, n);
        if (n > 0) break;
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// The dialog's side: the bar's build and the three menu handlers.

void CDiagDlg::BuildCommandBar() {
    if (!m_cmdBar.Create(this, kCommandBarStyle, kCommandBarId)) {
        DbgError("creating menu");
        return;
    }
    struct SMenuRow {
        LPCWSTR label;
        UINT buttonId;
        UINT firstId;
        std::unique_ptr<CStringArray> (*pfnList)();
    };
    const SMenuRow rows[] = {
        {L"port", ID_PORT_BUTTON, ID_PORT_FIRST, &ListActivePorts},
        {L"speed", ID_SPEED_BUTTON, ID_SPEED_FIRST, &ListSpeeds},
        {L"bits", ID_BITS_BUTTON, ID_BITS_FIRST, &ListFrames},
    };
    for (const SMenuRow& row : rows) {
        std::unique_ptr<CMenu> menu = BuildPopupMenu(row.firstId, row.pfnList());
        AddMenuButton(m_cmdBar, row.label, row.buttonId, menu.get());
        if (menu) m_menus.push_back(std::move(menu));
    }
    DrawMenuBar();
}

void CDiagDlg::MarkCurrentChoices() {
    struct SChoice {
        UINT m_nFirst, m_nLast;
        const CString& (CSerialLink::*m_pfnCurrent)() const;
    };
    static constexpr SChoice kChoices[] = {
        {ID_PORT_FIRST, ID_PORT_LAST, &CSerialLink::Port},
        {ID_SPEED_FIRST, ID_SPEED_LAST, &CSerialLink::Speed},
        {ID_BITS_FIRST, ID_BITS_LAST, &CSerialLink::Frame},
    };
    for (const std::unique_ptr<CMenu>& menu : m_menus) {
        for (const SChoice& choice : kChoices) {
            const CString& current = (m_pLink->*choice.m_pfnCurrent)();
            for (UINT id = choice.m_nFirst; id <= choice.m_nLast; ++id) {
                CString text;
                if (menu->GetMenuString(id, text, MF_BYCOMMAND) == 0) continue;
                if (text == current) CheckMenuRadioItem(menu->GetSafeHmenu(), choice.m_nFirst, choice.m_nLast, id, MF_BYCOMMAND);
            }
        }
    }
}

void CDiagDlg::OnPortItem(UINT id) {
    DbgPrintf("port %d\n", static_cast<int>(id));
    m_pLink->SetPort(GetCommandText(m_cmdBar, id));
    // A port chosen afresh starts unopened and without the vendor code, as far as the
    // boxes tell; a link that keeps its port also stays open (ticking "open" again then
    // finds it so and keeps it).
    m_chkOpen.SetCheck(BST_UNCHECKED);
    m_chkCom.SetCheck(BST_UNCHECKED);
    RefreshStatus();
}

void CDiagDlg::OnSpeedItem(UINT id) {
    DbgPrintf("app.speed %d\n", static_cast<int>(id));
    m_pLink->SetSpeed(GetCommandText(m_cmdBar, id));
    RefreshStatus();
}

void CDiagDlg::OnBitsItem(UINT id) {
    DbgPrintf("bits %d\n", static_cast<int>(id));
    m_pLink->SetFrame(GetCommandText(m_cmdBar, id));
    RefreshStatus();
}
