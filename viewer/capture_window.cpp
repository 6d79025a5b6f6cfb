// The capture window: its bars, commands, saves and settings; the principles are in
// capture_window.h.
#include "viewer/capture_window.h"

#include "viewer/capture_launcher.h"
#include "viewer/capture_view.h"
#include "viewer/save_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace viewer {

namespace {

// Ten looks a second: the newest rows appear without a visible lag, and a flood costs
// the window's thread (which also drains the link) a paint and a label a tenth of a second.
constexpr int kRefreshMs = 100;
// Where the window keeps its size and place (Qt's settings file for "wrenline").
constexpr const char* kSettingsOrg = "wrenline";
constexpr const char* kSettingsApp = "wrenline";
constexpr const char* kSettingsGroup = "capture";

QString ToQ(const std::wstring& text) { return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size())); }

struct SDirection {
    ERowKind kind;
    const char* mark;
};
constexpr SDirection kDirections[] = {
    {ERowKind::Received, "RX"}, {ERowKind::Sent, "TX"},      {ERowKind::Event, "EVT"},
    {ERowKind::Control, "CTL"}, {ERowKind::Session, "LINK"},
};

const char* MarkOf(ERowKind kind) {
    for (const SDirection& d : kDirections)
        if (d.kind == kind) return d.mark;
    return "?";
}

std::string Utf8(const std::wstring& text) { return ToQ(text).toStdString(); }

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

CCaptureWindow::CCaptureWindow(capture::CJournal& journal, QWidget* parent) : QWidget(parent, Qt::Window), m_journal(journal) {
    setWindowTitle(tr("wrenline capture"));
    setAccessibleName(tr("Capture"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    m_view = new CCaptureView(m_journal, m_rows, m_search, this);
    BuildBar(layout);
    BuildSearch(layout);
    m_tabs = new QTabWidget(this);
    m_tabs->setAccessibleName(tr("Capture views"));
    m_tabs->addTab(m_view, tr("Rows"));
    layout->addWidget(m_tabs, 1);
    m_lblStatus = new QLabel(this);
    m_lblStatus->setAccessibleName(tr("Capture status"));
    m_lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_lblStatus);
    BuildShortcuts();

    m_view->onFollowChanged = [this](bool following) {
        m_chkFollow->setChecked(following);
        ShowStatus();
    };
    m_view->onRowSelected = [this](std::uint64_t, std::int64_t timeUs) {
        if (m_fnRowSelected) m_fnRowSelected(timeUs);
    };
    m_view->onContextMenu = [this](const QPoint& global) { ShowContextMenu(global); };

    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Refresh(); });
    m_timer->start();

    resize(760, 480);
    QSettings settings(kSettingsOrg, kSettingsApp);
    settings.beginGroup(kSettingsGroup);
    restoreGeometry(settings.value("geometry").toByteArray());
    Refresh();
}

CCaptureWindow::~CCaptureWindow() = default;

void CCaptureWindow::BuildBar(QVBoxLayout* layout) {
    auto* bar = new QHBoxLayout();
    m_chkFollow = Toggle(tr("&Follow"), tr("Keep the newest row in view (Ctrl+End)"), this);
    m_chkFollow->setChecked(true);
    m_chkHex = Toggle(tr("He&x"), tr("Show the bytes as a hex dump"), this);
    m_chkSince = Toggle(tr("Time since &previous"), tr("Show each row's time since the row before it"), this);
    QPushButton* copy = Button(tr("&Copy"), tr("Copy the selected rows as text (Ctrl+C)"), this);
    QPushButton* copyHex = Button(tr("Copy &hex"), tr("Copy the selected rows as hex (Ctrl+Shift+H)"), this);
    QPushButton* save = Button(tr("&Save..."), tr("Save the whole capture (Ctrl+S)"), this);
    QPushButton* saveSel = Button(tr("Save se&lection..."), tr("Save the selected rows (Ctrl+Shift+S)"), this);
    QPushButton* clear = Button(tr("Cl&ear"), tr("Hide the rows so far; the journal keeps them (Ctrl+L)"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{m_chkFollow, m_chkHex, m_chkSince}) bar->addWidget(w);
    bar->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{copy, copyHex, save, saveSel, clear}) bar->addWidget(w);
    layout->addLayout(bar);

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
    auto* label = new QLabel(tr("Fi&nd:"), this);
    m_editQuery = new QLineEdit(this);
    m_editQuery->setPlaceholderText(tr("text, or hex bytes such as 0d 0a"));
    m_editQuery->setAccessibleName(tr("Find"));
    label->setBuddy(m_editQuery);
    m_chkQueryHex = Toggle(tr("Hex &bytes"), tr("Read the search as hex byte pairs"), this);
    QPushButton* prev = Button(tr("Pre&vious"), tr("The previous row with a match (Shift+F3)"), this);
    QPushButton* next = Button(tr("Nex&t match"), tr("The next row with a match (F3, Enter)"), this);
    m_lblMatches = new QLabel(this);
    m_lblMatches->setAccessibleName(tr("Matches"));
    bar->addWidget(label);
    bar->addWidget(m_editQuery, 1);
    bar->addWidget(m_chkQueryHex);
    bar->addWidget(prev);
    bar->addWidget(next);
    bar->addWidget(m_lblMatches);
    layout->addLayout(bar);

    connect(m_editQuery, &QLineEdit::textChanged, this, [this] { OnQueryEdited(); });
    connect(m_chkQueryHex, &QCheckBox::toggled, this, [this] { OnQueryEdited(); });
    connect(m_editQuery, &QLineEdit::returnPressed, this, [this] {
        FindNext(!(QApplication::keyboardModifiers() & Qt::ShiftModifier));
    });
    connect(prev, &QPushButton::clicked, this, [this] { FindNext(false); });
    connect(next, &QPushButton::clicked, this, [this] { FindNext(true); });
}

