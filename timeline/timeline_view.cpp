// The timeline's drawing, pan, zoom, cursor and markers; see timeline_view.h.

#include "timeline/timeline_view.h"

#include "timeline/time_text.h"
#include "timeline/timeline_accessible.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace wl::timeline {

namespace {

constexpr int kLabelWidth = 64;
constexpr int kAxisHeight = 24;
constexpr int kLevelRowHeight = 26;
constexpr int kActivityRowHeight = 34;
constexpr int kMinPlotWidth = 16;
// A press that moves fewer pixels than this is a click, not a drag.
constexpr int kDragThreshold = 4;
constexpr double kWheelZoomPerNotch = 1.25;
constexpr double kPanFraction = 0.125;

const QColor kBackground(255, 255, 255);
const QColor kGrid(226, 226, 226);
const QColor kRowBand(246, 246, 246);
const QColor kCurrentBand(255, 244, 200);
const QColor kLevelPen(20, 110, 40);
const QColor kUnknownFill(200, 200, 200);
const QColor kCursorPen(31, 95, 209);
const QColor kMarkerPens[2] = {QColor(0, 128, 110), QColor(194, 24, 91)};
const QColor kActivityPens[2] = {QColor(40, 90, 200), QColor(220, 110, 20)};

int RowHeight(int index) { return TraceInfo(TraceAt(index)).m_bActivity ? kActivityRowHeight : kLevelRowHeight; }

struct SColumnSpan {
    Micros m_from;
    Micros m_to;
};

// The microseconds a pixel column holds: the whole instants in [start, end). A column
// narrower than a microsecond may hold none; its level is then the one in force.
SColumnSpan ColumnSpan(double dStart, double dScale, int x) {
    double from = dStart + x * dScale;
    return {static_cast<Micros>(std::ceil(from)), static_cast<Micros>(std::ceil(from + dScale))};
}

SColumn ColumnOf(const CLineModel& model, ETrace eTrace, double dStart, double dScale, int x) {
    SColumnSpan span = ColumnSpan(dStart, dScale, x);
    if (span.m_to > span.m_from) return model.Column(eTrace, span.m_from, span.m_to);
    SColumn column;
    column.m_eStart = column.m_eEnd = model.LevelAt(eTrace, span.m_from - 1);
    column.m_bLow = column.m_eStart == ELevel::Low;
    column.m_bHigh = column.m_eStart == ELevel::High;
    column.m_bUnknown = column.m_eStart == ELevel::Unknown;
    return column;
}

const char* LevelWord(ELevel eLevel) {
    switch (eLevel) {
    case ELevel::Low: return "low";
    case ELevel::High: return "high";
    case ELevel::Unknown: break;
    }
    return "unknown";
}

}  // namespace

CTimelineView::CTimelineView(const CLineModel* pModel, QWidget* parent) : QWidget(parent), m_pModel(pModel) {
    // Before anything that tells assistive technology about the view, which would make
    // Qt settle on a plain widget's interface for it.
    InstallTimelineAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName("Line timeline");
    setToolTip("Drag or Shift+wheel to pan, wheel or +/- to zoom, click to set the cursor; "
               "A and B put the markers at the cursor");
    ShowWhole();
}

CTimelineView::~CTimelineView() = default;

QSize CTimelineView::sizeHint() const {
    int height = kAxisHeight;
    for (int i = 0; i < kTraceCount; ++i) height += RowHeight(i);
    return {760, height + 4};
}

QSize CTimelineView::minimumSizeHint() const { return {kLabelWidth + 120, sizeHint().height()}; }

int CTimelineView::PlotLeft() const { return kLabelWidth; }

int CTimelineView::PlotWidth() const { return std::max(kMinPlotWidth, width() - kLabelWidth); }

double CTimelineView::TimeAtX(double x) const { return m_dStart + (x - kLabelWidth) * m_dScale; }

double CTimelineView::XAtTime(double t) const { return kLabelWidth + (t - m_dStart) / m_dScale; }

