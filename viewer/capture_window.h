// CCaptureWindow: the window that reads the capture journal beside the dialog.
//
// Principles of operation. The window never hears from the link: a 100 ms timer asks the
// journal whether records came, and only then takes a snapshot and adds rows, so the
// line never waits for the window and a closed window costs the line nothing. It holds
// its views in tabs (the rows, and whatever other rooms add with AddTab), a bar of
// toggles and commands, a search bar and a status line that says whether it follows,
// how many records the journal dropped at its bound, and what became of a save. The
// window lives on the user-interface thread; the journal outlives it.
#pragma once

#include "capture/journal.h"
#include "viewer/capture_rows.h"
#include "viewer/capture_search.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace viewer {

class CCaptureView;

enum class ESaveFormat { TextWithTimes, RawReceived };

class CCaptureWindow final : public QWidget {
public:
    explicit CCaptureWindow(capture::CJournal& journal, QWidget* parent = nullptr);
    ~CCaptureWindow() override;

    // Another view of the journal, as a tab after the rows.
    int AddTab(QWidget* page, const QString& title);
    // Another room's bar (the send line), under the views and above the status line.
    void AddBar(QWidget* bar);
    // Called when the user selects a row, with the row's journal time.
    void SetRowSelectedHandler(std::function<void(std::int64_t timeUs)> handler);
    // Brings the rows at a journal time into view and selects the first of them.
    void ScrollToTime(std::int64_t timeUs);

    const capture::CJournal& Journal() const { return m_journal; }

    // The commands of the bar, for the keyboard, the menus and the tests.
    void Refresh();
    void Clear();
    void CopySelection(bool hex);
    // Writes the rows (all, or the selection) to path; false, with the reason on the
    // status line, when the file cannot be written whole. The capture stays as it was.
    bool SaveTo(const QString& path, bool selectionOnly, ESaveFormat format);
    void SaveWithDialog(bool selectionOnly);
    void FindNext(bool forward);
    void SetQuery(const QString& text, bool hex);
    // The view's toggles, as the bar's boxes set them.
    void SetHexView(bool hex);
    void SetSinceMode(bool since);

    CCaptureView& View() { return *m_view; }
    CCaptureRows& Rows() { return m_rows; }
    CCaptureSearch& Search() { return m_search; }
    QString StatusText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildBar(QVBoxLayout* layout);
    void BuildSearch(QVBoxLayout* layout);
    void BuildShortcuts();
    void ShowContextMenu(const QPoint& global);
    void OnQueryEdited();
    void ShowStatus();
    void SaveGeometry();
    void RestoreGeometry();

    capture::CJournal& m_journal;
    CCaptureRows m_rows;
    CCaptureSearch m_search;
    CCaptureView* m_view = nullptr;
    QTabWidget* m_tabs = nullptr;
    QCheckBox* m_chkFollow = nullptr;
    QCheckBox* m_chkHex = nullptr;
    QCheckBox* m_chkSince = nullptr;
    QLineEdit* m_editQuery = nullptr;
    QCheckBox* m_chkQueryHex = nullptr;
    QLabel* m_lblMatches = nullptr;
    QLabel* m_lblStatus = nullptr;
    QTimer* m_timer = nullptr;
    QString m_strSaveNote;
    bool m_bSaveFailed = false;
    std::uint64_t m_clearedRows = 0;
    std::function<void(std::int64_t)> m_fnRowSelected;
};

}  // namespace viewer
