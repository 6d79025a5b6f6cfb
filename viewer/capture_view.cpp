// The capture view's painting, scrolling and selection; the principles are in
// capture_view.h, what assistive technology reads of it in capture_view_accessible.cpp.
#include "viewer/capture_view.h"

#include "viewer/capture_view_accessible.h"
#include "viewer/qt_text.h"

#include "platform/core/text.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace wl::viewer {

namespace {

// The time and direction columns take 17 + 5 = 22 cells, so the text of a row begins 22 character
// widths after the margin. UpdateScrollBars counts the same cells for the horizontal range.
constexpr int kTimeChars = 17;
constexpr int kDirChars = 5;
constexpr int kMargin = 4;

struct SKindLook {
    ERowKind m_eKind;
    QRgb m_rgbGround;  // 0: the view's own
    QRgb m_rgbInk;
};
constexpr SKindLook kLooks[] = {
    {ERowKind::Received, 0, 0xFF000000},          {ERowKind::Sent, 0, 0xFF0040A0},
    {ERowKind::Event, 0xFFFFF4C8, 0xFF604000},    {ERowKind::Control, 0xFFE2F3E2, 0xFF105010},
    {ERowKind::Session, 0xFFE6E6E6, 0xFF303030},   {ERowKind::Step, 0xFFE4E8FA, 0xFF202880},
};

const SKindLook& LookOf(ERowKind kind) {
    // Looked up by kind rather than by index, so the order of kLooks does not matter, except that
    // the first entry also serves a kind that is not in the table.
    for (const SKindLook& look : kLooks)
        if (look.m_eKind == kind) return look;
    return kLooks[0];
}

constexpr QRgb kMatchGround = 0xFFFFD54F;
constexpr QRgb kTimeInk = 0xFF707070;

// One line of the dump: an offset of four digits and two spaces, three cells per byte, a space,
// then the characters. The bytes "Hi\r" at offset 0 give "0000  48 69 0d", padding, and "Hi.".
// PaintHexLine computes its columns from this layout, so the two must change together.
QString HexLineText(const std::string& bytes, std::size_t first, std::size_t count) {
    QString hex = QString::asprintf("%04zx  ", first);
    QString chars;
    for (std::size_t i = 0; i < kHexBytesPerLine; ++i) {
        if (i < count) {
            // Without the unsigned cast a byte such as 0xF0 could be sign-extended and print as
            // fffffff0.
            auto b = static_cast<unsigned char>(bytes[first + i]);
            hex += QString::asprintf("%02x ", b);
            chars += (b >= 0x20 && b < 0x7F) ? QChar(b) : QChar('.');
        } else {
            // A short last line is padded with three blanks per absent byte, so its characters
            // start in the same column as those of a full line.
            hex += "   ";
        }
    }
    return hex + " " + chars;
}

}  // namespace

CCaptureView::CCaptureView(const wl::capture::CJournal& journal, CCaptureRows& rows, CCaptureSearch& search, QWidget* parent)
    : QAbstractScrollArea(parent), m_journal(journal), m_rows(rows), m_search(search) {
    // Comes before anything that could ask Qt for this view's accessible interface, which
    // setAccessibleName below may do: Qt keeps the interface it first made for an object.
    InstallCaptureViewAccessibility();
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    UpdateMetrics();
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Capture rows"));
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(1);
}

int CCaptureView::RowHeight() const { return m_nRowHeight; }
int CCaptureView::CharWidth() const { return m_nCharWidth; }

void CCaptureView::UpdateMetrics() {
    const QFontMetrics metrics = fontMetrics();
    // The two extra pixels are one above and one below the glyphs; the painters match this by
    // putting the baseline at y + 1 + ascent.
    m_nRowHeight = metrics.height() + 2;
    // At least 1, because UpdateScrollBars divides by it.
    m_nCharWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    m_nAscent = metrics.ascent();
    // Decides for the whole view whether control characters are drawn as pictures or in caret
    // notation, which takes two cells instead of one.
    m_bPictures = metrics.inFontUcs4(wl::kPictureProbe);
}

void CCaptureView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    // The measures go first: the scroll ranges are computed from the row height and character
    // width.
    UpdateMetrics();
    UpdateScrollBars();
    viewport()->update();
}
// Whole lines only: a viewport 100 pixels high with rows of 18 holds 5. At least 1, so that paging
// always moves.
int CCaptureView::PageLines() const { return std::max(1, viewport()->height() / RowHeight()); }