double CTimelineView::ViewEnd() const { return m_dStart + PlotWidth() * m_dScale; }

QRect CTimelineView::TraceRect(int index) const {
    int y = kAxisHeight;
    for (int i = 0; i < index; ++i) y += RowHeight(i);
    return {0, y, width(), RowHeight(index)};
}

void CTimelineView::SetOrigin(Micros tOrigin) {
    m_tOrigin = tOrigin;
    Changed();
}

double CTimelineView::MaxMicrosPerPixel() const {
    Micros span = m_pModel->Empty() ? 0 : m_pModel->Last() - m_pModel->First();
    return static_cast<double>(std::max(span, kMinWholeSpan)) / PlotWidth();
}

void CTimelineView::Clamp() {
    double maxScale = MaxMicrosPerPixel();
    m_dScale = std::clamp(m_dScale, kMinMicrosPerPixel, maxScale);
    double first = m_pModel->Empty() ? static_cast<double>(m_tOrigin) : static_cast<double>(m_pModel->First());
    double last = m_pModel->Empty() ? first : static_cast<double>(m_pModel->Last());
    double latestStart = std::max(first, last - PlotWidth() * m_dScale);
    m_dStart = std::clamp(m_dStart, first, latestStart);
}

void CTimelineView::SetView(double dStart, double dMicrosPerPixel) {
    m_dStart = dStart;
    m_dScale = dMicrosPerPixel;
    Clamp();
    m_bWhole = m_dScale >= MaxMicrosPerPixel() * 0.999;
    // The view follows again once it is brought back to the newest time.
    double last = m_pModel->Empty() ? m_dStart : static_cast<double>(m_pModel->Last());
    m_bFollow = ViewEnd() >= last;
    Changed();
}

void CTimelineView::ZoomBy(double dFactor, double dAboutTime) {
    double x = XAtTime(dAboutTime);
    double scale = m_dScale / dFactor;
    SetView(dAboutTime - (x - kLabelWidth) * scale, scale);
}

double CTimelineView::CursorOrCentre() const {
    if (m_tCursor) {
        auto cursor = static_cast<double>(*m_tCursor);
        if (cursor >= m_dStart && cursor <= ViewEnd()) return cursor;
    }
    return (m_dStart + ViewEnd()) / 2;
}

void CTimelineView::ZoomIn() { ZoomBy(2.0, CursorOrCentre()); }

void CTimelineView::ZoomOut() { ZoomBy(0.5, CursorOrCentre()); }

void CTimelineView::PanByColumns(double dColumns) { SetView(m_dStart + dColumns * m_dScale, m_dScale); }

void CTimelineView::ShowWhole() {
    m_dScale = MaxMicrosPerPixel();
    m_dStart = m_pModel->Empty() ? static_cast<double>(m_tOrigin) : static_cast<double>(m_pModel->First());
    Clamp();
    m_bFollow = true;
    m_bWhole = true;
    Changed();
}

void CTimelineView::GoToEnd() {
    m_dStart = m_pModel->Empty() ? m_dStart : static_cast<double>(m_pModel->Last());
    Clamp();
    m_bFollow = true;
    Changed();
}

void CTimelineView::SetFollowing(bool bFollow) {
    if (bFollow) {
        GoToEnd();
        return;
    }
    m_bFollow = false;
    Changed();
}

void CTimelineView::ModelChanged() {
    // A view that shows the whole session goes on showing all of it as it grows.
    if (m_bWhole) m_dScale = MaxMicrosPerPixel();
    if (m_bFollow) {
        if (!m_pModel->Empty()) m_dStart = static_cast<double>(m_pModel->Last());
    }
    Clamp();
    Changed();
}

void CTimelineView::SetCursor(Micros t) {
    m_tCursor = t;
    Changed();
}

