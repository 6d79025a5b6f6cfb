/*
 * Carries changes of the stored rows to the screen while doing little work per change. Insertions,
 * appends and removals go through ListModel, whose signals reach RowView; the view only notes the
 * first stale row and starts a timer. A queued call then repaints from that row, and the timer
 * renews the scroll ranges, or scrollTo does so earlier. Painting starts at the row the vertical
 * scroll bar's value names, reads text straight from the store, and widens the horizontal range
 * when a row measures wider than was estimated.
 */
#include "platform/ui/qt/list_view.h"


#include "platform/core/text.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace wl::ui {

namespace {

// Rows up to this length are laid out exactly; a longer row (a line without line ends
// that ran on for a long time) shows the characters around the visible part only, each
// placed at the font's average width, so that painting it costs the same at any length.
constexpr std::size_t kExactChars = 4096;
constexpr int kMargin = 2;
constexpr int kRangeDelayMs = 100;

// Without the control pictures in any installed font (most desktops have none), a control
// character is shown in caret notation on a tinted ground: CR is ^M, LF ^J, NUL ^@, 0x02
// ^B, DEL ^?. Each reads apart from the others at the list's own size, and the tint
// keeps it apart from a caret the line itself holds.
const QColor kControlGround = QColor::fromRgba(kCaretGroundArgb);
const QColor kControlText = QColor::fromRgba(kCaretInkArgb);

// Draws one row's characters from x on; returns the width they took.
class CRowPainter {
public:
    // The font is probed once per painter, and the answer decides for all its rows: control
    // characters go out as pictures within the text, or as boxed caret names.
    CRowPainter(QPainter& painter, const QFont& font)
        : m_p(painter), m_metrics(font), m_bPictures(m_metrics.inFontUcs4(kPictureProbe)) {}

    // Plain characters gather in run and go out in one drawText; a control character flushes the
    // run first, so the order on screen is kept. Without pictures, "ab", CR, "c" becomes the text
    // ab, the box ^M, the text c. With pictures the whole row is a single run.
    int Draw(int x, int y, int height, std::wstring_view text) {
        int start = x;
        std::wstring run;
        auto flush = [&] {
            if (run.empty()) return;
            QString shown = m_bPictures ? DisplayText(run) : ToQString(run);
            int w = m_metrics.horizontalAdvance(shown);
            m_p.drawText(QRect(x, y, w + 1, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            x += w;
            run.clear();
        };
        for (wchar_t c : text) {
            if (m_bPictures || !IsControlChar(c)) {
                run += c;
                continue;
            }
            flush();
            QString name = ToQString(CaretNotation(c));
            // Two pixels more than the name, one on either side. A name 14 wide gets a box of 16,
            // and x moves on by 17, which leaves a gap before the next character.
            int w = m_metrics.horizontalAdvance(name) + 2;
            QRect box(x, y + 1, w, height - 2);
            // The pen holds the row's colour, which differs on a selected row, so it is put back
            // for the text that follows.
            QPen pen = m_p.pen();
            m_p.fillRect(box, kControlGround);
            m_p.setPen(kControlText);
            m_p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, name);
            m_p.setPen(pen);
            x += w + 1;
        }
        flush();
        return x - start;
    }

private:
    QPainter& m_p;
    QFontMetrics m_metrics;
    bool m_bPictures;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The model.

int ListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, and Qt expects 0 for a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.Count());
}

// Converts the whole row, however long. paintEvent does not come through here but takes from the
// store just the part it needs.
QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    return Shown(index.row(), 0, m_rows.Length(static_cast<std::size_t>(index.row())));
}

QString ListModel::Shown(int row, std::size_t first, std::size_t count) const {
    return DisplayText(m_rows.Slice(static_cast<std::size_t>(row), first, count));
}

void ListModel::Insert(int index, std::wstring_view text) {
    // The store must change between the begin and end calls, or attached views and the row count
    // disagree. index may be 0 up to the count, which appends.
    beginInsertRows(QModelIndex(), index, index);
    m_rows.Insert(static_cast<std::size_t>(index), text);
    endInsertRows();
    Changed();
}

// The handler is looked up when a report comes, not when the list is made, so one set later
// through SetListSpillReport also serves lists that already exist.
ListModel::ListModel(QObject* parent)
    : QAbstractListModel(parent), m_rows(SRowSpill{.folder = {}, .report = [](const std::wstring& why) {
          if (Ui().listSpillReport) Ui().listSpillReport(why);
      }}) {}

void SetListSpillReport(std::function<void(const std::wstring&)> report) { Ui().listSpillReport = std::move(report); }

void ListModel::Erase(int index) {
    beginRemoveRows(QModelIndex(), index, index);
    m_rows.Erase(static_cast<std::size_t>(index));
    endRemoveRows();
    Changed();
}

// The number of rows stays the same, so dataChanged is enough. It goes out after the store has
// changed, because listeners may read the row at once.
void ListModel::AppendToRow(int index, std::wstring_view text) {
    m_rows.AppendToRow(static_cast<std::size_t>(index), text);
    emit dataChanged(this->index(index), this->index(index));
    Changed();
}

