// Dialogs: a template table, its modal run, data exchange in its control form.
//
// Principles of operation:
// - A dialog template is a table of the program (its resource): the dialog's size,
//   caption, font and styles, and one row per control. Positions and sizes are dialog
//   units; the framework turns them into pixels through the dialog font's base units
//   (a horizontal unit is a quarter of the font's average character width, a vertical
//   unit an eighth of its height).
// - DoModal builds the window and its controls on the user-interface thread, sends
//   WM_INITDIALOG (OnInitDialog, whose base runs DoDataExchange), shows the dialog and
//   runs an event loop until EndDialog; then it destroys the window with its controls
//   and timers, and returns the code given to EndDialog. The CDialog object outlives its
//   window: its wrappers simply lose their handles.
// - A band at the top of the client area is kept for the dialog's command bar; the
//   template's controls are laid out below it. A template with WS_EX_CAPTIONOKBTN gets
//   its caption's OK button at the right end of that band, since a desktop title bar
//   has no such button: it sends IDOK, as the caption button does on the board.
// - The close box sends WM_CLOSE; the default processing of WM_CLOSE, IDOK and IDCANCEL
//   ends the dialog (IDCANCEL for the close box).
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/wnd.h"

struct DLGITEMTEMPLATE_ROW {
    LPCWSTR className;  // "BUTTON", "EDIT", "LISTBOX", "STATIC"
    UINT id;
    LPCWSTR text;
    short x;
    short y;
    short cx;
    short cy;
    DWORD style;
    DWORD exStyle;
};

struct DLGTEMPLATE_TABLE {
    UINT id;
    short x;
    short y;
    short cx;
    short cy;
    LPCWSTR caption;
    LPCWSTR fontName;
    WORD pointSize;
    DWORD style;
    DWORD exStyle;
    const DLGITEMTEMPLATE_ROW* items;
    int itemCount;
    // Height of the command bar band at the top, in pixels at 1:1; 0 for none.
    int commandBarBand;
};

// How a control follows its dialog when the window grows past its template size: it
// takes the added width or height, or moves right or down by it.
inline constexpr UINT ANCHOR_GROW_WIDTH = 0x1;
inline constexpr UINT ANCHOR_GROW_HEIGHT = 0x2;
inline constexpr UINT ANCHOR_MOVE_RIGHT = 0x4;
inline constexpr UINT ANCHOR_MOVE_DOWN = 0x8;

struct DIALOG_ANCHOR {
    UINT id;
    UINT anchor;
};

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_pDlgWnd(pDlgWnd), m_bSaveAndValidate(bSaveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// Attaches rControl to the dialog's control nIDC, once; no value is exchanged.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public CWnd {
public:
    CDialog(const DLGTEMPLATE_TABLE& dialogTemplate, CWnd* pParent);

    INT_PTR DoModal();
    // Modeless: builds the window, initialises it and shows it; DestroyWindow ends it.
    BOOL Create();
    void EndDialog(int nResult);
    const DLGTEMPLATE_TABLE& Template() const { return m_template; }

    // The base units of the dialog font and a dialog-unit rectangle in pixels.
    SIZE BaseUnits() const;
    void MapDialogRect(LPRECT rect) const;

    // Lets the window be resized and maximised, down to its size when this is called;
    // the added room goes to the controls as anchors say. A control without a row keeps
    // its place when it lies above the bottom of the first control that grows in height,
    // and moves down with that bottom otherwise (the rows under a list that grows). Also
    // gives the window its zoom keys: Ctrl+plus and Ctrl+minus zoom the whole window in
    // steps of a quarter between 1 and 4 times, Ctrl+0 goes back to the start's zoom.
    // Positions and sizes the program reads and gives stay at 1:1 and before growth.
    void SetAnchors(const DIALOG_ANCHOR* anchors, int count);
    // The whole window at zoom times its 1:1 size, text and cells included.
    void SetZoom(double zoom);
    double GetZoom() const;

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    DECLARE_MESSAGE_MAP()

private:
    const DLGTEMPLATE_TABLE& m_template;
    CWnd* m_pParentWnd;
    struct ModalState;
    ModalState* m_pModal = nullptr;  // user-interface thread only, during DoModal
};
