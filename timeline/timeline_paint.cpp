// The timeline's drawing; see timeline_paint.h.

#include "timeline/timeline_paint.h"

#include "timeline/time_text.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace wl::timeline {

namespace {

// Draws one frame from the model and the paint parameters, keeping nothing between frames. Row
// geometry comes from summing the row heights, and every drawing step takes its rows from that one
// calculation. Background, axis and labels are painted first; an empty model then gets a message,
// otherwise the traces follow, clipped to the plot, with markers and cursor on top. Each trace is
// sampled once per pixel column through a half-open time span, so the number of model queries
// depends on the view's width and not on how much was recorded.
constexpr int kLevelRowHeight = 26;
constexpr int kActivityRowHeight = 34;

const QColor kBackground(255, 255, 255);
const QColor kGrid(226, 226, 226);
const QColor kRowBand(246, 246, 246);
const QColor kCurrentBand(255, 244, 200);
const QColor kLevelPen(20, 110, 40);
const QColor kUnknownFill(200, 200, 200);
const QColor kCursorPen(31, 95, 209);
// In marker order, A then B, matching the names in DrawCursorAndMarkers.
const QColor kMarkerPens[kMarkerCount] = {QColor(0, 128, 110), QColor(194, 24, 91)};
// Indexed by the trace index less kLevelTraceCount, so received bytes take the first pen and sent
// bytes the second.
const QColor kActivityPens[kActivityTraceCount] = {QColor(40, 90, 200), QColor(220, 110, 20)};

// Half-open: m_from belongs to the column, m_to to the next one. Equal ends mean that no whole
// microsecond falls in the column.
struct SColumnSpan {
    Micros m_from;
    Micros m_to;
};

// The microseconds a pixel column holds: the whole instants in [start, end). A column
// narrower than a microsecond may hold none; its level is then the one in force.
SColumnSpan ColumnSpan(double dStart, double dScale, int x) {
    // With dStart 10 and dScale 0.4, column 0 covers 10 to 10.4 and gives [10, 11), column 1
    // covers 10.4 to 10.8 and gives the empty [11, 11), and column 2 gives [11, 12). Rounding both
    // ends up lets neighbours meet, so an instant is not drawn in two columns, floating-point
    // rounding aside.
    double from = dStart + x * dScale;
    return {static_cast<Micros>(std::ceil(from)), static_cast<Micros>(std::ceil(from + dScale))};
}

SColumn ColumnOf(const CLineModel& model, ETrace eTrace, double dStart, double dScale, int x) {
    SColumnSpan span = ColumnSpan(dStart, dScale, x);
    if (span.m_to > span.m_from) return model.Column(eTrace, span.m_from, span.m_to);
    SColumn column;
    // For an empty span m_from is already past the column, so the instant before it is the one in
    // force: for [11, 11) that is 10. The change count stays 0, so such a column draws no edge.
    column.m_eStart = column.m_eEnd = model.LevelAt(eTrace, span.m_from - 1);
    column.m_bLow = column.m_eStart == ELevel::Low;
    column.m_bHigh = column.m_eStart == ELevel::High;
    column.m_bUnknown = column.m_eStart == ELevel::Unknown;
    return column;
}

void DrawAxis(QPainter& painter, const SPaintParams& p) {
    painter.setPen(kGrid);
    painter.drawLine(0, kAxisHeight - 1, p.m_size.width(), kAxisHeight - 1);
    // Asks for at least 90 pixels between ticks, dScale being microseconds per pixel. At 100 the
    // minimum is 9000, the step becomes 10000, and ticks stand 100 pixels apart.
    Micros step = AxisStep(90 * p.m_dScale);
    // Ticks are whole multiples of the step counted from the origin, not from the view's edge, so
    // they move with the traces when the view pans. A view starting 25000 after the origin with
    // step 10000 begins at k = 3.
    auto first = static_cast<Micros>(std::ceil((p.m_dStart - static_cast<double>(p.m_tOrigin)) / static_cast<double>(step)));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    double end = p.TimeAtX(p.m_size.width()) - static_cast<double>(p.m_tOrigin);
    double start = p.m_dStart - static_cast<double>(p.m_tOrigin);
    // The view can begin before the origin, where the larger magnitude is at the left end, so both
    // ends are compared. One value for the whole axis keeps its labels in one unit.
    auto largest = static_cast<Micros>(std::max(std::fabs(end), std::fabs(start)));
    for (Micros k = first;; ++k) {
        Micros t = k * step;
        double x = p.XAtTime(static_cast<double>(t + p.m_tOrigin));
        if (x > p.m_size.width()) break;
        // Ticks under the label column are skipped. The half pixel lets through one that rounds
        // onto the plot's first column.
        if (x < kLabelWidth - 0.5) continue;
        int xi = static_cast<int>(std::lround(x));
        painter.setPen(kGrid);
        painter.drawLine(xi, kAxisHeight - 6, xi, p.m_size.height());
        painter.setPen(Qt::black);
        QString label = QString::fromStdString(AxisLabel(t, step, largest));
        int textWidth = painter.fontMetrics().horizontalAdvance(label) + 1;
        int left = AxisLabelLeft(xi, textWidth, p.m_size.width());
        painter.drawText(QRect(left, 2, textWidth, kAxisHeight - 6), Qt::AlignLeft | Qt::AlignVCenter, label);
    }
}

void DrawLabels(QPainter& painter, const SPaintParams& p) {
    QFont font = painter.font();
    font.setPixelSize(12);
    for (int i = 0; i < kTraceCount; ++i) {
        QRect row = TraceRowRect(i, p.m_size.width());
        // Set on every pass, true or false, so that the current row's bold does not carry over to
        // the rows after it.
        font.setBold(i == p.m_nCurrent);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(6, row.top(), kLabelWidth - 8, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(TraceInfo(TraceAt(i)).m_strLabel.data(),
                                           static_cast<int>(TraceInfo(TraceAt(i)).m_strLabel.size())));
    }
    painter.setPen(kGrid);
    painter.drawLine(kLabelWidth - 1, kAxisHeight, kLabelWidth - 1, TraceRowRect(kTraceCount - 1, p.m_size.width()).bottom());
}

// One pass over the pixel columns: runs of one level become one horizontal line, a
// column with a change becomes a vertical line from low to high, and unknown stretches
// a grey band.
void DrawLevelTrace(QPainter& painter, const CLineModel& model, const SPaintParams& p, int index, int width) {
    QRect row = TraceRowRect(index, p.m_size.width());
    int yHigh = row.top() + 5;
    int yLow = row.bottom() - 5;
    ETrace eTrace = TraceAt(index);
    // Shapes are collected first and drawn in two batches at the end, the hatching before the
    // lines, so that the level lines stay visible over it.
    std::vector<QLine> lines;
    std::vector<QRect> unknown;
    // -1 means that no run is open. The flush helpers reset it, so flushing twice adds nothing.
    int runStart = -1;
    int runY = 0;
    int unknownStart = -1;
    auto flushRun = [&](int x) {
        if (runStart >= 0) lines.emplace_back(kLabelWidth + runStart, runY, kLabelWidth + x, runY);
        runStart = -1;
    };
    auto flushUnknown = [&](int x) {
        if (unknownStart >= 0) unknown.emplace_back(kLabelWidth + unknownStart, yHigh, x - unknownStart, yLow - yHigh + 1);
        unknownStart = -1;
    };
    for (int x = 0; x < width; ++x) {
        SColumn column = ColumnOf(model, eTrace, p.m_dStart, p.m_dScale, x);
        // A stretch opens at the first column touched by an unknown level and closes at the first
        // column free of it, so a column that is partly unknown is hatched too.
        if (column.m_bUnknown && unknownStart < 0) unknownStart = x;
        if (!column.m_bUnknown) flushUnknown(x);
        bool both = column.m_bHigh && column.m_bLow;
        // Besides low meeting high, a change between unknown and a known level is an edge: a line
        // going from unknown to high within the column gets its vertical stroke as well.
        bool edge = both || (column.m_nChanges > 0 && (column.m_bHigh || column.m_bLow) && column.m_bUnknown);
        if (edge) {
            flushRun(x);
            lines.emplace_back(kLabelWidth + x, yHigh, kLabelWidth + x, yLow);
            // The level the column ends in continues from here.
            if (column.m_eEnd != ELevel::Unknown) {
                // The new run starts in the edge's own column, so the horizontal line joins the
                // vertical one. After a change to unknown no run starts, and the line stops here.
                runStart = x;
                runY = column.m_eEnd == ELevel::High ? yHigh : yLow;
            }
            continue;
        }
        if (!column.m_bHigh && !column.m_bLow) {
            flushRun(x);
            continue;
        }
        int y = column.m_bHigh ? yHigh : yLow;
        // The level can differ from the run's without an edge inside this column; the old line
        // then ends here and a new one starts at the other height.
        if (runStart >= 0 && y != runY) flushRun(x);
        if (runStart < 0) {
            runStart = x;
            runY = y;
        }
    }
    // Runs still open at the right edge have met no change that would close them; without these
    // two calls they would not be drawn.
    flushRun(width);
    flushUnknown(width);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(kUnknownFill, Qt::BDiagPattern));
    for (const QRect& r : unknown) painter.drawRect(r);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kLevelPen, 1.5));
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

