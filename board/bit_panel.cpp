#include "board/bit_panel.h"

#include "diag/diag.h"
#include "platform/core/registers.h"

DWORD CRegisterPtr::Read() const { return wl::ReadRegister32(m_dwAddress); }
void CRegisterPtr::Write(DWORD dwValue) const { wl::WriteRegister32(m_dwAddress, dwValue); }

CPoint PanelOrigin(const RECT& rcDialog, const RECT& rcList) {
    int x = (rcDialog.right - rcDialog.left - kRowWidth) / 2;
    int y = rcList.bottom - rcDialog.top + 2;
    return CPoint(x, y);
}

CBitPanel::CBitPanel(DWORD levelAddr, DWORD dirAddr, DWORD mask)
    : m_pLevel{levelAddr}, m_pDir{dirAddr}, m_dwMask(mask) {}

void CBitPanel::CreateCells(CWnd* pParent, int x, int y) {
    // Bit 31 first and leftmost, bit 0 last and rightmost, as the bits of a word read.
    for (int k = 0; k < 32; ++k) CreateCell(31 - k, x + kCellPitch * k, y, kCellSize, kCellSize, pParent);
}

void CBitPanel::CreateCell(int nBit, int x, int y, int cx, int cy, CWnd* pParent) {
    bool bEnabled = (m_dwMask >> nBit) & 1u;
    CRect rect(x, y, x + cx, y + cy);
    DbgPrintf("converted (%d,%d)x(%d,%d) to (%d,%d) .. (%d,%d)\n", x, y, cx, cy, x, y, x + cx, y + cy);
    if (!m_cells[nBit].Create(rect, pParent, static_cast<UINT>(nBit), bEnabled)) DbgError("error creating button\n");
    // Wired also when its window failed: refreshes still keep its flags.
    m_cells[nBit].SetPanel(this);
}

void CBitPanel::Refresh() {
    DWORD dir = m_pDir.Read() & m_dwMask;
    DWORD level = m_pLevel.Read() & m_dwMask;
    for (int i = 0; i < 32; ++i) {
        m_cells[i].SetDir((dir >> i) & 1u);
        m_cells[i].SetLevel((level >> i) & 1u);
    }
}

void CBitPanel::WriteBit(const CRegisterPtr& reg, UINT nBit, bool bSet) {
    DWORD mask = 1u << nBit;
    // Logged before the register is touched, so a write that hangs the board is on record.
    if (bSet)
        DbgPrintf("%08lx |= %08lx\n", static_cast<unsigned long>(reg.m_dwAddress), static_cast<unsigned long>(mask));
    else
        DbgPrintf("%08lx &= ~%08lx\n", static_cast<unsigned long>(reg.m_dwAddress), static_cast<unsigned long>(mask));
    DWORD value = reg.Read();
    reg.Write(bSet ? (value | mask) : (value & ~mask));
}

void CBitPanel::WriteDirBit(UINT nBit, bool bSet) { WriteBit(m_pDir, nBit, bSet); }

void CBitPanel::WriteLevelBit(UINT nBit, bool bSet) { WriteBit(m_pLevel, nBit, bSet); }
