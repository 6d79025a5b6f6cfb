// Reading a window as a screen reader does, over the accessibility bus (AT-SPI), rather
// than through Qt's accessibility API: what the tests see here is what Qt's bridge puts
// on the bus. A test program built with wl_atspi_test (tests/CMakeLists.txt) runs on a
// display of its own with a private session bus and the accessibility bus
// (tests/support/atspi_session.py); ReadOwnTree runs tests/support/atspi_dump.py against
// the test's own process while the event loop serves the bridge's calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wltest::atspi {

// One accessible object as the bus gives it.
struct Node {
    std::vector<int> path;  // child indexes from the application
    std::string role;       // AT-SPI's role name: "check box", "push button", "label"...
    std::string name;
    std::string description;
    std::vector<std::string> states;  // "checked", "focusable", "showing"...
    int x = 0, y = 0, width = 0, height = 0;  // screen coordinates
    bool hasExtents = false;
    bool hasText = false;
    std::string text;  // where the object has a text interface
    std::vector<std::string> actions;
    struct Relation {
        std::string type;  // "labelled-by", "label-for"...
        std::vector<int> target;  // path of the target, when it is in the tree
        std::string targetRole, targetName;
    };
    std::vector<Relation> relations;
    int childCount = 0;
    std::vector<Node> children;

    bool Has(const std::string& state) const;
};

// Why this process cannot read the bus (no display, no bus), or empty when it can.
std::string Unavailable();

// Makes the calling thread the user-interface thread on the display of the session,
// with Qt's accessibility bridge on. Call it once, before any window.
void StartOnDisplay();

// The test process's own tree, read over the bus while the event loop runs, once a window
// of it is showing there; false with the reason in *error when that fails within boundMs.
bool ReadOwnTree(Node* tree, std::string* error, int boundMs = 10000);

// The first node (depth first) for which match holds, or nullptr.
const Node* Find(const Node& root, const std::function<bool(const Node&)>& match);
std::vector<const Node*> FindAll(const Node& root, const std::function<bool(const Node&)>& match);
// The node at path, or nullptr.
const Node* At(const Node& root, const std::vector<int>& path);
// A node and its descendants as readable text, for a failing test's message.
std::string Describe(const Node& node, int depth = 2);

}  // namespace wltest::atspi
