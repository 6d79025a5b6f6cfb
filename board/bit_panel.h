// CBitPanel: a row of 32 bit cells bound to one register bank of the board: a level
// register, a direction register and the mask of the bits it shows and lets the operator
// edit.
//
// Principles of operation: the main dialog constructs two panels in its initialisation
// and keeps them to the end of the program; the panel makes its cells' windows as
// children of the dialog (they end with it). Refresh reads the direction register, then
// the level register, once each, and hands every cell its two bits; the cells ask for a
// repaint only when a flag changes. The writes are the cells' edits, each a logged
// read-modify-write of one bit. Everything runs on the user-interface thread; no lock.
// Bits outside the mask belong to disabled cells that always show both bits clear.
#pragma once

#include "board/bit_button.h"
#include "platform/ui/uitypes.h"

// A register as the panel reaches it: its address, one aligned 32-bit access at a time
// through the registers role; the platform's stand-in for a volatile pointer into the
// board's uncached window.
struct CRegisterPtr {
    DWORD m_dwAddress;
    DWORD Read() const;
    void Write(DWORD dwValue) const;
};

// Cells are 6 x 6 pixels at a pitch of 7: a row of 32 covers 223 pixels.
inline constexpr int kCellSize = 6;
inline constexpr int kCellPitch = 7;
inline constexpr int kRowWidth = 32 * kCellPitch;

// Where the upper row's leftmost cell goes, from the dialog's window rectangle and the
// output list's, both in screen coordinates: centred across the window (truncating
// toward zero, so a window narrower than a row gives a negative x), two pixels under the
// list measured from the window's top, then used as a client coordinate.
CPoint PanelOrigin(const RECT& rcDialog, const RECT& rcList);

class CBitPanel {
public:
    CBitPanel(DWORD levelAddr, DWORD dirAddr, DWORD mask);
    CBitPanel(const CBitPanel&) = delete;
    CBitPanel& operator=(const CBitPanel&) = delete;

    void CreateCells(CWnd* pParent, int x, int y);
    void CreateCell(int nBit, int x, int y, int cx, int cy, CWnd* pParent);
    void Refresh();
    void WriteDirBit(UINT nBit, bool bSet);
    void WriteLevelBit(UINT nBit, bool bSet);

    CBitButton& Cell(int nBit) { return m_cells[nBit]; }
    DWORD Mask() const { return m_dwMask; }

private:
    void WriteBit(const CRegisterPtr& reg, UINT nBit, bool bSet);

    CRegisterPtr m_pLevel;
    CRegisterPtr m_pDir;
    DWORD m_dwMask;
    CBitButton m_cells[32];
};