// The mark left by SetFirstRow, or the oldest row still held once the journal has dropped rows
// past that mark. Line numbers count from here, so they shift when this moves.
std::uint64_t CCaptureView::FirstRow() const { return std::max(m_first, m_rows.Begin()); }

std::uint64_t CCaptureView::FirstLine() const {
    if (!m_bHex) return 0;
    // The dump line, in the numbering of m_rows, at which the first shown row starts. With no row
    // to show it is HexEnd, which makes LineCount 0.
    return FirstRow() < m_rows.End() ? m_rows.At(FirstRow()).m_qwHexLine : m_rows.HexEnd();
}

std::uint64_t CCaptureView::LineCount() const {
    if (!m_bHex) return m_rows.End() > FirstRow() ? m_rows.End() - FirstRow() : 0;
    return m_rows.HexEnd() - FirstLine();
}

// The inverse of LineOfRow for text lines. In the hex view several lines can give the same row,
// while LineOfRow gives just the first of them.
std::uint64_t CCaptureView::RowOfLine(std::uint64_t line) const {
    if (!m_bHex) return FirstRow() + line;
    return m_rows.RowOfHexLine(FirstLine() + line);
}

std::uint64_t CCaptureView::LineOfRow(std::uint64_t row) const {
    row = std::clamp(row, FirstRow(), m_rows.End() > 0 ? m_rows.End() - 1 : 0);
    if (row < FirstRow() || row >= m_rows.End()) return 0;
    if (!m_bHex) return row - FirstRow();
    return m_rows.At(row).m_qwHexLine - FirstLine();
}

std::uint64_t CCaptureView::TopLine() const { return static_cast<std::uint64_t>(verticalScrollBar()->value()); }

int CCaptureView::LinesOnScreen() const {
    std::uint64_t left = LineCount() > TopLine() ? LineCount() - TopLine() : 0;
    return static_cast<int>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(PageLines())));
}

void CCaptureView::UpdateScrollBars() {
    // Changing a range can move the scroll bar's value, which calls scrollContentsBy. The flag
    // keeps that from being taken for the user's own scrolling and switching the follow.
    m_bScrolling = true;
    const std::uint64_t lines = LineCount();
    const std::uint64_t page = static_cast<std::uint64_t>(PageLines());
    // Scroll bars count in int, so the range is capped there. The maximum is the top line that
    // puts the last line at the bottom: 100 lines on a page of 30 give 70.
    const int max = static_cast<int>(std::min<std::uint64_t>(lines > page ? lines - page : 0, INT32_MAX));
    verticalScrollBar()->setPageStep(static_cast<int>(page));
    verticalScrollBar()->setRange(0, max);
    const int textChars = m_bHex ? 6 + 3 * static_cast<int>(kHexBytesPerLine) + 1 + static_cast<int>(kHexBytesPerLine)
                                 : static_cast<int>(m_widestRow);
    // With 16 bytes a line the hex text takes 6 + 48 + 1 + 16 = 71 cells, so there are 17 + 5 + 71
    // + 1 = 94 columns. A viewport 80 columns wide then scrolls from 0 to 14.
    const int columns = kTimeChars + kDirChars + textChars + 1;
    const int shown = std::max(1, (viewport()->width() - 2 * kMargin) / CharWidth());
    horizontalScrollBar()->setPageStep(shown);
    horizontalScrollBar()->setRange(0, std::max(0, columns - shown));
    m_bScrolling = false;
}

void CCaptureView::RowsChanged() {
    if (m_rows.End() > 0 && m_rows.End() - 1 >= m_rows.Begin()) {
        // Only the last rows can be new or longer; the widest is kept as a running figure.
        std::uint64_t from = std::max(m_rows.Begin(), m_rows.End() > 64 ? m_rows.End() - 64 : 0);
        for (std::uint64_t r = from; r < m_rows.End(); ++r) m_widestRow = std::max(m_widestRow, m_rows.At(r).m_nLength);
        m_widestRow = std::max<std::uint32_t>(m_widestRow, 48);
    }
    // The range must grow before ScrollToBottom, which goes to the current maximum and would
    // otherwise stop at the old end.
    UpdateScrollBars();
    if (m_bFollow) ScrollToBottom();
    viewport()->update();
}

