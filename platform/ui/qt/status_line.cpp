// The dialog's status line: a strip under every control of the dialog with a few lines of
// text and the registered dialog actions (dialog_actions.h) as buttons at its right. Made
// with the status line are the actions' other two paths: their keyboard shortcuts on the
// dialog's window and the context menu of the dialog's list boxes.
#include "platform/core/kernel.h"
#include "platform/ui/dialog_actions.h"
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>

namespace wl::ui {

namespace {

constexpr int kMargin = 2;

class StatusLineWidget final : public QWidget, public ImplLink {
public:
    explicit StatusLineWidget(QWidget* parent) : QWidget(parent), m_pText(new QLabel(this)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        row->setSpacing(2);
        m_pText->setTextFormat(Qt::PlainText);
        m_pText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_pText->setMinimumWidth(1);
        row->addWidget(m_pText, 1);
        setAutoFillBackground(false);
    }
    QLabel* Text() const { return m_pText; }
    QHBoxLayout* Row() const { return static_cast<QHBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), palette().color(QPalette::Mid));
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (impl) ShowLines(*impl);
    }

public:
    // Each line cut at its end to the room there is, so that what it begins with (the
    // port, the warning's subject) always reads; the whole text stays the tooltip.
    void ShowLines(const WindowImpl& w) {
        QFontMetrics metrics(m_pText->font());
        int room = std::max(1, m_pText->width());
        QStringList shown;
        for (const QString& line : ToQString(w.text).split(QLatin1Char('\n')))
            shown << metrics.elidedText(line, Qt::ElideRight, room);
        m_pText->setText(shown.join(QLatin1Char('\n')));
        m_pText->setToolTip(ToQString(w.text));
    }

    void SetNotes(const QString& label, const QStringList& notes) {
        m_notes = notes;
        if (notes.isEmpty()) {
            if (m_pNotes) m_pNotes->hide();
            return;
        }
        if (!m_pNotes) {
            m_pNotes = new QToolButton(this);
            m_pNotes->setFocusPolicy(Qt::StrongFocus);
            m_pNotes->setFont(font());
            Row()->insertWidget(1, m_pNotes);
            QObject::connect(m_pNotes, &QToolButton::clicked, this, [this] { ShowNotes(); });
        }
        m_pNotes->setText(label);
        m_pNotes->setAccessibleName(label);
        m_pNotes->setToolTip(notes.join(QLatin1Char('\n')));
        m_pNotes->show();
    }

private:
    // Every note in full, one a menu item, under the button.
    void ShowNotes() {
        if (!m_pNotes || m_notes.isEmpty()) return;
        QMenu menu(this);
        menu.setFont(font());
        for (const QString& note : m_notes) menu.addAction(note);
        menu.exec(m_pNotes->mapToGlobal(QPoint(0, m_pNotes->height())));
    }

    QLabel* m_pText;
    QToolButton* m_pNotes = nullptr;
    QStringList m_notes;
};

void RunAction(const std::wstring& name) {
    for (const DialogAction& action : DialogActions())
        if (action.m_strName == name) return action.m_fnRun();
}

// The actions as a context menu at a global position.
void ShowActionsMenu(QWidget* over, const QPoint& global) {
    const auto& actions = DialogActions();
    if (actions.empty()) return;
    QMenu menu(over);
    menu.setFont(over->font());
    for (const DialogAction& action : actions) {
        QAction* item = menu.addAction(ToQString(action.m_strName));
        if (!action.m_strShortcut.empty())
            item->setShortcut(QKeySequence(ToQString(action.m_strShortcut), QKeySequence::PortableText));
        std::wstring name = action.m_strName;
        QObject::connect(item, &QAction::triggered, item, [name] { RunAction(name); });
    }
    menu.exec(global);
}

