#include "console/diag_app.h"

#include "board/board_switches.h"
#include "board/ril_switch.h"
#include "console/diag_dlg.h"
#include "link/serial_link.h"

BEGIN_MESSAGE_MAP(CDiagApp, CWinApp)
END_MESSAGE_MAP()

BOOL CDiagApp::InitInstance() {
    // Constructed in this order and destroyed in the reverse one: the link goes before
    // the dialog, so NHthread, which calls into the dialog, has stopped by then.
    CDiagDlg dlg;
    CSerialLink link;
    CRilSwitch ril;
    CBoardSwitches switches;

    // Every start begins from the same defaults; the port is closed, so no driver is reached.
    link.SetSpeed(CString(L"115200"));
    link.SetFrame(CString(L"8n1"));
    link.SetPort(CString(L"COM2:"));

    dlg.Connect(&link, &switches, &ril);
    link.SetOwner(&dlg);
    for (const auto& user : m_linkUsers) user(&link);
    for (const auto& user : m_dialogUsers) user(&dlg);
    dlg.DoModal();
    for (const auto& user : m_dialogUsers) user(nullptr);
    for (const auto& user : m_linkUsers) user(nullptr);
    return FALSE;
}
