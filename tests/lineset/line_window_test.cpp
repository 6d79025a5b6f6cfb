// The line window over a link: what it writes reaches the line (read on a pseudo-
// terminal's far side, as stty shows it), what the driver refuses is said with its
// reason and changes nothing, every control is named and reached from the keyboard, and
// its text follows the dialog's zoom.
#include "lineset/line_launcher.h"
#include "lineset/line_window.h"

#include "link/link_fixture.h"
#include "platform/ui/app.h"
#include "support/link_fixture.h"
#include "support/pty_pair.h"
#include "support/tcp_listener.h"
#include "net_fixture.h"

#include "lineset/profiles.h"
#include "link/serial_link.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

using wl::lineset::CLineWindow;

void Choose(CLineWindow& window, const char* name, const QString& text) {
    auto* box = window.findChild<QComboBox*>(QString(), Qt::FindChildrenRecursively);
    for (QComboBox* each : window.findChildren<QComboBox*>())
        if (each->accessibleName() == name) box = each;
    ASSERT_EQ(box->accessibleName(), name);
    if (box->isEditable()) {
        box->setCurrentText(text);
        return;
    }
    int at = box->findText(text);
    ASSERT_GE(at, 0) << name << " has no " << text.toStdString();
    box->setCurrentIndex(at);
}

class WindowOverPty : public wltest::LinkFixture {
protected:
    WindowOverPty() : LinkFixture(L"PTY7:"), pty(L"PTY7:") {}
    wltest::PtyPair pty;
};

TEST_F(WindowOverPty, ApplyWritesTheLineAndSaysWhatRuns) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    CLineWindow window(link, nullptr);
    Choose(window, "Rate (baud)", "921600");
    Choose(window, "Data bits", "8");
    Choose(window, "Parity", "none");
    Choose(window, "Stop bits", "2");
    Choose(window, "Flow control", "RTS/CTS");
    window.Apply();
    termios2 t{};
    ASSERT_EQ(ioctl(pty.Master(), TCGETS2, &t), 0);
    EXPECT_EQ(t.c_ospeed, 921600u);
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), CSTOPB | CRTSCTS);
    EXPECT_EQ(window.ResultText().toStdString(), "running as asked: 921600 8n2, flow control RTS/CTS");
    EXPECT_EQ(link.Speed().Str(), L"921600");
    EXPECT_EQ(link.Frame().Str(), L"8n2");

    // A frame a pseudo-terminal of Linux 6 does not keep (it holds 8 data bits without
    // parity, and the C library's tcsetattr answers EINVAL for that): the rest is taken,
    // and each part not taken is said, from the state read back.
    Choose(window, "Data bits", "7");
    Choose(window, "Parity", "even");
    window.Apply();
    SLineSettings running;
    ASSERT_TRUE(link.ReadLine(&running));
    EXPECT_EQ(running.m_dwBaud, 921600u);
    EXPECT_EQ(running.m_nStopBits, TWOSTOPBITS);
    SLineSettings asked = running;
    asked.m_nDataBits = 7;
    asked.m_nParity = EVENPARITY;
    QStringList notes;
    for (const std::wstring& note : NotTaken(asked, running)) notes << QString::fromStdWString(note);
    QString expected = notes.isEmpty() ? "running as asked: 921600 7e2, flow control RTS/CTS" : "applied; " + notes.join("; ");
    EXPECT_EQ(window.ResultText().toStdString(), expected.toStdString());
    EXPECT_EQ(link.Frame().Str(), L"7e2") << "the settings asked for are the link's";
}

TEST_F(WindowOverPty, ARateThatIsNotOneIsRefusedBeforeTheLinkIsTouched) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    CLineWindow window(link, nullptr);
    log.Clear();
    for (const char* bad : {"0", ""}) {
        Choose(window, "Rate (baud)", bad);
        window.Apply();
        EXPECT_TRUE(window.ResultText().startsWith(QString("refused: '%1' is not a rate").arg(bad)))
            << window.ResultText().toStdString();
    }
    EXPECT_EQ(log.Text(), L"") << "nothing written";
    EXPECT_EQ(link.Speed().Str(), L"115200");
}