// Each column's mark is as tall as its bytes are against the busiest column in view.
void DrawActivityTrace(QPainter& painter, const CLineModel& model, const SPaintParams& p, int index, int width) {
    QRect row = TraceRowRect(index, p.m_size.width());
    ETrace eTrace = TraceAt(index);
    // A negative width is cut to 0 before the cast, which would otherwise turn it into an enormous
    // size.
    std::vector<std::uint64_t> bytes(static_cast<std::size_t>(std::max(width, 0)));
    std::uint64_t most = 0;
    for (int x = 0; x < width; ++x) {
        SColumnSpan span = ColumnSpan(p.m_dStart, p.m_dScale, x);
        bytes[x] = span.m_to > span.m_from ? model.BytesIn(eTrace, span.m_from, span.m_to) : 0;
        most = std::max(most, bytes[x]);
    }
    int base = row.bottom() - 3;
    // Leaves a margin above and below: in a 34-pixel row the tallest mark is 26 pixels, starting 3
    // above the row's bottom line.
    int room = row.height() - 8;
    std::vector<QLine> lines;
    for (int x = 0; x < width; ++x) {
        if (bytes[x] == 0) continue;
        // With room 26 and a busiest column of 1000 bytes, 500 bytes give 13 pixels. 10 bytes give
        // 0.26, cut to 0 and raised to 1, so that a small block still shows. The division is sound
        // because a column with bytes makes most at least 1.
        int h = std::max(1, static_cast<int>(static_cast<double>(room) * static_cast<double>(bytes[x]) / static_cast<double>(most)));
        lines.emplace_back(kLabelWidth + x, base, kLabelWidth + x, base - h);
    }
    painter.setPen(kActivityPens[index - kLevelTraceCount]);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    // Each activity trace is scaled to its own busiest column in view, so equal heights in two
    // rows can mean different amounts; this caption gives the scale.
    if (most > 0) {
        QFont font = painter.font();
        font.setPixelSize(10);
        // DrawLabels leaves its last font on the painter, bold when the last trace is the current
        // one, so the weight is reset here.
        font.setBold(false);
        painter.setFont(font);
        painter.setPen(Qt::darkGray);
        painter.drawText(QRect(kLabelWidth + 4, row.top() + 1, 200, 12), Qt::AlignLeft | Qt::AlignTop,
                         QString("max %1 B/column").arg(most));
    }
}

