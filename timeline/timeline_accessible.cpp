// The timeline's accessibility; see timeline_accessible.h.

#include "timeline/timeline_accessible.h"

#include "timeline/timeline_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <functional>
#include <vector>

namespace wl::timeline {

namespace {

// Qt asks the factory installed here for an interface by class name, and the factory answers only
// for the timeline view. The view's interface registers one child per trace and keeps just the
// ids, in trace order, while Qt holds the child objects. No level or cursor reading is stored
// here: a query is answered from the view at that moment. In the other direction the notify
// functions send events, so that a client knows to ask again. The view's actions are found by name
// in one table, so a name's exact spelling is its identity.
struct SAction {
    // Both the text shown and the key DoTimelineAction looks up. The key table and the trace
    // children repeat some of these strings, so a renamed action must be renamed there too.
    const char* m_szName;
    // A plain function pointer, so the lambdas in the table can capture nothing and work only
    // through the view they are given.
    void (*m_pDo)(CTimelineView*);
};

// The one table of the view's actions: assistive technology lists and calls these.
const SAction kActions[] = {
    {"Zoom in", [](CTimelineView* v) { v->ZoomIn(); }},
    {"Zoom out", [](CTimelineView* v) { v->ZoomOut(); }},
    {"Pan left", [](CTimelineView* v) { v->PanByColumns(-v->PlotWidth() / 8.0); }},
    {"Pan right", [](CTimelineView* v) { v->PanByColumns(v->PlotWidth() / 8.0); }},
    {"Whole session", [](CTimelineView* v) { v->ShowWhole(); }},
    {"Follow the newest time", [](CTimelineView* v) { v->GoToEnd(); }},
    {"Cursor to previous edge", [](CTimelineView* v) { v->MoveCursorToEdge(false); }},
    {"Cursor to next edge", [](CTimelineView* v) { v->MoveCursorToEdge(true); }},
    {"Marker A at cursor", [](CTimelineView* v) { v->SetMarkerAtCursor(0); }},
    {"Marker B at cursor", [](CTimelineView* v) { v->SetMarkerAtCursor(1); }},
    {"Clear markers", [](CTimelineView* v) { v->ClearMarkers(); }},
};

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// One trace of the chart. It has no widget of its own; its place is its row.
class CTraceAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CTraceAccessible(CTimelineView* view, int index) : m_view(view), m_nIndex(index) {}

    // The registry may hold this object after the view is gone; the guarded pointer then reads
    // null and the interface reports itself invalid.
    bool isValid() const override { return !m_view.isNull(); }
    QObject* object() const override { return nullptr; }
    // Only the top-level widget is sure to have a native window once shown, so the handle is taken
    // from window() and not from the view.
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    // An item of the chart, one a row: selectable and focusable as the current trace is,
    // which a picture ("image" on the bus) is not.
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override {
        if (!m_view) return {};
        const STraceInfo& info = TraceInfo(TraceAt(m_nIndex));
        switch (t) {
        // A string_view need not end in a zero byte, so the length is passed along with the
        // pointer.
        case QAccessible::Name: return QString::fromUtf8(info.m_strLabel.data(), static_cast<int>(info.m_strLabel.size()));
        // The reading first, where the bridge reads it (it exports no value of an item),
        // then what the trace shows.
        case QAccessible::Description:
            return FromStd(m_view->TraceReading(m_nIndex)) + ". " +
                   QString::fromUtf8(info.m_strDescription.data(), static_cast<int>(info.m_strDescription.size()));
        case QAccessible::Value: return FromStd(m_view->TraceReading(m_nIndex));
        default: return {};
        }
    }

    // Qt's accessibility works in screen coordinates, so the row's corner is mapped from the
    // view's own; the size needs no mapping. The parent's childAt hit test relies on this.
    QRect rect() const override {
        if (!m_view) return {};
        QRect row = m_view->TraceRect(m_nIndex);
        return QRect(m_view->mapToGlobal(row.topLeft()), row.size());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        s.focusable = true;
        s.selectable = true;
        // The current trace stays selected when the keyboard focus leaves the view, but counts as
        // focused only while the view has it.
        if (m_view && m_view->CurrentTrace() == m_nIndex) {
            s.selected = true;
            s.focused = m_view->hasFocus();
        }
        if (m_view && !m_view->isVisible()) s.invisible = true;
        return s;
    }

    // The cast must come before the conversion to void*: with two base classes the action part
    // lies at another address than the object, and Qt casts the bare pointer straight back to the
    // action interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        return {setFocusAction(), "Cursor to previous edge", "Cursor to next edge"};
    }
    // The trace is made current before any jump, because the jump names no trace and follows the
    // current one's edges. The set-focus action matches neither name below, so for it this
    // selection is the whole effect.
    void doAction(const QString& name) override {
        if (!m_view) return;
        m_view->SetCurrentTrace(m_nIndex);
        if (name == "Cursor to previous edge") m_view->MoveCursorToEdge(false);
        if (name == "Cursor to next edge") m_view->MoveCursorToEdge(true);
    }
    // These strings only tell the user which keys to press; they bind nothing.
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == "Cursor to previous edge") return {"Ctrl+Left"};
        if (name == "Cursor to next edge") return {"Ctrl+Right"};
        return {};
    }

