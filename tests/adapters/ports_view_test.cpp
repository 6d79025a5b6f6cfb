// The ports view over a fake host tree: a row per adapter with what it is and who holds
// it, an adapter plugged in after start appearing at its announcement, every control
// named for assistive technology and reached from the keyboard; and the reconnect choice,
// remembered and tied to the line window's box.
#include "adapters/adapters_page.h"
#include "adapters/ports_view.h"
#include "adapters/reconnect_choice.h"
#include "lineset/line_window.h"
#include "link/link_fixture.h"
#include "platform/host/sysfs_fixture.h"
#include "platform/ui/app.h"
#include "support/bound.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTreeWidget>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace {

using wltest::FakeUsbAdapter;
using wltest::SysfsFixture;

// Announcements the test makes: each Announce is one "add" the view hears.
class TestEvents final : public wl::AdapterEvents {
public:
    // The descriptor is also written out through fd, since the view owns this object and the test
    // needs something to write its announcements to. The destructor closes it, so the test's copy
    // is good only while the view keeps the object.
    explicit TestEvents(int* fd) : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { *fd = m_fd; }
    ~TestEvents() override { close(m_fd); }
    int Fd() const override { return m_fd; }
    std::vector<wl::AdapterEvent> Take() override {
        // A read returns the whole counter and resets it to zero, so three writes of 1 taken
        // together come back as three events. With the counter at zero, EFD_NONBLOCK makes the
        // read fail at once, and the empty list is returned instead of the thread blocking.
        eventfd_t count = 0;
        if (eventfd_read(m_fd, &count) != 0) return {};
        return std::vector<wl::AdapterEvent>(count, wl::AdapterEvent{true, {}});
    }

private:
    int m_fd;
};