void ListModel::Clear() {
    beginResetModel();
    m_rows.Clear();
    endResetModel();
    Changed();
}

void ListModel::Changed() {
    if (m_fnChanged) m_fnChanged();
}

// ---------------------------------------------------------------------------------------
// The view.

RowView::RowView(QWidget* parent)
    : QAbstractItemView(parent), m_pModel(new ListModel(this)), m_pRangeTimer(new QTimer(this)) {
    // Single shot: ScheduleUpdate starts it again at the next change, so an idle list has no timer
    // running.
    m_pRangeTimer->setSingleShot(true);
    m_pRangeTimer->setInterval(kRangeDelayMs);
    QObject::connect(m_pRangeTimer, &QTimer::timeout, this, [this] { ApplyPendingRanges(); });
    setModel(m_pModel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoScroll(false);
}

// Never 0, as other methods divide by it.
int RowView::RowHeight() const { return std::max(1, fontMetrics().height() + 1); }

// The vertical scroll bar counts rows, not pixels; updateGeometries sets its steps and range to
// match.
int RowView::FirstRow() const { return verticalScrollBar()->value(); }

int RowView::RowsShown() const { return std::max(1, viewport()->height() / RowHeight()); }

int RowView::PitchOf() const { return std::max(1, fontMetrics().averageCharWidth()); }

int RowView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int RowView::verticalOffset() const { return FirstRow() * RowHeight(); }

QModelIndex RowView::indexAt(const QPoint& point) const {
    // Integer division rounds toward zero, so without this a point 5 pixels above the viewport
    // would name the first row shown.
    if (point.y() < 0) return {};
    int row = FirstRow() + point.y() / RowHeight();
    return row < m_pModel->rowCount() ? m_pModel->index(row) : QModelIndex();
}

QRect RowView::visualRect(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    int y = (index.row() - FirstRow()) * RowHeight();
    return QRect(-horizontalOffset(), y, std::max(viewport()->width(), m_nContentWidth), RowHeight());
}

void RowView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    // setValue clamps to the bar's range, which may still lag behind new rows; without this,
    // scrolling to a row just added would stop short of it.
    ApplyPendingRanges();
    int row = index.row();
    int first = FirstRow();
    int shown = RowsShown();
    QScrollBar* bar = verticalScrollBar();
    switch (hint) {
        case PositionAtTop: bar->setValue(row); break;
        case PositionAtBottom: bar->setValue(row - shown + 1); break;
        case PositionAtCenter: bar->setValue(row - shown / 2); break;
        // Moves as little as possible. With first 10 and 5 rows shown, 10 to 14 are left alone, 15
        // sets the bar to 11, and 9 sets it to 9.
        case EnsureVisible:
            if (row < first) bar->setValue(row);
            else if (row >= first + shown) bar->setValue(row - shown + 1);
            break;
    }
}

QModelIndex RowView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    int rows = m_pModel->rowCount();
    if (rows == 0) return {};
    // With no current row, movement counts from the first row shown. Actions without a case, such
    // as left and right, keep the row.
    int row = currentIndex().isValid() ? currentIndex().row() : FirstRow();
    switch (action) {
        case MoveUp:
        case MovePrevious: --row; break;
        case MoveDown:
        case MoveNext: ++row; break;
        case MovePageUp: row -= RowsShown(); break;
        case MovePageDown: row += RowsShown(); break;
        case MoveHome: row = 0; break;
        case MoveEnd: row = rows - 1; break;
        default: break;
    }
    return m_pModel->index(std::clamp(row, 0, rows - 1));
}

// Selects each row the rectangle touches, over its full width. With rows 16 high and row 20 on
// top, y from 10 to 40 gives rows 20 to 22. Below the last row, the last row is taken.
void RowView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    QRect r = rect.normalized();
    int rows = m_pModel->rowCount();
    if (rows == 0) return;
    int top = std::clamp(FirstRow() + std::max(0, r.top()) / RowHeight(), 0, rows - 1);
    int bottom = std::clamp(FirstRow() + std::max(0, r.bottom()) / RowHeight(), 0, rows - 1);
    selectionModel()->select(QItemSelection(m_pModel->index(top), m_pModel->index(bottom)), flags);
}

QRegion RowView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    int first = FirstRow();
    // One past the whole rows, to include a row cut off by the lower edge.
    int last = first + RowsShown();
    for (const QItemSelectionRange& range : selection) {
        int top = std::max(range.top(), first);
        int bottom = std::min(range.bottom(), last);
        if (top > bottom) continue;
        QRect a = visualRect(m_pModel->index(top));
        QRect b = visualRect(m_pModel->index(bottom));
        region += a.united(b);
    }
    return region;
}

