// The capture window's layout: its bars, the tabs, the status line, the keys and the
// context menu; the principles are in capture_window.h. The commands the controls run
// are in capture_commands.cpp, the window's size and place in capture_settings.cpp.
#include "viewer/capture_window.h"

#include "viewer/capture_output.h"
#include "viewer/capture_view.h"
#include "viewer/capture_view_accessible.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace wl::viewer {

namespace {

// Ten looks a second: the newest rows appear without a visible lag, and a flood costs
// the window's thread (which also drains the link) a paint and a label a tenth of a second.
constexpr int kRefreshMs = 100;

// The ampersand marks the Alt letter in the visible label, so it is taken out of a copy for the
// accessible name: "Copy &hex" is read as "Copy hex". The tip doubles as the accessible
// description, and the parent owns the button.
QPushButton* Button(const QString& text, const QString& tip, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(QString(text).remove('&'));
    button->setToolTip(tip);
    button->setAccessibleDescription(tip);
    return button;
}

QCheckBox* Toggle(const QString& text, const QString& tip, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setAccessibleName(QString(text).remove('&'));
    box->setToolTip(tip);
    box->setAccessibleDescription(tip);
    return box;
}

}  // namespace

// The order matters: the accessibility factory goes in before the view is made, and the view
// exists before the bars, whose handlers use it. The callbacks and the timer come last, when the
// controls they touch are built.
CCaptureWindow::CCaptureWindow(wl::capture::CJournal& journal, QWidget* parent) : QWidget(parent, Qt::Window), m_journal(journal) {
    InstallCaptureViewAccessibility();
    setWindowTitle(QStringLiteral("wrenline capture"));
    setAccessibleName(QStringLiteral("Capture"));
    // An open capture window does not keep the program running: Qt leaves it out when it decides
    // whether the last window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    m_view = new CCaptureView(m_journal, m_rows, m_search, this);
    BuildBar(layout);
    BuildSearch(layout);
    m_tabs = new QTabWidget(this);
    m_tabs->setAccessibleName(QStringLiteral("Capture views"));
    m_tabs->addTab(m_view, QStringLiteral("Rows"));
    layout->addWidget(m_tabs, 1);
    auto* statusBar = new QHBoxLayout();
    m_lblStatus = new QLabel(this);
    m_lblStatus->setAccessibleName(QStringLiteral("Capture status"));
    m_lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    statusBar->addWidget(m_lblStatus, 1);
    m_btnStop = Button(QStringLiteral("Stop"), QStringLiteral("Stop the save, the copy or the search that runs (Esc)"), this);
    m_btnStop->hide();
    connect(m_btnStop, &QPushButton::clicked, this, [this] { StopWork(); });
    statusBar->addWidget(m_btnStop);
    layout->addLayout(statusBar);
    BuildWork();
    BuildShortcuts();

    // Keeps the box in step when the view itself changes following. A change of the box runs its
    // toggled handler, which calls SetFollow with the same value; setChecked with an unchanged
    // state emits nothing, so the two cannot call each other endlessly.
    m_view->m_fnFollowChanged = [this](bool following) {
        m_chkFollow->setChecked(following);
        ShowStatus();
    };
    // The handler is looked up at each selection, so it may be set after construction or left
    // empty. Only the journal time is passed on; the first argument is dropped.
    m_view->m_fnRowSelectedAt = [this](std::uint64_t, std::int64_t timeUs) {
        if (m_fnRowSelected) m_fnRowSelected(timeUs);
    };
    m_view->m_fnContextMenu = [this](const QPoint& global) { ShowContextMenu(global); };

    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Refresh(); });
    m_timer->start();

    resize(760, 480);
    // Runs after the default size is set, so that a restored size wins over 760 by 480.
    RestoreGeometry();
    // A first look at once, rather than after the timer's first 100 ms.
    Refresh();
}

CCaptureWindow::~CCaptureWindow() = default;