void CCaptureWindow::BuildShortcuts() {
    struct SKey {
        QKeySequence key;
        std::function<void()> run;
    };
    const SKey keys[] = {
        {QKeySequence::Find, [this] { m_editQuery->setFocus(); m_editQuery->selectAll(); }},
        {QKeySequence::FindNext, [this] { FindNext(true); }},
        {QKeySequence::FindPrevious, [this] { FindNext(false); }},
        {QKeySequence::Copy, [this] { CopySelection(false); }},
        {QKeySequence(tr("Ctrl+Shift+H")), [this] { CopySelection(true); }},
        {QKeySequence::Save, [this] { SaveWithDialog(false); }},
        {QKeySequence(tr("Ctrl+Shift+S")), [this] { SaveWithDialog(true); }},
        {QKeySequence(tr("Ctrl+L")), [this] { Clear(); }},
        {QKeySequence(tr("Ctrl+End")), [this] { m_chkFollow->setChecked(true); }},
    };
    for (const SKey& k : keys) {
        auto* shortcut = new QShortcut(k.key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, k.run);
    }
}

void CCaptureWindow::ShowContextMenu(const QPoint& global) {
    QMenu menu(this);
    menu.setAccessibleName(tr("Capture rows menu"));
    menu.addAction(tr("Copy"), this, [this] { CopySelection(false); });
    menu.addAction(tr("Copy as hex"), this, [this] { CopySelection(true); });
    menu.addAction(tr("Select all"), this, [this] { m_view->SelectAll(); });
    menu.addAction(tr("Save selection..."), this, [this] { SaveWithDialog(true); });
    menu.addAction(tr("Follow"), this, [this] { m_chkFollow->setChecked(true); });
    menu.exec(global);
}

int CCaptureWindow::AddTab(QWidget* page, const QString& title) { return m_tabs->addTab(page, title); }

void CCaptureWindow::SetRowSelectedHandler(std::function<void(std::int64_t)> handler) {
    m_fnRowSelected = std::move(handler);
}

void CCaptureWindow::ScrollToTime(std::int64_t timeUs) {
    Refresh();
    m_tabs->setCurrentWidget(m_view);
    m_view->ScrollToTime(timeUs);
}

void CCaptureWindow::Refresh() {
    if (!m_rows.Update(m_journal)) return;
    m_search.Update(m_rows);
    m_view->RowsChanged();
    ShowStatus();
}

void CCaptureWindow::Clear() {
    Refresh();
    m_clearedRows = m_rows.End();
    m_view->SetFirstRow(m_clearedRows);
    ShowStatus();
}

void CCaptureWindow::OnQueryEdited() {
    const std::wstring typed = m_editQuery->text().toStdWString();
    std::string bytes;
    bool valid = true;
    if (m_chkQueryHex->isChecked()) {
        valid = typed.empty() || ParseHexQuery(typed, bytes);
    } else {
        bytes.reserve(typed.size());
        for (wchar_t c : typed) bytes += static_cast<char>(c & 0xFF);
    }
    m_search.SetQuery(valid ? bytes : std::string(), !m_chkQueryHex->isChecked());
    m_search.Update(m_rows);
    m_view->viewport()->update();
    if (!valid) m_lblMatches->setText(tr("not hex pairs"));
    else ShowStatus();
}

