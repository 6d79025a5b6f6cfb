// The timeline's drawing, pan, zoom, cursor and markers; see timeline_view.h.

#include "timeline/timeline_view.h"

#include "timeline/time_text.h"
#include "timeline/timeline_accessible.h"
#include "timeline/timeline_paint.h"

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

// Shows a line model as a strip that can be panned and zoomed, with a cursor and two markers. The
// visible range is the time at the left edge and the microseconds per pixel column; what changes
// it passes through Clamp and ends in Changed, which repaints and tells assistive technology and
// the owner. Three flags (fit, whole, follow) record how the range was chosen, and ModelChanged
// uses them to move it as the model grows. Painting, exports and pointer positions all take their
// geometry from PaintParams, so a click lands on the time drawn there.
constexpr int kMinPlotWidth = 16;
// A press that moves fewer pixels than this is a click, not a drag.
constexpr int kDragThreshold = 4;
// For one wheel notch, which Qt reports as 120 units.
constexpr double kWheelZoomPerNotch = 1.25;
// The part of the plot's width that one arrow key or wheel notch pans: 100 columns of 800.
constexpr double kPanFraction = 0.125;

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
    // Qt no longer clears the background, so PaintFrame has to cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName("Line timeline");
    setToolTip("Drag or Shift+wheel to pan, wheel or +/- to zoom, click to set the cursor; "
               "A and B put the markers at the cursor");
    // The width is not settled yet. The fit flag this sets makes resizeEvent fit again once it is.
    FitActivity();
}

CTimelineView::~CTimelineView() = default;

QSize CTimelineView::sizeHint() const {
    return {760, FrameHeight() + 4};
}

QSize CTimelineView::minimumSizeHint() const { return {kLabelWidth + 120, sizeHint().height()}; }

int CTimelineView::PlotLeft() const { return kLabelWidth; }

// Never below 16, because the scales divide by it: a widget 50 pixels wide would otherwise give
// -14.
int CTimelineView::PlotWidth() const { return std::max(kMinPlotWidth, width() - kLabelWidth); }

double CTimelineView::TimeAtX(double x) const { return PaintParams(size()).TimeAtX(x); }

double CTimelineView::XAtTime(double t) const { return PaintParams(size()).XAtTime(t); }

double CTimelineView::ViewEnd() const { return m_dStart + PlotWidth() * m_dScale; }

QRect CTimelineView::TraceRect(int index) const {
    return TraceRowRect(index, width());
}

void CTimelineView::SetOrigin(Micros tOrigin) {
    m_tOrigin = tOrigin;
    Changed();
}

// The coarsest zoom allowed, at which the whole session fills the plot: 8 seconds over 800 columns
// is 10000 microseconds a column. kMinWholeSpan takes the place of a shorter or empty session.
double CTimelineView::MaxMicrosPerPixel() const {
    Micros span = m_pModel->Empty() ? 0 : m_pModel->Last() - m_pModel->First();
    // Never finer than the activity's fit, whose margin may reach past the newest time.
    return std::max(static_cast<double>(std::max(span, kMinWholeSpan)) / PlotWidth(), ActivityMicrosPerPixel());
}

// The activity gets only the part of the plot left of the margin, so the divisor is smaller than
// the plot and the scale a little coarser than an exact fit.
double CTimelineView::ActivityMicrosPerPixel() const {
    Micros span = m_pModel->Empty() ? 0 : m_pModel->LastActivity() - m_pModel->First();
    return static_cast<double>(std::max(span, kMinActivitySpan)) / (PlotWidth() * (1 - kActivityMargin));
}

