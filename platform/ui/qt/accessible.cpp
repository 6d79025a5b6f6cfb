// The accessibility interfaces of the painted windows; see accessible.h.
#include "platform/ui/qt/accessible.h"

#include "platform/ui/controls.h"
#include "platform/ui/qt/button.h"
#include "platform/ui/qt/list_view.h"
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMouseEvent>

#include <cstring>
#include <map>

namespace wl::ui {

namespace {

const QString kTapAndHold = QStringLiteral("tap and hold");

enum class EActions { None, Press, Toggle, TapAndHold };

struct SClassRow {
    const char* m_pszClass;  // WindowClass::Name()
    QAccessible::Role m_eRole;
    EActions m_eActions;
};

// Every painted kind of window: its role and the actions it offers. An owner-drawn
// button that has a check state reads as a check box.
constexpr SClassRow kClassRows[] = {
    {"checkbox", QAccessible::CheckBox, EActions::Toggle},
    {"pushlike", QAccessible::CheckBox, EActions::None},  // a status lamp: read-only
    {"pushbutton", QAccessible::Button, EActions::Press},
    {"ownerdraw", QAccessible::Button, EActions::TapAndHold},
    {"static", QAccessible::StaticText, EActions::None},
    {"listbox", QAccessible::List, EActions::None},
    {"commandbar", QAccessible::ToolBar, EActions::None},
    {"statusline", QAccessible::StatusBar, EActions::None},
};

const SClassRow* RowOf(const WindowImpl& w) {
    for (const SClassRow& row : kClassRows)
        if (std::strcmp(row.m_pszClass, w.cls->Name()) == 0) return &row;
    return nullptr;
}

WindowImpl* ImplOf(QObject* object) {
    auto* link = dynamic_cast<ImplLink*>(object);
    return link ? link->impl : nullptr;
}

// An owner-drawn button's own account of itself, from its program object.
const CButton* OwnerObject(const WindowImpl& w) { return dynamic_cast<const CButton*>(w.wnd); }

class WindowAccessible : public QAccessibleWidget {
public:
    WindowAccessible(QWidget* widget, const SClassRow& row) : QAccessibleWidget(widget, row.m_eRole), m_row(row) {}

    QAccessible::Role role() const override {
        const WindowImpl* w = Impl();
        if (w && m_row.m_eActions == EActions::TapAndHold && OwnerObject(*w) && OwnerObject(*w)->AccessibleCheck() >= 0)
            return QAccessible::CheckBox;
        return m_row.m_eRole;
    }

    QString text(QAccessible::Text t) const override {
        const WindowImpl* w = Impl();
        if (!w) return {};
        if (t == QAccessible::Name) return Name(*w);
        if (t == QAccessible::Description) return Description(*w);
        if (t == QAccessible::Value && m_row.m_eRole == QAccessible::StaticText) return DisplayText(w->text);
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const WindowImpl* w = Impl();
        if (!w) return s;
        int check = CheckOf(*w);
        if (check >= 0) {
            s.checkable = true;
            s.checked = check == BST_CHECKED;
        }
        if (m_row.m_eActions == EActions::None) s.readOnly = true;
        return s;
    }

    QStringList actionNames() const override {
        const WindowImpl* w = Impl();
        if (!w || !widget()->isEnabled()) return {};
        switch (m_row.m_eActions) {
            case EActions::Press: return {pressAction()};
            case EActions::Toggle: return {toggleAction()};
            case EActions::TapAndHold: return {pressAction(), kTapAndHold};
            case EActions::None: return {};
        }
        return {};
    }

    void doAction(const QString& name) override {
        if (!actionNames().contains(name)) return;
        // The same path as the pen's, so the same handler runs and logs the same lines.
        PressAsThePen(widget(), name == kTapAndHold);
    }

    // A cell's keys: Space taps it, Shift+Space holds it (button.h).
    QStringList keyBindingsForAction(const QString& name) const override {
        if (m_row.m_eActions != EActions::TapAndHold) return {};
        if (name == pressAction()) return {QStringLiteral("Space")};
        if (name == kTapAndHold) return {QStringLiteral("Shift+Space")};
        return {};
    }

    // A window that describes another (a lamp's counter) is labelled by it, and the other
    // is its label: a screen reader ties "DSR count" to "DSR indicator".
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        auto rels = QAccessibleWidget::relations(match);
        const WindowImpl* w = Impl();
        if (!w) return rels;
        auto add = [&rels](WindowImpl* other, QAccessible::Relation relation) {
            if (!other || !other->widget) return;
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(other->widget.data()))
                rels.append(qMakePair(iface, relation));
        };
        if ((match & QAccessible::Labelled) && w->describedBy) add(FindImpl(w->describedBy), QAccessible::Labelled);
        if ((match & QAccessible::Label) && w->parent) {
            for (WindowImpl* sibling : w->parent->children)
                if (sibling->describedBy == w->hwnd) add(sibling, QAccessible::Label);
        }
        return rels;
    }

protected:
    WindowImpl* Impl() const { return ImplOf(object()); }

private:
    // BST_CHECKED or BST_UNCHECKED, -1 for a window without a check state.
    int CheckOf(const WindowImpl& w) const {
        const char* name = w.cls->Name();
        if (std::strcmp(name, "checkbox") == 0) return w.checked ? BST_CHECKED : BST_UNCHECKED;
        if (std::strcmp(name, "pushlike") == 0) return (w.checked || w.pushed) ? BST_CHECKED : BST_UNCHECKED;
        if (const CButton* owner = OwnerObject(w); owner && m_row.m_eActions == EActions::TapAndHold)
            return owner->AccessibleCheck();
        return -1;
    }

