// The capture window as a screen reader reads it over the accessibility bus (AT-SPI), on
// a display of its own with Qt's bridge: the window, its rows where they are painted, and
// the texts it paints (the match count, the status line) where the bridge reads them.
#include "capture/journal.h"
#include "platform/core/comm.h"
#include "support/atspi.h"
#include "viewer/capture_view.h"
#include "viewer/capture_window.h"

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace at = wltest::atspi;

class CaptureOverAtspi : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (at::Unavailable().empty()) at::StartOnDisplay();
    }
    void SetUp() override {
        if (std::string why = at::Unavailable(); !why.empty()) GTEST_SKIP() << "no accessibility bus: " << why;
    }
    void Rx(const std::string& bytes) {
        journal.AppendData(wl::capture::ERecordKind::Received, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    wl::viewer::CCaptureWindow& Window() {
        if (!window) {
            window = std::make_unique<wl::viewer::CCaptureWindow>(journal);
            window->resize(760, 420);
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        window->Refresh();
        return *window;
    }
    bool Read(at::Node* tree) {
        std::string error;
        bool ok = at::ReadOwnTree(tree, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    wl::capture::CJournal journal{std::size_t{16} << 20};
    std::unique_ptr<wl::viewer::CCaptureWindow> window;
};

const at::Node* Named(const at::Node& tree, const std::string& role, const std::string& name) {
    return at::Find(tree, [&](const at::Node& n) { return n.role == role && n.name == name; });
}

std::vector<const at::Node*> Rows(const at::Node& tree) {
    const at::Node* list = Named(tree, "list", "Capture rows");
    if (list == nullptr) return {};
    return at::FindAll(*list, [](const at::Node& n) { return n.role == "list item"; });
}

// The window is a window; each row is where it is painted (a click at its reported
// middle selects it), named without its kind twice; a hidden tab's rows are not showing.
TEST_F(CaptureOverAtspi, TheWindowIsAWindowAndEachRowIsWhereItIsPainted) {
    for (int i = 0; i < 5; ++i) Rx("line " + std::to_string(i) + "\r\n");
    journal.AppendLineEvent(EV_CTS | EV_DSR, MS_CTS_ON | MS_DSR_ON);
    auto* other = new QLabel("another view");
    Window().AddTab(other, "Other");
    wl::viewer::CCaptureView& view = Window().View();
    view.SetFollow(false);
    at::Node tree;
    if (!Read(&tree)) return;
    const at::Node* top = at::Find(tree, [](const at::Node& n) { return n.name == "Capture" && n.path.size() == 1; });
    ASSERT_NE(top, nullptr) << at::Describe(tree, 1);
    EXPECT_EQ(top->role, "frame") << at::Describe(*top, 0);

    const std::vector<const at::Node*> rows = Rows(tree);
    ASSERT_EQ(rows.size(), 6u) << at::Describe(tree, 6);
    const int h = view.LineRect(0).height();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->height, h) << "row " << i << ": the painted row's height, not the list's share";
        EXPECT_EQ(rows[i]->y, rows[0]->y + static_cast<int>(i) * h) << "row " << i;
        EXPECT_TRUE(rows[i]->Has("showing")) << at::Describe(*rows[i], 0);
    }
    const at::Node& third = *rows[3];
    const QPoint middle = view.viewport()->mapFromGlobal(QPoint(third.x + third.width / 2, third.y + third.height / 2));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(view.CurrentRow(), 3u) << "a click at the row's reported middle selects another row";
    const std::string event = rows[5]->name;
    EXPECT_NE(event.find(" line event CTS DSR; modem CTS DSR"), std::string::npos) << event;
    EXPECT_EQ(event.find("line event line event"), std::string::npos) << event;

    Window().findChild<QTabWidget*>()->setCurrentWidget(other);
    at::Node hidden;
    if (!Read(&hidden)) return;
    for (const at::Node* row : Rows(hidden)) EXPECT_FALSE(row->Has("showing")) << at::Describe(*row, 0);
}

// What the window paints as text is on the bus where a screen reader reads it: the
// match count and the status line, as they change.
TEST_F(CaptureOverAtspi, TheMatchCountAndTheStatusLineAreOnTheBus) {
    for (int i = 0; i < 5; ++i) Rx("line " + std::to_string(i) + "\r\n");
    journal.AppendLineEvent(EV_CTS, MS_CTS_ON);
    Window().SetQuery("line", false);
    at::Node tree;
    if (!Read(&tree)) return;
    const at::Node* matches = Named(tree, "label", "Matches");
    ASSERT_NE(matches, nullptr) << at::Describe(tree, 3);
    // The line event's row says "line event": it matches too.
    EXPECT_EQ(matches->description, "6 rows match") << at::Describe(*matches, 0);
    const at::Node* status = Named(tree, "label", "Capture status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->description, "Following the newest row \u2022 6 rows") << at::Describe(*status, 0);

    Rx("line 5\r\n");
    Window().Refresh();
    at::Node later;
    if (!Read(&later)) return;
    EXPECT_EQ(Named(later, "label", "Matches")->description, "7 rows match");
    EXPECT_EQ(Named(later, "label", "Capture status")->description, "Following the newest row \u2022 7 rows");
}

}  // namespace