void CCaptureView::ScrollToBottom() {
    m_bScrolling = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_bScrolling = false;
}

void CCaptureView::SetTopLine(std::uint64_t line) {
    m_bScrolling = true;
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::uint64_t>(line, INT32_MAX)));
    m_bScrolling = false;
    viewport()->update();
}

void CCaptureView::SetFollow(bool follow) {
    // An unchanged state ends here, so m_fnFollowChanged hears of real changes and not of repeated
    // settings.
    if (m_bFollow == follow) return;
    m_bFollow = follow;
    if (m_bFollow) ScrollToBottom();
    if (m_fnFollowChanged) m_fnFollowChanged(m_bFollow);
    viewport()->update();
}

void CCaptureView::scrollContentsBy(int, int) {
    viewport()->update();
    // Every scroll the view makes itself comes through here too. Those callers settle the follow
    // state themselves, so a programmatic move ends after the repaint.
    if (m_bScrolling) return;
    // The user moved the view: at the bottom it follows, anywhere above it stops.
    bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    if (atBottom != m_bFollow) SetFollow(atBottom);
}

void CCaptureView::SetHex(bool hex) {
    if (m_bHex == hex) return;
    // The row at the top is noted before m_bHex changes, because line numbers mean something else
    // in each mode. Afterwards LineOfRow turns it back into a line of the new mode, and the same
    // data stays in view.
    std::uint64_t keep = LineCount() > 0 ? RowOfLine(TopLine()) : 0;
    m_bHex = hex;
    UpdateScrollBars();
    if (m_bFollow) ScrollToBottom();
    else if (LineCount() > 0) SetTopLine(LineOfRow(keep));
    viewport()->update();
}

void CCaptureView::SetSinceMode(bool since) {
    m_bSince = since;
    viewport()->update();
}

void CCaptureView::SetFirstRow(std::uint64_t first) {
    m_first = first;
    // A selection whose current row is now hidden is dropped. If just the anchor is hidden the
    // selection stays, and SelectionBegin cuts it off at the first shown row.
    if (m_bSelection && m_current < FirstRow()) m_bSelection = false;
    UpdateScrollBars();
    if (m_bFollow) ScrollToBottom();
    viewport()->update();
}

// The anchor may lie on either side of the current row: anchor 7 and current 3 give the range [3,
// 8). Both ends are cut to the rows that are shown.
std::uint64_t CCaptureView::SelectionBegin() const { return std::max(std::min(m_anchor, m_current), FirstRow()); }
std::uint64_t CCaptureView::SelectionEnd() const { return std::min(std::max(m_anchor, m_current) + 1, m_rows.End()); }

void CCaptureView::SelectRow(std::uint64_t row, bool extend) {
    if (m_rows.End() <= FirstRow()) return;
    row = std::clamp(row, FirstRow(), m_rows.End() - 1);
    // Extending keeps the anchor, so repeated shift-clicks all reach from the same row. With
    // nothing selected there is no anchor to keep, and the row becomes one.
    if (!extend || !m_bSelection) m_anchor = row;
    m_current = row;
    m_bSelection = true;
    MakeCurrentVisible();
    NotifySelected();
    viewport()->update();
    QAccessibleEvent event(this, QAccessible::Selection);
    QAccessible::updateAccessibility(&event);
}

void CCaptureView::SelectAll() {
    if (m_rows.End() <= FirstRow()) return;
    m_anchor = FirstRow();
    m_current = m_rows.End() - 1;
    m_bSelection = true;
    viewport()->update();
}

void CCaptureView::NotifySelected() {
    if (m_fnRowSelectedAt && m_bSelection) m_fnRowSelectedAt(m_current, m_rows.TimeOf(m_current));
}

void CCaptureView::MakeCurrentVisible() {
    std::uint64_t line = LineOfRow(m_current);
    std::uint64_t top = TopLine();
    std::uint64_t page = static_cast<std::uint64_t>(PageLines());
    if (line < top) SetTopLine(line);
    else if (line >= top + page) SetTopLine(line - page + 1);
    // SetTopLine is marked as the view's own scroll, so scrollContentsBy leaves the follow alone
    // and it is settled here. Without this, a row selected further up would be scrolled away by
    // the next data.
    bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    if (atBottom != m_bFollow) SetFollow(atBottom);
}

