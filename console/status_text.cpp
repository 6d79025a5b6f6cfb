// Documented in status_text.h.
#include "console/status_text.h"

#include "platform/core/wintypes.h"

namespace {

struct SStateName {
    ELinkState m_eState;
    const wchar_t* m_pszName;
};

constexpr SStateName kStateNames[] = {
    {ELinkState::Closed, L"closed"},
    {ELinkState::Open, L"open"},
    {ELinkState::Lost, L"line lost"},
    {ELinkState::Waiting, L"line lost, waiting for the adapter"},
};

const wchar_t* StateName(ELinkState state) {
    for (const SStateName& row : kStateNames)
        if (row.m_eState == state) return row.m_pszName;
    return L"";
}

std::wstring LevelText(const wchar_t* line, ELevel level) {
    std::wstring text = line;
    if (level == ELevel::Unknown) return text + L" \u2013";
    return text + (level == ELevel::On ? L" on" : L" off");
}

// The settings and the line levels; a port with no line says so, and shows the settings
// as kept and no levels, since none of them reaches the far side.
std::wstring SettingsLine(const SLinkStatus& status, const std::wstring& dot) {
    std::wstring settings = status.m_strSpeed + L" " + status.m_strFrame;
    if (!status.m_strNoLine.empty()) return status.m_strNoLine + L" (" + settings + L" kept; no DTR, no RTS)";
    if (!status.m_strRunsAt.empty()) settings += L" (runs at " + status.m_strRunsAt + L")";
    return settings + dot + LevelText(L"DTR", status.m_eDtr) + dot + LevelText(L"RTS", status.m_eRts);
}

// The host's words for why a device did not open, by the code its errno became.
struct SOpenReason {
    unsigned long m_nCode;
    const wchar_t* m_pszReason;
};

constexpr SOpenReason kOpenReasons[] = {
    {ERROR_FILE_NOT_FOUND, L"no such device"},                // ENOENT
    {ERROR_ACCESS_DENIED, L"permission denied"},              // EACCES, EPERM
    {ERROR_SHARING_VIOLATION, L"in use by another program"},  // EBUSY, a lock held
    {ERROR_DEV_NOT_EXIST, L"no such device"},                 // ENODEV, ENXIO
    {ERROR_DEVICE_NOT_CONNECTED, L"the device is not connected"},
};

}  // namespace

std::wstring OpenFailureReason(unsigned long code, const std::wstring& systemText) {
    for (const SOpenReason& row : kOpenReasons)
        if (row.m_nCode == code) return row.m_pszReason;
    std::wstring text = systemText;
    while (!text.empty() && (text.back() == L'.' || text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.size() > 1 && text[0] >= L'A' && text[0] <= L'Z' && !(text[1] >= L'A' && text[1] <= L'Z'))
        text[0] = static_cast<wchar_t>(text[0] - L'A' + L'a');
    return text.empty() ? L"error " + std::to_wstring(code) : text;
}

std::wstring WarningsLabel(std::size_t count) {
    return std::to_wstring(count) + (count == 1 ? L" warning" : L" warnings");
}

std::wstring StatusText(const SLinkStatus& status) {
    const std::wstring dot = L" \u00B7 ";
    std::wstring text = status.m_strPort;
    if (!status.m_strBinding.empty()) text += L" " + status.m_strBinding;
    text += dot + StateName(status.m_eState);
    if (status.m_eState != ELinkState::Open && !status.m_strFailure.empty()) text += dot + status.m_strFailure;
    text += L"\n" + SettingsLine(status, dot);
    text += L"\nfiles in " + status.m_strFolder;
    // One line for the warnings, however many: the newest, after their count when there
    // are more (the status line's warnings button lists them all in full).
    const std::size_t count = status.m_warnings.size();
    if (count == 1) text += L"\n\u26A0 " + status.m_warnings.back();
    if (count > 1) text += L"\n\u26A0 " + WarningsLabel(count) + dot + status.m_warnings.back();
    return text;
}
