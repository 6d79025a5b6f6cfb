// Documented in scripts_window.h; the launcher is at the end.
#include "script/scripts_window.h"

#include "script/scripts_launcher.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace wl::script {

namespace {

constexpr int kRecentKept = 10;
constexpr const char* kSettingsOrg = "wrenline";
constexpr const char* kSettingsApp = "wrenline";
// RememberRecent writes the list under this key and LoadRecent reads it back; a change to the key
// or to either settings name leaves the list saved so far unread.
constexpr const char* kRecentKey = "scripts/recent";

// Column order of the step list. The header labels in BuildControls and the callers of StepText
// count on it, and ColumnCount has to stay last because it is passed as the number of columns.
enum EColumn { ColumnVerdict, ColumnStep, ColumnLine, ColumnTime, ColumnFailure, ColumnCount };

// Takes the length from the string rather than from a terminating zero, so a step name or failure
// text with a zero byte in it is not cut short.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Cuts off the fraction instead of rounding: 0.0129 s shows as "12 ms", and anything under a
// millisecond as "0 ms".
QString Milliseconds(double seconds) { return QString::number(static_cast<long long>(seconds * 1000)) + " ms"; }

}  // namespace

// Qt::Window gives the widget a frame of its own although it has a parent; the parent still owns
// it and deletes it with itself. BuildControls has to come first, since the calls after it use the
// widgets it makes. The base font size is taken before any zoom, because Zoom changes what font()
// returns.
CScriptsWindow::CScriptsWindow(CScriptRunner& runner, QWidget* parent) : QWidget(parent, Qt::Window), m_runner(runner) {
    setWindowTitle(QString("wrenline scripts"));
    BuildControls();
    AddShortcuts();
    NameForAccessibility();
    LoadRecent();
    m_dBasePoints = font().pointSizeF();
    UpdateControls();
    resize(560, 360);
}

CScriptsWindow::~CScriptsWindow() = default;

void CScriptsWindow::BuildControls() {
    auto* fileLabel = new QLabel(QString("&File:"), this);
    m_cmbFile = new QComboBox(this);
    m_cmbFile->setEditable(true);
    // Enter in the box must not add the typed text to the list: its entries come from the
    // settings, through LoadRecent, and a path gets there only once its script has started.
    m_cmbFile->setInsertPolicy(QComboBox::NoInsert);
    m_cmbFile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The label's Alt+F moves the focus to its buddy, the file box.
    fileLabel->setBuddy(m_cmbFile);
    m_btnChoose = new QPushButton(QString("&Choose..."), this);
    m_btnRun = new QPushButton(QString("&Run"), this);
    m_btnStop = new QPushButton(QString("S&top"), this);
    connect(m_btnChoose, &QPushButton::clicked, this, [this] { ChooseWithDialog(); });
    connect(m_btnRun, &QPushButton::clicked, this, [this] { Run(); });
    connect(m_btnStop, &QPushButton::clicked, this, [this] { Stop(); });

    auto* bar = new QHBoxLayout;
    bar->addWidget(fileLabel);
    bar->addWidget(m_cmbFile, 1);
    bar->addWidget(m_btnChoose);
    bar->addWidget(m_btnRun);
    bar->addWidget(m_btnStop);

    m_lblState = new QLabel(this);
    m_lblState->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(ColumnCount);
    m_tree->setHeaderLabels({QString("verdict"), QString("step"), QString("line"), QString("time"), QString("failure")});
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setWordWrap(false);
    // The short columns as wide as what they hold, the failure text the rest; the step's
    // name is fitted as each step ends (FitStepColumn), so neither reads cut.
    m_tree->header()->setStretchLastSection(true);
    // The step column is left out here because a column in ResizeToContents mode cannot be given a
    // width by hand, which FitStepColumn does.
    for (int column : {ColumnVerdict, ColumnLine, ColumnTime}) m_tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_lblState);
    layout->addWidget(m_tree, 1);
}

