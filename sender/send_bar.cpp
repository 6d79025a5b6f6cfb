// The send bar's controls, settings and the slices of a file send; the principles are in
// send_bar.h.
#include "sender/send_bar.h"

#include "link/serial_link.h"
#include "sender/send_seat.h"
#include "viewer/capture_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace wl::sender {

namespace {

// Qt's settings file for "wrenline", the group of the send bar.
constexpr const char* kSettingsOrg = "wrenline";
constexpr const char* kSettingsApp = "wrenline";
constexpr const char* kSettingsGroup = "send";
// The progress text changes at most this often: a fast line would otherwise restyle
// the label thousands of times a second.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// The key is what the settings store and the label what the list shows, so labels and row order
// can change without upsetting saved settings.
struct SPaceRow {
    EPace m_ePace;
    const char* m_pszKey;
    const char* m_pszLabel;
};
constexpr SPaceRow kPaces[] = {
    {EPace::None, "none", "no pause"},
    {EPace::PerLine, "line", "pause after each line"},
    {EPace::PerChunk, "chunk", "pause after each chunk"},
};

QString ToQ(const std::wstring& text) { return QString::fromStdWString(text); }

// The tip doubles as the accessible description, so a screen reader gets the same help as the
// mouse.
void Name(QWidget* w, const QString& name, const QString& tip) {
    w->setAccessibleName(name);
    w->setToolTip(tip);
    w->setAccessibleDescription(tip);
}

// Decimal units: 11520 bytes a second reads "11.5 kB/s".
QString RateText(double bytesPerSecond) {
    if (bytesPerSecond >= 1e6) return QString::number(bytesPerSecond / 1e6, 'f', 1) + " MB/s";
    if (bytesPerSecond >= 1e3) return QString::number(bytesPerSecond / 1e3, 'f', 1) + " kB/s";
    return QString::number(bytesPerSecond, 'f', 0) + " B/s";
}

QString TimeLeftText(double seconds) {
    if (seconds < 0) return QStringLiteral("time left not known yet");
    // Rounded up, so that 0:00 does not show while part of a second remains. 3725.2 s becomes 3726
    // and reads "1:02:06 left".
    const auto s = static_cast<long long>(std::ceil(seconds));
    if (s >= 3600) return QString("%1:%2:%3 left").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
    return QString("%1:%2 left").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

}  // namespace

// The order counts: BuildLine and BuildFile add to the layout made here, LoadSettings fills the
// controls they create, and ShowControls then enables them to match. The seat gets the bar last,
// when it is complete.
CSendBar::CSendBar(CSendSeat& seat, QWidget* parent) : QWidget(parent), m_seat(seat) {
    setAccessibleName(QString("Send"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    BuildLine();
    BuildFile();
    m_timer = new QTimer(this);
    // RunSlice starts the timer again with the wait Step returned, so there is at most one slice
    // pending.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { RunSlice(); });
    LoadSettings();
    ShowControls();
    m_seat.SetBar(this);
}

CSendBar::~CSendBar() {
    // Another bar may have taken the seat since; it must not be cleared for that one.
    if (m_seat.Bar() == this) m_seat.SetBar(nullptr);
    // Takes the file's remaining bytes back from the ring. The labels this writes to still exist,
    // as child widgets are deleted later, in the base class's destructor.
    CancelFileSend();
}

void CSendBar::BuildLine() {
    // The mnemonics are letters no other control of the capture window takes (its bars
    // and the timeline tab's): the rest are reached by Tab from the line.
    auto* line = new QHBoxLayout();
    auto* label = new QLabel(QString("T&ype a line:"), this);
    m_editLine = new QLineEdit(this);
    m_editLine->setPlaceholderText(QString("a line for the port; Enter sends it, Up and Down recall the lines sent"));
    Name(m_editLine, QString("Send line"), QString("Enter sends the line with the chosen ending; Up and Down recall earlier lines"));
    label->setBuddy(m_editLine);
    // Up and Down reach eventFilter before the line edit sees them.
    m_editLine->installEventFilter(this);
    auto* endingLabel = new QLabel(QString("Ending:"), this);
    m_cmbEnding = new QComboBox(this);
    // Each item carries its enum value as data, which Ending and SetEnding use, so neither depends
    // on the order of the rows.
    for (const SLineEndingRow& row : LineEndings()) m_cmbEnding->addItem(ToQ(row.m_pszLabel), static_cast<int>(row.m_eEnding));
    Name(m_cmbEnding, QString("Line ending"), QString("What each line sent ends with; hex lines end with nothing"));
    endingLabel->setBuddy(m_cmbEnding);
    m_chkHex = new QCheckBox(QString("Hex pairs"), this);
    Name(m_chkHex, QString("Hex pairs"), QString("Send the line's hex pairs as bytes, as the dialog's Hex box does"));
    m_btnSend = new QPushButton(QString("Send"), this);
    Name(m_btnSend, QString("Send the line"), QString("Send the line (Enter)"));
    line->addWidget(label);
    line->addWidget(m_editLine, 1);
    line->addWidget(endingLabel);
    line->addWidget(m_cmbEnding);
    line->addWidget(m_chkHex);
    line->addWidget(m_btnSend);
    static_cast<QVBoxLayout*>(layout())->addLayout(line);

    connect(m_editLine, &QLineEdit::returnPressed, this, [this] { SendLine(); });
    connect(m_btnSend, &QPushButton::clicked, this, [this] { SendLine(); });
    // Connected only after the items are in: adding the first one moves the index from -1 to 0,
    // and SaveSettings would then read controls that BuildFile has not made yet.
    connect(m_cmbEnding, &QComboBox::currentIndexChanged, this, [this] { SaveSettings(); });
    connect(m_chkHex, &QCheckBox::toggled, this, [this](bool hex) {
        // This also runs when LoadSettings ticks the box, so a restored hex setting disables the
        // endings too; only the saving is held back then.
        m_cmbEnding->setEnabled(!hex);
        SaveSettings();
    });
}

void CSendBar::BuildFile() {
    auto* file = new QHBoxLayout();
    m_btnFile = new QPushButton(QString("Send &raw file..."), this);
    Name(m_btnFile, QString("Send raw file"), QString("Send a file's bytes as they are, through the transmit ring"));
    m_cmbPace = new QComboBox(this);
    for (const SPaceRow& row : kPaces) m_cmbPace->addItem(QString(row.m_pszLabel), static_cast<int>(row.m_ePace));
    Name(m_cmbPace, QString("Pacing"), QString("Whether the file send pauses after each line or each chunk"));
    m_spinDelay = new QSpinBox(this);
    // A spin box clamps what it is given, so a delay from the settings file also ends up within
    // this range.
    m_spinDelay->setRange(0, 60000);
    m_spinDelay->setSuffix(QString(" ms"));
    Name(m_spinDelay, QString("Pause in milliseconds"), QString("How long each pause lasts, once the bytes before it have left"));
    m_spinChunk = new QSpinBox(this);
    // The lower bound of 1 keeps a zero chunk out of Pace; the upper one is 1048576.
    m_spinChunk->setRange(1, 1 << 20);
    m_spinChunk->setValue(64);
    m_spinChunk->setSuffix(QString(" bytes"));
    Name(m_spinChunk, QString("Chunk in bytes"), QString("The bytes sent between two pauses"));
    m_progress = new QProgressBar(this);
    // Thousandths rather than bytes: the bar counts in int, which a large file's size would not
    // fit.
    m_progress->setRange(0, 1000);
    Name(m_progress, QString("File send progress"), QString("The share of the file written to the line"));
    m_lblProgress = new QLabel(this);
    m_lblProgress->setAccessibleName(QString("File send rate and time left"));
    m_btnCancel = new QPushButton(QString("Cancel"), this);
    Name(m_btnCancel, QString("Cancel the file send"), QString("Stop the file send now (Escape)"));
    m_lblMessage = new QLabel(this);
    m_lblMessage->setAccessibleName(QString("File send message"));
    m_lblMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_lblMessage->setWordWrap(true);
    file->addWidget(m_btnFile);
    file->addWidget(m_cmbPace);
    file->addWidget(m_spinDelay);
    file->addWidget(m_spinChunk);
    file->addStretch(1);
    file->addWidget(m_btnCancel);
    // The progress in a row of its own, shown once a send has begun: beside the file's
    // controls its bar and its text (bytes, rate, time left) made the window wider than
    // it was at every send.
    auto* progress = new QHBoxLayout;
    progress->addWidget(m_progress, 1);
    progress->addWidget(m_lblProgress);
    auto* rows = static_cast<QVBoxLayout*>(layout());
    rows->addLayout(file);
    rows->addLayout(progress);
    rows->addWidget(m_lblMessage);

    m_keyCancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works wherever the focus is in the window. ShowControls enables the shortcut only
    // during a send, so the key is otherwise free for other uses.
    m_keyCancel->setContext(Qt::WindowShortcut);
    connect(m_keyCancel, &QShortcut::activated, this, [this] { CancelFileSend(); });
    connect(m_btnFile, &QPushButton::clicked, this, [this] { ChooseFile(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { CancelFileSend(); });
    // The choice of pacing decides which of the two number boxes can be used, hence ShowControls
    // as well as the save.
    connect(m_cmbPace, &QComboBox::currentIndexChanged, this, [this] {
        ShowControls();
        SaveSettings();
    });
    connect(m_spinDelay, &QSpinBox::valueChanged, this, [this] { SaveSettings(); });
    connect(m_spinChunk, &QSpinBox::valueChanged, this, [this] { SaveSettings(); });
}

// Returning true keeps Up and Down from the line edit; other keys go on to it with false. The text
// now in the line is handed to the history with each step, and the history's answer replaces it.
bool CSendBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_editLine || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) return false;
    const std::wstring now = m_editLine->text().toStdWString();
    m_editLine->setText(ToQ(key == Qt::Key_Up ? m_history.Older(now) : m_history.Newer(now)));
    return true;
}

// The link is asked for at each send, as there may be none at the moment. In that case the typed
// text stays in the line, so it can be sent later.
bool CSendBar::SendLine() {
    CSerialLink* link = m_seat.Link();
    const std::wstring typed = m_editLine->text().toStdWString();
    if (link == nullptr) {
        ShowMessage(QString("No port to send to: the console's dialog is not running."), true);
        return false;
    }
    link->QueueTransmit(ComposeSendLine(CString(typed), m_chkHex->isChecked(), Ending()));
    m_history.Add(typed);
    m_editLine->clear();
    // Writes the history out at once, with the line just added.
    SaveSettings();
    return true;
}

void CSendBar::ChooseFile() {
    const QString path = QFileDialog::getOpenFileName(this, QString("Send a raw file"));
    // An empty path means the dialog was dismissed, which is no error.
    if (!path.isEmpty()) StartFile(path);
}

bool CSendBar::StartFile(const QString& path) {
    // Start would refuse this as well, but without a message to show.
    if (m_send.IsSending()) {
        ShowMessage(QString("A file is being sent already; cancel it first."), true);
        return false;
    }
    const bool started = m_send.Start(path.toStdString(), Pace(), m_seat.Link());
    // Before the result is looked at, because a failed start changes the state too, and the
    // progress row is shown for it.
    ShowControls();
    if (!started) {
        ShowMessage(ToQ(m_send.Progress().m_strMessage), true);
        return false;
    }
    ShowMessage(QString("Sending %1 (%2 bytes)...").arg(path).arg(m_send.Progress().m_nTotal), false);
    ShowProgress(true);
    // The first slice runs from the event loop once this call has returned, not from inside it.
    m_timer->start(0);
    return true;
}

void CSendBar::RunSlice() {
    const int waitMs = m_send.Step();
    // The last slice's numbers are forced out; held back by the time limit, the display could stop
    // short of the final count.
    ShowProgress(waitMs < 0);
    if (waitMs >= 0) {
        // Even a wait of 0 goes through the event loop, which lets the window handle input between
        // slices.
        m_timer->start(waitMs);
        return;
    }
    ShowControls();
    ShowMessage(ToQ(m_send.Progress().m_strMessage), m_send.Progress().m_eState != ESendState::Done);
}

void CSendBar::CancelFileSend() {
    // Makes the call harmless without a send, as from the destructor, and leaves the message of an
    // earlier send in place.
    if (!m_send.IsSending()) return;
    // A slice already due would otherwise still fire for a send that has ended.
    m_timer->stop();
    m_send.Cancel();
    ShowProgress(true);
    ShowControls();
    ShowMessage(ToQ(m_send.Progress().m_strMessage), true);
}

// Unless forced, an update that comes too soon is dropped, not delayed; a later slice shows the
// newer numbers.
void CSendBar::ShowProgress(bool force) {
    const auto now = Clock::now();
    if (!force && now - m_tShown < kProgressEvery) return;
    m_tShown = now;
    const SSendProgress& p = m_send.Progress();
    // At least 1, so an empty file does not divide by zero.
    const std::uint64_t total = std::max<std::uint64_t>(p.m_nTotal, 1);
    // 2500 of 10000 bytes gives 250, a quarter of the bar. An empty file would stay at 0, so it is
    // set to full once done.
    m_progress->setValue(p.m_nTotal == 0 && p.m_eState == ESendState::Done ? 1000 : static_cast<int>(p.m_nSent * 1000 / total));
    QString text = QString("%1 of %2 bytes").arg(p.m_nSent).arg(p.m_nTotal);
    if (p.m_eState == ESendState::Sending) text += QStringLiteral(" \u2022 ") + RateText(p.BytesPerSecond()) + QStringLiteral(" \u2022 ") + TimeLeftText(p.SecondsLeft());
    m_lblProgress->setText(text);
}

// Works everything out from the send's state and the chosen pacing, so it must be called after
// either changes. The pacing is locked during a send because CFileSend took its own copy at the
// start.
void CSendBar::ShowControls() {
    const bool sending = m_send.IsSending();
    const bool paced = Pace().m_ePace != EPace::None;
    m_btnFile->setEnabled(!sending);
    m_cmbPace->setEnabled(!sending);
    m_spinDelay->setEnabled(!sending && paced);
    // The delay serves both kinds of pause, the chunk size only one.
    m_spinChunk->setEnabled(!sending && Pace().m_ePace == EPace::PerChunk);
    m_btnCancel->setEnabled(sending);
    m_keyCancel->setEnabled(sending);
    // The row stays after the end, so that the final count can still be read.
    m_progress->setVisible(sending || m_send.Progress().m_eState != ESendState::Idle);
    m_lblProgress->setVisible(m_progress->isVisible());
}

void CSendBar::ShowMessage(const QString& text, bool failed) {
    m_lblMessage->setText(text);
    // The empty style sheet takes the red of an earlier failure away again.
    m_lblMessage->setStyleSheet(failed ? QStringLiteral("color: #b00000;") : QString());
}

QString CSendBar::Message() const { return m_lblMessage->text(); }
QString CSendBar::ProgressText() const { return m_lblProgress->text(); }

void CSendBar::SetEnding(ELineEnding ending) { m_cmbEnding->setCurrentIndex(m_cmbEnding->findData(static_cast<int>(ending))); }
ELineEnding CSendBar::Ending() const { return static_cast<ELineEnding>(m_cmbEnding->currentData().toInt()); }

// Each setter that changes a value fires a save of all settings; the last one stores the complete
// pacing.
void CSendBar::SetPace(const SPace& pace) {
    m_cmbPace->setCurrentIndex(m_cmbPace->findData(static_cast<int>(pace.m_ePace)));
    m_spinDelay->setValue(pace.m_nDelayMs);
    m_spinChunk->setValue(pace.m_nChunkBytes);
}

SPace CSendBar::Pace() const {
    // The values must keep the order of SPace's fields: pacing, delay, chunk.
    return SPace{static_cast<EPace>(m_cmbPace->currentData().toInt()), m_spinDelay->value(), m_spinChunk->value()};
}

void CSendBar::LoadSettings() {
    // Filling the controls fires their change signals. Without this flag the first of them would
    // save a half-loaded bar over the stored settings, with the history still empty.
    m_bLoading = true;
    QSettings settings(kSettingsOrg, kSettingsApp);
    settings.beginGroup(kSettingsGroup);
    // A missing or unknown key falls back to Cr.
    SetEnding(EndingOfKey(settings.value("ending").toString().toStdWString()).value_or(ELineEnding::Cr));
    m_chkHex->setChecked(settings.value("hex", false).toBool());
    std::vector<std::wstring> lines;
    for (const QString& line : settings.value("history").toStringList()) lines.push_back(line.toStdWString());
    m_history.SetLines(std::move(lines));
    SPace pace;
    // A key that matches no row leaves SPace's default, which is no pause.
    const QString paceKey = settings.value("pace", "none").toString();
    for (const SPaceRow& row : kPaces)
        if (paceKey == row.m_pszKey) pace.m_ePace = row.m_ePace;
    pace.m_nDelayMs = settings.value("delayMs", 0).toInt();
    pace.m_nChunkBytes = settings.value("chunkBytes", 64).toInt();
    SetPace(pace);
    m_bLoading = false;
}

// Writes the whole group whichever control changed, so all the controls must exist and hold their
// loaded values by then.
void CSendBar::SaveSettings() const {
    if (m_bLoading) return;
    QSettings settings(kSettingsOrg, kSettingsApp);
    settings.beginGroup(kSettingsGroup);
    settings.setValue("ending", ToQ(RowOf(Ending()).m_pszKey));
    settings.setValue("hex", m_chkHex->isChecked());
    QStringList lines;
    for (const std::wstring& line : m_history.Lines()) lines << ToQ(line);
    settings.setValue("history", lines);
    const SPace pace = Pace();
    for (const SPaceRow& row : kPaces)
        if (row.m_ePace == pace.m_ePace) settings.setValue("pace", row.m_pszKey);
    settings.setValue("delayMs", pace.m_nDelayMs);
    settings.setValue("chunkBytes", pace.m_nChunkBytes);
}

// The window is the bar's Qt parent and deletes it. The bar's destructor still uses the seat,
// which must therefore outlive the window.
void AddSendBar(wl::viewer::CCaptureWindow& window, CSendSeat& seat) { window.AddBar(new CSendBar(seat, &window)); }

}  // namespace wl::sender