void DrawCursorAndMarkers(QPainter& painter, const SPaintParams& p) {
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    const char* names[kMarkerCount] = {"A", "B"};
    for (int m = 0; m < kMarkerCount; ++m) {
        if (!p.m_tMarkers[m]) continue;
        // A marker outside the view still gets a position; the clip set in PaintFrame keeps it off
        // the labels.
        double x = p.XAtTime(static_cast<double>(*p.m_tMarkers[m]));
        painter.setPen(QPen(kMarkerPens[m], 1, Qt::DashLine));
        painter.drawLine(QPointF(x, kAxisHeight), QPointF(x, p.m_size.height()));
        painter.setPen(kMarkerPens[m]);
        painter.drawText(QPointF(x + 3, kAxisHeight + 10), names[m]);
    }
    // Drawn after the markers so that it stays visible where they coincide, and from the very top,
    // through the axis, where the markers start below it.
    if (p.m_tCursor) {
        double x = p.XAtTime(static_cast<double>(*p.m_tCursor));
        painter.setPen(QPen(kCursorPen, 1));
        painter.drawLine(QPointF(x, 0), QPointF(x, p.m_size.height()));
    }
}

void DrawEmpty(QPainter& painter, const SPaintParams& p) {
    painter.setPen(Qt::darkGray);
    painter.drawText(QRect(kLabelWidth, kAxisHeight, p.m_size.width() - kLabelWidth, p.m_size.height() - kAxisHeight),
                     Qt::AlignCenter, "Nothing recorded yet: open the port");
}

}  // namespace

