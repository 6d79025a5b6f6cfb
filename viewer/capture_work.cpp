// The capture window's work over the whole capture: a search scanned in slices on the
// window's own thread, and saves and large copies on a worker (capture_output.h); each is
// shown on the status line while it runs and stopped by Esc or the Stop button. The principles are
// in capture_window.h.
#include "viewer/capture_window.h"

#include "viewer/capture_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>

namespace wl::viewer {

namespace {

// How often a running save's or copy's progress is shown.
constexpr int kOutputPollMs = 50;

// Only RawReceived gives raw bytes; any other value falls back to timed text.
ERowFormat FormOf(ESaveFormat format) {
    return format == ESaveFormat::RawReceived ? ERowFormat::RawReceived : ERowFormat::TimedText;
}

}  // namespace

void CCaptureWindow::BuildWork() {
    m_searchTimer = new QTimer(this);
    // A single shot at 0 ms fires on the next turn of the event loop, so input and painting get
    // their chance between slices. ContinueSearch starts it again for as long as rows remain.
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(0);
    connect(m_searchTimer, &QTimer::timeout, this, [this] {
        ContinueSearch();
        m_view->viewport()->update();
        ShowStatus();
    });
    m_outputTimer = new QTimer(this);
    m_outputTimer->setInterval(kOutputPollMs);
    connect(m_outputTimer, &QTimer::timeout, this, [this] { PollOutput(); });
}

// Runs one slice and rearms the timer if rows remain; a stopped search or a hidden window ends the
// chain. With the default slice, a first pass of 9 ms is the only one of its turn, whereas passes
// of 3 ms each allow three, begun at 0, 3 and 6 ms.
void CCaptureWindow::ContinueSearch() {
    if (m_bSearchStopped || !isVisible()) return;
    // Taken before the first pass, so that pass counts against the time too.
    const auto until = std::chrono::steady_clock::now() + m_slice.m_time;
    bool done = m_search.Update(m_rows, m_slice.m_nRows);
    while (!done && std::chrono::steady_clock::now() < until) done = m_search.Update(m_rows, m_slice.m_nRows);
    if (!done) m_searchTimer->start();
}

// A stopped search may still have rows pending but does not count as running, which lets Esc go on
// to the focused widget.
bool CCaptureWindow::IsSearching() const { return m_search.Pending(m_rows) && !m_bSearchStopped; }

// Stops one thing per call, the save or copy first; a search running beside it needs a second Esc.
void CCaptureWindow::StopWork() {
    if (m_output.m_pWork) {
        m_output.m_pWork->Cancel();
        // Blocks this thread until the worker has ended, because FinishOutput reads its result and
        // then drops it.
        m_output.m_pWork->Wait();
        FinishOutput(true);
        return;
    }
    if (!IsSearching()) return;
    m_bSearchStopped = true;
    m_searchTimer->stop();
    ShowStatus();
}

// True means only that the save has started; the outcome comes later, through FinishOutput. The
// refresh first takes in records that arrived since the last tick.
bool CCaptureWindow::StartSave(const QString& path, bool selectionOnly, ESaveFormat format) {
    Refresh();
    if (selectionOnly && !m_view->HasSelection()) {
        m_strSaveNote = QStringLiteral("Nothing selected to save.");
        m_bSaveFailed = true;
        ShowStatus();
        return false;
    }
    const std::uint64_t b = selectionOnly ? m_view->SelectionBegin() : m_rows.Begin();
    const std::uint64_t e = selectionOnly ? m_view->SelectionEnd() : m_rows.End();
    return StartOutput(EOutput::Save, FormOf(format), b, e, path);
}

bool CCaptureWindow::StartOutput(EOutput kind, ERowFormat format, std::uint64_t begin, std::uint64_t end,
                                 const QString& path) {
    // m_output holds a single job, so a second one is refused rather than replacing the one that
    // runs.
    if (m_output.m_pWork) {
        m_strSaveNote = m_output.m_eKind == EOutput::Save ? QStringLiteral("A save is still running; stop it first (Esc).")
                                                          : QStringLiteral("A copy is still running; stop it first (Esc).");
        m_bSaveFailed = true;
        ShowStatus();
        return false;
    }
    // The namespace is spelled out because this method's own name hides the free function that
    // starts the worker.
    m_output = wl::viewer::StartOutput(kind, m_rows, m_journal.StartWallUs(), format, begin, end, path.toStdString());
    m_strSaveNote.clear();
    m_bSaveFailed = false;
    m_outputTimer->start();
    ShowStatus();
    return true;
}

void CCaptureWindow::PollOutput() {
    if (!m_output.m_pWork) return;
    if (m_output.m_pWork->Finished()) FinishOutput(false);
    else ShowStatus();
}

// stopped: the user stopped it. A save that was written whole before the stop was heard
// stays saved; a copy stopped is not put on the clipboard, however far it had come.
void CCaptureWindow::FinishOutput(bool stopped) {
    m_outputTimer->stop();
    // Refers into m_output, so all that is needed from the job must be read before m_output is
    // reset below.
    wl::CBackgroundOutput& work = *m_output.m_pWork;
    const QString path = QString::fromStdString(m_output.m_strPath);
    m_bSaveFailed = false;
    if (m_output.m_eKind == EOutput::Copy) {
        FinishCopy(stopped);
    } else if (work.Cancelled()) {
        m_strSaveNote = QStringLiteral("Save to %1 stopped; any file of that name is as it was.").arg(path);
    } else if (!work.Ok()) {
        // Both values go in with one call, so a percent sign in the path is not taken for a
        // placeholder.
        m_strSaveNote = QStringLiteral("Could not save %1: %2. The capture is kept; choose another place.")
                            .arg(path, QString::fromStdString(work.Reason()));
        m_bSaveFailed = true;
    } else {
        m_strSaveNote = QStringLiteral("Saved %1 rows (%2 bytes) to %3.").arg(m_output.m_qwRows).arg(work.Bytes()).arg(path);
    }
    m_bLastSaveOk = work.Ok();
    // Dropped before the status is shown, so that IsWorking no longer counts this job.
    m_output = SCaptureOutput();
    ShowStatus();
}

void CCaptureWindow::FinishCopy(bool stopped) {
    wl::CBackgroundOutput& work = *m_output.m_pWork;
    if (stopped || !work.Ok()) {
        m_strSaveNote = QStringLiteral("Copy of %1 rows stopped; the clipboard is as it was.").arg(m_output.m_qwRows);
        return;
    }
    m_strSaveNote = QStringLiteral("Copied %1 rows (%2 bytes) to the clipboard.").arg(m_output.m_qwRows).arg(work.Bytes());
    // The worker only prepares the text; Qt's clipboard belongs to the user-interface thread. This
    // must come before FinishOutput resets m_output, through which the text is reached.
    QApplication::clipboard()->setText(*m_output.m_pText);
}

QString CCaptureWindow::OutputProgressText() const {
    // The fraction is cut, not rounded: 0.999 shows as 99%, and 100% appears only at 1.0. A job
    // must be present.
    const int percent = static_cast<int>(m_output.m_pWork->Progress() * 100);
    if (m_output.m_eKind == EOutput::Copy)
        return QStringLiteral("Copying %1 rows: %2% (Esc stops)").arg(m_output.m_qwRows).arg(percent);
    return QStringLiteral("Saving %1 rows to %2: %3% (Esc stops)")
        .arg(m_output.m_qwRows)
        .arg(QString::fromStdString(m_output.m_strPath))
        .arg(percent);
}

bool CCaptureWindow::SaveTo(const QString& path, bool selectionOnly, ESaveFormat format) {
    if (!StartSave(path, selectionOnly, format)) return false;
    // No event loop runs here, so the poll timer cannot finish the job first and FinishOutput is
    // called once. The window stands still meanwhile.
    m_output.m_pWork->Wait();
    FinishOutput(false);
    // The job is gone by now; FinishOutput kept its result in this flag.
    return m_bLastSaveOk;
}

void CCaptureWindow::SaveWithDialog(bool selectionOnly) {
    const QString text = QStringLiteral("Text with timestamps (*.txt)");
    const QString raw = QStringLiteral("Raw received bytes (*.bin)");
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, selectionOnly ? QStringLiteral("Save selection") : QStringLiteral("Save capture"),
                                                QString(), text + ";;" + raw, &chosen);
    if (path.isEmpty()) return;
    // The range is taken now, after the dialog, so rows that came while it was open are saved too.
    // Any filter but the raw one means text.
    StartSave(path, selectionOnly, chosen == raw ? ESaveFormat::RawReceived : ESaveFormat::TextWithTimes);
}

}  // namespace wl::viewer
