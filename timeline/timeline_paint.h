// The timeline's drawing: one frame of a CLineModel onto any paint device, from one
// value that holds everything a frame depends on (the range, the zoom, the size, the
// cursor, the markers and the current trace), so that the painters read nothing of the
// view and an export can draw a range other than the one on screen.
//
// The geometry is here too, the one place for it: the labels' column on the left, the
// time axis on top, one row a trace (the activity rows taller).
//
// Threads: whichever thread owns the painter and the model.
#pragma once

#include "timeline/line_model.h"

#include <QRect>
#include <QSize>

#include <optional>

class QPainter;

namespace wl::timeline {

inline constexpr int kLabelWidth = 64;
inline constexpr int kAxisHeight = 24;
inline constexpr int kMarkerCount = 2;

struct SPaintParams {
    double m_dStart = 0;      // the time at the plot's left edge
    double m_dScale = 1000;   // microseconds per pixel column
    Micros m_tOrigin = 0;     // the time shown as 0
    QSize m_size;             // the device's size
    int m_nCurrent = 0;       // the current trace, drawn on a band
    std::optional<Micros> m_tCursor;
    std::optional<Micros> m_tMarkers[kMarkerCount];

    double TimeAtX(double x) const { return m_dStart + (x - kLabelWidth) * m_dScale; }
    double XAtTime(double t) const { return kLabelWidth + (t - m_dStart) / m_dScale; }
};

// A trace row's height, and its rectangle on a device width wide.
int TraceRowHeight(int index);
QRect TraceRowRect(int index, int width);
// The height of every row and the axis.
int FrameHeight();

void PaintFrame(QPainter& painter, const CLineModel& model, const SPaintParams& p);

}  // namespace wl::timeline