void CTimelineView::Clamp() {
    double maxScale = MaxMicrosPerPixel();
    // The scale is settled first, since the bounds of the start below depend on it. std::clamp
    // needs its lower bound not to exceed the upper one.
    m_dScale = std::clamp(m_dScale, kMinMicrosPerPixel, maxScale);
    double first = m_pModel->Empty() ? static_cast<double>(m_tOrigin) : static_cast<double>(m_pModel->First());
    double last = m_pModel->Empty() ? first : static_cast<double>(m_pModel->Last());
    // The right edge goes as far as the newest time, or the margin after the newest record.
    if (!m_pModel->Empty()) {
        last = std::max(last, static_cast<double>(m_pModel->LastActivity()) + PlotWidth() * m_dScale * kActivityMargin);
    }
    // When everything fits, last minus the plot's width falls before first; the max then pins the
    // view to first and keeps the bounds of the next clamp in order. With first 0, last 500 and a
    // plot 800 wide in time, it gives 0 instead of -300.
    double latestStart = std::max(first, last - PlotWidth() * m_dScale);
    m_dStart = std::clamp(m_dStart, first, latestStart);
}

// Where the view starts when the newest record stands its margin left of the right edge.
double CTimelineView::FollowStart() const {
    return static_cast<double>(m_pModel->LastActivity()) - PlotWidth() * m_dScale * (1 - kActivityMargin);
}

// The newest record is in view, in the right edge's margin or close to it, or all of the
// activity is in view: new records then come into sight where the newest one is.
bool CTimelineView::ShowsNewestActivity() const {
    // An empty model counts as in view, so the view follows from the first record on.
    if (m_pModel->Empty()) return true;
    auto newest = static_cast<double>(m_pModel->LastActivity());
    double end = ViewEnd();
    if (end < newest) return false;
    return newest >= end - 2 * kActivityMargin * PlotWidth() * m_dScale ||
           m_dStart <= static_cast<double>(m_pModel->First());
}

// The way in for ranges the user picks by pan, zoom or key. The flags are worked out from the
// clamped range, so Clamp has to come first.
void CTimelineView::SetView(double dStart, double dMicrosPerPixel) {
    m_dStart = dStart;
    m_dScale = dMicrosPerPixel;
    Clamp();
    // The small tolerance absorbs rounding in the scale. Once set, the flag makes ModelChanged
    // widen the scale with the session.
    m_bWhole = m_dScale >= MaxMicrosPerPixel() * 0.999;
    // A chosen range ends the automatic fit; otherwise the next ModelChanged would undo it.
    m_bFit = false;
    // The view follows again once it is brought back to the newest record, not when it
    // is taken on into the idle tail.
    m_bFollow = ShowsNewestActivity();
    Changed();
}

// Keeps dAboutTime at the same x, unless SetView has to clamp. From start 0 and scale 1000, time
// 100000 is at x 164; a factor of 2 gives scale 500 and start 100000 - 100 * 500 = 50000, which
// puts it at 164 again.
void CTimelineView::ZoomBy(double dFactor, double dAboutTime) {
    double x = XAtTime(dAboutTime);
    double scale = m_dScale / dFactor;
    SetView(dAboutTime - (x - kLabelWidth) * scale, scale);
}

// A cursor out of sight is not used, as zooming about it would move the view away from what is on
// screen.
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

void CTimelineView::ShowWhole() { ShowFromFirst(MaxMicrosPerPixel(), true, false); }

void CTimelineView::FitActivity() { ShowFromFirst(ActivityMicrosPerPixel(), false, true); }

// Sets the flags from its arguments instead of deriving them as SetView does, so following is on
// even where the range alone would not say so.
void CTimelineView::ShowFromFirst(double dScale, bool bWhole, bool bFit) {
    m_dScale = dScale;
    m_dStart = m_pModel->Empty() ? static_cast<double>(m_tOrigin) : static_cast<double>(m_pModel->First());
    Clamp();
    m_bFollow = true;
    m_bWhole = bWhole;
    m_bFit = bFit;
    Changed();
}

void CTimelineView::GoToEnd() {
    if (!m_pModel->Empty()) {
        // At a coarser scale FollowStart would lie before the first record and Clamp would shift
        // the view, losing the margin's place. A finer scale is kept as it is.
        m_dScale = std::min(m_dScale, ActivityMicrosPerPixel());
        m_dStart = FollowStart();
    }
    Clamp();
    m_bWhole = m_dScale >= MaxMicrosPerPixel() * 0.999;
    m_bFit = false;
    m_bFollow = true;
    Changed();
}