// The Alt letters of this bar and the search bar share one window and are all different (F, X, P,
// C, H, S, L, E, then N, B, V, T); a new control needs a free one, or its key becomes ambiguous.
// The keys named in the tips are only text: the shortcuts themselves are bound in BuildShortcuts,
// and the two must be changed together.
void CCaptureWindow::BuildBar(QVBoxLayout* layout) {
    auto* bar = new QHBoxLayout();
    m_chkFollow = Toggle(QStringLiteral("&Follow"), QStringLiteral("Keep the newest row in view (Ctrl+End)"), this);
    // Checked before the handler is connected: the handler calls ShowStatus, and the status label
    // is not made until the constructor has finished with the bars.
    m_chkFollow->setChecked(true);
    m_chkHex = Toggle(QStringLiteral("He&x"), QStringLiteral("Show the bytes as a hex dump"), this);
    m_chkSince = Toggle(QStringLiteral("Time since &previous"), QStringLiteral("Show each row's time since the row before it"), this);
    QPushButton* copy = Button(QStringLiteral("&Copy"), QStringLiteral("Copy the selected rows as text (Ctrl+C)"), this);
    QPushButton* copyHex = Button(QStringLiteral("Copy &hex"), QStringLiteral("Copy the selected rows as hex (Ctrl+Shift+H)"), this);
    QPushButton* save = Button(QStringLiteral("&Save..."), QStringLiteral("Save the whole capture (Ctrl+S)"), this);
    QPushButton* saveSel = Button(QStringLiteral("Save se&lection..."), QStringLiteral("Save the selected rows (Ctrl+Shift+S)"), this);
    QPushButton* clear = Button(QStringLiteral("Cl&ear"), QStringLiteral("Hide the rows so far; the journal keeps them (Ctrl+L)"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{m_chkFollow, m_chkHex, m_chkSince}) bar->addWidget(w);
    bar->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{copy, copyHex, save, saveSel, clear}) bar->addWidget(w);
    layout->addLayout(bar);

    // Bound to toggled, not clicked, so that a change made by code (Ctrl+End, the context menu,
    // the view's own callback) reaches the view as a click does.
    connect(m_chkFollow, &QCheckBox::toggled, this, [this](bool on) {
        m_view->SetFollow(on);
        ShowStatus();
    });
    connect(m_chkHex, &QCheckBox::toggled, this, [this](bool on) { m_view->SetHex(on); });
    connect(m_chkSince, &QCheckBox::toggled, this, [this](bool on) { m_view->SetSinceMode(on); });
    connect(copy, &QPushButton::clicked, this, [this] { CopySelection(false); });
    connect(copyHex, &QPushButton::clicked, this, [this] { CopySelection(true); });
    connect(save, &QPushButton::clicked, this, [this] { SaveWithDialog(false); });
    connect(saveSel, &QPushButton::clicked, this, [this] { SaveWithDialog(true); });
    connect(clear, &QPushButton::clicked, this, [this] { Clear(); });
}

void CCaptureWindow::BuildSearch(QVBoxLayout* layout) {
    auto* bar = new QHBoxLayout();
    auto* label = new QLabel(QStringLiteral("Fi&nd:"), this);
    m_editQuery = new QLineEdit(this);
    m_editQuery->setPlaceholderText(QStringLiteral("text, or hex bytes such as 0d 0a"));
    m_editQuery->setAccessibleName(QStringLiteral("Find"));
    // A label cannot take the focus itself; the buddy makes Alt+N go to the query box.
    label->setBuddy(m_editQuery);
    m_chkQueryHex = Toggle(QStringLiteral("Hex &bytes"), QStringLiteral("Read the search as hex byte pairs"), this);
    QPushButton* prev = Button(QStringLiteral("Pre&vious"), QStringLiteral("The previous row with a match (Shift+F3)"), this);
    QPushButton* next = Button(QStringLiteral("Nex&t match"), QStringLiteral("The next row with a match (F3, Enter)"), this);
    m_lblMatches = new QLabel(this);
    m_lblMatches->setAccessibleName(QStringLiteral("Matches"));
    bar->addWidget(label);
    bar->addWidget(m_editQuery, 1);
    bar->addWidget(m_chkQueryHex);
    bar->addWidget(prev);
    bar->addWidget(next);
    bar->addWidget(m_lblMatches);
    layout->addLayout(bar);

    // textChanged also fires when code sets the text, so typed and programmatic queries take the
    // same path. Toggling the hex box takes it too, because the same characters then mean another
    // query.
    connect(m_editQuery, &QLineEdit::textChanged, this, [this] { OnQueryEdited(); });
    connect(m_chkQueryHex, &QCheckBox::toggled, this, [this] { OnQueryEdited(); });
    // returnPressed carries no modifiers, so they are read from the application: Enter searches
    // forward, Shift+Enter backward.
    connect(m_editQuery, &QLineEdit::returnPressed, this, [this] {
        FindNext(!(QApplication::keyboardModifiers() & Qt::ShiftModifier));
    });
    connect(prev, &QPushButton::clicked, this, [this] { FindNext(false); });
    connect(next, &QPushButton::clicked, this, [this] { FindNext(true); });
}