void CCaptureView::ScrollToRow(std::uint64_t row) {
    if (m_rows.End() <= FirstRow()) return;
    // Rows may have come since the range was last set, and setValue would cut the target to the
    // old maximum.
    UpdateScrollBars();
    std::uint64_t line = LineOfRow(row);
    std::uint64_t page = static_cast<std::uint64_t>(PageLines());
    SetTopLine(line > page / 3 ? line - page / 3 : 0);
    bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    if (atBottom != m_bFollow) SetFollow(atBottom);
}

void CCaptureView::ScrollToTime(std::int64_t timeUs) {
    const wl::capture::CJournalSnapshot& view = m_rows.Snapshot();
    std::uint64_t record = view.FindTime(timeUs);
    // The row holding that record: the last row that begins at or before it.
    std::uint64_t lo = FirstRow();
    std::uint64_t hi = m_rows.End();
    if (lo >= hi) return;
    // Row lo is the answer so far and hi is past it; the loop ends when they are neighbours. If
    // even the first shown row begins after the record, lo never moves and that row is taken.
    while (hi - lo > 1) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        if (m_rows.At(mid).m_qwRecord <= record) lo = mid;
        else hi = mid;
    }
    ScrollToRow(lo);
    // The selection is set directly and not through SelectRow, so m_fnRowSelectedAt is not called
    // from here. When the row is already current, a range selected around it is kept.
    if (!m_bSelection || m_current != lo) {
        m_anchor = m_current = lo;
        m_bSelection = true;
        viewport()->update();
    }
}

std::uint64_t CCaptureView::RowAt(int y) const {
    // While dragging, y can lie outside the viewport. Above it counts as the top line; below it
    // gives a line past the screen, which SelectRow then scrolls to.
    std::uint64_t line = TopLine() + static_cast<std::uint64_t>(std::max(0, y) / RowHeight());
    line = std::min(line, LineCount() > 0 ? LineCount() - 1 : 0);
    return RowOfLine(line);
}

void CCaptureView::mousePressEvent(QMouseEvent* event) {
    if (LineCount() == 0) return;
    // Another button keeps a selection that exists, so a context menu can be opened on a range of
    // rows; with none, it selects the row under the pointer.
    if (event->button() == Qt::LeftButton || !m_bSelection) {
        SelectRow(RowAt(static_cast<int>(event->position().y())), (event->modifiers() & Qt::ShiftModifier) != 0);
    }
}

void CCaptureView::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && LineCount() > 0)
        SelectRow(RowAt(static_cast<int>(event->position().y())), true);
}

void CCaptureView::contextMenuEvent(QContextMenuEvent* event) {
    if (m_fnContextMenu) m_fnContextMenu(event->globalPos());
}

void CCaptureView::keyPressEvent(QKeyEvent* event) {
    // With no lines there is no last row, and End() - 1 below could wrap round.
    if (LineCount() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
    const std::uint64_t page = static_cast<std::uint64_t>(PageLines());
    const std::uint64_t first = FirstRow();
    const std::uint64_t last = m_rows.End() - 1;
    std::uint64_t row = m_bSelection ? m_current : RowOfLine(TopLine());
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up: row = row > first ? row - 1 : first; break;
    case Qt::Key_Down: row = std::min(row + 1, last); break;
    // Compared by adding to first, since row - page could wrap below zero: first 10, page 20 and
    // row 25 go to row 10. A page is counted in rows here, in the hex view too.
    case Qt::Key_PageUp: row = row > first + page ? row - page : first; break;
    case Qt::Key_PageDown: row = std::min(row + page, last); break;
    case Qt::Key_Home: row = first; break;
    case Qt::Key_End: row = last; break;
    // Returns without SelectRow, so a key that the view does not handle leaves the selection as it
    // was.
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    SelectRow(row, extend);
}

void CCaptureView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    if (m_bFollow) ScrollToBottom();
}

QString CCaptureView::TimeText(std::uint64_t row) const {
    const std::int64_t time = m_rows.TimeOf(row);
    if (!m_bSince) return ToQ(TimeOfDayText(m_journal.StartWallUs() + time));
    // The first shown row has no visible row to count from, and the row before it may be gone from
    // the journal, so it shows zero.
    if (row <= FirstRow()) return ToQ(SinceText(0));
    return ToQ(SinceText(time - m_rows.TimeOf(row - 1)));
}