void CCaptureWindow::FindNext(bool forward) {
    Refresh();
    const std::uint64_t from = m_view->HasSelection() ? m_view->CurrentRow() : m_view->RowOfLine(m_view->TopLine());
    std::uint64_t found = 0;
    if (!m_search.Next(from, forward, m_rows, found)) return;
    if (found < m_view->FirstRow()) return;
    m_view->SelectRow(found, false);
    m_view->ScrollToRow(found);
}

void CCaptureWindow::SetQuery(const QString& text, bool hex) {
    m_chkQueryHex->setChecked(hex);
    m_editQuery->setText(text);
    OnQueryEdited();
}

void CCaptureWindow::SetHexView(bool hex) { m_chkHex->setChecked(hex); }
void CCaptureWindow::SetSinceMode(bool since) { m_chkSince->setChecked(since); }

std::string CCaptureWindow::RowsAsText(std::uint64_t begin, std::uint64_t end) const {
    std::string out;
    std::string bytes;
    for (std::uint64_t row = begin; row < end; ++row) {
        if (m_rows.At(row).length > 0) {
            m_rows.BytesOf(row, bytes);
            out += bytes;
        } else {
            // Rows that are not data end their own line, so they never run into bytes.
            if (!out.empty() && out.back() != '\n') out += '\n';
            out += Utf8(m_rows.TextOf(row)) + "\n";
        }
    }
    return out;
}

std::string CCaptureWindow::RowsAsHex(std::uint64_t begin, std::uint64_t end) const {
    std::string out;
    std::string bytes;
    char pair[4];
    for (std::uint64_t row = begin; row < end; ++row) {
        m_rows.BytesOf(row, bytes);
        for (unsigned char c : bytes) {
            std::snprintf(pair, sizeof pair, "%02x ", c);  // NOLINT(cert-err33-c): a byte is two digits
            out += pair;
        }
        if (!bytes.empty()) out.back() = '\n';
    }
    return out;
}

std::string CCaptureWindow::RowsAsTimedText(std::uint64_t begin, std::uint64_t end) const {
    std::string out;
    for (std::uint64_t row = begin; row < end; ++row) {
        const std::int64_t wall = m_journal.StartWallUs() + m_rows.TimeOf(row);
        QDateTime when = QDateTime::fromMSecsSinceEpoch(wall / 1000);
        out += when.toString("yyyy-MM-dd HH:mm:ss").toStdString();
        char micros[16];
        std::snprintf(micros, sizeof micros, ".%06lld ", static_cast<long long>(wall % 1000000));  // NOLINT(cert-err33-c): six digits
        out += micros;
        out += MarkOf(m_rows.KindOf(row));
        out += ' ';
        out += Utf8(ShownText(m_rows.TextOf(row)));
        out += '\n';
    }
    return out;
}

std::string CCaptureWindow::ReceivedBytes(std::uint64_t begin, std::uint64_t end) const {
    std::string out;
    std::string bytes;
    for (std::uint64_t row = begin; row < end; ++row) {
        if (m_rows.At(row).length == 0 || m_rows.KindOf(row) != ERowKind::Received) continue;
        m_rows.BytesOf(row, bytes);
        out += bytes;
    }
    return out;
}

