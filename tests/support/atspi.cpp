/*
 * Starts an outside reader on this process's own pid, turns the JSON it prints into a tree of Node
 * values, and searches or prints that tree. ReadOwnTree keeps the Qt event loop running until the
 * reader ends, and only then does NodeOf build the tree from the root down. Find, FindAll and At
 * return pointers into the tree the caller holds, so those pointers last only while that tree is
 * neither changed nor destroyed.
 */
#include "support/atspi.h"

#include "platform/ui/app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <cstdlib>
#include <sstream>

#ifndef WL_ATSPI_DUMP
#error "WL_ATSPI_DUMP names tests/support/atspi_dump.py"
#endif
#ifndef WL_ATSPI_PYTHON
#error "WL_ATSPI_PYTHON names the system's python3"
#endif

namespace wltest::atspi {

namespace {

// A missing or non-array value gives an empty path, because toArray then returns an empty array.
// At reads an empty path as the root itself.
std::vector<int> PathOf(const QJsonValue& value) {
    std::vector<int> path;
    for (const QJsonValue& step : value.toArray()) path.push_back(step.toInt());
    return path;
}

std::vector<std::string> Strings(const QJsonValue& value) {
    std::vector<std::string> out;
    for (const QJsonValue& s : value.toArray()) out.push_back(s.toString().toStdString());
    return out;
}

// Absent keys don't fail: they become empty strings, zeros or empty lists. The children are built
// by recursion, so the result owns its whole subtree.
Node NodeOf(const QJsonObject& o) {
    Node n;
    n.path = PathOf(o.value("path"));
    n.role = o.value("role").toString().toStdString();
    n.name = o.value("name").toString().toStdString();
    n.description = o.value("description").toString().toStdString();
    n.states = Strings(o.value("states"));
    if (o.contains("extents")) {
        QJsonArray box = o.value("extents").toArray();
        // Extents that don't have exactly four entries are dropped whole, which leaves the
        // rectangle at zeros with hasExtents false.
        n.hasExtents = box.size() == 4;
        if (n.hasExtents) {
            n.x = box[0].toInt();
            n.y = box[1].toInt();
            n.width = box[2].toInt();
            n.height = box[3].toInt();
        }
    }
    // The key's presence decides, not its content, so an object whose text is empty still has
    // hasText set.
    n.hasText = o.contains("text");
    n.text = o.value("text").toString().toStdString();
    n.actions = Strings(o.value("actions"));
    for (const QJsonValue& r : o.value("relations").toArray()) {
        QJsonObject ro = r.toObject();
        n.relations.push_back({ro.value("type").toString().toStdString(), PathOf(ro.value("target")),
                               ro.value("target_role").toString().toStdString(),
                               ro.value("target_name").toString().toStdString()});
    }
    // This is the count the reader reported, kept apart from children.size(), so the two may
    // differ.
    n.childCount = o.value("child_count").toInt();
    for (const QJsonValue& c : o.value("children").toArray()) n.children.push_back(NodeOf(c.toObject()));
    return n;
}

// Visits a node before its children. With first set, the check at the top ends every later call
// once out holds a match, so the remaining siblings and subtrees are skipped.
void Walk(const Node& node, const std::function<bool(const Node&)>& match, std::vector<const Node*>* out, bool first) {
    if (first && !out->empty()) return;
    if (match(node)) out->push_back(&node);
    for (const Node& child : node.children) Walk(child, match, out, first);
}

// depth counts down while indent counts up: a depth of 2 prints the node, its children and its
// grandchildren.
void DescribeInto(std::ostringstream& s, const Node& n, int depth, int indent) {
    s << std::string(static_cast<size_t>(indent) * 2, ' ') << '[' << n.role << "] \"" << n.name << '"';
    if (!n.description.empty()) s << " (" << n.description << ')';
    if (n.hasText) s << " text=\"" << n.text << '"';
    s << " {";
    for (const std::string& st : n.states) s << st << ' ';
    s << "} " << n.x << ',' << n.y << ' ' << n.width << 'x' << n.height << '\n';
    if (depth <= 0) return;
    for (const Node& c : n.children) DescribeInto(s, c, depth - 1, indent + 1);
}

}  // namespace

bool Node::Has(const std::string& state) const {
    for (const std::string& s : states) {
        if (s == state) return true;
    }
    return false;
}

std::string Unavailable() {
    // A reason given in this variable wins, even when a display and the bridge setting are there.
    if (const char* reason = std::getenv("WL_ATSPI_UNAVAILABLE")) return reason;
    if (std::getenv("DISPLAY") == nullptr || std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") == nullptr) {
        return "not started through tests/support/atspi_session.py (no display or accessibility bus)";
    }
    return {};
}

void StartOnDisplay() {
    // Qt reads its platform choice when the application object is created, so the environment is
    // set before the thread is started.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    static char name[] = "wrenline-atspi-test";
    char* argv[] = {name, nullptr};
    wl::ui::StartUiThread(1, argv);
}

bool ReadOwnTree(Node* tree, std::string* error, int boundMs) {
    QProcess reader;
    reader.setProgram(QStringLiteral(WL_ATSPI_PYTHON));
    reader.setArguments({QStringLiteral(WL_ATSPI_DUMP), QStringLiteral("--pid"),
                         QString::number(QCoreApplication::applicationPid()), QStringLiteral("--bound-ms"),
                         QString::number(boundMs)});
    bool finished = false;
    QObject::connect(&reader, &QProcess::finished, [&] { finished = true; });
    // A program that can't be started emits errorOccurred but not finished, and without this the
    // loop would run to its time limit. A crash is followed by finished, so it needs no case here.
    QObject::connect(&reader, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) finished = true;
    });
    reader.start();
    // The bridge answers the reader's calls on this thread, so the loop runs meanwhile;
    // the reader has its own bound, this one covers a reader that hangs past it.
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    // WaitForMoreEvents may block while nothing happens. The tick wakes it about every 5 ms, so
    // the clock and the finished flag are looked at again.
    tick.start(5);
    while (!finished && clock.elapsed() < boundMs + 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (!finished) {
        reader.kill();
        reader.waitForFinished(2000);
        *error = "the AT-SPI reader did not finish";
        return false;
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        *error = "the AT-SPI reader failed: " + reader.readAllStandardError().toStdString();
        return false;
    }
    QJsonParseError parse{};
    QJsonDocument doc = QJsonDocument::fromJson(reader.readAllStandardOutput(), &parse);
    // Empty output or a top-level array fails here too. *tree is assigned only after this check,
    // so on failure the caller's tree keeps its old content.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = "the AT-SPI reader wrote no tree: " + parse.errorString().toStdString();
        return false;
    }
    *tree = NodeOf(doc.object());
    return true;
}

const Node* Find(const Node& root, const std::function<bool(const Node&)>& match) {
    std::vector<const Node*> out;
    Walk(root, match, &out, true);
    return out.empty() ? nullptr : out.front();
}

std::vector<const Node*> FindAll(const Node& root, const std::function<bool(const Node&)>& match) {
    std::vector<const Node*> out;
    Walk(root, match, &out, false);
    return out;
}

// The path {1, 0} leads to the root's second child and then to that one's first child. A negative
// or too large index at any step gives nullptr.
const Node* At(const Node& root, const std::vector<int>& path) {
    const Node* n = &root;
    for (int i : path) {
        if (i < 0 || static_cast<size_t>(i) >= n->children.size()) return nullptr;
        n = &n->children[static_cast<size_t>(i)];
    }
    return n;
}

std::string Describe(const Node& node, int depth) {
    std::ostringstream s;
    DescribeInto(s, node, depth, 0);
    return s.str();
}

}  // namespace wltest::atspi
