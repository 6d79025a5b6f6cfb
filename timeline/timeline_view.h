// CTimelineView: the modem lines drawn against time, as a logic analyser shows them.
//
// One row per trace of a CLineModel, a time axis, a cursor that reads every trace, and
// two markers that measure the interval between them. The view draws one interval per
// pixel column and asks the model for it, so a frame costs the same for ten events or
// for a million. It pans (drag, shift+wheel, arrow keys) and zooms (wheel, + and -)
// from the whole session down to a hundredth of a microsecond per pixel.
//
// The activity is what was recorded, from the model's first time to its newest record;
// the idle tail after it (the clock went on, nothing was recorded) is no part of it. The
// first view fits the activity, with a twentieth of the width free right of the newest
// record, and goes on fitting it as it grows, until the user pans or zooms. While the
// newest record is in view near the right edge the view follows the activity (Follow):
// new records scroll into that place, and the idle time alone moves nothing.
//
// Keys: Left/Right pan, Shift+Left/Right move the cursor by a column, Ctrl+Left/Right
// move it to the current trace's previous or next edge, Up/Down choose the current trace,
// + and - zoom, Home the start, End the newest activity (and follow), 0 the whole session,
// A and B put a marker at the cursor, Escape clears the markers, Enter asks for the
// capture's rows at the cursor (so does a double click).
//
// Threads: the user-interface thread only, like every widget. The model is read in
// paint events; whoever changes it calls ModelChanged afterwards.
#pragma once

#include "timeline/line_model.h"
#include "timeline/timeline_paint.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace wl::timeline {

// The finest zoom: a microsecond is a hundred pixels wide.
inline constexpr double kMinMicrosPerPixel = 0.01;
// The coarsest zoom shows the whole session, or this much when the session is shorter.
inline constexpr Micros kMinWholeSpan = 1000000;
// The activity's fit shows at least this much.
inline constexpr Micros kMinActivitySpan = 1000;
// The share of the plot's width kept free right of the newest record, when fitting the
// activity and when following it.
inline constexpr double kActivityMargin = 1.0 / 20;

class CTimelineView : public QWidget {
    // Its own class name, which is what Qt's accessibility looks its interface up by.
    Q_OBJECT

public:
    explicit CTimelineView(const CLineModel* pModel, QWidget* parent = nullptr);
    ~CTimelineView() override;

    // The time shown as 0 (the journal's start).
    void SetOrigin(Micros tOrigin);
    Micros Origin() const { return m_tOrigin; }
    // After the model changed: follows the newest time when at the right edge, repaints.
    void ModelChanged();

    // The visible range and the zoom.
    double MicrosPerPixel() const { return m_dScale; }
    double ViewStart() const { return m_dStart; }
    double ViewEnd() const;
    void SetView(double dStart, double dMicrosPerPixel);
    void ZoomBy(double dFactor, double dAboutTime);
    void ZoomIn();
    void ZoomOut();
    void PanByColumns(double dColumns);
    void ShowWhole();
    // The activity from its start to its newest record, and on as it grows (the first view).
    void FitActivity();
    bool IsFittingActivity() const { return m_bFit; }
    double ActivityMicrosPerPixel() const;
    // The newest activity at the right edge, at the zoom in use or finer (so that the
    // newest record comes to its place), and follow it.
    void GoToEnd();
    bool IsFollowing() const { return m_bFollow; }
    void SetFollowing(bool bFollow);
    double MaxMicrosPerPixel() const;

    // The cursor and the markers (0 is A, 1 is B).
    std::optional<Micros> Cursor() const { return m_tCursor; }
    void SetCursor(Micros t);
    void MoveCursorToEdge(bool bForward);
    std::optional<Micros> Marker(int index) const { return m_tMarkers[index]; }
    void SetMarker(int index, Micros t);
    void SetMarkerAtCursor(int index);
    void ClearMarkers();
    void ZoomToMarkers();
    int CurrentTrace() const { return m_nCurrent; }
    void SetCurrentTrace(int index);

    // A row of the capture was selected: its time gets the cursor and is brought into view.
    void ShowTime(Micros t);

    // What the cursor reads, as text: the time, every trace's state and the markers.
    std::string CursorReading() const;
    // One trace's state at the cursor ("high", "low", "unknown", "12 bytes").
    std::string TraceReading(int index) const;
    // A trace row's rectangle, in the view's coordinates.
    QRect TraceRect(int index) const;
    // The plot's left edge and width; the time at a pixel column and back.
    int PlotLeft() const;
    int PlotWidth() const;
    double TimeAtX(double x) const;
    double XAtTime(double t) const;

    // What a frame of the visible range is drawn with, on a device of size; an export may
    // change the range before it draws (timeline_paint.h).
    SPaintParams PaintParams(const QSize& size) const;
    // Draws the visible range onto any paint device of the view's size (a picture, a
    // vector drawing).
    void DrawFrame(QPainter& painter, const QSize& size) const;

    // Called when the user picks a time: a click (show is false: the rows elsewhere may
    // follow quietly), or Enter, a double click or the context menu's item (show is true:
    // the user asked to see the capture's rows at that time).
    void SetOnTimeChosen(std::function<void(Micros, bool show)> fn) { m_onTimeChosen = std::move(fn); }
    // Called after the cursor, the markers, the view or the model changed.
    void SetOnChanged(std::function<void()> fn) { m_onChanged = std::move(fn); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Changed();
    void Clamp();
    // From the first record at dScale, following; the whole-range and fit modes as given.
    void ShowFromFirst(double dScale, bool bWhole, bool bFit);
    double FollowStart() const;
    bool ShowsNewestActivity() const;
    double CursorOrCentre() const;
    Micros ColumnMicros() const;

    const CLineModel* m_pModel;
    Micros m_tOrigin = 0;
    double m_dStart = 0;
    double m_dScale = 1000;  // microseconds per pixel
    bool m_bFollow = true;
    bool m_bWhole = false;  // the view shows the whole session and keeps doing so
    bool m_bFit = true;     // the view fits the activity and keeps doing so
    std::optional<Micros> m_tCursor;
    std::optional<Micros> m_tMarkers[kMarkerCount];
    int m_nCurrent = 0;
    // A press that has not yet moved far enough to be a drag.
    bool m_bPressed = false;
    bool m_bDragging = false;
    int m_nPressX = 0;
    double m_dPressStart = 0;
    std::function<void(Micros, bool)> m_onTimeChosen;
    std::function<void()> m_onChanged;
};

}  // namespace wl::timeline