void CCaptureWindow::BuildShortcuts() {
    struct SKey {
        // A standard key such as Find becomes the platform's primary binding here; any alternative
        // bindings it has are not registered.
        QKeySequence m_key;
        std::function<void()> m_fnRun;
    };
    const SKey keys[] = {
        {QKeySequence::Find, [this] { m_editQuery->setFocus(); m_editQuery->selectAll(); }},
        {QKeySequence::FindNext, [this] { FindNext(true); }},
        {QKeySequence::FindPrevious, [this] { FindNext(false); }},
        {QKeySequence::Copy, [this] { CopySelection(false); }},
        {QKeySequence(QStringLiteral("Ctrl+Shift+H")), [this] { CopySelection(true); }},
        {QKeySequence::Save, [this] { SaveWithDialog(false); }},
        {QKeySequence(QStringLiteral("Ctrl+Shift+S")), [this] { SaveWithDialog(true); }},
        {QKeySequence(QStringLiteral("Ctrl+L")), [this] { Clear(); }},
        {QKeySequence(QStringLiteral("Ctrl+End")), [this] { m_chkFollow->setChecked(true); }},
        {QKeySequence(Qt::Key_Escape), [this] { StopWork(); }},
    };
    for (const SKey& k : keys) {
        auto* shortcut = new QShortcut(k.m_key, this);
        // The keys work wherever the focus is in this window, other tabs included. A focused
        // widget may still claim a key first: in the query box, Ctrl+C copies the box's own text,
        // not the rows.
        shortcut->setContext(Qt::WindowShortcut);
        // connect copies the function, so the local table may go at the end of this method; the
        // lambdas hold only this, which owns the shortcuts.
        connect(shortcut, &QShortcut::activated, this, k.m_fnRun);
    }
}

// Before a shortcut fires, Qt offers the key as a ShortcutOverride to the focused widget and then
// to its parents. While work runs, the event is left to the base class, so Esc reaches the
// shortcut and StopWork.
bool CCaptureWindow::event(QEvent* event) {
    // Taken here, the override hands Esc to the focused widget as a key press, before the
    // window's shortcut sees it.
    if (event->type() == QEvent::ShortcutOverride && !IsWorking()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only a bare Esc is claimed; with Shift or another modifier held, the key takes its
        // normal course.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// exec runs its own event loop until the menu closes, so the refresh timer goes on ticking and
// rows may be added while the menu is open. The menu can therefore live on the stack.
void CCaptureWindow::ShowContextMenu(const QPoint& global) {
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("Capture rows menu"));
    menu.addAction(QStringLiteral("Copy"), this, [this] { CopySelection(false); });
    menu.addAction(QStringLiteral("Copy as hex"), this, [this] { CopySelection(true); });
    menu.addAction(QStringLiteral("Select all"), this, [this] { m_view->SelectAll(); });
    menu.addAction(QStringLiteral("Save selection..."), this, [this] { SaveWithDialog(true); });
    // Set through the box, not the view, so that the box, the view and the status line agree. It
    // only turns following on.
    menu.addAction(QStringLiteral("Follow"), this, [this] { m_chkFollow->setChecked(true); });
    menu.exec(global);
}

// Returns the new tab's index; the rows are tab 0. The tab widget takes the page over as its
// child.
int CCaptureWindow::AddTab(QWidget* page, const QString& title) { return m_tabs->addTab(page, title); }

void CCaptureWindow::AddBar(QWidget* bar) {
    auto* rows = static_cast<QVBoxLayout*>(layout());
    rows->insertWidget(rows->indexOf(m_lblStatus), bar);
}

// Replaces any earlier handler; an empty function turns the notice off.
void CCaptureWindow::SetRowSelectedHandler(std::function<void(std::int64_t)> handler) {
    m_fnRowSelected = std::move(handler);
}

// Refreshes first, because a record newer than the last timer tick, up to 100 ms old, may not be
// among the rows yet. The rows' tab is then brought forward, so that the scroll is seen even if
// another tab was open.
void CCaptureWindow::ScrollToTime(std::int64_t timeUs) {
    Refresh();
    m_tabs->setCurrentWidget(m_view);
    m_view->ScrollToTime(timeUs);
}

}  // namespace wl::viewer
