// A picture of the capture window after a short session on the virtual board, for the
// README and for looking at it: capture_screenshot <file.png> [--hex].
#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "link/serial_link.h"
#include "platform/virtual/install.h"
#include "support/owner_standin.h"
#include "viewer/capture_view.h"
#include "viewer/capture_window.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sends a command and serves the line until its answer has come (or two seconds pass).
void Exchange(CSerialLink& link, wltest::OwnerStandIn& owner, const wchar_t* command, const char* ending) {
    const std::size_t before = owner.Received().size();
    link.QueueTransmit(CString(command));
    owner.ServeUntil(
        [&] { return owner.Received().find(ending, before) != std::string::npos; }, std::chrono::seconds(2));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: capture_screenshot <file.png> [--hex]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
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
    link.SetDtr(true);
    Exchange(link, owner, L"AT\r", "OK\r\n");
    Exchange(link, owner, L"ATI\r", "OK\r\n");
    link.SetRts(false);
    link.SetRts(true);
    Exchange(link, owner, L"AT+CSQ\r", "OK\r\n");
    Exchange(link, owner, L"AT+WRING\r", "RING");

    wl::viewer::CCaptureWindow window(journal);
    window.resize(820, 440);
    window.show();
    window.Refresh();
    window.SetQuery("OK", false);
    const bool hex = argc > 2 && std::strcmp(argv[2], "--hex") == 0;
    window.SetHexView(hex);
    window.View().SelectRow(window.Rows().End() > 6 ? 6 : 0, false);
    window.View().SetFollow(true);
    QApplication::processEvents();
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    link.Close();
    link.SetObserver(nullptr);
    return saved ? 0 : 1;
}
