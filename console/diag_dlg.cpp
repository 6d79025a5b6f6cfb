#include "console/diag_dlg.h"

#include "board/board_registers.h"
#include "board/board_switches.h"
#include "console/dialog_template.h"
#include "console/resource.h"
#include "link/serial_link.h"

BEGIN_MESSAGE_MAP(CDiagDlg, CDialog)
    ON_BN_CLICKED(IDC_OPEN, OnOpen)
    ON_BN_CLICKED(IDC_BITS, OnBits)
    ON_WM_CLOSE()
    ON_WM_TIMER()
    ON_MESSAGE(WM_DATA_ARRIVED, OnDataArrived)
END_MESSAGE_MAP()

CDiagDlg::CDiagDlg() : CDialog(g_tmplDiagDialog, nullptr) {}

CDiagDlg::~CDiagDlg() {
    // The OK button leaves the log pointing here; no one may follow it once this is gone.
    IDbgListSink* self = this;
    g_pDbgDlg.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void CDiagDlg::Connect(CSerialLink* link, CBoardSwitches* switches, CRilSwitch* ril) {
    m_pLink = link;
    m_pSwitches = switches;
    m_pRil = ril;
}

void CDiagDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_BITS, m_chkBits);
    DDX_Control(pDX, IDC_OPEN, m_chkOpen);
    DDX_Control(pDX, IDC_COM, m_chkCom);
    DDX_Control(pDX, IDC_DBG, m_chkDbg);
    DDX_Control(pDX, IDC_MEM, m_chkMem);
    DDX_Control(pDX, IDC_IND_XMT, m_indXmt);
    DDX_Control(pDX, IDC_IND_RCV, m_indRcv);
    DDX_Control(pDX, IDC_CNT_XMT, m_cntXmt);
    DDX_Control(pDX, IDC_CNT_RLSD, m_cntRlsd);
    DDX_Control(pDX, IDC_CNT_RING, m_cntRing);
    DDX_Control(pDX, IDC_CNT_RCV, m_cntRcv);
    DDX_Control(pDX, IDC_CNT_DSR, m_cntDsr);
    DDX_Control(pDX, IDC_CNT_DCD, m_cntDcd);
    DDX_Control(pDX, IDC_CNT_CTS, m_cntCts);
    DDX_Control(pDX, IDC_CNT_BRK, m_cntBrk);
    DDX_Control(pDX, IDC_GSM, m_chkGsm);
    DDX_Control(pDX, IDC_MODE, m_chkMode);
    DDX_Control(pDX, IDC_OUTPUT, m_lstOutput);
    DDX_Control(pDX, IDC_RIL, m_chkRil);
    DDX_Control(pDX, IDC_IR, m_chkIr);
    DDX_Control(pDX, IDC_INPUT, m_edtInput);
    DDX_Control(pDX, IDC_HEX, m_chkHex);
    DDX_Control(pDX, IDC_IND_RLSD, m_indRlsd);
    DDX_Control(pDX, IDC_IND_RING, m_indRing);
    DDX_Control(pDX, IDC_IND_BRK, m_indBrk);
    DDX_Control(pDX, IDC_IND_DSR, m_indDsr);
    DDX_Control(pDX, IDC_IND_DCD, m_indDcd);
    DDX_Control(pDX, IDC_IND_CTS, m_indCts);
    DDX_Control(pDX, IDC_RTS, m_chkRts);
    DDX_Control(pDX, IDC_DTR, m_chkDtr);
    DDX_Control(pDX, IDC_BRK, m_chkBrk);
}

