// CBitButton: one cell of a register bit panel, a 6 x 6 owner-drawn push button showing
// one bit of its panel's direction register (black: output, red: input) and the same bit
// of its level register (filled: set, outline: clear).
//
// Principles of operation: the cell lives inside its panel, by value, from the panel's
// construction to the end of the program; its window is a child of the main dialog and
// ends with it. The two flags change through SetDir and SetLevel (the panel's refresh)
// and through the cell's own pen-down handler: a tap flips the level of an output, a
// tap-and-hold flips the direction; each edit goes to the register through the panel.
// Everything runs on the user-interface thread. Every pen event that reaches the cell
// is logged; its clicked notification is consumed here, never a dialog command.
#pragma once

#include "platform/ui/controls.h"

class CBitPanel;

class CBitButton : public CButton {
public:
    CBitButton() = default;
    ~CBitButton() override = default;

    // Creates the cell's window at rect in pParent's client coordinates with control id
    // nID, disabled when bEnabled is false. Returns nonzero on success.
    BOOL Create(const RECT& rect, CWnd* pParent, UINT nID, bool bEnabled);
    void SetPanel(CBitPanel* pPanel) { m_pPanel = pPanel; }
    // Store the flag and ask for a repaint, only when it changes.
    void SetDir(bool b);
    void SetLevel(bool b);

    bool GetDir() const { return m_bDir; }
    bool GetLevel() const { return m_bLevel; }

    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
    // For assistive technology: checked while the level bit is 1; the direction as its
    // description ("output" or "input").
    int AccessibleCheck() const override { return m_bLevel ? BST_CHECKED : BST_UNCHECKED; }
    CString AccessibleDescription() const override { return CString(m_bDir ? L"output" : L"input"); }

protected:
    void OnClicked();
    void OnLButtonDblClk(UINT nFlags, CPoint point);
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnLButtonUp(UINT nFlags, CPoint point);
    void OnMouseMove(UINT nFlags, CPoint point);

    DECLARE_MESSAGE_MAP()

private:
    void Repaint();

    bool m_bDir = false;
    bool m_bLevel = false;
    CBitPanel* m_pPanel = nullptr;
};
