// CCaptureWindow: the window that reads the capture journal beside the dialog.
//
// Principles of operation. The window never hears from the link: a 100 ms timer asks the
// journal whether records came, and only then takes a snapshot and adds rows, so the
// line never waits for the window and a closed window costs the line nothing. It holds
// its views in tabs (the rows, and whatever other rooms add with AddTab), a bar of
// toggles and commands, a search bar and a status line that says whether it follows,
// how many records the journal dropped at its bound, and what became of a save. Work over
// the whole capture never holds the window up: a new query is searched in slices of a
// few milliseconds, an event-loop turn apart; a save, and a copy of more rows than a
// slice searches, run on a worker over a copy of the rows (a save streaming to the file,
// a copy put on the clipboard once it is whole); each shows its progress and stops on
// Esc. The window lives on the user-interface thread; the journal outlives it.
#pragma once

#include "capture/journal.h"
#include "viewer/capture_output.h"
#include "viewer/capture_rows.h"
#include "viewer/capture_search.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace wl::viewer {

class CCaptureView;

enum class ESaveFormat { TextWithTimes, RawReceived };

class CCaptureWindow final : public QWidget {
public:
    explicit CCaptureWindow(wl::capture::CJournal& journal, QWidget* parent = nullptr);
    ~CCaptureWindow() override;

    // Another view of the journal, as a tab after the rows.
    int AddTab(QWidget* page, const QString& title);
    // Another room's bar (the send line), under the views and above the status line.
    void AddBar(QWidget* bar);
    // Called when the user selects a row, with the row's journal time.
    void SetRowSelectedHandler(std::function<void(std::int64_t timeUs)> handler);
    // Brings the rows at a journal time into view and selects the first of them.
    void ScrollToTime(std::int64_t timeUs);

    const wl::capture::CJournal& Journal() const { return m_journal; }

    // The commands of the bar, for the keyboard, the menus and the tests.
    void Refresh();
    void Clear();
    // Copies the selected rows to the clipboard, as the real bytes or as hex: at once when
    // they are no more than a slice of a search, else on a worker with its progress on
    // the status line, the clipboard set when the copy is whole.
    void CopySelection(bool hex);
    bool IsCopying() const { return m_output.m_pWork && m_output.m_eKind == EOutput::Copy; }
    // Starts writing the rows (all, or the selection) to path on a worker, with its
    // progress on the status line; false, with the reason there, when it cannot start.
    bool StartSave(const QString& path, bool selectionOnly, ESaveFormat format);
    bool IsSaving() const { return m_output.m_pWork && m_output.m_eKind == EOutput::Save; }
    // The same, waiting for the save: false, with the reason on the status line, when the
    // file cannot be written whole. The capture stays as it was.
    bool SaveTo(const QString& path, bool selectionOnly, ESaveFormat format);
    void SaveWithDialog(bool selectionOnly);
    // A new query is searched in slices on the window's thread: true while some rows are
    // still to be searched.
    bool IsSearching() const;
    // Stops the save, the copy or the search that runs (Esc, the Stop button).
    void StopWork();
    // Whether a save, a copy or a search runs: Esc is the window's only then, and goes on
    // to the focused widget (the timeline's markers) otherwise.
    bool IsWorking() const { return m_output.m_pWork || IsSearching(); }
    // A slice of a search: at least rows rows (so that a small capture is searched at
    // once, whatever the machine's load), and more while the slice is shorter than time,
    // so that the window answers within a few milliseconds between slices. A copy of no
    // more than rows rows is made at once, a larger one on a worker.
    struct SSlice {
        std::uint64_t m_nRows = 4096;
        std::chrono::milliseconds m_time{8};
    };
    void SetSearchSlice(const SSlice& slice) { m_slice = slice; }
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
    bool event(QEvent* event) override;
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
    QString MatchText() const;
    void BuildWork();
    void ContinueSearch();
    bool StartOutput(EOutput kind, ERowFormat format, std::uint64_t begin, std::uint64_t end, const QString& path);
    void PollOutput();
    void FinishOutput(bool stopped);
    void FinishCopy(bool stopped);
    QString OutputProgressText() const;
    static void PutOnClipboard(const std::string& text);
    void SaveGeometry();
    void RestoreGeometry();

    wl::capture::CJournal& m_journal;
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
    QTimer* m_searchTimer = nullptr;
    QTimer* m_outputTimer = nullptr;
    QPushButton* m_btnStop = nullptr;
    bool m_bSearchStopped = false;
    SSlice m_slice;
    SCaptureOutput m_output;
    bool m_bLastSaveOk = false;
    QString m_strSaveNote;
    bool m_bSaveFailed = false;
    std::uint64_t m_clearedRows = 0;
    std::function<void(std::int64_t)> m_fnRowSelected;
};

}  // namespace wl::viewer
