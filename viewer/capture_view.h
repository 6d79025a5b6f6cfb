// CCaptureView: the capture's rows on screen, as text lines or as a hex dump.
//
// Principles of operation. The view paints only the lines on screen and keeps nothing
// per line: every line has the same height, so a line is found by arithmetic, and its
// text is read from the journal (through CCaptureRows) when it is painted. Lines are
// numbered from the first row shown (the mark that Clear leaves); in the hex view a
// data row takes one line per 16 bytes. Following keeps the newest line in view while
// the view is at the bottom; scrolling up stops it, scrolling back to the bottom starts
// it again. The selection is a range of rows (click, shift-click, the arrow keys with
// Shift, Ctrl+A). Window's thread only; the rows and the search outlive the view.
#pragma once

#include "viewer/capture_rows.h"
#include "viewer/capture_search.h"

#include <QAbstractScrollArea>
#include <QPainter>

#include <cstdint>
#include <functional>

namespace wl::viewer {

class CCaptureView final : public QAbstractScrollArea {
public:
    CCaptureView(const wl::capture::CJournal& journal, CCaptureRows& rows, CCaptureSearch& search, QWidget* parent);

    // Call after the rows or the search changed.
    void RowsChanged();

    void SetHex(bool hex);
    bool IsHex() const { return m_bHex; }
    void SetSinceMode(bool since);
    bool IsSinceMode() const { return m_bSince; }
    void SetFollow(bool follow);
    bool IsFollowing() const { return m_bFollow; }

    // Rows before first are not shown (Clear); the rows from first on are.
    void SetFirstRow(std::uint64_t first);
    std::uint64_t FirstRow() const;

    // Selection: the rows [SelectionBegin, SelectionEnd), the current row at one end.
    std::uint64_t SelectionBegin() const;
    std::uint64_t SelectionEnd() const;
    bool HasSelection() const { return m_bSelection; }
    std::uint64_t CurrentRow() const { return m_current; }
    void SelectRow(std::uint64_t row, bool extend);
    void SelectAll();

    // Brings a row to the screen (stopping the follow when it is above the bottom).
    void ScrollToRow(std::uint64_t row);
    // Brings the first row at or after a journal time to the screen and selects it.
    void ScrollToTime(std::int64_t timeUs);

    // The text a line shows, and its time and direction columns, for the screen reader
    // and the tests: lines numbered from the top of the screen.
    int LinesOnScreen() const;
    std::uint64_t TopLine() const;
    std::uint64_t LineCount() const;
    std::uint64_t RowOfLine(std::uint64_t line) const;
    QString LineText(std::uint64_t line) const;
    // Where the line slot lines from the top of the screen is painted, in the viewport.
    QRect LineRect(int slot) const { return QRect(0, slot * RowHeight(), viewport()->width(), RowHeight()); }

    std::function<void(bool following)> m_fnFollowChanged;
    std::function<void(std::uint64_t row, std::int64_t timeUs)> m_fnRowSelectedAt;
    std::function<void(const QPoint& global)> m_fnContextMenu;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The font's measures, taken when the font changes, not at every line painted.
    void UpdateMetrics();
    int RowHeight() const;
    int CharWidth() const;
    int PageLines() const;
    std::uint64_t FirstLine() const;
    std::uint64_t LineOfRow(std::uint64_t row) const;
    void UpdateScrollBars();
    void ScrollToBottom();
    void SetTopLine(std::uint64_t line);
    void MakeCurrentVisible();
    void NotifySelected();
    std::uint64_t RowAt(int y) const;
    QString TimeText(std::uint64_t row) const;
    void PaintLine(QPainter& painter, std::uint64_t line, int y);
    void PaintTextLine(QPainter& painter, std::uint64_t row, int x, int y);
    void PaintHexLine(QPainter& painter, std::uint64_t row, std::uint64_t sub, int x, int y);

    const wl::capture::CJournal& m_journal;
    CCaptureRows& m_rows;
    CCaptureSearch& m_search;
    bool m_bHex = false;
    bool m_bSince = false;
    bool m_bFollow = true;
    bool m_bScrolling = false;  // a scroll the view makes itself, not the user
    std::uint64_t m_first = 0;
    std::uint64_t m_anchor = 0;
    std::uint64_t m_current = 0;
    bool m_bSelection = false;
    std::uint32_t m_widestRow = 0;
    int m_nRowHeight = 1;
    int m_nCharWidth = 1;
    int m_nAscent = 0;
    bool m_bPictures = false;
};

}  // namespace wl::viewer