int TraceRowHeight(int index) { return TraceInfo(TraceAt(index)).m_bActivity ? kActivityRowHeight : kLevelRowHeight; }

// Rows differ in height, so the top is a sum and not a product: trace 8 starts 8 * 26 = 208 pixels
// below the axis, trace 9 another 34 lower. The index must be a valid trace.
QRect TraceRowRect(int index, int width) {
    int y = kAxisHeight;
    for (int i = 0; i < index; ++i) y += TraceRowHeight(i);
    return {0, y, width, TraceRowHeight(index)};
}

// QRect's bottom() is the last row of pixels inside the rectangle, hence the 1 added. The width
// has no part in it, so 0 will do.
int FrameHeight() { return TraceRowRect(kTraceCount - 1, 0).bottom() + 1; }

void PaintFrame(QPainter& painter, const CLineModel& model, const SPaintParams& p) {
    painter.fillRect(QRect(QPoint(0, 0), p.m_size), kBackground);
    for (int i = 0; i < kTraceCount; ++i) {
        QRect row = TraceRowRect(i, p.m_size.width());
        // The current trace's band replaces the striping, so it shows on odd and even rows alike.
        if (i == p.m_nCurrent) painter.fillRect(row, kCurrentBand);
        else if (i % 2 == 1) painter.fillRect(row, kRowBand);
    }
    DrawAxis(painter, p);
    DrawLabels(painter, p);
    // Axis and labels are already drawn, so an empty model still shows the chart's frame. This
    // return comes before save(), which keeps save and restore paired.
    if (model.Empty()) {
        DrawEmpty(painter, p);
        return;
    }
    int width = std::max(0, p.m_size.width() - kLabelWidth);
    painter.save();
    // Keeps trace lines, markers and cursor out of the label column. The clip starts at 0, not
    // below the axis, because the cursor line crosses the axis.
    painter.setClipRect(QRect(kLabelWidth, 0, width, p.m_size.height()));
    for (int i = 0; i < kTraceCount; ++i) {
        if (TraceInfo(TraceAt(i)).m_bActivity) DrawActivityTrace(painter, model, p, i, width);
        else DrawLevelTrace(painter, model, p, i, width);
    }
    DrawCursorAndMarkers(painter, p);
    painter.restore();
}

}  // namespace wl::timeline