void AddActionPaths(StatusLineWidget& line, const WindowImpl& dialog) {
    QWidget* window = line.window();
    for (const DialogAction& action : DialogActions()) {
        std::wstring name = action.m_strName;
        auto* button = new QToolButton(&line);
        button->setText(ToQString(name));
        button->setFont(line.font());
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(ToQString(name));
        QObject::connect(button, &QToolButton::clicked, button, [name] { RunAction(name); });
        line.Row()->addWidget(button);
        if (!action.m_strShortcut.empty()) {
            QKeySequence keys(ToQString(action.m_strShortcut), QKeySequence::PortableText);
            auto* shortcut = new QShortcut(keys, window);
            shortcut->setContext(Qt::WindowShortcut);
            QObject::connect(shortcut, &QShortcut::activated, shortcut, [name] { RunAction(name); });
            button->setToolTip(ToQString(name) + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                               QLatin1Char(')'));
        }
    }
    for (WindowImpl* child : dialog.children) {
        QWidget* list = child->widget.data();
        if (!list || child->cls != &ListBoxClass()) continue;
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(list, &QWidget::customContextMenuRequested, list, [list](const QPoint& at) {
            ShowActionsMenu(list, list->mapToGlobal(at));
        });
        // Shift+F10, the other context-menu key, which Qt on X11 leaves a plain key press.
        auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), list);
        menuKey->setContext(Qt::WidgetShortcut);
        QObject::connect(menuKey, &QShortcut::activated, list, [list] {
            ShowActionsMenu(list, list->mapToGlobal(list->rect().center()));
        });
    }
}

class StatusLine final : public WindowClass {
public:
    const char* Name() const override { return "statusline"; }

    QWidget* CreateWidget(WindowImpl& w, QWidget* host) const override {
        auto* widget = new StatusLineWidget(host);
        widget->impl = &w;
        w.link = widget;
        if (w.parent) AddActionPaths(*widget, *w.parent);
        return widget;
    }

    void ShowText(WindowImpl& w) const override {
        auto* line = static_cast<StatusLineWidget*>(w.widget.data());
        if (!line) return;
        line->ShowLines(w);
        if (!w.parent) return;
        // The strip is as tall as its lines; the dialog grows or shrinks with it.
        int lines = static_cast<int>(std::count(w.text.begin(), w.text.end(), L'\n')) + 1;
        int delta = StatusLineHeight(w.parent->font, lines) - w.base.height();
        if (delta == 0) return;
        w.base.setHeight(w.base.height() + delta);
        GrowDialog(*w.parent, delta);
    }
};

}  // namespace

int StatusLineHeight(const QFont& font, int lines) {
    return QFontMetrics(font).height() * std::max(1, lines) + 2 * kMargin + 1;
}

const WindowClass& StatusLineClass() {
    static const StatusLine instance;
    return instance;
}

}  // namespace wl::ui

void CStatusLine::SetNotes(const std::wstring& label, const std::vector<std::wstring>& notes) {
    HWND hwnd = GetSafeHwnd();
    QStringList list;
    for (const std::wstring& note : notes) list << QString::fromStdWString(note);
    QString text = QString::fromStdWString(label);
    wl::ui::CallOnUiThread([&] {
        wl::ui::WindowImpl* impl = wl::ui::FindImpl(hwnd);
        if (impl && impl->widget) static_cast<wl::ui::StatusLineWidget*>(impl->widget.data())->SetNotes(text, list);
    });
}

BOOL CStatusLine::Create(CDialog* pDialog, UINT nID) {
    if (pDialog == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HWND hwnd = pDialog->GetSafeHwnd();
    BOOL made = FALSE;
    wl::ui::CallOnUiThread([&] {
        wl::ui::WindowImpl* dialog = wl::ui::FindImpl(hwnd);
        if (!dialog || !dialog->widget) {
            SetLastError(ERROR_INVALID_HANDLE);
            return;
        }
        int height = wl::ui::StatusLineHeight(dialog->font, 1);
        int top = dialog->baseSize.height();
        RECT r{0, top, dialog->baseSize.width(), top + height};
        made = CWnd::Create(L"STATUSLINE", L"", WS_CHILD | WS_VISIBLE, r, pDialog, nID);
        if (made) wl::ui::GrowDialog(*dialog, height);
    });
    return made;
}