private:
    // Not owned. It turns null by itself when the view is destroyed, which is why the queries
    // above test it first.
    QPointer<CTimelineView> m_view;
    int m_nIndex;
};

// The view: a chart whose value is what the cursor reads.
class CTimelineAccessible final : public QAccessibleWidget {
public:
    // Registering hands each child to Qt and gives back an id. Ids are pushed in trace order, so
    // m_ids[i] belongs to trace i, and child() and indexOfChild() depend on that.
    explicit CTimelineAccessible(CTimelineView* view) : QAccessibleWidget(view, QAccessible::Chart, "Line timeline") {
        for (int i = 0; i < kTraceCount; ++i) {
            auto* child = new CTraceAccessible(view, i);
            m_ids.push_back(QAccessible::registerAccessibleInterface(child));
        }
    }
    // Deleting by id removes the child from Qt's registry and destroys it, so the children end
    // with their parent and must not be deleted directly.
    ~CTimelineAccessible() override {
        for (QAccessible::Id id : m_ids) QAccessible::deleteAccessibleInterface(id);
    }

    // The unchecked cast holds because TimelineFactory creates this class only after a
    // qobject_cast to the view type succeeded.
    CTimelineView* View() const { return static_cast<CTimelineView*>(widget()); }

    int childCount() const override { return kTraceCount; }
    // Clients may ask for any index, so the range is tested before m_ids is read; focusChild and
    // childAt go through the same test.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= kTraceCount) return nullptr;
        return QAccessible::accessibleInterface(m_ids[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < kTraceCount; ++i) {
            if (QAccessible::accessibleInterface(m_ids[static_cast<std::size_t>(i)]) == child) return i;
        }
        return -1;
    }
    QAccessibleInterface* focusChild() const override { return child(View()->CurrentTrace()); }
    // The point is in screen coordinates, like the children's rectangles. A point in no row, such
    // as one on the time axis, gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < kTraceCount; ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return "Line timeline";
        case QAccessible::Value: return FromStd(View()->CursorReading());
        // Qt's bridge exports no value of a chart: the reading leads the description.
        case QAccessible::Description:
            return FromStd(View()->CursorReading()) +
                   " The modem lines against time. Left and Right pan, plus and minus zoom, Shift+Left and "
                   "Shift+Right move the cursor, Ctrl+Left and Ctrl+Right jump to the current trace's edges, "
                   "Up and Down choose the trace, A and B set the markers, Enter shows the capture's rows.";
        default: return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override { return TimelineActionNames(); }
    void doAction(const QString& name) override { DoTimelineAction(View(), name); }
    // The names must match the action table letter for letter; a name not found here simply has no
    // key to report.
    QStringList keyBindingsForAction(const QString& name) const override {
        static const std::pair<const char*, const char*> kKeys[] = {
            {"Zoom in", "+"}, {"Zoom out", "-"}, {"Pan left", "Left"}, {"Pan right", "Right"},
            {"Whole session", "0"}, {"Follow the newest time", "End"}, {"Cursor to previous edge", "Ctrl+Left"},
            {"Cursor to next edge", "Ctrl+Right"}, {"Marker A at cursor", "A"}, {"Marker B at cursor", "B"},
            {"Clear markers", "Escape"}};
        for (const auto& [action, key] : kKeys) {
            if (name == action) return {key};
        }
        return {};
    }

private:
    std::vector<QAccessible::Id> m_ids;
};

// Null means "not mine": Qt then tries other factories and after them the base class's name. An
// interface returned from here belongs to Qt.
QAccessibleInterface* TimelineFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(CTimelineView::staticMetaObject.className())) return nullptr;
    if (auto* view = qobject_cast<CTimelineView*>(object)) return new CTimelineAccessible(view);
    return nullptr;
}

}  // namespace

// Qt ignores a factory it already has, so a repeated call adds no second one.
void InstallTimelineAccessibility() { QAccessible::installFactory(TimelineFactory); }

QStringList TimelineActionNames() {
    QStringList names;
    for (const SAction& action : kActions) names << action.m_szName;
    return names;
}

// Runs the first action with this name and returns true. An unknown name returns false and leaves
// the view untouched. The view must not be null, since the table's functions use it unchecked.
bool DoTimelineAction(CTimelineView* view, const QString& name) {
    for (const SAction& action : kActions) {
        if (name == action.m_szName) {
            action.m_pDo(view);
            return true;
        }
    }
    return false;
}

// Child numbers and trace indexes are the same, so the index goes into the event as it is and the
// focus is announced on that trace, not on the whole chart.
void NotifyTraceFocus(CTimelineView* view, int index) {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(view, QAccessible::Focus);
    event.setChild(index);
    QAccessible::updateAccessibility(&event);
}

void NotifyReadingChanged(CTimelineView* view) {
    // Leaves before the reading is put into words, so cursor moves cost almost nothing while no
    // assistive technology is listening.
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(view, QString::fromStdString(view->CursorReading()));
    QAccessible::updateAccessibility(&event);
    // The description begins with the same reading, so it has changed as well; a client that reads
    // only descriptions would otherwise miss the move.
    QAccessibleEvent described(view, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

}  // namespace wl::timeline