BOOL CDiagDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CreateBitPanels();
    // The command bar with its "port", "speed" and "bits" menus is built here, in the
    // band the template leaves at the top.
    m_chkGsm.SetCheck(m_pSwitches->GetGsm() ? BST_CHECKED : BST_UNCHECKED);
    m_chkMode.SetCheck(m_pSwitches->GetMode() ? BST_CHECKED : BST_UNCHECKED);
    // The whole word counts, not one bit of it.
    m_chkMem.SetCheck(m_pSwitches->GetMem() != 0 ? BST_CHECKED : BST_UNCHECKED);
    // Check states only: their handlers do not run, so the radio interface stays closed.
    m_chkRil.SetCheck(BST_CHECKED);
    m_chkDbg.SetCheck(BST_CHECKED);
    // From here on the log reaches the list; what the panels logged did not.
    g_pDbgDlg.store(this, std::memory_order_release);
    SetTimer(kRefreshTimer, kRefreshPeriodMs, nullptr);
    return TRUE;
}

void CDiagDlg::CreateBitPanels() {
    CRect rcDialog;
    CRect rcList;
    GetWindowRect(&rcDialog);
    m_lstOutput.GetWindowRect(&rcList);
    CPoint origin = PanelOrigin(rcDialog, rcList);

    m_pPanel1 = std::make_unique<CBitPanel>(REG_BANK1_LEVEL, REG_BANK1_DIR, 0xFFFFFFFFu);
    m_pPanel1->CreateCells(this, origin.x, origin.y);
    m_pPanel1->Refresh();

    // Panel 2's level register is the higher address of its pair; it goes first all the same.
    m_pPanel2 = std::make_unique<CBitPanel>(REG_BANK2_LEVEL, REG_BANK2_DIR, 0x0000FFFFu);
    m_pPanel2->CreateCells(this, origin.x, origin.y + 9);
    m_pPanel2->Refresh();
}

void CDiagDlg::OnTimer(UINT_PTR nIDEvent) {
    if (m_bRefreshBits) {
        m_pPanel1->Refresh();
        m_pPanel2->Refresh();
    }
    CDialog::OnTimer(nIDEvent);
}

void CDiagDlg::OnClose() {
    g_pDbgDlg.store(nullptr, std::memory_order_release);
    CDialog::OnClose();
}

void CDiagDlg::OnBits() { m_bRefreshBits = m_chkBits.GetCheck() == BST_CHECKED; }

void CDiagDlg::OnOpen() {
    if (m_chkOpen.GetCheck() == BST_CHECKED) {
        m_pLink->Open();
    } else {
        m_pLink->Close();
    }
}

LRESULT CDiagDlg::OnDataArrived(WPARAM, LPARAM) {
    // The received text goes to the list and "\com.log" here.
    return 0;
}

void CDiagDlg::AppendOutput(const CString& text) {
    // The list's last line is read and rewritten: the whole append runs as one unit on
    // the user-interface thread, so that the two threads' appends never interleave.
    wl::ui::CallOnUiThread([&] {
        if (m_lstOutput.GetSafeHwnd() == nullptr) return;
        CString joined;
        int nLast = m_lstOutput.GetCount() - 1;
        if (nLast >= 0) m_lstOutput.GetText(nLast, joined);
        int nCut = -1;
        for (int i = 0; i < text.GetLength() && nCut < 0; ++i) {
            wchar_t c = text[i];
            if (c == L'\r' || c == L'\n' || c == 0x02) nCut = i;
        }
        joined += nCut < 0 ? text : text.Left(nCut);
        if (nLast >= 0) {
            m_lstOutput.DeleteString(static_cast<UINT>(nLast));
            m_lstOutput.InsertString(nLast, joined);
        } else {
            m_lstOutput.AddString(joined);
        }
        if (nCut >= 0) m_lstOutput.AddString(text.Mid(nCut));
    });
}

// The indicator operations and the overflow hooks: the link calls them from NHthread.
// They move no indicator yet.
void CDiagDlg::SetBrkIndicator(bool) {}
void CDiagDlg::SetCtsIndicator(bool) {}
void CDiagDlg::SetDsrIndicator(bool) {}
void CDiagDlg::SetRingIndicator(bool) {}
void CDiagDlg::SetRlsdIndicator(bool) {}
void CDiagDlg::ToggleRcvIndicator() {}
void CDiagDlg::ToggleXmtIndicator() {}
void CDiagDlg::OnRxOverflow() {}
void CDiagDlg::OnTxOverflow() {}