// Runs Qt's events on the test's own thread until pred holds. The condition is tested before the
// deadline, so one that already holds returns true without serving an event; false means
// wltest::kBound has passed.
bool ServeUntil(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The row must exist, since topLevelItem gives null for an index out of range; callers check the
// count first.
QStringList Row(const QTreeWidget& list, int row) {
    QStringList cells;
    for (int c = 0; c < list.columnCount(); ++c) cells << list.topLevelItem(row)->text(c);
    return cells;
}

TEST(PortsView, EachAdapterIsARowOfWhatItIsAndWhoHoldsIt) {
    SysfsFixture tree;
    FakeUsbAdapter ftdi;
    ftdi.byIdLink = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    tree.AddUsb(ftdi);
    tree.AddUart("ttyS0", 4);
    tree.Holds(99, "minicom", 5, "/dev/ttyUSB0");
    wl::adapters::CPortsView view(tree.Roots(), nullptr);
    QTreeWidget& list = *view.List();
    // Fatal on purpose: the cells below are read from rows 0 and 1.
    ASSERT_EQ(list.topLevelItemCount(), 2);
    // The UART was added last and is still expected at row 0, so the rows do not follow the order
    // of adding.
    EXPECT_EQ(Row(list, 1), (QStringList{"/dev/ttyUSB0", "ftdi_sio", "0403:6001", "FTDI", "FT232R USB UART", "A10K1234",
                                        "yes (99 minicom)", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"}));
    EXPECT_EQ(Row(list, 0), (QStringList{"/dev/ttyS0", "serial8250", "-", "-", "-", "-", "no", "-"}));
    EXPECT_EQ(list.headerItem()->text(0), "Device");
}

TEST(PortsView, TheSummaryCountsTheAdaptersInPlainWords) {
    struct Case {
        int uarts;
        const char* text;
    } cases[] = {{0, "No serial adapters."}, {1, "1 serial adapter."}, {2, "2 serial adapters."}};
    for (const Case& c : cases) {
        SysfsFixture tree;
        for (int i = 0; i < c.uarts; ++i) tree.AddUart("ttyS" + std::to_string(i), 4);
        wl::adapters::CPortsView view(tree.Roots(), nullptr);
        // Takes the first label found in the view, so another label placed ahead of the summary
        // would be picked up here instead.
        auto* summary = view.findChild<QLabel*>();
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(summary->text(), c.text) << c.uarts << " adapters";
    }
}

TEST(PortsView, AnAdapterPluggedInAfterStartAppearsAtItsAnnouncement) {
    SysfsFixture tree;
    int fd = -1;
    // The factory fills in fd while the view is being made. fd is declared before the view and so
    // outlives it, and its starting -1 lets the check below tell that the factory really ran.
    wl::adapters::CPortsView view(tree.Roots(), [&fd](const wl::AdapterRoots&) { return std::make_unique<TestEvents>(&fd); });
    view.show();
    EXPECT_EQ(view.List()->topLevelItemCount(), 0);
    tree.AddUsb(FakeUsbAdapter{});
    ASSERT_GE(fd, 0);
    (void)eventfd_write(fd, 1);
    // The announcement is heard only when events are served, so the row is waited for and not read
    // straight after the write.
    ASSERT_TRUE(wltest::Within(ServeUntil([&] { return view.List()->topLevelItemCount() == 1; }), "the new adapter's row"));
    EXPECT_EQ(view.List()->topLevelItem(0)->text(4), "FT232R USB UART");
}

TEST(PortsView, EveryControlIsNamedAndReachedFromTheKeyboard) {
    SysfsFixture tree;
    tree.AddUsb(FakeUsbAdapter{});
    wl::adapters::CPortsView view(tree.Roots(), nullptr);
    view.show();
    struct Case {
        QWidget* widget;
        const char* name;
        QAccessible::Role role;
    } cases[] = {
        {view.List(), "serial adapters", QAccessible::Tree},
        {view.findChild<QPushButton*>(), "refresh", QAccessible::Button},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.widget, nullptr) << c.name;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(face, nullptr) << c.name;
        EXPECT_EQ(face->text(QAccessible::Name), c.name);
        EXPECT_EQ(face->role(), c.role) << c.name;
        // Tests the Tab bit alone, so a wider policy such as Qt::StrongFocus, which contains that
        // bit, passes too.
        EXPECT_NE(c.widget->focusPolicy() & Qt::TabFocus, 0) << c.name << " is reached with Tab";
    }
    // The rows are read out cell by cell: the list's table has them as its children.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.List());
    EXPECT_GE(list->childCount(), 8) << "the header and the row's cells";
}

class PortsPage : public LinkTest {};

TEST_F(PortsPage, TheLineWindowsReconnectBoxIsTheRememberedChoice) {
    // The choice is both a global and a stored setting, so it is put to a known off first; the
    // click below is then a change from off to on whatever ran before.
    wl::adapters::SetReconnectChoice(false);
    wl::lineset::CLineWindow window(link, nullptr);
    wl::adapters::AddAdaptersPage(window);
    auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), "&Ports");
    QCheckBox* box = nullptr;
    // Found by accessible name, as the window may hold other check boxes.
    for (QCheckBox* each : window.findChildren<QCheckBox*>())
        if (each->accessibleName() == "Reconnect after a replug") box = each;
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(g_bLinkReconnect.load()) << "in force at once";
    EXPECT_TRUE(QSettings("wrenline", "wrenline").value("reconnect").toBool()) << "remembered";
    // The next run starts with it.
    g_bLinkReconnect = false;
    // Only the global was cleared above, not the setting, so a true afterwards can have come from
    // the settings alone.
    wl::adapters::LoadReconnectChoice();
    EXPECT_TRUE(g_bLinkReconnect.load());
    // A profile's choice, shown by the window, is the choice too.
    window.SetReconnect(false);
    EXPECT_FALSE(g_bLinkReconnect.load());
    EXPECT_FALSE(QSettings("wrenline", "wrenline").value("reconnect").toBool());
}

// On the line window's page, the list's text grows and shrinks with the dialog's zoom.
TEST_F(PortsPage, ThePortsPageFollowsTheDialogsZoom) {
    QDialog dialog;
    double start = wl::ui::DesktopFontZoom();
    // The zoom is set before the page is built, so that the first size read belongs to a known
    // zoom.
    dialog.setProperty("wrenlineZoom", start);
    wl::lineset::CLineWindow window(link, &dialog);
    wl::adapters::AddAdaptersPage(window);
    QTreeWidget* list = nullptr;
    for (QTreeWidget* each : window.findChildren<QTreeWidget*>())
        if (each->accessibleName() == "serial adapters") list = each;
    ASSERT_NE(list, nullptr);
    const double size = list->font().pointSizeF();
    dialog.setProperty("wrenlineZoom", start * 2);
    // Compares a ratio, not a fixed size, so the test holds for whatever font the desktop starts
    // with.
    EXPECT_DOUBLE_EQ(list->font().pointSizeF(), size * 2);
}

}  // namespace
