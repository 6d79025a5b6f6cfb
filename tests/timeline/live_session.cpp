// The console on the virtual board with the journal and the timeline's model; see
// live_session.h.

#include "live_session.h"

#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "diag/diag.h"
#include "link/link_observer.h"
#include "platform/core/device.h"
#include "platform/core/registers.h"
#include "platform/ui/testing.h"
#include "platform/virtual/virtualboard.h"

namespace wltest {

namespace t = wl::ui::testing;
using wl::timeline::ELevel;
using wl::timeline::ETrace;
using wl::timeline::Micros;

// Drivers, register file and observer pointer are process-wide, and the destructor resets them, so
// two sessions must not overlap.
CLiveSession::CLiveSession() {
    t::StartOffscreen();
    wl::RegisterDriver(L"COM2:", wl::VirtualModemDriver());
    wl::RegisterDriver(L"RIL1:", wl::VirtualRilDriver());
    m_pPreviousRegisters = wl::InstallRegisterFile(wl::VirtualBoardRegisters());
    wl::ResetVirtualBoard();
    g_pLinkObserver = &m_recorder;
}

CLiveSession::~CLiveSession() {
    t::OnModalDialogShown({});
    // Cleared before the members are destroyed, so the global never outlives m_recorder, which it
    // points to.
    g_pLinkObserver = nullptr;
    wl::UnregisterDriver(L"COM2:");
    wl::UnregisterDriver(L"RIL1:");
    wl::InstallRegisterFile(m_pPreviousRegisters);
    g_pDbgDlg = nullptr;
}

bool CLiveSession::Run(const std::function<void(CDiagDlg&)>& script) {
    bool ran = false;
    // The script runs inside InitInstance below, while the dialog is up; closing the box
    // afterwards ends the dialog.
    t::OnModalDialogShown([&](CDialog* dialog) {
        ran = true;
        auto& dlg = *static_cast<CDiagDlg*>(dialog);
        script(dlg);
        t::ClickCloseBox(dlg.GetSafeHwnd());
    });
    CDiagApp app;
    app.InitInstance();
    // The hook holds references to ran and script, so it must not stay installed after this call
    // returns.
    t::OnModalDialogShown({});
    // Picks up what closing the dialog journalled after the script's last feed.
    m_feed.Update();
    return ran;
}

void CLiveSession::Click(CDiagDlg& dlg, unsigned id) { t::Click(dlg.GetDlgItemHwnd(static_cast<int>(id))); }

void CLiveSession::Send(CDiagDlg& dlg, const std::wstring& command) {
    dlg.GetDlgItem(IDC_INPUT)->SetWindowText(command.c_str());
    Click(dlg, IDC_XMIT);
}

bool CLiveSession::RunUntil(const std::function<bool()>& done, int boundMs) {
    return t::RunEventsUntil(
        [&] {
            // Feeding first lets done judge the newest records.
            m_feed.Update();
            return done();
        },
        boundMs);
}

void CLiveSession::RunFor(int ms) {
    Micros until = m_journal.NowUs() + static_cast<Micros>(ms) * 1000;
    // The journal's clock ends the wait; the extra second keeps the bound from cutting it short.
    RunUntil([&] { return m_journal.NowUs() >= until; }, ms + 1000);
}

std::vector<Micros> CLiveSession::RiPulseWidths() const {
    std::vector<Micros> widths;
    // -1 means no rise is pending, since 0 is a valid time.
    Micros rise = -1;
    m_model.ForEachLevel(ETrace::Ri, [&](Micros t, ELevel level) {
        if (level == ELevel::High) rise = t;
        // Unknown ends a pulse as Low does: High at 8000000, then either at 9000000, gives
        // 1000000.
        if (level != ELevel::High && rise >= 0) {
            widths.push_back(t - rise);
            rise = -1;
        }
    });
    return widths;
}

}  // namespace wltest