TEST_F(WindowOverPty, AClosedLinkKeepsTheSettingsForItsOpen) {
    ASSERT_TRUE(pty.Ok());
    CLineWindow window(link, nullptr);
    Choose(window, "Rate (baud)", "250000");
    Choose(window, "Flow control", "XON/XOFF");
    window.Apply();
    EXPECT_TRUE(window.ResultText().startsWith("kept for the next open: 250000 8n1, flow control XON/XOFF"))
        << window.ResultText().toStdString();
    ASSERT_TRUE(link.Open());
    termios2 t{};
    ASSERT_EQ(ioctl(pty.Master(), TCGETS2, &t), 0);
    EXPECT_EQ(t.c_ospeed, 250000u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
}

// A board name bound to a host device keeps the device in the profile, for --profile to
// bind it again.
TEST_F(WindowOverPty, AProfileKeepsTheDeviceBoundToThePort) {
    ASSERT_TRUE(pty.Ok());
    CLineWindow window(link, nullptr);
    window.SetProfileName("pty");
    window.SaveProfile();
    wl::lineset::SProfile saved;
    std::wstring why;
    ASSERT_EQ(wl::lineset::LoadProfile(L"pty", &saved, &why), wl::lineset::ELoad::Loaded);
    EXPECT_EQ(saved.m_strPort, L"PTY7:");
    EXPECT_EQ(QString::fromStdWString(saved.m_strBinding).toStdString(), pty.SlavePath());
}

// Back in the window after the port was opened from the dialog, the running line says
// so, and a choice not yet applied stays.
TEST_F(WindowOverPty, ActivatedAgainTheRunningLineFollowsThePort) {
    ASSERT_TRUE(pty.Ok());
    CLineWindow window(link, nullptr);
    QLabel* running = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->accessibleName() == "running") running = label;
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->text().toStdString(), "PTY7: closed; settings apply at the next open");
    Choose(window, "Rate (baud)", "57600");
    ASSERT_TRUE(link.Open());
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
    EXPECT_EQ(running->text().toStdString(), "PTY7: running 115200 8n1, flow control none");
    SLineSettings chosen;
    QString why;
    ASSERT_TRUE(window.ChosenSettings(&chosen, &why));
    EXPECT_EQ(chosen.m_dwBaud, 57600u);
}

using WindowOverFake = LinkTest;

TEST_F(WindowOverFake, ARefusalIsSaidWithItsReasonAndTheSettingsBeforeStay) {
    OpenAndWait();
    CLineWindow window(link, nullptr);
    DCB before = Dev().LastState();
    Dev().keepRefusedState = true;
    Dev().refuseState = [](const DCB& dcb) { return dcb.BaudRate == 3000000 ? DWORD{ERROR_INVALID_PARAMETER} : DWORD{0}; };
    Choose(window, "Rate (baud)", "3000000");
    Choose(window, "Stop bits", "2");
    window.Apply();
    EXPECT_EQ(window.ResultText().toStdString(),
              "refused by the driver: The parameter is incorrect. The settings before stay in force: 115200 8n1, "
              "flow control none");
    EXPECT_TRUE(SameLineState(Dev().LastState(), before));
    EXPECT_EQ(link.Speed().Str(), L"115200");
    // The controls show the settings in force again.
    SLineSettings shown;
    QString why;
    ASSERT_TRUE(window.ChosenSettings(&shown, &why));
    EXPECT_EQ(shown.m_dwBaud, 115200u);
    EXPECT_EQ(shown.m_nStopBits, ONESTOPBIT);
}

TEST_F(WindowOverFake, EveryControlIsNamedAndReachedFromTheKeyboard) {
    CLineWindow window(link, nullptr);
    window.show();
    struct {
        const char* name;
        QAccessible::Role role;
    } rows[] = {
        {"Rate (baud)", QAccessible::ComboBox},  {"Data bits", QAccessible::ComboBox},
        {"Parity", QAccessible::ComboBox},       {"Stop bits", QAccessible::ComboBox},
        {"Flow control", QAccessible::ComboBox}, {"Apply", QAccessible::Button},
        {"Reconnect after a replug", QAccessible::CheckBox}, {"running", QAccessible::StaticText},
        {"result", QAccessible::StaticText},     {"Profile", QAccessible::ComboBox},
        {"Save", QAccessible::Button},           {"Load", QAccessible::Button},
    };
    QList<QWidget*> focusable;
    for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) focusable << w;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* found = nullptr;
        for (QWidget* w : window.findChildren<QWidget*>())
            if (w->accessibleName() == row.name) found = w;
        ASSERT_NE(found, nullptr);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(found);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), row.role);
        if (row.role == QAccessible::ComboBox) {
            // On Linux a combo box's name is its value; a screen reader names it by the
            // label that labels it.
            QString labels;
            for (const auto& [other, relation] : iface->relations(QAccessible::Label)) labels += other->text(QAccessible::Name);
            EXPECT_EQ(labels.remove('&').remove(':').toStdString(), row.name);
        } else {
            EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), row.name);
        }
        EXPECT_TRUE(focusable.contains(found)) << "Tab does not reach it";
    }
    // Each labelled control has its label's Alt key.
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->buddy()) {
            EXPECT_TRUE(label->text().contains('&')) << label->text().toStdString();
        }
}