void CTimelineView::SetFollowing(bool bFollow) {
    if (bFollow) {
        GoToEnd();
        return;
    }
    m_bFollow = false;
    // The fit has to go too, because ModelChanged looks at it first and would go on moving the
    // range.
    m_bFit = false;
    Changed();
}

// Runs for new records, for passing time and for a new width. The fit takes precedence over the
// other two flags. The whole session's scale is set before FollowStart is called, since that
// computes with m_dScale; a start that comes out before the first record is put right by Clamp.
void CTimelineView::ModelChanged() {
    if (m_bFit) {
        // The first view goes on fitting the activity as it grows.
        m_dScale = ActivityMicrosPerPixel();
        m_dStart = m_pModel->Empty() ? static_cast<double>(m_tOrigin) : static_cast<double>(m_pModel->First());
    } else {
        // A view that shows the whole session goes on showing all of it as it grows.
        if (m_bWhole) m_dScale = MaxMicrosPerPixel();
        if (m_bFollow && !m_pModel->Empty()) m_dStart = FollowStart();
    }
    Clamp();
    Changed();
}

void CTimelineView::SetCursor(Micros t) {
    m_tCursor = t;
    Changed();
}

// Without a cursor the search starts from the middle of the view. With no edge on that side,
// nothing changes.
void CTimelineView::MoveCursorToEdge(bool bForward) {
    Micros from = m_tCursor.value_or(static_cast<Micros>(CursorOrCentre()));
    Micros at = 0;
    ETrace eTrace = TraceAt(m_nCurrent);
    bool found = bForward ? m_pModel->EdgeAfter(eTrace, from, &at) : m_pModel->EdgeBefore(eTrace, from, &at);
    if (!found) return;
    // Assigned directly, not through SetCursor, so that listeners hear of the new cursor and range
    // once, from SetView.
    m_tCursor = at;
    auto atTime = static_cast<double>(at);
    if (atTime < m_dStart || atTime > ViewEnd()) m_dStart = atTime - PlotWidth() * m_dScale / 2;
    SetView(m_dStart, m_dScale);
}

// The index must be 0 or 1; it goes straight into the array.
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
    // Puts the two in order, so B may lie before A.
    auto [lo, hi] = std::minmax(*m_tMarkers[0], *m_tMarkers[1]);
    // At least 1, so markers at the same time do not give a scale of 0. Markers at 1000 and 2000
    // give a view from 900 to 2100.
    double span = static_cast<double>(std::max<Micros>(hi - lo, 1));
    // A tenth of the interval either side, so both markers stay in sight.
    double scale = span * 1.2 / PlotWidth();
    SetView(static_cast<double>(lo) - span * 0.1, scale);
}

void CTimelineView::SetCurrentTrace(int index) {
    // Up on the first row and Down on the last stay where they are.
    m_nCurrent = std::clamp(index, 0, kTraceCount - 1);
    NotifyTraceFocus(this, m_nCurrent);
    Changed();
}

void CTimelineView::ShowTime(Micros t) {
    m_tCursor = t;
    auto time = static_cast<double>(t);
    // A time already in sight leaves the range alone and skips SetView, so the fit and follow
    // flags survive a mere move of the cursor.
    if (time < m_dStart || time > ViewEnd()) {
        m_dStart = time - PlotWidth() * m_dScale / 2;
        SetView(m_dStart, m_dScale);
        return;
    }
    Changed();
}

// Listeners read the view back from inside this call, so callers set every field before it. update
// only schedules a paint, so several changes in a row can share one.
void CTimelineView::Changed() {
    update();
    NotifyReadingChanged(this);
    if (m_onChanged) m_onChanged();
}

// Rounded up to whole microseconds: a scale of 2.5 gives 3. The minimum of 1 keeps a cursor step
// from standing still.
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
    const char* names[kMarkerCount] = {"A", "B"};
    for (int m = 0; m < kMarkerCount; ++m) {
        if (m_tMarkers[m]) text += std::string(". Marker ") + names[m] + " at " + MicrosText(*m_tMarkers[m] - m_tOrigin);
    }
    // The sign is kept: the interval is negative when B is before A.
    if (m_tMarkers[0] && m_tMarkers[1]) text += ". B - A = " + IntervalText(*m_tMarkers[1] - *m_tMarkers[0]);
    return text + ".";
}

