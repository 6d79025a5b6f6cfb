// The console program: the one application object, and the entry that hands it to the
// framework once the device table is in place.
#include "console/diag_app.h"
#include "platform/host/install.h"
#include "platform/virtual/install.h"

CDiagApp theApp;

int main(int argc, char** argv) {
    wl::InstallVirtualBoard();
    wl::InstallHostPorts();
    return wl::ui::RunApplication(argc, argv);
}