void CScriptsWindow::AddShortcuts() {
    struct SKey {
        QKeySequence m_key;
        void (CScriptsWindow::*m_fnCommand)();
    };
    // Runs parallel to the actions below: the key at index i triggers the action at index i, so an
    // entry added to, removed from or moved in one array needs the same in the other. Ctrl+=
    // stands beside the standard zoom-in key because on many keyboards plus is typed with Shift on
    // the equals key.
    const SKey keys[] = {
        {QKeySequence(Qt::Key_F5), nullptr},
        {QKeySequence(Qt::SHIFT | Qt::Key_F5), &CScriptsWindow::Stop},
        {QKeySequence(QKeySequence::ZoomIn), nullptr},
        {QKeySequence(QString("Ctrl+=")), nullptr},
        {QKeySequence(QKeySequence::ZoomOut), nullptr},
        {QKeySequence(QString("Ctrl+0")), nullptr},
    };
    // Run and the zoom steps take arguments or return a result: bound here one by one.
    const std::function<void()> actions[] = {
        [this] { Run(); }, [this] { Stop(); }, [this] { Zoom(1); }, [this] { Zoom(1); }, [this] { Zoom(-1); },
        [this] { Zoom(0); },
    };
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        auto* shortcut = new QShortcut(keys[i].m_key, this);
        // The key works wherever the focus is inside this window, the file box and the list
        // included, but not in the dialog.
        shortcut->setContext(Qt::WindowShortcut);
        // The connection keeps its own copy of the function, so the local array may go when this
        // method returns.
        connect(shortcut, &QShortcut::activated, this, actions[i]);
    }
}

void CScriptsWindow::NameForAccessibility() {
    m_cmbFile->setAccessibleName(QString("script file"));
    m_cmbFile->setAccessibleDescription(QString("the Lua script to run; the recent ones are in its list"));
    m_btnChoose->setAccessibleName(QString("choose a script"));
    m_btnRun->setAccessibleName(QString("run"));
    m_btnStop->setAccessibleName(QString("stop"));
    m_lblState->setAccessibleName(QString("script state"));
    m_tree->setAccessibleName(QString("steps"));
    m_tree->setAccessibleDescription(QString("each step with its verdict, line, time and failure"));
}

// Brings the buttons, the file box and the state line in step with m_bRunning, m_strStep and
// m_nLine; whoever changes one of these calls it afterwards.
void CScriptsWindow::UpdateControls() {
    m_btnRun->setEnabled(!m_bRunning);
    m_btnStop->setEnabled(m_bRunning);
    m_btnChoose->setEnabled(!m_bRunning);
    m_cmbFile->setEnabled(!m_bRunning);
    // Without a run the state line keeps its text, so the result OnFinished wrote stays readable.
    if (!m_bRunning) return;
    QString text = m_strStep.empty() ? QString("running") : QString("running step '%1'").arg(Q(m_strStep));
    // The line part is formatted by itself and then appended, so a step name that contains "%1" is
    // not taken for a place to fill in.
    if (m_nLine > 0) text += QString(", line %1").arg(m_nLine);
    m_lblState->setText(text);
}

void CScriptsWindow::SetScript(const QString& path) { m_cmbFile->setCurrentText(path); }

QString CScriptsWindow::Script() const { return m_cmbFile->currentText().trimmed(); }

// Returns true only when the runner has started the script. With a run going on it changes
// nothing; with no path or a refused start it says why in the state line and leaves the list of
// the last run in place.
bool CScriptsWindow::Run() {
    if (m_bRunning) return false;
    QString path = Script();
    if (path.isEmpty()) {
        m_lblState->setText(QString("no script chosen"));
        return false;
    }
    std::string why;
    // Set on each run, before Start, so that the run's first report already finds its handler. The
    // handlers hold this window's address, which is why the launcher clears them when the window
    // goes.
    m_runner.SetEvents({
        [this](const std::string& name, int line) { OnStepStarted(name, line); },
        [this](const SStepResult& step) { OnStepEnded(step); },
        [this](int line) { OnLine(line); },
        [this](const SScriptResult& result) { OnFinished(result); },
    });
    if (!m_runner.Start(path.toStdString(), &why)) {
        m_lblState->setText(QString("cannot run: %1").arg(Q(why)));
        return false;
    }
    // The runner posts its reports to this same thread, so none is handled before this method
    // returns; clearing the list and the state after Start therefore loses no step.
    RememberRecent(path);
    m_tree->clear();
    m_bRunning = true;
    m_strStep.clear();
    m_nLine = 0;
    UpdateControls();
    return true;
}