// The vertical range ends where the last row is the lowest whole one: 100 rows with 20 shown give
// 0 to 80. The longest row's length is capped before it is multiplied by the pitch, which keeps
// the product within an int for pitches up to 32 pixels.
void RowView::updateGeometries() {
    int rows = m_pModel->rowCount();
    int shown = RowsShown();
    QScrollBar* v = verticalScrollBar();
    v->setSingleStep(1);
    v->setPageStep(shown);
    v->setRange(0, std::max(0, rows - shown));
    // The longest row gives the width, estimated until it is painted and measured.
    GrowWidth(static_cast<int>(std::min<std::size_t>(m_pModel->Rows().LongestRow(), 0x3FFFFFF)) * PitchOf() +
              2 * kMargin);
    QScrollBar* h = horizontalScrollBar();
    h->setSingleStep(PitchOf());
    h->setPageStep(viewport()->width());
    h->setRange(0, std::max(0, m_nContentWidth - viewport()->width()));
    QAbstractItemView::updateGeometries();
}

// The width never shrinks, not even when the longest row is erased or the list cleared.
void RowView::GrowWidth(int width) { m_nContentWidth = std::max(m_nContentWidth, width); }

void RowView::scrollContentsBy(int, int) { viewport()->update(); }

void RowView::ScheduleUpdate(int row) {
    // A running timer is not started again, otherwise a steady stream of rows would put the ranges
    // off for as long as it lasted.
    if (!m_pRangeTimer->isActive()) m_pRangeTimer->start();
    int first = FirstRow();
    // Only rows on screen, or rows that push shown rows down, need a repaint.
    if (row > first + RowsShown()) return;
    // A change above the screen can move the rows shown, so then the repaint starts at the top
    // one.
    row = std::max(row, first);
    if (m_bRepaintPending) {
        m_nRepaintFrom = std::min(m_nRepaintFrom, row);
        return;
    }
    m_bRepaintPending = true;
    m_nRepaintFrom = row;
    QMetaObject::invokeMethod(this, [this] { ApplyPendingRepaint(); }, Qt::QueuedConnection);
}

void RowView::ApplyPendingRepaint() {
    if (!m_bRepaintPending) return;
    m_bRepaintPending = false;
    // Worked out from the scroll position of now, not of when the change came. With row 100 on top
    // and 103 noted, rows 16 high, the repaint starts at y 48.
    int top = (m_nRepaintFrom - FirstRow()) * RowHeight();
    viewport()->update(QRect(0, top, viewport()->width(), std::max(0, viewport()->height() - top)));
}

void RowView::ApplyPendingRanges() {
    m_pRangeTimer->stop();
    updateGeometries();
}

void RowView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    ScheduleUpdate(start);
}

void RowView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // The base repaints the row and tells assistive technology; the repaint is ours
    // (ScheduleUpdate), so the base is only wanted while something listens. A stream
    // lengthens the last row at every piece, and the base's work costs more than the piece.
    if (QAccessible::isActive()) QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    ScheduleUpdate(topLeft.row());
}

// Comes before the model drops the rows. The repaint and the ranges are only scheduled here and
// run from the event loop, when the rows are gone.
void RowView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    ScheduleUpdate(start);
}

void RowView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    int height = RowHeight();
    int rows = m_pModel->rowCount();
    int xOffset = horizontalOffset();
    int pitch = PitchOf();
    int width = viewport()->width();
    QItemSelectionModel* selection = selectionModel();
    QModelIndex current = currentIndex();
    CRowPainter rowPainter(p, font());
    int widest = 0;
    // Goes on until y passes the lower edge, so a row that is partly visible is drawn too.
    for (int row = FirstRow(), y = 0; row < rows && y < viewport()->height(); ++row, y += height) {
        QModelIndex index = m_pModel->index(row);
        QRect rowRect(0, y, width, height);
        bool selected = selection && selection->isSelected(index);
        if (selected) p.fillRect(rowRect, palette().brush(QPalette::Highlight));
        p.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));

        // Asked before any text is read, so that a very long row is never copied whole.
        std::size_t length = m_pModel->Rows().Length(static_cast<std::size_t>(row));
        if (length <= kExactChars) {
            int used = rowPainter.Draw(kMargin - xOffset, y, height, m_pModel->Rows().Row(static_cast<std::size_t>(row)));
            widest = std::max(widest, used + 2 * kMargin);
        } else {
            // Eight characters to spare on each side. With pitch 8, offset 800 and width 400,
            // first is 92, count 66 and x is -62, so drawing starts left of the viewport. Beyond
            // the row's end the slice is empty.
            std::size_t first = static_cast<std::size_t>(std::max(0, xOffset / pitch - 8));
            std::size_t count = static_cast<std::size_t>(std::max(0, width)) / static_cast<std::size_t>(pitch) + 16;
            int x = kMargin + static_cast<int>(first) * pitch - xOffset;
            rowPainter.Draw(x, y, height, m_pModel->Rows().Slice(static_cast<std::size_t>(row), first, count));
        }
        if (hasFocus() && index == current) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rowRect;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
    // The estimate uses the average character width, so wide glyphs or caret boxes can exceed it.
    // Only rows drawn exactly are measured.
    if (widest > m_nContentWidth) {
        GrowWidth(widest);
        horizontalScrollBar()->setRange(0, std::max(0, m_nContentWidth - width));
    }
    if (m_fnPainted) m_fnPainted(FirstRow(), RowsShown());
}

}  // namespace wl::ui