void CTimelineView::MoveCursorToEdge(bool bForward) {
    Micros from = m_tCursor.value_or(static_cast<Micros>(CursorOrCentre()));
    Micros at = 0;
    ETrace eTrace = TraceAt(m_nCurrent);
    bool found = bForward ? m_pModel->EdgeAfter(eTrace, from, &at) : m_pModel->EdgeBefore(eTrace, from, &at);
    if (!found) return;
    m_tCursor = at;
    auto atTime = static_cast<double>(at);
    if (atTime < m_dStart || atTime > ViewEnd()) m_dStart = atTime - PlotWidth() * m_dScale / 2;
    SetView(m_dStart, m_dScale);
}

void CTimelineView::SetMarker(int index, Micros t) {
    m_tMarkers[index] = t;
    Changed();
}

void CTimelineView::SetMarkerAtCursor(int index) {
    if (m_tCursor) SetMarker(index, *m_tCursor);
}

void CTimelineView::ClearMarkers() {
    m_tMarkers[0].reset();
    m_tMarkers[1].reset();
    Changed();
}

void CTimelineView::ZoomToMarkers() {
    if (!m_tMarkers[0] || !m_tMarkers[1]) return;
    auto [lo, hi] = std::minmax(*m_tMarkers[0], *m_tMarkers[1]);
    double span = static_cast<double>(std::max<Micros>(hi - lo, 1));
    // A tenth of the interval either side, so both markers stay in sight.
    double scale = span * 1.2 / PlotWidth();
    SetView(static_cast<double>(lo) - span * 0.1, scale);
}

void CTimelineView::SetCurrentTrace(int index) {
    m_nCurrent = std::clamp(index, 0, kTraceCount - 1);
    NotifyTraceFocus(this, m_nCurrent);
    Changed();
}

void CTimelineView::ShowTime(Micros t) {
    m_tCursor = t;
    auto time = static_cast<double>(t);
    if (time < m_dStart || time > ViewEnd()) {
        m_dStart = time - PlotWidth() * m_dScale / 2;
        SetView(m_dStart, m_dScale);
        return;
    }
    Changed();
}

void CTimelineView::Changed() {
    update();
    NotifyReadingChanged(this);
    if (m_onChanged) m_onChanged();
}

Micros CTimelineView::ColumnMicros() const { return std::max<Micros>(1, static_cast<Micros>(std::ceil(m_dScale))); }

std::string CTimelineView::TraceReading(int index) const {
    if (!m_tCursor) return "no cursor";
    ETrace eTrace = TraceAt(index);
    if (TraceInfo(eTrace).m_bActivity) {
        // The bytes of the cursor's column, the interval the mark under it stands for.
        Micros column = ColumnMicros();
        std::uint64_t bytes = m_pModel->BytesIn(eTrace, *m_tCursor, *m_tCursor + column);
        return std::to_string(bytes) + " bytes in " + IntervalText(column);
    }
    return LevelWord(m_pModel->LevelAt(eTrace, *m_tCursor));
}

std::string CTimelineView::CursorReading() const {
    if (m_pModel->Empty()) return "Nothing recorded yet";
    if (!m_tCursor) return "No cursor: click the timeline or press Enter";
    std::string text = "At " + MicrosText(*m_tCursor - m_tOrigin) + ":";
    for (int i = 0; i < kTraceCount; ++i) {
        text += i == 0 ? " " : ", ";
        text += std::string(TraceInfo(TraceAt(i)).m_strLabel) + " " + TraceReading(i);
    }
    const char* names[2] = {"A", "B"};
    for (int m = 0; m < 2; ++m) {
        if (m_tMarkers[m]) text += std::string(". Marker ") + names[m] + " at " + MicrosText(*m_tMarkers[m] - m_tOrigin);
    }
    if (m_tMarkers[0] && m_tMarkers[1]) text += ". B - A = " + IntervalText(*m_tMarkers[1] - *m_tMarkers[0]);
    return text + ".";
}

// ---------------------------------------------------------------------------------------
// Drawing.

void CTimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawFrame(painter, size());
}

