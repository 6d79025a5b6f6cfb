// Private to the framework: the list box's model and the view that shows it.
//
// Principles of operation: the model holds the rows in a RowStore (row_store.h), exactly
// as the list messages gave them; the view asks it only for the rows it shows, and shows
// control characters as their pictures (DisplayText), so a row never breaks and a row
// opening with CR LF reads differently from one opening with a lone CR. Every row has
// the same height, so the view finds a row on screen by arithmetic and keeps nothing per
// row: adding a row costs the same with ten rows or ten million. (Qt's QListView lays out
// every row again after each insertion, which a list that is never trimmed cannot
// afford.) Both live on the user-interface thread; the view owns the model.
#pragma once

#include "platform/ui/qt/row_store.h"
#include "platform/ui/qt/window_impl.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QTimer>

#include <functional>

namespace wl::ui {

class ListModel final : public QAbstractListModel {
public:
    explicit ListModel(QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const RowStore& Rows() const { return m_rows; }
    void Insert(int index, std::wstring_view text);
    void Erase(int index);
    void AppendToRow(int index, std::wstring_view text);
    void Clear();
    // Characters first to first + count of row, as the view shows them.
    QString Shown(int row, std::size_t first, std::size_t count) const;

    // Tests and benchmarks: called after every change of the rows.
    std::function<void()> m_fnChanged;

private:
    void Changed();
    RowStore m_rows;
};

class RowView final : public QAbstractItemView, public ImplLink {
public:
    explicit RowView(QWidget* parent);
    ListModel* Model() const { return m_pModel; }
    // Tests and benchmarks: called after every paint, with the first row shown and the
    // number of whole rows that fit.
    std::function<void(int, int)> m_fnPainted;

    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QRect visualRect(const QModelIndex& index) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    int RowHeight() const;
    int FirstRow() const;
    int RowsShown() const;  // whole rows that fit the viewport
    int PitchOf() const;    // the width a long row's characters are placed at
    void GrowWidth(int width);
    // After a change of the rows from row on: the rows shown from there are repainted at
    // the next turn of the event loop, however many rows came meanwhile, and the scroll
    // ranges follow within kRangeDelayMs. Painting the scroll bar anew at every row would
    // cost more than the row itself, and a range that is a few rows behind for a moment
    // is not to be seen.
    void ScheduleUpdate(int row);
    void ApplyPendingRepaint();
    void ApplyPendingRanges();
    ListModel* m_pModel;
    QTimer* m_pRangeTimer;
    bool m_bRepaintPending = false;
    int m_nRepaintFrom = 0;  // the first row to repaint, while a repaint is pending
    int m_nContentWidth = 0;  // widest row seen or estimated, in pixels
};

}  // namespace wl::ui
