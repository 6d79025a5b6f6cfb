// The dialog's status line: a strip under every control of the dialog with a few lines of
// text and, in a row of their own under the text, the warnings button at its left and
// the registered dialog actions (dialog_actions.h) as buttons at its right; beside the
// text they would leave the lines too little room to read (the port's state cut off at
// the start's zoom). Made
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
#include <QVBoxLayout>

#include <algorithm>

namespace wl::ui {

namespace {

constexpr int kMargin = 2;
constexpr int kSpacing = 2;

class StatusLineWidget final : public QWidget, public ImplLink {
public:
    explicit StatusLineWidget(QWidget* parent)
        : QWidget(parent), m_pText(new QLabel(this)), m_pBar(new QHBoxLayout) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        column->setSpacing(kSpacing);
        m_pBar->setSpacing(kSpacing);
        m_pText->setTextFormat(Qt::PlainText);
        m_pText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_pText->setMinimumWidth(1);
        m_pBar->addStretch(1);
        column->addWidget(m_pText, 1);
        column->addLayout(m_pBar);  // empty, and so of no height, without actions
        setAutoFillBackground(false);
    }
    QLabel* Text() const { return m_pText; }
    // The buttons' row under the text: the warnings button at its left, the actions at
    // its right. It takes room only while a button of it is there.
    QHBoxLayout* Bar() const { return m_pBar; }
    bool HasBar() const {
        for (int i = 0; i < m_pBar->count(); ++i) {
            QWidget* button = m_pBar->itemAt(i)->widget();
            if (button && !button->isHidden()) return true;
        }
        return false;
    }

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
            m_pBar->insertWidget(0, m_pNotes);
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
    QHBoxLayout* m_pBar;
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
        line.Bar()->addWidget(button);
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
        int delta = StatusLineHeight(w.parent->font, lines, line->HasBar()) - w.base.height();
        if (delta == 0) return;
        w.base.setHeight(w.base.height() + delta);
        GrowDialog(*w.parent, delta);
    }
};

}  // namespace

int StatusLineHeight(const QFont& font, int lines, bool bar) {
    int height = QFontMetrics(font).height() * std::max(1, lines) + 2 * kMargin + 1;
    if (!bar) return height;
    // The buttons' row: a button's own height in that font, and the space above it.
    QToolButton probe;
    probe.setFont(font);
    probe.setText(QStringLiteral("capture"));
    return height + probe.sizeHint().height() + kSpacing;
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
        if (!impl || !impl->widget) return;
        static_cast<wl::ui::StatusLineWidget*>(impl->widget.data())->SetNotes(text, list);
        wl::ui::StatusLineClass().ShowText(*impl);  // the strip's height, with or without the row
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
        int height = wl::ui::StatusLineHeight(dialog->font, 1, !wl::ui::DialogActions().empty());
        int top = dialog->baseSize.height();
        RECT r{0, top, dialog->baseSize.width(), top + height};
        made = CWnd::Create(L"STATUSLINE", L"", WS_CHILD | WS_VISIBLE, r, pDialog, nID);
        if (made) wl::ui::GrowDialog(*dialog, height);
    });
    return made;
}
