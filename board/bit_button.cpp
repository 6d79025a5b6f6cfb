/*
 * Draws one bit as a solid or outlined square and turns pen presses into edits of it. SetDir and
 * SetLevel bring in values read from the registers and write nothing back; OnLButtonDown flips a
 * flag, hands the new value to the panel and repaints. The control id doubles as the bit number,
 * so each cell must be created with an id from 0 to 31.
 */
#include "board/bit_button.h"

#include "board/bit_panel.h"
#include "diag/diag.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gesture.h"

namespace {

constexpr DWORD kCellStyle = 0x5000000B;          // WS_CHILD | WS_VISIBLE | BS_OWNERDRAW
constexpr DWORD kDisabledCellStyle = 0x5800000B;  // the same with WS_DISABLED
constexpr COLORREF kOutputColour = 0x00000000;    // black
constexpr COLORREF kInputColour = 0x000000FF;     // red

}  // namespace

BEGIN_MESSAGE_MAP(CBitButton, CButton)
    ON_CONTROL_REFLECT(BN_CLICKED, OnClicked)
    ON_WM_LBUTTONDBLCLK()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

BOOL CBitButton::Create(const RECT& rect, CWnd* pParent, UINT nID, bool bEnabled) {
    return CButton::Create(L"", bEnabled ? kCellStyle : kDisabledCellStyle, rect, pParent, nID);
}

void CBitButton::Repaint() {
    // A cell without a window has nothing to redraw.
    if (GetSafeHwnd() != nullptr) Invalidate();
}

void CBitButton::SetDir(bool b) {
    if (b == m_bDir) return;
    m_bDir = b;
    Repaint();
}

void CBitButton::SetLevel(bool b) {
    if (b == m_bLevel) return;
    m_bLevel = b;
    Repaint();
}

void CBitButton::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
    // The CDC only wraps the caller's handle and may be temporary, so it must not be kept beyond
    // this call.
    CDC* pDC = CDC::FromHandle(lpDrawItemStruct->hDC);
    COLORREF colour = m_bDir ? kOutputColour : kInputColour;
    if (m_bLevel) {
        pDC->FillSolidRect(&lpDrawItemStruct->rcItem, colour);
    } else {
        CBrush brush;
        brush.CreateSolidBrush(colour);
        // FrameRect paints a border one unit wide: on a 6 x 6 cell the inner 4 x 4 stays as it
        // was.
        pDC->FrameRect(&lpDrawItemStruct->rcItem, &brush);
        brush.DeleteObject();
    }
}

// The edit was already made at pen-down, so a click only leaves a log line.
void CBitButton::OnClicked() { DbgPrintf("button %d clicked\n", GetDlgCtrlID()); }

void CBitButton::OnLButtonDblClk(UINT nFlags, CPoint point) {
    DbgPrintf("button %d left doubleclicked f=%08lx (%d,%d)\n", GetDlgCtrlID(), static_cast<unsigned long>(nFlags),
              static_cast<int>(point.x), static_cast<int>(point.y));
    CButton::OnLButtonDblClk(nFlags, point);
}

void CBitButton::OnLButtonDown(UINT nFlags, CPoint point) {
    DbgPrintf("button %d left down f=%08lx (%d,%d)\n", GetDlgCtrlID(), static_cast<unsigned long>(nFlags),
              static_cast<int>(point.x), static_cast<int>(point.y));
    UINT nBit = static_cast<UINT>(GetDlgCtrlID());
    // The recogniser follows the pen until it has a verdict; only zero or not counts.
    if (RecognizeTapAndHold(this, point, 0) != 0) {
        DbgPrintf("taphold\n");
        m_bDir = !m_bDir;
        // Without a panel the edit changes only the flag and the picture.
        if (m_pPanel) m_pPanel->WriteDirBit(nBit, m_bDir);
        Repaint();
    } else if (m_bDir) {
        // A tap edits only an output's level; an input's level is the line's own.
        m_bLevel = !m_bLevel;
        // The flag flips first because the panel is given the new value: a tap on output 5 at
        // level 0 sets m_bLevel, and WriteBit then ORs 0x20 into the level register.
        if (m_pPanel) m_pPanel->WriteLevelBit(nBit, m_bLevel);
        Repaint();
    }
    CButton::OnLButtonDown(nFlags, point);
}

void CBitButton::OnLButtonUp(UINT nFlags, CPoint point) {
    DbgPrintf("button %d left up f=%08lx (%d,%d)\n", GetDlgCtrlID(), static_cast<unsigned long>(nFlags),
              static_cast<int>(point.x), static_cast<int>(point.y));
    CButton::OnLButtonUp(nFlags, point);
}

void CBitButton::OnMouseMove(UINT nFlags, CPoint point) {
    DbgPrintf("bit %d mouse move %08lx (%d,%d)\n", GetDlgCtrlID(), static_cast<unsigned long>(nFlags),
              static_cast<int>(point.x), static_cast<int>(point.y));
    CButton::OnMouseMove(nFlags, point);
}
