// The capture window's work over the whole capture: a search scanned in slices on the
// window's own thread, and saves on a worker (capture_save.h); both are shown on the
// status line while they run and stopped by Esc or the Stop button. The principles are
// in capture_window.h.
#include "viewer/capture_window.h"

#include "viewer/capture_save.h"
#include "viewer/capture_view.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>

namespace wl::viewer {

namespace {

// How often a running save's progress is shown.
constexpr int kSavePollMs = 50;

ERowFormat FormOf(ESaveFormat format) {
    return format == ESaveFormat::RawReceived ? ERowFormat::RawReceived : ERowFormat::TimedText;
}

}  // namespace

void CCaptureWindow::BuildWork() {
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(0);
    connect(m_searchTimer, &QTimer::timeout, this, [this] {
        ContinueSearch();
        m_view->viewport()->update();
        ShowStatus();
    });
    m_saveTimer = new QTimer(this);
    m_saveTimer->setInterval(kSavePollMs);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { PollSave(); });
}

void CCaptureWindow::ContinueSearch() {
    if (m_bSearchStopped || !isVisible()) return;
    const auto until = std::chrono::steady_clock::now() + m_slice.m_time;
    bool done = m_search.Update(m_rows, m_slice.m_nRows);
    while (!done && std::chrono::steady_clock::now() < until) done = m_search.Update(m_rows, m_slice.m_nRows);
    if (!done) m_searchTimer->start();
}

bool CCaptureWindow::IsSearching() const { return m_search.Pending(m_rows) && !m_bSearchStopped; }

void CCaptureWindow::StopWork() {
    if (m_save) {
        m_save->Cancel();
        m_save->Wait();
        FinishSave();
        return;
    }
    if (!IsSearching()) return;
    m_bSearchStopped = true;
    m_searchTimer->stop();
    ShowStatus();
}

bool CCaptureWindow::StartSave(const QString& path, bool selectionOnly, ESaveFormat format) {
    Refresh();
    if (m_save) {
        m_strSaveNote = QStringLiteral("A save is still running; stop it first (Esc).");
        m_bSaveFailed = true;
        ShowStatus();
        return false;
    }
    std::uint64_t b = m_rows.Begin();
    std::uint64_t e = m_rows.End();
    if (selectionOnly) {
        if (!m_view->HasSelection()) {
            m_strSaveNote = QStringLiteral("Nothing selected to save.");
            m_bSaveFailed = true;
            ShowStatus();
            return false;
        }
        b = m_view->SelectionBegin();
        e = m_view->SelectionEnd();
    }
    m_save = std::make_unique<CCaptureSave>(m_rows, m_journal.StartWallUs(), FormOf(format), b, e, path.toStdString());
    m_saveTimer->start();
    ShowStatus();
    return true;
}

void CCaptureWindow::PollSave() {
    if (!m_save) return;
    if (m_save->Finished()) FinishSave();
    else ShowStatus();
}

void CCaptureWindow::FinishSave() {
    m_saveTimer->stop();
    const QString path = QString::fromStdString(m_save->Path());
    if (m_save->Cancelled()) {
        m_strSaveNote = QStringLiteral("Save to %1 stopped; any file of that name is as it was.").arg(path);
        m_bSaveFailed = false;
    } else if (!m_save->Ok()) {
        m_strSaveNote = QStringLiteral("Could not save %1: %2. The capture is kept; choose another place.")
                            .arg(path, QString::fromStdString(m_save->Reason()));
        m_bSaveFailed = true;
    } else {
        m_strSaveNote = QStringLiteral("Saved %1 rows (%2 bytes) to %3.").arg(m_save->RowCount()).arg(m_save->Bytes()).arg(path);
        m_bSaveFailed = false;
    }
    m_bLastSaveOk = m_save->Ok();
    m_save.reset();
    ShowStatus();
}

QString CCaptureWindow::SaveProgressText() const {
    return QStringLiteral("Saving %1 rows to %2: %3% (Esc stops)")
        .arg(m_save->RowCount())
        .arg(QString::fromStdString(m_save->Path()))
        .arg(static_cast<int>(m_save->Progress() * 100));
}

bool CCaptureWindow::SaveTo(const QString& path, bool selectionOnly, ESaveFormat format) {
    if (!StartSave(path, selectionOnly, format)) return false;
    m_save->Wait();
    FinishSave();
    return m_bLastSaveOk;
}

void CCaptureWindow::SaveWithDialog(bool selectionOnly) {
    const QString text = QStringLiteral("Text with timestamps (*.txt)");
    const QString raw = QStringLiteral("Raw received bytes (*.bin)");
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, selectionOnly ? QStringLiteral("Save selection") : QStringLiteral("Save capture"),
                                                QString(), text + ";;" + raw, &chosen);
    if (path.isEmpty()) return;
    StartSave(path, selectionOnly, chosen == raw ? ESaveFormat::RawReceived : ESaveFormat::TextWithTimes);
}

}  // namespace wl::viewer
