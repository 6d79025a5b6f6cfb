// A picture of the capture window's send bar during a paced file send to the virtual
// modem, for the README and for looking at it: send_screenshot <file.png>.
#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "link/serial_link.h"
#include "platform/virtual/install.h"
#include "sender/send_bar.h"
#include "sender/send_seat.h"
#include "support/owner_standin.h"
#include "viewer/capture_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: send_screenshot <file.png>\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir folder;
    // Qt's settings of the run's own, so that the user's remembered choices stay out.
    setenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    wl::InstallVirtualBoard();

    wl::capture::CJournal journal;
    wl::capture::CLinkRecorder recorder(journal);
    wltest::OwnerStandIn owner;
    CSerialLink link;
    link.SetObserver(&recorder);
    link.SetOwner(&owner);
    owner.drainLink = &link;
    link.SetSpeed(L"115200");
    link.SetFrame(L"8n1");
    link.SetPort(L"COM2:");
    link.Open();

    wl::sender::CSendSeat seat;
    seat.SetLink(&link);
    wl::viewer::CCaptureWindow window(journal);
    wl::sender::AddSendBar(window, seat);
    window.resize(900, 480);
    window.show();
    wl::sender::CSendBar& bar = *seat.Bar();
    bar.LineEdit()->setText("ATI");
    bar.SendLine();
    owner.ServeUntil([&] { return owner.Received().find("OK\r\n") != std::string::npos; }, std::chrono::seconds(2));
    // A script of commands, one a second, as a slow device wants them.
    const std::string script = (folder.path() + "/commands.txt").toStdString();
    std::ofstream(script) << "AT+CSQ\r\nAT+CREG?\r\nAT+COPS?\r\nAT+CGMI\r\nAT+CGMM\r\nAT+CGSN\r\nAT+CPIN?\r\n";
    bar.SetPace({wl::sender::EPace::PerLine, 1000, 64});
    bar.StartFile(QString::fromStdString(script));
    owner.ServeUntil(
        [&] {
            QApplication::processEvents();
            return bar.FileSend().Progress().m_dElapsedS > 2.2;
        },
        std::chrono::seconds(3));
    bar.LineEdit()->setText("AT+CFUN?");
    window.Refresh();
    QApplication::processEvents();
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    bar.CancelFileSend();
    seat.SetLink(nullptr);
    link.Close();
    link.SetObserver(nullptr);
    return saved ? 0 : 1;
}
