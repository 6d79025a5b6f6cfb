// Documented in status_text.h.
#include "console/status_text.h"

namespace {

struct SStateName {
    ELinkState m_eState;
    const wchar_t* m_pszName;
};

constexpr SStateName kStateNames[] = {
    {ELinkState::Closed, L"closed"},
    {ELinkState::Open, L"open"},
    {ELinkState::Lost, L"line lost"},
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

}  // namespace

std::wstring StatusText(const SLinkStatus& status) {
    const std::wstring dot = L" \u00B7 ";
    std::wstring text = status.m_strPort;
    if (!status.m_strBinding.empty()) text += L" " + status.m_strBinding;
    text += dot + StateName(status.m_eState);
    if (status.m_eState != ELinkState::Open && !status.m_strFailure.empty()) text += dot + status.m_strFailure;
    text += L"\n" + status.m_strSpeed + L" " + status.m_strFrame;
    if (!status.m_strRunsAt.empty()) text += L" (runs at " + status.m_strRunsAt + L")";
    text += dot + LevelText(L"DTR", status.m_eDtr) + dot + LevelText(L"RTS", status.m_eRts);
    text += L"\nfiles in " + status.m_strFolder;
    for (const std::wstring& warning : status.m_warnings) text += L"\n\u26A0 " + warning;
    return text;
}