void CCaptureWindow::CopySelection(bool hex) {
    if (!m_view->HasSelection()) return;
    const std::uint64_t b = m_view->SelectionBegin();
    const std::uint64_t e = m_view->SelectionEnd();
    if (hex) {
        QApplication::clipboard()->setText(QString::fromStdString(RowsAsHex(b, e)));
        return;
    }
    // The real characters, one per byte, line ends as they came.
    const std::string text = RowsAsText(b, e);
    QApplication::clipboard()->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

bool CCaptureWindow::SaveTo(const QString& path, bool selectionOnly, ESaveFormat format) {
    Refresh();
    std::uint64_t b = m_rows.Begin();
    std::uint64_t e = m_rows.End();
    if (selectionOnly) {
        if (!m_view->HasSelection()) {
            m_strSaveNote = tr("Nothing selected to save.");
            m_bSaveFailed = true;
            ShowStatus();
            return false;
        }
        b = m_view->SelectionBegin();
        e = m_view->SelectionEnd();
    }
    const std::string content = format == ESaveFormat::RawReceived ? ReceivedBytes(b, e) : RowsAsTimedText(b, e);
    std::string reason;
    const bool ok = WriteWholeFile(path.toStdString(), content, reason);
    if (!ok) {
        m_strSaveNote = tr("Could not save %1: %2. The capture is kept; choose another place.")
                            .arg(path, QString::fromStdString(reason));
        m_bSaveFailed = true;
    } else {
        m_strSaveNote = tr("Saved %1 rows (%2 bytes) to %3.").arg(e - b).arg(content.size()).arg(path);
        m_bSaveFailed = false;
    }
    ShowStatus();
    return ok;
}

void CCaptureWindow::SaveWithDialog(bool selectionOnly) {
    const QString text = tr("Text with timestamps (*.txt)");
    const QString raw = tr("Raw received bytes (*.bin)");
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, selectionOnly ? tr("Save selection") : tr("Save capture"),
                                                QString(), text + ";;" + raw, &chosen);
    if (path.isEmpty()) return;
    SaveTo(path, selectionOnly, chosen == raw ? ESaveFormat::RawReceived : ESaveFormat::TextWithTimes);
}

QString CCaptureWindow::StatusText() const { return m_lblStatus->text(); }

void CCaptureWindow::ShowStatus() {
    QStringList parts;
    parts << (m_view->IsFollowing() ? tr("Following the newest row") : tr("Not following: scrolled up (Ctrl+End follows)"));
    const std::uint64_t shown = m_rows.End() > m_view->FirstRow() ? m_rows.End() - m_view->FirstRow() : 0;
    parts << tr("%1 rows").arg(shown);
    if (m_clearedRows > 0) parts << tr("cleared before row %1").arg(m_clearedRows);
    if (m_rows.DroppedRecords() > 0)
        parts << tr("%1 oldest records dropped at the memory bound (%2 MB)")
                     .arg(m_rows.DroppedRecords())
                     .arg(m_journal.BoundBytes() >> 20);
    if (!m_strSaveNote.isEmpty()) parts << m_strSaveNote;
    const QString text = parts.join(QStringLiteral(" \u2022 "));
    if (text != m_lblStatus->text()) m_lblStatus->setText(text);
    // A style sheet change restyles the label: only when the save note changes kind.
    const QString style = m_bSaveFailed ? QStringLiteral("color: #b00000;") : QString();
    if (style != m_lblStatus->styleSheet()) m_lblStatus->setStyleSheet(style);
    if (!m_search.Query().empty()) m_lblMatches->setText(tr("%1 rows match").arg(m_search.Count(m_rows)));
    else m_lblMatches->clear();
}

void CCaptureWindow::SaveGeometry() {
    QSettings settings(kSettingsOrg, kSettingsApp);
    settings.beginGroup(kSettingsGroup);
    settings.setValue("geometry", saveGeometry());
}

void CCaptureWindow::closeEvent(QCloseEvent* event) {
    SaveGeometry();
    event->accept();
}

// A hidden window reads nothing and holds none of the journal's memory; shown again, it
// catches up with everything that came meanwhile.
void CCaptureWindow::hideEvent(QHideEvent* event) {
    SaveGeometry();
    m_timer->stop();
    m_rows.Release();
    QWidget::hideEvent(event);
}

void CCaptureWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    m_timer->start();
}

namespace {

// The window the capture is opened from: the active one, else the first one shown (a
// platform without window activation, such as the offscreen one, has no active window).
QWidget* OwnerWindow() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && dynamic_cast<CCaptureWindow*>(top) == nullptr) return top;
    return nullptr;
}

}  // namespace

CCaptureLauncher::CCaptureLauncher(capture::CJournal& journal) : m_journal(journal) {}

CCaptureLauncher::~CCaptureLauncher() { delete m_pWindow; }

void CCaptureLauncher::Open() {
    if (m_pWindow == nullptr) {
        m_pWindow = new CCaptureWindow(m_journal, OwnerWindow());
        QObject::connect(m_pWindow, &QObject::destroyed, [this] { m_pWindow = nullptr; });
        if (m_fnCreated) m_fnCreated(*m_pWindow);
    }
    m_pWindow->show();
    m_pWindow->raise();
    m_pWindow->activateWindow();
    m_pWindow->Refresh();
}

}  // namespace viewer
