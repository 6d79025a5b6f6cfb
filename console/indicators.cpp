// The line status indicators and their counters, moved by the serial link.
//
// NHthread calls these from its event dispatch; the transmit toggle also comes from the
// user-interface thread. A lamp's state and its count live in the dialog under one lock,
// so each operation reads and moves them whole, whichever thread calls, and no toggle is
// lost when both reach the XMT pair at once. The log line of a set operation is written
// there and then, on the calling thread, from that state; the controls follow on the
// user-interface thread through the ordered work queue, after the rows the same thread
// logged before. The monitor therefore never waits for the window to repaint a lamp, and
// a burst of toggles repaints a lamp once.
#include "console/diag_dlg.h"

#include "platform/core/comm.h"

#include <cwchar>

namespace {

bool IsPushed(const CButton& indicator) { return (indicator.GetState() & BST_PUSHED) != 0; }

}  // namespace

void CDiagDlg::ReadLamps() {
    for (SLamp* lamp : {&m_lampBrk, &m_lampCts, &m_lampDsr, &m_lampRing, &m_lampRlsd, &m_lampRcv, &m_lampXmt}) {
        CString text;
        lamp->m_pCounter->GetWindowText(text);
        std::lock_guard<std::mutex> guard(m_lampLock);
        lamp->m_bPushed = IsPushed(*lamp->m_pIndicator);
        lamp->m_bChecked = lamp->m_pIndicator->GetCheck() == BST_CHECKED;
        // Base 0, as the counter's text is read back: a leading 0x would be hexadecimal and
        // a leading zero octal, which the program's own decimal texts never have.
        lamp->m_nCount = std::wcstoul(text, nullptr, 0);
        lamp->m_bShownPushed = lamp->m_bPushed;
        lamp->m_nShownCount = lamp->m_nCount;
    }
}

void CDiagDlg::SetIndicator(SLamp& lamp, bool on) {
    int old = 0;
    int state = 0;
    int check = 0;
    bool queue = false;
    {
        std::lock_guard<std::mutex> guard(m_lampLock);
        old = lamp.m_bPushed ? 1 : 0;
        check = lamp.m_bChecked ? BST_CHECKED : BST_UNCHECKED;
        // What the button reports as its state: its check, and pushed while lit.
        state = check | (lamp.m_bPushed ? BST_PUSHED : 0);
        if (lamp.m_bPushed != on) {
            lamp.m_bPushed = on;
            ++lamp.m_nCount;
            queue = !lamp.m_bRefreshQueued;
            lamp.m_bRefreshQueued = true;
        }
    }
    DbgPrintf("old=%d new=%d  state=%d check=%d\n", old, on ? 1 : 0, state, check);
    QueueLampRefresh(lamp, queue);
}

void CDiagDlg::ToggleIndicator(SLamp& lamp) {
    bool queue = false;
    {
        std::lock_guard<std::mutex> guard(m_lampLock);
        lamp.m_bPushed = !lamp.m_bPushed;
        ++lamp.m_nCount;
        queue = !lamp.m_bRefreshQueued;
        lamp.m_bRefreshQueued = true;
    }
    QueueLampRefresh(lamp, queue);
}

void CDiagDlg::QueueLampRefresh(SLamp& lamp, bool queue) {
    if (queue) wl::ui::QueueUiWork([this, &lamp] { RefreshLamp(lamp); });
}

void CDiagDlg::RefreshLamp(SLamp& lamp) {
    bool pushed = false;
    unsigned long count = 0;
    {
        std::lock_guard<std::mutex> guard(m_lampLock);
        pushed = lamp.m_bPushed;
        count = lamp.m_nCount;
        lamp.m_bRefreshQueued = false;
    }
    if (pushed != lamp.m_bShownPushed) lamp.m_pIndicator->SetState(pushed ? TRUE : FALSE);
    lamp.m_bShownPushed = pushed;
    if (count == lamp.m_nShownCount) return;
    lamp.m_nShownCount = count;
    wchar_t szValue[24];
    // Any int fits in 24 characters, so the formatting cannot fail or cut.
    std::swprintf(szValue, 24, L"%d", static_cast<int>(count));  // NOLINT(cert-err33-c)
    lamp.m_pCounter->SetWindowText(szValue);
}

void CDiagDlg::ShowModemStatus(DWORD status) {
    struct SLampBit {
        SLamp CDiagDlg::*m_pLamp;
        DWORD m_dwBit;
    };
    static constexpr SLampBit kLampBits[] = {
        {&CDiagDlg::m_lampDsr, MS_DSR_ON}, {&CDiagDlg::m_lampCts, MS_CTS_ON},
        {&CDiagDlg::m_lampRing, MS_RING_ON}, {&CDiagDlg::m_lampRlsd, MS_RLSD_ON},
    };
    for (const SLampBit& row : kLampBits) {
        SLamp& lamp = this->*row.m_pLamp;
        bool queue = false;
        {
            std::lock_guard<std::mutex> guard(m_lampLock);
            // The line as it is, not a change of it: the count stays.
            lamp.m_bPushed = (status & row.m_dwBit) != 0;
            queue = !lamp.m_bRefreshQueued;
            lamp.m_bRefreshQueued = true;
        }
        QueueLampRefresh(lamp, queue);
    }
}

void CDiagDlg::SetBrkIndicator(bool on) { SetIndicator(m_lampBrk, on); }
void CDiagDlg::SetCtsIndicator(bool on) { SetIndicator(m_lampCts, on); }
void CDiagDlg::SetDsrIndicator(bool on) { SetIndicator(m_lampDsr, on); }
void CDiagDlg::SetRingIndicator(bool on) { SetIndicator(m_lampRing, on); }
void CDiagDlg::SetRlsdIndicator(bool on) { SetIndicator(m_lampRlsd, on); }
void CDiagDlg::ToggleRcvIndicator() { ToggleIndicator(m_lampRcv); }
void CDiagDlg::ToggleXmtIndicator() { ToggleIndicator(m_lampXmt); }

// An overflow is counted in the ring itself; the window shows nothing of it.
void CDiagDlg::OnRxOverflow() {}
void CDiagDlg::OnTxOverflow() {}