TEST_F(WindowOverFake, ItsTextFollowsTheDialogsZoom) {
    QDialog dialog;
    double start = wl::ui::DesktopFontZoom();
    dialog.setProperty("wrenlineZoom", start);
    CLineWindow window(link, &dialog);
    const double size = window.font().pointSizeF();
    EXPECT_DOUBLE_EQ(size, QApplication::font().pointSizeF());
    dialog.setProperty("wrenlineZoom", start * 2);
    EXPECT_DOUBLE_EQ(window.font().pointSizeF(), size * 2);
    for (QComboBox* box : window.findChildren<QComboBox*>()) EXPECT_DOUBLE_EQ(box->font().pointSizeF(), size * 2);
    dialog.setProperty("wrenlineZoom", start);
    EXPECT_DOUBLE_EQ(window.font().pointSizeF(), size);
}

// Profiles from the window: saved with the port, its device, the settings shown and the
// reconnect choice; loaded back, the settings are applied, the reconnect choice is the
// program's, and a port other than the one in use is chosen from the dialog's menu.
TEST_F(WindowOverFake, AProfileSavedAndLoadedBack) {
    OpenAndWait();
    CLineWindow window(link, nullptr);
    std::vector<std::wstring> chosen;
    window.SetPortChooser([&](const std::wstring& name) {
        chosen.push_back(name);
        return true;
    });
    Choose(window, "Rate (baud)", "921600");
    Choose(window, "Stop bits", "2");
    Choose(window, "Flow control", "RTS/CTS");
    window.SetReconnect(true);
    EXPECT_TRUE(g_bLinkReconnect.load()) << "the box is the program's choice";
    window.SetProfileName("lab");
    window.SaveProfile();
    EXPECT_EQ(window.ResultText().toStdString(), "saved profile lab: FAKE1: 921600 8n2, flow control RTS/CTS");
    EXPECT_EQ(link.Speed().Str(), L"115200") << "saving writes nothing to the port";

    window.SetReconnect(false);
    Choose(window, "Rate (baud)", "9600");
    window.LoadProfile();
    EXPECT_TRUE(g_bLinkReconnect.load());
    EXPECT_TRUE(chosen.empty()) << "the port in use is the profile's";
    EXPECT_EQ(Dev().LastState().BaudRate, 921600u);
    EXPECT_EQ(Dev().LastState().StopBits, TWOSTOPBITS);
    EXPECT_EQ(Dev().LastState().fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(window.ResultText().toStdString(), "profile lab: running as asked: 921600 8n2, flow control RTS/CTS");

    wl::lineset::SProfile other;
    other.m_strPort = L"COM1:";
    std::wstring why;
    ASSERT_TRUE(wl::lineset::SaveProfile(L"other", other, &why));
    window.SetProfileName("other");
    window.LoadProfile();
    EXPECT_EQ(chosen, std::vector<std::wstring>{L"COM1:"});
    EXPECT_TRUE(window.ResultText().endsWith(" Port COM1: chosen.")) << window.ResultText().toStdString();
    EXPECT_FALSE(g_bLinkReconnect.load());
    g_bLinkReconnect.store(false);
}

// Started with --profile, the window made later names that profile in its box.
TEST_F(WindowOverFake, TheWindowNamesTheProfileTheSessionStartedWith) {
    OpenAndWait();
    wl::lineset::CLineLauncher launcher;
    launcher.SetLink(&link);
    launcher.SetStartProfile(L"bench");
    launcher.Open();
    ASSERT_NE(launcher.Window(), nullptr);
    QApplication::processEvents();
    QComboBox* box = nullptr;
    for (QComboBox* each : launcher.Window()->findChildren<QComboBox*>())
        if (each->accessibleName() == "Profile") box = each;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText().toStdString(), "bench");
    launcher.SetLink(nullptr);
}