void CTimelineView::DrawFrame(QPainter& painter, const QSize& size) const {
    painter.fillRect(QRect(QPoint(0, 0), size), kBackground);
    for (int i = 0; i < kTraceCount; ++i) {
        QRect row = TraceRect(i);
        row.setWidth(size.width());
        if (i == m_nCurrent) painter.fillRect(row, kCurrentBand);
        else if (i % 2 == 1) painter.fillRect(row, kRowBand);
    }
    DrawAxis(painter, size);
    DrawLabels(painter);
    if (m_pModel->Empty()) {
        DrawEmpty(painter, size);
        return;
    }
    int width = std::max(0, size.width() - kLabelWidth);
    painter.save();
    painter.setClipRect(QRect(kLabelWidth, 0, width, size.height()));
    for (int i = 0; i < kTraceCount; ++i) {
        if (TraceInfo(TraceAt(i)).m_bActivity) DrawActivityTrace(painter, i, width);
        else DrawLevelTrace(painter, i, width);
    }
    DrawCursorAndMarkers(painter, size);
    painter.restore();
}

void CTimelineView::DrawAxis(QPainter& painter, const QSize& size) const {
    painter.setPen(kGrid);
    painter.drawLine(0, kAxisHeight - 1, size.width(), kAxisHeight - 1);
    Micros step = AxisStep(90 * m_dScale);
    auto first = static_cast<Micros>(std::ceil((m_dStart - static_cast<double>(m_tOrigin)) / static_cast<double>(step)));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    double end = TimeAtX(size.width()) - static_cast<double>(m_tOrigin);
    double start = m_dStart - static_cast<double>(m_tOrigin);
    auto largest = static_cast<Micros>(std::max(std::fabs(end), std::fabs(start)));
    for (Micros k = first;; ++k) {
        Micros t = k * step;
        double x = XAtTime(static_cast<double>(t + m_tOrigin));
        if (x > size.width()) break;
        if (x < kLabelWidth - 0.5) continue;
        int xi = static_cast<int>(std::lround(x));
        painter.setPen(kGrid);
        painter.drawLine(xi, kAxisHeight - 6, xi, size.height());
        painter.setPen(Qt::black);
        painter.drawText(QRect(xi + 3, 2, 120, kAxisHeight - 6), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(AxisLabel(t, step, largest)));
    }
}

void CTimelineView::DrawLabels(QPainter& painter) const {
    QFont font = painter.font();
    font.setPixelSize(12);
    for (int i = 0; i < kTraceCount; ++i) {
        QRect row = TraceRect(i);
        font.setBold(i == m_nCurrent);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(6, row.top(), kLabelWidth - 8, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(TraceInfo(TraceAt(i)).m_strLabel.data(),
                                           static_cast<int>(TraceInfo(TraceAt(i)).m_strLabel.size())));
    }
    painter.setPen(kGrid);
    painter.drawLine(kLabelWidth - 1, kAxisHeight, kLabelWidth - 1, TraceRect(kTraceCount - 1).bottom());
}

