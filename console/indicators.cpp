// The line status indicators and their counters, moved by the serial link.
//
// NHthread calls these from its event dispatch; the transmit toggle also comes from the
// user-interface thread. A counter update is a read, an add and a write, so each
// operation runs whole on the user-interface thread, where the two threads' calls take
// turns: no toggle is lost when both reach the XMT pair at once. The calling thread
// waits for that without holding any lock, and the user-interface thread serves it from
// its event loop and from the wait of the link's close.
#include "console/diag_dlg.h"

#include <cwchar>

namespace {

// Runs body on the user-interface thread and waits for it; with no such thread (the
// window system is gone) body runs here, where the controls' windows are gone too and
// only its log line is left.
template <class F>
void AsOneUnit(F&& body) {
    if (!wl::ui::CallOnUiThread(body)) body();
}

void IncrementCounter(CStatic& counter) {
    CString text;
    counter.GetWindowText(text);
    // Base 0, as the counter's text is read back: a leading 0x would be hexadecimal and
    // a leading zero octal, which the program's own decimal texts never have.
    unsigned long value = std::wcstoul(text, nullptr, 0) + 1;
    wchar_t szValue[24];
    // Any int fits in 24 characters, so the formatting cannot fail or cut.
    std::swprintf(szValue, 24, L"%d", static_cast<int>(value));  // NOLINT(cert-err33-c)
    counter.SetWindowText(szValue);
}

bool IsPushed(const CButton& indicator) { return indicator.GetState() == static_cast<UINT>(BST_PUSHED); }

}  // namespace

void CDiagDlg::SetIndicator(CButton& indicator, CStatic& counter, bool on) {
    AsOneUnit([&] {
        int old = IsPushed(indicator) ? 1 : 0;
        int check = indicator.GetCheck();
        UINT state = indicator.GetState();
        DbgPrintf("old=%d new=%d  state=%d check=%d\n", old, on ? 1 : 0, static_cast<int>(state), check);
        if ((on ? 1 : 0) == old) return;
        indicator.SetState(on ? TRUE : FALSE);
        IncrementCounter(counter);
    });
}

void CDiagDlg::ToggleIndicator(CButton& indicator, CStatic& counter) {
    AsOneUnit([&] {
        indicator.SetState(IsPushed(indicator) ? FALSE : TRUE);
        IncrementCounter(counter);
    });
}

void CDiagDlg::SetBrkIndicator(bool on) { SetIndicator(m_indBrk, m_cntBrk, on); }
void CDiagDlg::SetCtsIndicator(bool on) { SetIndicator(m_indCts, m_cntCts, on); }
void CDiagDlg::SetDsrIndicator(bool on) { SetIndicator(m_indDsr, m_cntDsr, on); }
void CDiagDlg::SetRingIndicator(bool on) { SetIndicator(m_indRing, m_cntRing, on); }
void CDiagDlg::SetRlsdIndicator(bool on) { SetIndicator(m_indRlsd, m_cntRlsd, on); }
void CDiagDlg::ToggleRcvIndicator() { ToggleIndicator(m_indRcv, m_cntRcv); }
void CDiagDlg::ToggleXmtIndicator() { ToggleIndicator(m_indXmt, m_cntXmt); }

// An overflow is counted in the ring itself; the window shows nothing of it.
void CDiagDlg::OnRxOverflow() {}
void CDiagDlg::OnTxOverflow() {}