QString CCaptureView::LineText(std::uint64_t line) const {
    if (line >= LineCount()) return {};
    std::uint64_t row = RowOfLine(line);
    QString spoken = QString::fromLatin1(KindSpoken(m_rows.KindOf(row)));
    if (m_bHex && m_rows.At(row).m_nLength > 0) {
        std::string bytes;
        m_rows.BytesOf(row, bytes);
        std::size_t first = static_cast<std::size_t>(FirstLine() + line - m_rows.At(row).m_qwHexLine) * kHexBytesPerLine;
        std::size_t count = std::min<std::size_t>(kHexBytesPerLine, bytes.size() - first);
        return TimeText(row) + " " + spoken + " " + HexLineText(bytes, first, count);
    }
    // A row that is not data says its kind itself ("line event CTS", "open COM2:"): the
    // kind is not said twice.
    const QString text = ToQ(wl::WithControlPictures(m_rows.TextOf(row)));
    if (text.startsWith(spoken)) return TimeText(row) + " " + text;
    return TimeText(row) + " " + spoken + " " + text;
}

void CCaptureView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const int h = RowHeight();
    const int lines = LinesOnScreen();
    for (int i = 0; i < lines; ++i) PaintLine(painter, TopLine() + static_cast<std::uint64_t>(i), i * h);
}

void CCaptureView::PaintLine(QPainter& painter, std::uint64_t line, int y) {
    const std::uint64_t row = RowOfLine(line);
    const SKindLook& look = LookOf(m_rows.KindOf(row));
    const int h = RowHeight();
    const int cw = CharWidth();
    const QRect band(0, y, viewport()->width(), h);
    const bool selected = m_bSelection && row >= SelectionBegin() && row < SelectionEnd();
    // The selection's ground replaces the kind's; a kind with ground 0 paints nothing and leaves
    // the viewport's own.
    if (selected) painter.fillRect(band, palette().color(QPalette::Highlight).lighter(150));
    else if (look.m_rgbGround) painter.fillRect(band, QColor::fromRgba(look.m_rgbGround));
    // The outline of a rectangle falls one pixel beyond its right and bottom edges, so it is drawn
    // one pixel smaller to stay within the row.
    if (m_bSelection && row == m_current && hasFocus()) painter.drawRect(band.adjusted(0, 0, -1, -1));

    const int x0 = kMargin - horizontalScrollBar()->value() * cw;
    const std::uint64_t sub = m_bHex ? FirstLine() + line - m_rows.At(row).m_qwHexLine : 0;
    const int baseline = y + 1 + m_nAscent;
    // A data row may take several dump lines; its time and direction mark stand on the first of
    // them.
    if (sub == 0) {
        painter.setPen(QColor::fromRgba(kTimeInk));
        painter.drawText(x0, baseline, TimeText(row));
        painter.setPen(QColor::fromRgba(look.m_rgbInk));
        painter.drawText(x0 + kTimeChars * cw, baseline, QString::fromLatin1(KindMark(m_rows.KindOf(row))));
    }
    painter.setPen(QColor::fromRgba(look.m_rgbInk));
    const int xText = x0 + (kTimeChars + kDirChars) * cw;
    // A row without data bytes has nothing to dump and is painted as text in the hex view too.
    // LineText makes the same choice, so that what is read out agrees with the screen.
    if (m_bHex && m_rows.At(row).m_nLength > 0) PaintHexLine(painter, row, sub, xText, y);
    else PaintTextLine(painter, row, xText, y);
}

// How one byte of a row looks: its picture (or, when the font has none, caret notation
// on a tint, "^M" for CR), and whether a match covers it.
struct SGlyphStyle {
    bool m_bControl;
    bool m_bMatched;
    // Equality decides where a run ends: PaintTextLine gathers characters as long as their styles
    // compare equal.
    bool operator==(const SGlyphStyle&) const = default;
};

void AppendShown(QString& run, wchar_t c, bool pictures) {
    if (!pictures && wl::IsControlChar(c)) run += ToQ(wl::CaretNotation(c));
    else run += QChar(static_cast<char16_t>(wl::ControlPicture(c)));
}

