// The console as a screen reader reads it over the accessibility bus (AT-SPI), on a real
// display with Qt's bridge: what the bridge exports of each control, not only what Qt's
// accessibility API answers.
#include "console_fixture.h"
#include "support/atspi.h"

namespace {

using namespace consoletest;
namespace at = wltest::atspi;

class ConsoleOverAtspi : public Console {
protected:
    static void SetUpTestSuite() {
        if (at::Unavailable().empty()) at::StartOnDisplay();
    }
    void SetUp() override {
        if (std::string why = at::Unavailable(); !why.empty()) GTEST_SKIP() << "no accessibility bus: " << why;
        Console::SetUp();
    }
    // The console's tree as the bus has it; fails the test when it cannot be read.
    bool Read(at::Node* tree) {
        std::string error;
        bool ok = at::ReadOwnTree(tree, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    static const at::Node* Named(const at::Node& tree, const std::string& role, const std::string& name) {
        return at::Find(tree, [&](const at::Node& n) { return n.role == role && n.name == name; });
    }
};

TEST_F(ConsoleOverAtspi, TheDialogsControlsAreOnTheBusWithTheirRolesNamesStatesAndPlaces) {
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        at::Node tree;
        if (!Read(&tree)) return;
        const at::Node* window = at::Find(tree, [](const at::Node& n) { return n.role == "dialog"; });
        ASSERT_NE(window, nullptr) << at::Describe(tree);
        EXPECT_TRUE(window->Has("showing")) << at::Describe(*window, 0);
        const at::Node* open = Named(tree, "check box", "open");
        ASSERT_NE(open, nullptr) << at::Describe(tree, 4);
        EXPECT_TRUE(open->Has("checked")) << at::Describe(*open, 0);
        EXPECT_TRUE(open->Has("focusable"));
        EXPECT_FALSE(open->actions.empty());
        // Places on the screen: within the window, not empty.
        EXPECT_TRUE(open->hasExtents);
        EXPECT_GT(open->width, 0);
        EXPECT_GE(open->x, window->x);
        EXPECT_LE(open->x + open->width, window->x + window->width);
        EXPECT_NE(Named(tree, "push button", "xmit"), nullptr);
        EXPECT_NE(at::Find(tree, [](const at::Node& n) { return n.role == "status bar"; }), nullptr)
            << at::Describe(tree, 4);
        EXPECT_NE(at::Find(tree, [](const at::Node& n) { return n.role == "list" && n.name == "output"; }), nullptr);
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

}  // namespace
