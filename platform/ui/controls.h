// The control wrappers: push button (check boxes, indicators and owner-drawn cells are
// push buttons of other styles), static text, list box and edit box.
//
// Principles of operation: a wrapper is a CWnd attached to one control of a dialog, by
// the dialog's data exchange or by its own Create. Each operation is one message to the
// control; from another thread it is carried to the user-interface thread and waits
// there, so the operations of this header may be called from any thread. A sequence of
// several operations is not one unit: a caller that needs one (read, change, write back)
// runs the whole sequence on the user-interface thread (wl::ui::CallOnUiThread).
#pragma once

#include <string>
#include <vector>

#include <functional>
#include <string>

#include "platform/ui/wnd.h"

class CDialog;

class CButton : public CWnd {
public:
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* pParent, UINT nID);

    int GetCheck() const;           // BM_GETCHECK: BST_CHECKED or BST_UNCHECKED
    void SetCheck(int nCheck);      // BM_SETCHECK; runs no handler
    UINT GetState() const;          // BM_GETSTATE: check | BST_PUSHED | BST_FOCUS
    void SetState(BOOL bHighlight); // BM_SETSTATE: shown pushed or not

    // Owner-drawn buttons: the picture, drawn on request of the window system.
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);
    // Owner-drawn buttons, for assistive technology: the check state the picture shows
    // (BST_CHECKED or BST_UNCHECKED; -1, the default, for none) and a description. Asked
    // on the user-interface thread; the window announces a change when it is invalidated.
    virtual int AccessibleCheck() const { return -1; }
    virtual CString AccessibleDescription() const { return CString(); }

protected:
    bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CStatic : public CWnd {};

// The rows are kept as given and shown on one line each, control characters as their
// pictures. A terminated text ends at its first zero character, as on the board; the
// CString forms keep the whole text, zero characters and what follows them included.
class CListBox : public CWnd {
public:
    int GetCount() const;
    int AddString(LPCWSTR text);
    int InsertString(int index, LPCWSTR text);
    int AddString(const CString& text);
    int InsertString(int index, const CString& text);
    int DeleteString(UINT index);
    // Lengthens row index by text, a zero character included: the same as replacing the
    // row with its text and text joined, at the cost of text alone.
    int AppendToString(int index, const CString& text);
    int GetText(int index, CString& text) const;
    int GetTextLen(int index) const;
    void ResetContent();
};

namespace wl::ui {
// The list boxes keep their newest rows in memory and the older ones in unnamed files of
// the cache folder (row_store.h); report hears why, once, when that folder cannot be
// written and the rows stay in memory. User-interface thread; set before the lists fill.
void SetListSpillReport(std::function<void(const std::wstring& why)> report);
}  // namespace wl::ui

// Multi-line text reads and writes with "\r\n" between lines.
class CEdit : public CWnd {};

// The dialog's status line: a strip along the bottom of the dialog under every control,
// which the dialog grows to hold. Its text is one or more lines, "\n" between them, each
// shown on a line of its own (cut in the middle where it is too long, the whole text in
// its tooltip); the strip is as tall as its lines. It carries the registered dialog
// actions (dialog_actions.h) as buttons at its right.
class CStatusLine : public CWnd {
public:
    BOOL Create(CDialog* pDialog, UINT nID);
    // A button on the line, labelled label ("2 warnings"), that shows every note in full
    // in a menu: a click, or Space with the focus on it (Tab reaches it). No button while
    // notes is empty.
    void SetNotes(const std::wstring& label, const std::vector<std::wstring>& notes);
};
