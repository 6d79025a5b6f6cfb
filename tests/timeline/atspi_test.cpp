// The timeline as a screen reader reads it over the accessibility bus (AT-SPI), on a
// display of its own with Qt's bridge: the chart with the cursor's reading, its traces as
// items that are no pictures, and the pane's reading.
#include "session_fixture.h"
#include "support/atspi.h"
#include "timeline/timeline_pane.h"
#include "timeline/timeline_view.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wl::timeline {
namespace {

namespace at = wltest::atspi;
using wltest::kSecond;
using wltest::kSessionStart;
using wltest::SessionModel;

class TimelineOverAtspi : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (at::Unavailable().empty()) at::StartOnDisplay();
    }
    void SetUp() override {
        // The skip stands here and not in the suite's set-up, so each test reports the reason
        // itself.
        if (std::string why = at::Unavailable(); !why.empty()) GTEST_SKIP() << "no accessibility bus: " << why;
    }
    // Returns bool because an ASSERT needs a void function; the failure is already recorded, so a
    // caller just returns on false.
    bool Read(at::Node* tree) {
        std::string error;
        bool ok = at::ReadOwnTree(tree, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
};

TEST_F(TimelineOverAtspi, TheReadingIsOnTheBusAndTheTracesAreItemsNotPictures) {
    CLineModel model = SessionModel();
    CTimelinePane pane(&model);
    pane.resize(760, 400);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.View()->SetCursor(kSessionStart + 3 * kSecond + kSecond / 2);
    const std::string reading = pane.View()->CursorReading();
    // Guards the RI checks below, which mean nothing unless the session has RI high at 3.5 s.
    ASSERT_NE(reading.find("RI high"), std::string::npos) << reading;
    at::Node tree;
    if (!Read(&tree)) return;
    const at::Node* chart = at::Find(tree, [](const at::Node& n) { return n.name == "Line timeline"; });
    ASSERT_NE(chart, nullptr) << at::Describe(tree, 4);
    EXPECT_EQ(chart->role, "chart");
    // A match at position 0 is a prefix test: the description must open with the reading and may
    // go on after it.
    EXPECT_EQ(chart->description.rfind(reading, 0), 0u) << chart->description;
    // Fatal on a wrong count, since the lookup of RI below indexes the children by ETrace and
    // would run past a shorter list. That lookup also needs the children in ETrace's order.
    ASSERT_EQ(chart->children.size(), static_cast<std::size_t>(kTraceCount)) << at::Describe(*chart, 1);
    for (const at::Node& trace : chart->children) {
        EXPECT_NE(trace.role, "image") << at::Describe(trace, 0);
        EXPECT_EQ(trace.role, "list item");
    }
    const at::Node& ri = chart->children[static_cast<std::size_t>(ETrace::Ri)];
    EXPECT_EQ(ri.name, "RI");
    EXPECT_EQ(ri.description.rfind("high. ", 0), 0u) << ri.description;
    const at::Node* label = at::Find(tree, [](const at::Node& n) { return n.name == "Cursor reading"; });
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->description, reading);

    pane.View()->SetCursor(kSessionStart + 5 * kSecond);
    // Read into a second tree, because the first holds what the bus said before the cursor moved.
    at::Node moved;
    if (!Read(&moved)) return;
    const at::Node* later = at::Find(moved, [](const at::Node& n) { return n.name == "Cursor reading"; });
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->description, pane.View()->CursorReading());
    // Without this, a reading that ignored the cursor would pass the comparison above.
    EXPECT_NE(later->description, reading);
}

}  // namespace
}  // namespace wl::timeline
