/*
 * Runs a dialog built from a template table, either modally or modelessly. Both ways begin by
 * sending WM_INITDIALOG, which OnWndMsg routes to OnInitDialog and so to the first DoDataExchange.
 * DoModal keeps its state on its own stack and publishes it through m_pModal; EndDialog writes the
 * result there and stops the loop, and takes a null m_pModal to mean a modeless dialog.
 */
#include "platform/ui/dialog.h"

#include "platform/core/kernel.h"
#include "platform/ui/qt/window_impl.h"

#include <QEventLoop>
#include <QTimer>

using wl::ui::WindowImpl;

// loop stays null until DoModal is about to run it, so ended is what records an EndDialog called
// earlier, for instance from OnInitDialog.
struct CDialog::ModalState {
    QEventLoop* loop = nullptr;
    bool ended = false;
    int result = -1;
};

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // DoDataExchange runs at start-up and again from OnOK; the handle test makes each later pass a
    // no-op for a control already bound.
    if (pDX == nullptr || pDX->m_pDlgWnd == nullptr || rControl.GetSafeHwnd() != nullptr) return;
    HWND control = pDX->m_pDlgWnd->GetDlgItemHwnd(nIDC);
    if (control == nullptr || !rControl.SubclassWindow(control)) {
        wchar_t line[64];
        std::swprintf(line, 64, L"DDX_Control: no control %d to bind\n", nIDC);
        OutputDebugStringW(line);
    }
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(const DLGTEMPLATE_TABLE& dialogTemplate, CWnd* pParent)
    : m_template(dialogTemplate), m_pParentWnd(pParent) {}

SIZE CDialog::BaseUnits() const { return wl::ui::BaseUnitsOf(wl::ui::DialogFont(m_template)); }

// Converts in place: with base units 8 wide and 16 high, a left of 10 becomes 10 * 8 / 4 = 20 and
// a top of 10 becomes 10 * 16 / 8 = 20.
void CDialog::MapDialogRect(LPRECT rect) const {
    if (!rect) return;
    SIZE units = BaseUnits();
    rect->left = wl::ui::MulDiv(rect->left, units.cx, 4);
    rect->right = wl::ui::MulDiv(rect->right, units.cx, 4);
    rect->top = wl::ui::MulDiv(rect->top, units.cy, 8);
    rect->bottom = wl::ui::MulDiv(rect->bottom, units.cy, 8);
}

INT_PTR CDialog::DoModal() {
    // Windows live on the user-interface thread; a modal run elsewhere has no window.
    if (!wl::ui::IsUiThread() || GetSafeHwnd() != nullptr) return -1;
    ModalState state;
    m_pModal = &state;
    WindowImpl* impl = wl::ui::CreateDialogWindow(this);
    HWND hwnd = impl->hwnd;
    LRESULT focusDefault = SendMessage(WM_INITDIALOG, 0, 0);
    // OnInitDialog may have ended the dialog or destroyed its window, so impl is used again only
    // if the handle still leads to it.
    if (!state.ended && wl::ui::FindImpl(hwnd) == impl) {
        if (focusDefault) wl::ui::FocusFirstTabStop(impl);
        impl->widget->show();
        if (const auto& observer = wl::ui::Ui().modalObserver) {
            auto call = observer;
            // The zero timer fires once events are processed, so the observer sees a running
            // dialog; with the widget as context, the call is dropped if the widget goes first.
            QTimer::singleShot(0, impl->widget.data(), [call, this] { call(this); });
        }
        QEventLoop loop;
        state.loop = &loop;
        if (!state.ended) loop.exec();
        state.loop = nullptr;
    }
    // Looked up afresh, since the window may have been destroyed while the loop ran.
    if (WindowImpl* still = wl::ui::FindImpl(hwnd)) wl::ui::DestroyWindowTree(still);
    m_pModal = nullptr;
    return state.result;
}

BOOL CDialog::Create() {
    if (!wl::ui::IsUiThread() || GetSafeHwnd() != nullptr) return FALSE;
    WindowImpl* impl = wl::ui::CreateDialogWindow(this);
    HWND hwnd = impl->hwnd;
    LRESULT focusDefault = SendMessage(WM_INITDIALOG, 0, 0);
    if (wl::ui::FindImpl(hwnd) != impl) return FALSE;
    impl->widget->setWindowModality(Qt::NonModal);
    if (focusDefault) wl::ui::FocusFirstTabStop(impl);
    if (m_template.style & WS_VISIBLE) impl->widget->show();
    return TRUE;
}

void CDialog::EndDialog(int nResult) {
    wl::ui::CallOnUiThread([&] {
        if (!m_pModal) {
            // A modeless dialog ends with its window.
            if (GetSafeHwnd() != nullptr) DestroyWindow();
            return;
        }
        m_pModal->result = nResult;
        m_pModal->ended = true;
        // Hidden at once; the window itself is destroyed by DoModal after its loop returns.
        if (WindowImpl* impl = wl::ui::FindImpl(GetSafeHwnd()); impl && impl->widget) impl->widget->hide();
        if (m_pModal->loop) m_pModal->loop->exit(nResult);
    });
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange exchange(this, bSaveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void CDialog::OnOK() {
    // Must come before EndDialog, while the controls still exist to be read.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_INITDIALOG) {
        *result = OnInitDialog();
        return true;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}
