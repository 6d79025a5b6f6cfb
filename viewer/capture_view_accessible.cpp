// The capture view's interfaces for assistive technology; the principles are in
// capture_view_accessible.h.
#include "viewer/capture_view_accessible.h"

#include "viewer/capture_view.h"
#include "viewer/capture_window.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>
#include <vector>

namespace wl::viewer {

namespace {

// The screen reader's view of the rows: a list whose items are the lines on screen.
class CRowAccessible final : public QAccessibleInterface {
public:
    // An item stands for a place on the screen, not for a row. Its line is worked out anew at each
    // question, so after scrolling the same item speaks for another row.
    CRowAccessible(CCaptureView* view, int slot) : m_view(view), m_slot(slot) {}
    bool isValid() const override { return m_view != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view->window()->windowHandle(); }
    // Asks Qt for the view's interface at each call instead of holding a pointer to it.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !Present()) return {};
        return m_view->LineText(Line());
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Where the line is painted: a click at its middle selects its row.
    QRect rect() const override {
        const QRect line = m_view->LineRect(m_slot);
        // The view gives viewport coordinates, while assistive technology expects screen
        // coordinates.
        return QRect(m_view->viewport()->mapToGlobal(line.topLeft()), line.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        s.focusable = true;
        // A line of a hidden tab, or below the last row, is not showing.
        if (!Present() || !m_view->isVisible()) {
            s.invisible = true;
            return s;
        }
        std::uint64_t row = m_view->RowOfLine(Line());
        s.selected = m_view->HasSelection() && row >= m_view->SelectionBegin() && row < m_view->SelectionEnd();
        s.focused = m_view->HasSelection() && row == m_view->CurrentRow();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // Points into this object, so it is valid no longer than the item itself.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(&m_actions) : nullptr;
    }

    void Select() {
        if (Present()) m_view->SelectRow(m_view->RowOfLine(Line()), false);
    }

private:
    struct SActions final : QAccessibleActionInterface {
        explicit SActions(CRowAccessible* owner) : m_owner(owner) {}
        QStringList actionNames() const override { return {setFocusAction(), toggleAction()}; }
        // Both offered actions do the same: they select the item's row as a plain click would,
        // dropping a wider selection.
        void doAction(const QString&) override { m_owner->Select(); }
        QStringList keyBindingsForAction(const QString&) const override { return {}; }
        CRowAccessible* m_owner;
    };

    // Items are kept when the window shrinks or rows go, so a slot may have no line for a while.
    // Text, state and Select check this before asking the view about the line.
    bool Present() const { return m_slot < m_view->LinesOnScreen(); }
    std::uint64_t Line() const { return m_view->TopLine() + static_cast<std::uint64_t>(m_slot); }

    CCaptureView* m_view;
    int m_slot;
    SActions m_actions{this};
};

// Presents the view as a list whose children are made on demand, one per line on screen. The
// number of items thus follows the window's height and not the length of the capture.
class CViewAccessible final : public QAccessibleWidget {
public:
    explicit CViewAccessible(CCaptureView* view) : QAccessibleWidget(view, QAccessible::List), m_view(view) {}
    ~CViewAccessible() override {
        // The items were registered with Qt, which holds them under their ids; they are deleted
        // through those ids and not with delete.
        for (QAccessible::Id id : m_ids) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return m_view->LinesOnScreen(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Fills the slots in order, so that m_ids[i] belongs to slot i: asking an empty list for
        // child 2 makes items 0, 1 and 2. Later calls return the same items.
        while (static_cast<int>(m_ids.size()) <= index) {
            auto* row = new CRowAccessible(m_view, static_cast<int>(m_ids.size()));
            m_ids.push_back(QAccessible::registerAccessibleInterface(row));
        }
        return QAccessible::accessibleInterface(m_ids[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < m_ids.size(); ++i)
            if (QAccessible::accessibleInterface(m_ids[i]) == child) return static_cast<int>(i);
        // Also the answer for a line whose item has not been asked for yet.
        return -1;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return m_view->accessibleName();
        if (t == QAccessible::Description) return m_view->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

private:
    CCaptureView* m_view;
    // Mutable because child() is const in Qt's interface and yet creates items.
    mutable std::vector<QAccessible::Id> m_ids;
};

QAccessibleInterface* ViewFactory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<CCaptureView*>(object)) return new CViewAccessible(view);
    // The window is a window (a frame on the bus), not the plain widget's filler.
    if (auto* window = dynamic_cast<CCaptureWindow*>(object)) return new QAccessibleWidget(window, QAccessible::Window);
    // Null tells Qt that this factory has nothing for the object, and Qt goes on to its other
    // factories.
    return nullptr;
}

}  // namespace

void InstallCaptureViewAccessibility() {
    // A local static is initialised once, by the first view; views made later pass it by.
    static const bool installed = [] {
        QAccessible::installFactory(&ViewFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace wl::viewer
