// A picture of the line window over the virtual board's COM2:, 921600 baud and RTS/CTS
// applied, for the README: line_screenshot <file.png>.
#include "lineset/line_window.h"
#include "link/serial_link.h"
#include "platform/virtual/install.h"
#include "support/owner_standin.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

// Builds a picture of the settings window without a screen: it opens a link on the virtual board,
// fills the rate and flow boxes, applies them and grabs the window into the given file. It exits
// with 2 for a missing file name, 1 when the picture cannot be written.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: line_screenshot <file.png>\n");
        return 2;
    }
    // The last 0 keeps a platform already set in the environment; QApplication reads it when
    // built, so this comes first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    wl::InstallVirtualBoard();
    wltest::OwnerStandIn owner;
    CSerialLink link;
    link.SetOwner(&owner);
    link.SetSpeed(L"115200");
    link.SetFrame(L"8n1");
    link.SetPort(L"COM2:");
    link.Open();
    {
        wl::lineset::CLineWindow window(link, nullptr);
        window.resize(380, 330);
        window.SetProfileName("bench");
        for (QComboBox* box : window.findChildren<QComboBox*>()) {
            if (box->accessibleName() == "Rate (baud)") box->setCurrentText("921600");
            if (box->accessibleName() == "Flow control") box->setCurrentIndex(box->findText("RTS/CTS"));
        }
        window.Apply();
        window.show();
        // Lets the events queued by show() run before the grab.
        QApplication::processEvents();
        bool saved = window.grab().save(argv[1]);
        if (!saved) std::fprintf(stderr, "line_screenshot: cannot write %s\n", argv[1]);
        link.Close();
        return saved ? 0 : 1;
    }
}
