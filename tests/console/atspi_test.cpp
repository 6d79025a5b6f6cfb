// The console as a screen reader reads it over the accessibility bus (AT-SPI), on a real
// display with Qt's bridge: what the bridge exports of each control, not only what Qt's
// accessibility API answers.
#include "console_fixture.h"
#include "support/atspi.h"

#include <map>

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
    // Runs the console with body in its modal run, and ends the dialog whatever the body
    // did (an ASSERT returns from the body, not from the run).
    void RunOverAtspi(const std::function<void(CDiagDlg&)>& body) {
        RunConsole([&](CDiagDlg& dlg) {
            body(dlg);
            t::ClickCaptionOk(dlg.GetSafeHwnd());
        });
    }
    static const at::Node* Named(const at::Node& tree, const std::string& role, const std::string& name) {
        return at::Find(tree, [&](const at::Node& n) { return n.role == role && n.name == name; });
    }
};

TEST_F(ConsoleOverAtspi, TheDialogsControlsAreOnTheBusWithTheirRolesNamesStatesAndPlaces) {
    RunOverAtspi([&](CDiagDlg& dlg) {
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
    });
}

// Over the bus: no two of the dialog's controls read alike (the box "BRK" and the lamp
// "BRK indicator", the box "bits" and the button "bits menu"), each counter is named for
// its lamp, says its count and is labelled by the lamp, and the list's rows are named
// without the line ends they begin and end with.
TEST_F(ConsoleOverAtspi, EachControlReadsApartAndEachCounterIsLabelledByItsLamp) {
    RunOverAtspi([&](CDiagDlg& dlg) {
        dlg.SetDsrIndicator(true);
        List(dlg).AddString(CString(L"\nOK\r"));
        at::Node tree;
        if (!Read(&tree)) return;
        const at::Node* window = at::Find(tree, [](const at::Node& n) { return n.role == "dialog"; });
        ASSERT_NE(window, nullptr) << at::Describe(tree);
        std::map<std::string, int> names;
        for (const at::Node* n : at::FindAll(*window, [](const at::Node& n) {
                 return n.role == "check box" || n.role == "push button" || n.role == "label";
             }))
            ++names[n->name];
        for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << '"' << name << "\" names " << count << " controls";
        EXPECT_NE(Named(tree, "check box", "BRK"), nullptr);
        EXPECT_NE(Named(tree, "check box", "BRK indicator"), nullptr);
        EXPECT_NE(Named(tree, "check box", "bits"), nullptr);
        EXPECT_NE(Named(tree, "push button", "bits menu"), nullptr) << at::Describe(tree, 4);

        for (const char* line : {"DSR", "CTS", "BRK", "DCD", "RING", "RLSD", "RCV", "XMT"}) {
            const at::Node* counter = Named(tree, "label", std::string(line) + " count");
            ASSERT_NE(counter, nullptr) << line << "\n" << at::Describe(tree, 4);
            EXPECT_EQ(counter->description, std::string(line) == "DSR" ? "1" : "0") << line;
            const at::Node* lamp = nullptr;
            for (const at::Node::Relation& r : counter->relations)
                if (r.type == "labelled-by") lamp = at::At(tree, r.target);
            ASSERT_NE(lamp, nullptr) << line << ": no labelled-by relation";
            EXPECT_EQ(lamp->name, std::string(line) + " indicator");
            bool labels = false;
            for (const at::Node::Relation& r : lamp->relations) labels |= r.type == "label-for" && r.target == counter->path;
            EXPECT_TRUE(labels) << line << ": the lamp is not the counter's label";
        }

        const at::Node* list = at::Find(tree, [](const at::Node& n) { return n.role == "list" && n.name == "output"; });
        ASSERT_NE(list, nullptr);
        ASSERT_FALSE(list->children.empty());
        EXPECT_EQ(list->children.back().name, "OK") << at::Describe(*list, 1);
        for (const at::Node& row : list->children) EXPECT_NE(row.name.rfind("\u240A", 0), 0u) << at::Describe(*list, 1);
    });
}

// Over the bus: the 64 bit cells are one focusable stop, and the keyboard's place among
// them is what the bus says has the focus.
TEST_F(ConsoleOverAtspi, TheBitCellsAreOneFocusableStopAndTheFocusedCellSaysSo) {
    RunOverAtspi([&](CDiagDlg& dlg) {
        HWND first = dlg.Panel1()->Cell(31).GetSafeHwnd();
        for (int i = 0; i < 80 && t::FocusedWindow() != first; ++i) t::PressKeysToFocus(dlg.GetSafeHwnd(), L"Tab");
        ASSERT_EQ(t::FocusedWindow(), first) << "Tab never reached the cells";
        t::PressKeysToFocus(dlg.GetSafeHwnd(), L"Right");
        at::Node tree;
        if (!Read(&tree)) return;
        auto cells = at::FindAll(tree, [](const at::Node& n) { return n.name.rfind("panel ", 0) == 0; });
        EXPECT_EQ(cells.size(), 64u);
        int focusable = 0;
        for (const at::Node* c : cells) focusable += c->Has("focusable") ? 1 : 0;
        EXPECT_EQ(focusable, 1);
        const at::Node* cell = Named(tree, "check box", "panel 1 bit 30");
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->Has("focused")) << at::Describe(*cell, 0);
        EXPECT_TRUE(cell->Has("focusable"));
    });
}

}  // namespace
