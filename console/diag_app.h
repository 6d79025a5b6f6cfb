// CDiagApp: the application object. Its start-up builds the console's objects on its own
// frame, wires them, runs the main dialog modally, takes everything down in reverse order
// and returns FALSE, so that the framework ends the program. User-interface thread only.
#pragma once

#include "platform/ui/app.h"

class CDiagApp : public CWinApp {
public:
    CDiagApp() : CWinApp(nullptr) {}
    ~CDiagApp() override = default;
    BOOL InitInstance() override;

protected:
    DECLARE_MESSAGE_MAP()
};