// One pass over the pixel columns: runs of one level become one horizontal line, a
// column with a change becomes a vertical line from low to high, and unknown stretches
// a grey band.
void CTimelineView::DrawLevelTrace(QPainter& painter, int index, int width) const {
    QRect row = TraceRect(index);
    int yHigh = row.top() + 5;
    int yLow = row.bottom() - 5;
    ETrace eTrace = TraceAt(index);
    std::vector<QLine> lines;
    std::vector<QRect> unknown;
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
        SColumn column = ColumnOf(*m_pModel, eTrace, m_dStart, m_dScale, x);
        if (column.m_bUnknown && unknownStart < 0) unknownStart = x;
        if (!column.m_bUnknown) flushUnknown(x);
        bool both = column.m_bHigh && column.m_bLow;
        bool edge = both || (column.m_nChanges > 0 && (column.m_bHigh || column.m_bLow) && column.m_bUnknown);
        if (edge) {
            flushRun(x);
            lines.emplace_back(kLabelWidth + x, yHigh, kLabelWidth + x, yLow);
            // The level the column ends in continues from here.
            if (column.m_eEnd != ELevel::Unknown) {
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
        if (runStart >= 0 && y != runY) flushRun(x);
        if (runStart < 0) {
            runStart = x;
            runY = y;
        }
    }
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
void CTimelineView::DrawActivityTrace(QPainter& painter, int index, int width) const {
    QRect row = TraceRect(index);
    ETrace eTrace = TraceAt(index);
    std::vector<std::uint64_t> bytes(static_cast<std::size_t>(std::max(width, 0)));
    std::uint64_t most = 0;
    for (int x = 0; x < width; ++x) {
        SColumnSpan span = ColumnSpan(m_dStart, m_dScale, x);
        bytes[x] = span.m_to > span.m_from ? m_pModel->BytesIn(eTrace, span.m_from, span.m_to) : 0;
        most = std::max(most, bytes[x]);
    }
    int base = row.bottom() - 3;
    int room = row.height() - 8;
    std::vector<QLine> lines;
    for (int x = 0; x < width; ++x) {
        if (bytes[x] == 0) continue;
        int h = std::max(1, static_cast<int>(static_cast<double>(room) * static_cast<double>(bytes[x]) / static_cast<double>(most)));
        lines.emplace_back(kLabelWidth + x, base, kLabelWidth + x, base - h);
    }
    painter.setPen(kActivityPens[index - 8]);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    if (most > 0) {
        QFont font = painter.font();
        font.setPixelSize(10);
        font.setBold(false);
        painter.setFont(font);
        painter.setPen(Qt::darkGray);
        painter.drawText(QRect(kLabelWidth + 4, row.top() + 1, 200, 12), Qt::AlignLeft | Qt::AlignTop,
                         QString("max %1 B/column").arg(most));
    }
}

void CTimelineView::DrawCursorAndMarkers(QPainter& painter, const QSize& size) const {
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    const char* names[2] = {"A", "B"};
    for (int m = 0; m < 2; ++m) {
        if (!m_tMarkers[m]) continue;
        double x = XAtTime(static_cast<double>(*m_tMarkers[m]));
        painter.setPen(QPen(kMarkerPens[m], 1, Qt::DashLine));
        painter.drawLine(QPointF(x, kAxisHeight), QPointF(x, size.height()));
        painter.setPen(kMarkerPens[m]);
        painter.drawText(QPointF(x + 3, kAxisHeight + 10), names[m]);
    }
    if (m_tCursor) {
        double x = XAtTime(static_cast<double>(*m_tCursor));
        painter.setPen(QPen(kCursorPen, 1));
        painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
    }
}

void CTimelineView::DrawEmpty(QPainter& painter, const QSize& size) const {
    painter.setPen(Qt::darkGray);
    painter.drawText(QRect(kLabelWidth, kAxisHeight, size.width() - kLabelWidth, size.height() - kAxisHeight),
                     Qt::AlignCenter, "Nothing recorded yet: open the port");
}

// ---------------------------------------------------------------------------------------
// Input.

void CTimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_bPressed = true;
    m_bDragging = false;
    m_nPressX = static_cast<int>(event->position().x());
    m_dPressStart = m_dStart;
    setFocus(Qt::MouseFocusReason);
}

void CTimelineView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_bPressed) return;
    int dx = static_cast<int>(event->position().x()) - m_nPressX;
    if (!m_bDragging && std::abs(dx) < kDragThreshold) return;
    m_bDragging = true;
    SetView(m_dPressStart - dx * m_dScale, m_dScale);
}