    QString Name(const WindowImpl& w) const {
        if (!w.accessibleName.empty()) return ToQString(w.accessibleName);
        // A status line's lines read one after another.
        if (m_row.m_eRole == QAccessible::StatusBar) return ToQString(w.text).replace(QLatin1Char('\n'), QStringLiteral("; "));
        return DisplayText(w.text);
    }

    QString Description(const WindowImpl& w) const {
        if (w.describedBy) {
            if (WindowImpl* label = FindImpl(w.describedBy)) return ExactText(*label);
        }
        // A text named apart from what it shows (a counter named "DSR count"): what it shows.
        if (m_row.m_eRole == QAccessible::StaticText && !w.accessibleName.empty()) return ExactText(w);
        if (const CButton* owner = OwnerObject(w)) return ToQString(owner->AccessibleDescription().Str());
        return {};
    }

    // The text in full: what a shortened display stands for (its tool tip), else the text.
    static QString ExactText(const WindowImpl& w) {
        if (w.widget && !w.widget->toolTip().isEmpty()) return w.widget->toolTip();
        return DisplayText(w.text);
    }

    const SClassRow& m_row;
};

// A row's name: the row as shown without the line ends it begins or ends with (their
// pictures or caret forms), which a screen reader would read out on every row; a row of
// nothing but line ends is a blank line.
QString RowName(const QString& shown) {
    static const QString kEnds[] = {QStringLiteral("\u240D"), QStringLiteral("\u240A"), QStringLiteral("\u2402"),
                                    QStringLiteral("^M"),      QStringLiteral("^J"),      QStringLiteral("^B")};
    QString name = shown;
    for (bool cut = true; cut;) {
        cut = false;
        for (const QString& end : kEnds) {
            if (name.startsWith(end)) {
                name.remove(0, end.size());
                cut = true;
            }
            if (name.endsWith(end)) {
                name.chop(end.size());
                cut = true;
            }
        }
    }
    return name.trimmed().isEmpty() ? QStringLiteral("blank line") : name;
}

// A row of the list: a list item whose name is the row as shown.
class RowAccessible final : public QAccessibleInterface {
public:
    RowAccessible(RowView* view, int row) : m_pView(view), m_nRow(row) {}

    bool isValid() const override { return m_pView && m_nRow < m_pView->Model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_pView ? m_pView->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_pView.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return RowName(m_pView->Model()->data(m_pView->Model()->index(m_nRow), Qt::DisplayRole).toString());
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        QRect r = m_pView->visualRect(m_pView->Model()->index(m_nRow));
        return QRect(m_pView->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        if (!isValid()) s.invalid = true;
        return s;
    }

private:
    QPointer<RowView> m_pView;
    int m_nRow;
};

class ListAccessible final : public WindowAccessible {
public:
    ListAccessible(RowView* view, const SClassRow& row) : WindowAccessible(view, row), m_pView(view) {}
    ~ListAccessible() override {
        for (auto& [row, id] : m_rows) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return m_pView ? m_pView->Model()->rowCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        auto it = m_rows.find(index);
        if (it == m_rows.end()) {
            // Made when first asked for: a list that is never trimmed keeps no interface
            // for rows nobody read.
            auto* row = new RowAccessible(m_pView, index);
            it = m_rows.emplace(index, QAccessible::registerAccessibleInterface(row)).first;
        }
        return QAccessible::accessibleInterface(it->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [row, id] : m_rows)
            if (QAccessible::accessibleInterface(id) == child) return row;
        return -1;
    }

private:
    QPointer<RowView> m_pView;
    mutable std::map<int, QAccessible::Id> m_rows;
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
    WindowImpl* w = ImplOf(object);
    auto* widget = qobject_cast<QWidget*>(object);
    if (!w || !widget) return nullptr;
    const SClassRow* row = RowOf(*w);
    if (!row) return nullptr;  // Qt's own interface serves (the edit box, the dialog)
    if (auto* view = dynamic_cast<RowView*>(widget)) return new ListAccessible(view, *row);
    return new WindowAccessible(widget, *row);
}

}  // namespace

void InstallAccessibility() { QAccessible::installFactory(&Factory); }

void AnnounceState(WindowImpl& w) {
    if (!QAccessible::isActive() || !w.widget) return;
    QAccessible::State changed;
    changed.checked = true;
    changed.pressed = true;
    QAccessibleStateChangeEvent event(w.widget.data(), changed);
    QAccessible::updateAccessibility(&event);
}

void AnnounceText(WindowImpl& w) {
    if (!QAccessible::isActive() || !w.widget) return;
    QAccessibleEvent named(w.widget.data(), QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    if (!w.parent) return;
    for (WindowImpl* sibling : w.parent->children) {
        if (sibling->describedBy != w.hwnd || !sibling->widget) continue;
        QAccessibleEvent described(sibling->widget.data(), QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
}

}  // namespace wl::ui