// Only asks. m_bRunning stays true, and Run stays disabled, until OnFinished reports the end.
void CScriptsWindow::Stop() {
    if (!m_bRunning) return;
    m_runner.Stop();
    m_lblState->setText(QString("stopping"));
}

void CScriptsWindow::ChooseWithDialog() {
    // The dialog opens in the folder of the script now in the box; a cancelled dialog returns an
    // empty path and leaves the box as it was.
    QString start = Script().isEmpty() ? QString() : QFileInfo(Script()).absolutePath();
    QString path = QFileDialog::getOpenFileName(this, QString("Choose a script"), start, QString("Lua scripts (*.lua);;All files (*)"));
    if (!path.isEmpty()) SetScript(path);
}

void CScriptsWindow::Zoom(int steps) {
    // Steps run from 0 to 12, each a quarter of the base size: from 10 points, one step gives 12.5
    // and twelve give 40. Zooming out at 0 stays at 0, so the text never gets smaller than at the
    // start.
    m_nZoom = steps == 0 ? 0 : std::clamp(m_nZoom + steps, 0, 12);
    QFont zoomed = font();
    zoomed.setPointSizeF(m_dBasePoints * (1.0 + 0.25 * m_nZoom));
    setFont(zoomed);
}

QString CScriptsWindow::StateText() const { return m_lblState->text(); }
int CScriptsWindow::StepCount() const { return m_tree->topLevelItemCount(); }
QString CScriptsWindow::StepText(int row, int column) const {
    QTreeWidgetItem* item = m_tree->topLevelItem(row);
    // A row out of range has no item and reads as an empty text.
    return item ? item->text(column) : QString();
}

void CScriptsWindow::RememberRecent(const QString& path) {
    // The absolute path makes two spellings of one file a single entry and keeps it valid when the
    // working directory changes.
    QString absolute = QFileInfo(path).absoluteFilePath();
    QSettings settings(kSettingsOrg, kSettingsApp);
    QStringList recent = settings.value(kRecentKey).toStringList();
    // Removing before prepending moves a known script to the front instead of listing it twice: A,
    // B, C becomes B, A, C after a run of B.
    recent.removeAll(absolute);
    recent.prepend(absolute);
    while (recent.size() > kRecentKept) recent.removeLast();
    settings.setValue(kRecentKey, recent);
    // LoadRecent reads through a QSettings object of its own; objects for the same organization
    // and application within one process see each other's values at once, so the new entry is
    // already there.
    LoadRecent();
    SetScript(absolute);
}

void CScriptsWindow::LoadRecent() {
    // Clearing and refilling the box changes its text, as the first item added becomes the current
    // one. The text is put back afterwards; at construction that is the empty text, so the window
    // opens with no script chosen.
    QString current = m_cmbFile->currentText();
    m_cmbFile->clear();
    m_cmbFile->addItems(QSettings(kSettingsOrg, kSettingsApp).value(kRecentKey).toStringList());
    m_cmbFile->setCurrentText(current);
}

void CScriptsWindow::OnStepStarted(const std::string& name, int line) {
    m_strStep = name;
    m_nLine = line;
    // Made with the tree as its parent, the item is appended as the last row, where OnStepEnded
    // looks for it.
    auto* item = new QTreeWidgetItem(m_tree);
    item->setText(ColumnVerdict, QString("running"));
    item->setText(ColumnStep, Q(name));
    item->setText(ColumnLine, QString::number(line));
    m_tree->scrollToItem(item);
    UpdateControls();
}

