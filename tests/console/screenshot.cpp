// Saves a picture of the console's dialog as it opens on the virtual board:
//     wrenline_screenshot out.png        (QT_SCALE_FACTOR=2 for a desktop's double scale)
// It runs the real start-up and ends the dialog with the caption's OK button once the
// picture is taken.
#include "console/diag_app.h"
#include "platform/devices.h"
#include "platform/ui/testing.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "console.png";
    wl::ui::testing::StartOffscreen();
    wl::InstallDevices();
    CDiagApp app;
    bool saved = false;
    wl::ui::testing::OnModalDialogShown([&](CDialog* dialog) {
        saved = wl::ui::testing::SaveScreenshot(dialog->GetSafeHwnd(), path);
        wl::ui::testing::ClickCaptionOk(dialog->GetSafeHwnd());
    });
    app.InitInstance();
    std::printf("%s %s\n", saved ? "saved" : "could not save", path.c_str());
    return saved ? 0 : 1;
}