// The row's text from the first byte in view, in runs of one style, each run placed
// after the one before it: pictures may come from a fallback font of another width.
void CCaptureView::PaintTextLine(QPainter& painter, std::uint64_t row, int x, int y) {
    const std::wstring text = m_rows.TextOf(row);
    const int cw = CharWidth();
    const bool pictures = m_bPictures;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (!m_search.Query().empty() && m_search.Has(row)) {
        // One byte per character, so that the offsets Spans returns can be used directly as
        // indexes into text.
        std::string bytes(text.size(), '\0');
        for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<char>(text[i] & 0xFF);
        m_search.Spans(bytes, spans);
    }
    auto styleOf = [&](std::size_t i) {
        const wchar_t c = text[i];
        bool matched = std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return i >= s.first && i < s.second; });
        return SGlyphStyle{wl::IsControlChar(c), matched};
    };
    // Skip what lies left of the view, counting cells (a caret pair takes two).
    std::size_t first = 0;
    // For example, x = -60 with cells of 8 pixels skips eight single cells and starts painting at
    // 4.
    int at = x;
    while (first < text.size() && at < 0) {
        const bool control = wl::IsControlChar(text[first]);
        at += (control && !pictures ? 2 : 1) * cw;
        ++first;
    }
    const int right = viewport()->width();
    const int baseline = y + 1 + m_nAscent;
    const QFontMetrics metrics = fontMetrics();
    const QColor matchGround = QColor::fromRgba(kMatchGround);
    const QColor controlGround = QColor::fromRgba(wl::kCaretGroundArgb);
    const QColor controlInk = QColor::fromRgba(wl::kCaretInkArgb);
    std::size_t i = first;
    while (i < text.size() && at < right) {
        const SGlyphStyle style = styleOf(i);
        QString run;
        run.reserve(256);
        while (i < text.size() && styleOf(i) == style && run.size() < 256) AppendShown(run, text[i++], pictures);
        const int width = metrics.horizontalAdvance(run);
        if (style.m_bMatched) painter.fillRect(QRect(at, y, width, RowHeight()), matchGround);
        const bool caret = style.m_bControl && !pictures;
        // A match keeps its own ground on a caret pair, and the tint gives way to it. The tint is
        // a pixel shorter at top and bottom.
        if (caret && !style.m_bMatched) painter.fillRect(QRect(at, y + 1, width, RowHeight() - 2), controlGround);
        const QPen ink = painter.pen();
        if (caret) painter.setPen(controlInk);
        painter.drawText(at, baseline, run);
        painter.setPen(ink);
        at += width;
    }
}

void CCaptureView::PaintHexLine(QPainter& painter, std::uint64_t row, std::uint64_t sub, int x, int y) {
    std::string bytes;
    m_rows.BytesOf(row, bytes);
    const std::size_t first = static_cast<std::size_t>(sub) * kHexBytesPerLine;
    // Also guards the subtraction below, which is unsigned and would wrap.
    if (first >= bytes.size()) return;
    const std::size_t count = std::min<std::size_t>(kHexBytesPerLine, bytes.size() - first);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (!m_search.Query().empty() && m_search.Has(row)) m_search.Spans(bytes, spans);
    const QString line = HexLineText(bytes, first, count);
    const int baseline = y + 1 + m_nAscent;
    // Where a column of the line begins, measured on the line itself.
    const QFontMetrics metrics = fontMetrics();
    auto xAt = [&](int column) { return x + metrics.horizontalAdvance(line.left(column)); };
    // With 16 bytes a line the characters begin at column 6 + 48 + 1 = 55. Byte 2 of a line thus
    // has its hex pair at column 12 and its character at column 57.
    const int charsColumn = 6 + 3 * static_cast<int>(kHexBytesPerLine) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = first + i;
        bool matched = std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return at >= s.first && at < s.second; });
        if (!matched) continue;
        const int pair = 6 + 3 * static_cast<int>(i);
        const int ch = charsColumn + static_cast<int>(i);
        // Covers the two digits and not the blank after them, so neighbouring matched bytes show
        // as separate boxes.
        painter.fillRect(QRect(xAt(pair), y, xAt(pair + 2) - xAt(pair), RowHeight()), QColor::fromRgba(kMatchGround));
        painter.fillRect(QRect(xAt(ch), y, xAt(ch + 1) - xAt(ch), RowHeight()), QColor::fromRgba(kMatchGround));
    }
    // Drawn after the match grounds, which would otherwise cover it, in the ink that PaintLine has
    // set.
    painter.drawText(x, baseline, line);
}

}  // namespace wl::viewer