void CScriptsWindow::OnStepEnded(const SStepResult& step) {
    QTreeWidgetItem* item = m_tree->topLevelItem(m_tree->topLevelItemCount() - 1);
    // The verdict text doubles as the mark of an open row, so it has to match what OnStepStarted
    // writes. When the last row is already judged, or there is none, the step never had a start
    // reported and gets a new row.
    if (!item || item->text(ColumnVerdict) != QString("running")) item = new QTreeWidgetItem(m_tree);
    item->setText(ColumnVerdict, step.m_bPassed ? QString("passed") : QString("FAILED"));
    item->setText(ColumnStep, Q(step.m_strName));
    item->setText(ColumnLine, step.m_nLine > 0 ? QString::number(step.m_nLine) : QString());
    item->setText(ColumnTime, Milliseconds(step.m_dSeconds));
    item->setText(ColumnFailure, Q(step.m_strFailure));
    // The failure and the name can be wider than their columns; the tooltips show them whole.
    item->setToolTip(ColumnFailure, Q(step.m_strFailure));
    item->setToolTip(ColumnStep, Q(step.m_strName));
    m_strStep.clear();
    FitStepColumn();
    UpdateControls();
}

// The step column takes its longest name, up to half the list, so the failure keeps room.
void CScriptsWindow::FitStepColumn() {
    m_tree->resizeColumnToContents(ColumnStep);
    // The limit is half the visible width, but not less than the heading needs: in a list 520
    // pixels wide, a name that needs 400 gets 260.
    const int half = std::max(m_tree->header()->sectionSizeHint(ColumnStep), m_tree->viewport()->width() / 2);
    if (m_tree->columnWidth(ColumnStep) > half) m_tree->setColumnWidth(ColumnStep, half);
}

void CScriptsWindow::OnLine(int line) {
    m_nLine = line;
    UpdateControls();
}

void CScriptsWindow::OnFinished(const SScriptResult& result) {
    // Cases the run adds at its end (a script without steps, a check outside them).
    for (std::size_t i = static_cast<std::size_t>(m_tree->topLevelItemCount()); i < result.m_steps.size(); ++i)
        OnStepEnded(result.m_steps[i]);
    // Cleared only after the loop above, whose OnStepEnded calls write a "running" text to the
    // state line; the result text below replaces it.
    m_bRunning = false;
    ++m_nRunsEnded;
    int passed = 0;
    for (const SStepResult& step : result.m_steps) passed += step.m_bPassed ? 1 : 0;
    QString counts = QString("%1 of %2 steps passed").arg(passed).arg(result.m_steps.size());
    // Indexed by the value of EScriptEnd, so the order here has to follow the enum's.
    static const char* const kEnds[] = {"passed: %1", "failed: %1", "error: %2 (%1)"};
    QString text = QString(kEnds[static_cast<int>(result.m_eEnd)]).arg(counts);
    // The counts are filled in first and the script's error last, so a percent sign in the error
    // text is not taken for a place to fill in.
    if (result.m_eEnd == EScriptEnd::Error) text = text.arg(Q(result.m_strError));
    m_lblState->setText(text + QString(" in %1").arg(Milliseconds(result.m_dSeconds)));
    UpdateControls();
}

// ---------------------------------------------------------------------------------------
// The launcher.

namespace {

// The window the scripts are opened from: the active one, else the first one shown.
QWidget* OwnerWindow() {
    // With no active window, for instance when another program has the focus, the first visible
    // top-level window serves; with none at all the scripts window gets no parent.
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && dynamic_cast<CScriptsWindow*>(top) == nullptr) return top;
    return nullptr;
}

}  // namespace

CScriptsLauncher::CScriptsLauncher(CScriptRunner& runner) : m_runner(runner) {}

CScriptsLauncher::~CScriptsLauncher() {
    // The runner's events point into the window.
    m_runner.SetEvents({});
    // Deleting emits destroyed, which runs the handler connected in Open while this launcher's
    // members still exist.
    delete m_pWindow;
}

void CScriptsLauncher::Open() {
    if (m_pWindow == nullptr) {
        m_pWindow = new CScriptsWindow(m_runner, OwnerWindow());
        // The owner window deletes the scripts window as its child when it goes first. This
        // handler then drops the pointer, so that the destructor does not delete it again and the
        // next Open makes a new one, and clears the events that point into it.
        QObject::connect(m_pWindow, &QObject::destroyed, [this] {
            m_pWindow = nullptr;
            m_runner.SetEvents({});
        });
    }
    // Also brings back a window that was closed, as closing only hid it; raise and activateWindow
    // put one that is already open in front.
    m_pWindow->show();
    m_pWindow->raise();
    m_pWindow->activateWindow();
}

}  // namespace wl::script
