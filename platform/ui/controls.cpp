/*
 * Turns calls on buttons and list boxes into window messages and casts the replies back to the
 * callers' types. The wrappers hold no copy of the control's state, so each query asks the control
 * again. List box text travels in two forms: a terminated string with the standard messages, or a
 * pointer to a counted view with the framework's own, which keeps zero characters. Reading a row
 * is the exception to one message per call, since it needs the length before the text.
 */
#include "platform/ui/controls.h"

#include "platform/ui/qt/window_impl.h"

BOOL CButton::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* pParent, UINT nID) {
    return CWnd::Create(L"BUTTON", text, style, rect, pParent, nID);
}

int CButton::GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
void CButton::SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
UINT CButton::GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
void CButton::SetState(BOOL bHighlight) { SendMessage(BM_SETSTATE, bHighlight ? 1 : 0); }

// Draws nothing; an owner-drawn button overrides it, and OnChildNotify calls it for each
// WM_DRAWITEM.
void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

bool CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        *result = TRUE;
        // True marks the message as handled, with *result as its answer; other messages take the
        // base class's path.
        return true;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

int CListBox::GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }

int CListBox::AddString(LPCWSTR text) {
    // A null text adds an empty row.
    return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : L"")));
}

int CListBox::InsertString(int index, LPCWSTR text) {
    // The index is widened with its sign, so -1 arrives as a value the receiver can cast back to
    // -1.
    return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(static_cast<LPARAM>(index)),
                                        reinterpret_cast<LPARAM>(text ? text : L"")));
}

int CListBox::AddString(const CString& text) {
    // The message carries the address of this local view, which is sound only because SendMessage
    // returns after the control has handled it.
    std::wstring_view row = text.Str();
    return static_cast<int>(SendMessage(wl::ui::kLbAddCounted, 0, reinterpret_cast<LPARAM>(&row)));
}

int CListBox::InsertString(int index, const CString& text) {
    std::wstring_view row = text.Str();
    return static_cast<int>(SendMessage(wl::ui::kLbInsertCounted, static_cast<WPARAM>(static_cast<LPARAM>(index)),
                                        reinterpret_cast<LPARAM>(&row)));
}

int CListBox::AppendToString(int index, const CString& text) {
    std::wstring_view tail = text.Str();
    return static_cast<int>(SendMessage(wl::ui::kLbAppendCounted, static_cast<WPARAM>(static_cast<LPARAM>(index)),
                                        reinterpret_cast<LPARAM>(&tail)));
}

int CListBox::DeleteString(UINT index) { return static_cast<int>(SendMessage(LB_DELETESTRING, index)); }

int CListBox::GetTextLen(int index) const {
    return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index)));
}

// Returns the number of characters copied, or LB_ERR with text emptied when the window or the row
// is not there.
int CListBox::GetText(int index, CString& text) const {
    // Length and text in one visit of the user-interface thread.
    LRESULT got = LB_ERR;
    std::wstring value;
    HWND hwnd = GetSafeHwnd();
    wl::ui::CallOnUiThread([&] {
        wl::ui::WindowImpl* impl = wl::ui::FindImpl(hwnd);
        if (!impl) return;
        LRESULT length = impl->Send(LB_GETTEXTLEN, static_cast<WPARAM>(index));
        if (length == LB_ERR) return;
        // One element more than the length, for the terminator LB_GETTEXT writes: a row of 3
        // characters gets 4, and the resize to the returned count cuts it back to 3.
        std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
        got = impl->Send(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
        if (got != LB_ERR) buffer.resize(static_cast<std::size_t>(got));
        value = std::move(buffer);
    });
    text = got == LB_ERR ? CString() : CString(std::move(value));
    return static_cast<int>(got);
}

void CListBox::ResetContent() { SendMessage(LB_RESETCONTENT); }