void CTimelineView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_bPressed) return;
    m_bPressed = false;
    if (m_bDragging) return;
    double x = event->position().x();
    int row = -1;
    for (int i = 0; i < kTraceCount; ++i) {
        if (TraceRect(i).contains(QPoint(static_cast<int>(x), static_cast<int>(event->position().y())))) row = i;
    }
    if (row >= 0) m_nCurrent = row;
    if (x < kLabelWidth) {
        Changed();
        return;
    }
    auto t = static_cast<Micros>(std::floor(TimeAtX(x)));
    SetCursor(t);
    if (m_onTimeChosen) m_onTimeChosen(t, false);
}

void CTimelineView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || event->position().x() < kLabelWidth) return;
    auto t = static_cast<Micros>(std::floor(TimeAtX(event->position().x())));
    SetCursor(t);
    if (m_onTimeChosen) m_onTimeChosen(t, true);
}

void CTimelineView::wheelEvent(QWheelEvent* event) {
    QPoint delta = event->angleDelta();
    bool pan = (event->modifiers() & Qt::ShiftModifier) || std::abs(delta.x()) > std::abs(delta.y());
    if (pan) {
        int d = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        PanByColumns(-d / 120.0 * PlotWidth() * kPanFraction);
    } else {
        double factor = std::pow(kWheelZoomPerNotch, delta.y() / 120.0);
        ZoomBy(factor, TimeAtX(event->position().x()));
    }
    event->accept();
}

void CTimelineView::keyPressEvent(QKeyEvent* event) {
    bool shift = event->modifiers() & Qt::ShiftModifier;
    bool ctrl = event->modifiers() & Qt::ControlModifier;
    auto moveCursor = [&](int direction) {
        if (ctrl) return MoveCursorToEdge(direction > 0);
        Micros from = m_tCursor.value_or(static_cast<Micros>(CursorOrCentre()));
        ShowTime(from + direction * ColumnMicros());
    };
    switch (event->key()) {
    case Qt::Key_Left:
        if (shift || ctrl) moveCursor(-1);
        else PanByColumns(-PlotWidth() * kPanFraction);
        break;
    case Qt::Key_Right:
        if (shift || ctrl) moveCursor(1);
        else PanByColumns(PlotWidth() * kPanFraction);
        break;
    case Qt::Key_Up: SetCurrentTrace(m_nCurrent - 1); break;
    case Qt::Key_Down: SetCurrentTrace(m_nCurrent + 1); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: ZoomIn(); break;
    case Qt::Key_Minus: ZoomOut(); break;
    case Qt::Key_Home: SetView(static_cast<double>(m_pModel->First()), m_dScale); break;
    case Qt::Key_End: GoToEnd(); break;
    case Qt::Key_0: ShowWhole(); break;
    case Qt::Key_A: SetMarkerAtCursor(0); break;
    case Qt::Key_B: SetMarkerAtCursor(1); break;
    case Qt::Key_Escape: ClearMarkers(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!m_tCursor) SetCursor(static_cast<Micros>(CursorOrCentre()));
        if (m_onTimeChosen) m_onTimeChosen(*m_tCursor, true);
        break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void CTimelineView::contextMenuEvent(QContextMenuEvent* event) {
    auto t = static_cast<Micros>(std::floor(TimeAtX(event->pos().x())));
    QMenu menu(this);
    menu.setAccessibleName("Timeline actions");
    menu.addAction("Cursor here", [this, t] { SetCursor(t); });
    menu.addAction("Marker A here", [this, t] { SetMarker(0, t); });
    menu.addAction("Marker B here", [this, t] { SetMarker(1, t); });
    menu.addAction("Clear markers", [this] { ClearMarkers(); });
    menu.addAction("Zoom to markers", [this] { ZoomToMarkers(); });
    menu.addAction("Whole session", [this] { ShowWhole(); });
    menu.addAction("Show the capture's rows here", [this, t] {
        SetCursor(t);
        if (m_onTimeChosen) m_onTimeChosen(t, true);
    });
    menu.exec(event->globalPos());
}

void CTimelineView::resizeEvent(QResizeEvent*) { ModelChanged(); }

}  // namespace wl::timeline