TEST_F(WindowOverFake, AProfileThatCannotBeUsedChangesNothing) {
    OpenAndWait();
    CLineWindow window(link, nullptr);
    QDir().mkpath(QString::fromStdString(wl::lineset::ProfileFolder()));
    QFile f(QString::fromStdString(wl::lineset::ProfileFolder()) + "/future.conf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nversion=7\nport=COM2:\nspeed=300\nframe=8n1\nflow=none\nreconnect=true\n");
    f.close();
    std::size_t calls = Dev().Calls().size();
    window.SetProfileName("future");
    window.LoadProfile();
    EXPECT_EQ(window.ResultText().toStdString(), "profile future not loaded: it comes from a newer wrenline (version 7)");
    EXPECT_FALSE(g_bLinkReconnect.load());
    std::vector<std::string> after = Dev().Calls();
    EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(calls), after.end(), "SetState"), 0);
    window.SetProfileName("../up");
    window.SaveProfile();
    EXPECT_TRUE(window.ResultText().startsWith("not saved: not a profile name")) << window.ResultText().toStdString();
}

// What the window says a port runs, as a screen reader reads it: the running line and
// the result line by their names, their text in their descriptions.
QString SaidBy(CLineWindow& window, const char* name) {
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->accessibleName() == name) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label);
            return face ? face->text(QAccessible::Description) : QString("(no accessible interface)");
        }
    return QString("(no %1)").arg(name);
}

// A raw TCP port keeps a state write and reads it back, but nothing of it reaches the
// far side: the window says so, closed and open, and never that the settings run. A port
// with a line, a pseudo-terminal or a com-port server, still says what it runs.
class WindowOverEachPort : public wltest::LinkFixture {
protected:
    WindowOverEachPort() : LinkFixture(L"NET7:"), pty(L"PTY7:") {}
    ~WindowOverEachPort() override {
        wl::UnregisterDriver(L"NET7:");
        wl::UnregisterDriver(L"NET8:");
    }
    void Bind(const wchar_t* name, const std::string& url) {
        wl::SNetTarget target;
        std::string why;
        ASSERT_TRUE(wl::ParseNetTarget(url, &target, &why)) << why;
        wl::RegisterDriver(name, wl::MakeNetPortDriver(target));
    }
    wltest::TcpListener raw;
    wltest::ComPortPeer server;
    wltest::PtyPair pty;
};

TEST_F(WindowOverEachPort, OnlyAPortWithALineIsSaidToRunItsSettings) {
    ASSERT_TRUE(raw.Ok());
    ASSERT_TRUE(server.Ok()) << "python3 with pyserial's rfc2217 module (Debian's python3-serial)";
    ASSERT_TRUE(pty.Ok());
    Bind(L"NET7:", raw.Url());
    Bind(L"NET8:", server.Url());
    const std::string noLine = "raw TCP: no line settings reach the far side";
    const std::string asked = "921600 8n2, flow control RTS/CTS";
    struct Row {
        const wchar_t* port;
        std::string closed, open, result;
    } rows[] = {
        {L"NET7:", "NET7: closed; " + noLine, "NET7: open; " + noLine, "kept, not sent (" + noLine + "): " + asked},
        {L"NET8:", "NET8: closed; settings apply at the next open", "NET8: running " + asked, "running as asked: " + asked},
        {L"PTY7:", "PTY7: closed; settings apply at the next open", "PTY7: running " + asked, "running as asked: " + asked},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromWCharArray(row.port).toStdString());
        link.SetPort(row.port);
        CLineWindow window(link, nullptr);
        EXPECT_EQ(SaidBy(window, "running").toStdString(), row.closed);
        ASSERT_TRUE(link.Open());
        Choose(window, "Rate (baud)", "921600");
        Choose(window, "Stop bits", "2");
        Choose(window, "Flow control", "RTS/CTS");
        window.Apply();
        EXPECT_EQ(SaidBy(window, "running").toStdString(), row.open);
        EXPECT_EQ(SaidBy(window, "result").toStdString(), row.result);
        // The state write is kept and read back as ever: the controls show it.
        SLineSettings shown;
        QString why;
        ASSERT_TRUE(window.ChosenSettings(&shown, &why));
        EXPECT_EQ(shown.m_dwBaud, 921600u);
        EXPECT_EQ(shown.m_eFlow, EFlowControl::RtsCts);
        link.Close();
    }
    EXPECT_TRUE(server.Process().WaitLine([](const std::string& l) { return l == "baudrate 921600"; }))
        << "the com-port server's port was set: " << server.Process().AllText();
}

}  // namespace