// ---------------------------------------------------------------------------------------
// Drawing.

void CTimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawFrame(painter, size());
}

// A copy of everything a frame needs. Only m_size comes from the argument, and the time mapping
// does not use it.
SPaintParams CTimelineView::PaintParams(const QSize& size) const {
    SPaintParams p;
    p.m_dStart = m_dStart;
    p.m_dScale = m_dScale;
    p.m_tOrigin = m_tOrigin;
    p.m_size = size;
    p.m_nCurrent = m_nCurrent;
    p.m_tCursor = m_tCursor;
    for (int m = 0; m < kMarkerCount; ++m) p.m_tMarkers[m] = m_tMarkers[m];
    return p;
}

void CTimelineView::DrawFrame(QPainter& painter, const QSize& size) const {
    PaintFrame(painter, *m_pModel, PaintParams(size));
}

// ---------------------------------------------------------------------------------------
// Input.

void CTimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_bPressed = true;
    m_bDragging = false;
    m_nPressX = static_cast<int>(event->position().x());
    // A drag is measured from the press, not from the last move, so clamping at an end does not
    // add up: moving back returns the view to where it was.
    m_dPressStart = m_dStart;
    setFocus(Qt::MouseFocusReason);
}

void CTimelineView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_bPressed) return;
    int dx = static_cast<int>(event->position().x()) - m_nPressX;
    // Once the threshold is crossed the drag stays a drag, even back at the press point, and its
    // release sets no cursor.
    if (!m_bDragging && std::abs(dx) < kDragThreshold) return;
    m_bDragging = true;
    // Moving right brings earlier times in: 50 pixels at scale 1000 put the start 50000
    // microseconds earlier.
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
    // A click on the labels picks a row but has no time to give the cursor.
    if (x < kLabelWidth) {
        Changed();
        return;
    }
    // floor, as a cast alone would round times below zero towards the later one.
    auto t = static_cast<Micros>(std::floor(TimeAtX(x)));
    SetCursor(t);
    if (m_onTimeChosen) m_onTimeChosen(t, false);
}

// The first click has already set the cursor and reported the time with false; this reports it
// again with true. It sets no m_bPressed, so the release that follows does nothing.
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
        // Wheel up is positive and pans to earlier times, hence the minus sign.
        PanByColumns(-d / 120.0 * PlotWidth() * kPanFraction);
    } else {
        // The power lets fine wheels add up: two events of 60 units zoom as much as one of 120,
        // and 240 gives 1.25 * 1.25 = 1.5625.
        double factor = std::pow(kWheelZoomPerNotch, delta.y() / 120.0);
        ZoomBy(factor, TimeAtX(event->position().x()));
    }
    event->accept();
}

void CTimelineView::keyPressEvent(QKeyEvent* event) {
    bool shift = event->modifiers() & Qt::ShiftModifier;
    bool ctrl = event->modifiers() & Qt::ControlModifier;
    auto moveCursor = [&](int direction) {
        // With Ctrl the cursor jumps to the current trace's next or previous edge; with Shift
        // alone it moves by one column.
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
        // Makes sure there is a cursor before it is dereferenced in the next line.
        if (!m_tCursor) SetCursor(static_cast<Micros>(CursorOrCentre()));
        if (m_onTimeChosen) m_onTimeChosen(*m_tCursor, true);
        break;
    // Returns before accept, so keys not used here go on to the parent.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void CTimelineView::contextMenuEvent(QContextMenuEvent* event) {
    // Taken before the menu opens: exec runs an event loop in which the view may scroll, and the
    // actions must still mean the time that was under the pointer.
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

// The fit, whole and follow positions all depend on the plot's width, so a new size is handled
// like a grown model.
void CTimelineView::resizeEvent(QResizeEvent*) { ModelChanged(); }

}  // namespace wl::timeline
