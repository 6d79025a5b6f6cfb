// The capture window's commands: reading news from the journal, clearing, finding,
// copying, and the status line that tells what became of them; the principles are in
// capture_window.h. The work over the whole capture (a search's slices, a save) is in
// capture_work.cpp.
#include "viewer/capture_window.h"

#include "viewer/capture_formats.h"
#include "viewer/capture_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace wl::viewer {

namespace {

// A label's text, and the same where the accessibility bridge reads it: the bridge gives
// a label's name ("Capture status") and description, not the text painted in it.
void Show(QLabel* label, const QString& text) {
    if (text == label->text()) return;
    label->setText(text);
    label->setAccessibleDescription(text);
}

// "1 row matches", "2 rows match".
QString MatchCountText(std::uint64_t count) {
    return count == 1 ? QStringLiteral("1 row matches") : QStringLiteral("%1 rows match").arg(count);
}

}  // namespace

// The real characters, one per byte, line ends as they came (hex pairs are ASCII).
void CCaptureWindow::PutOnClipboard(const std::string& text) {
    QApplication::clipboard()->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void CCaptureWindow::Refresh() {
    if (!m_rows.Update(m_journal)) return;
    ContinueSearch();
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
    m_bSearchStopped = false;
    ContinueSearch();
    m_view->viewport()->update();
    if (!valid) Show(m_lblMatches, QStringLiteral("not hex pairs"));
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

void CCaptureWindow::CopySelection(bool hex) {
    if (!m_view->HasSelection()) return;
    const std::uint64_t b = m_view->SelectionBegin();
    const std::uint64_t e = m_view->SelectionEnd();
    const ERowFormat format = hex ? ERowFormat::Hex : ERowFormat::Text;
    if (e - b > m_slice.m_nRows) {
        StartOutput(EOutput::Copy, format, b, e, QString());
        return;
    }
    PutOnClipboard(FormatRows(m_rows, 0, format, b, e));
}

QString CCaptureWindow::StatusText() const { return m_lblStatus->text(); }

void CCaptureWindow::ShowStatus() {
    QStringList parts;
    parts << (m_view->IsFollowing() ? QStringLiteral("Following the newest row") : QStringLiteral("Not following: scrolled up (Ctrl+End follows)"));
    const std::uint64_t shown = m_rows.End() > m_view->FirstRow() ? m_rows.End() - m_view->FirstRow() : 0;
    parts << QStringLiteral("%1 rows").arg(shown);
    if (m_clearedRows > 0) parts << QStringLiteral("cleared before row %1").arg(m_clearedRows);
    if (m_rows.DroppedRecords() > 0)
        parts << QStringLiteral("%1 oldest records dropped at the memory bound (%2 MB)")
                     .arg(m_rows.DroppedRecords())
                     .arg(m_journal.BoundBytes() >> 20);
    // While an output runs, its progress, and the note of anything refused meanwhile.
    if (m_output.m_pWork) parts << OutputProgressText();
    if (!m_strSaveNote.isEmpty()) parts << m_strSaveNote;
    const QString text = parts.join(QStringLiteral(" \u2022 "));
    Show(m_lblStatus, text);
    m_btnStop->setVisible(m_output.m_pWork != nullptr || (m_search.Pending(m_rows) && !m_bSearchStopped));
    // A style sheet change restyles the label: only when the save note changes kind.
    const QString style = m_bSaveFailed ? QStringLiteral("color: #b00000;") : QString();
    if (style != m_lblStatus->styleSheet()) m_lblStatus->setStyleSheet(style);
    Show(m_lblMatches, MatchText());
}

QString CCaptureWindow::MatchText() const {
    if (m_search.Query().empty()) return {};
    const std::uint64_t count = m_search.Count(m_rows);
    if (!m_search.Pending(m_rows)) return MatchCountText(count);
    if (m_bSearchStopped) return MatchCountText(count) + QStringLiteral(" in the rows searched (stopped)");
    return MatchCountText(count) + QStringLiteral(" so far, searching %1%").arg(static_cast<int>(m_search.Progress(m_rows) * 100));
}

}  // namespace wl::viewer
