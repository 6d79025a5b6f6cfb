// CDiagApp: the application object. Its start-up builds the console's objects on its own
// frame, wires them, runs the main dialog modally, takes everything down in reverse order
// and returns FALSE, so that the framework ends the program. User-interface thread only.
#pragma once

#include "platform/ui/app.h"

#include <functional>
#include <vector>

class CDiagDlg;
class CSerialLink;

class CDiagApp : public CWinApp {
public:
    CDiagApp() : CWinApp(nullptr) {}
    ~CDiagApp() override = default;
    BOOL InitInstance() override;

    // Rooms beside the dialog that work its link (the line window) are handed it: each
    // user is called with the link once it is wired, before the dialog opens, and with
    // null once the dialog has closed, before the link goes. Added by start-up, before
    // the framework runs.
    void AddLinkUser(std::function<void(CSerialLink*)> user) { m_linkUsers.push_back(std::move(user)); }
    // The same for the dialog itself (for its ChoosePort), with the link's timing.
    void AddDialogUser(std::function<void(CDiagDlg*)> user) { m_dialogUsers.push_back(std::move(user)); }

protected:
    DECLARE_MESSAGE_MAP()

private:
    std::vector<std::function<void(CSerialLink*)>> m_linkUsers;
    std::vector<std::function<void(CDiagDlg*)>> m_dialogUsers;
};
