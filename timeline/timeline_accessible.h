// What assistive technology sees of the timeline: the view as a chart whose value is the
// cursor's reading, with one child per trace (its name, what it shows, its state at the
// cursor), and actions for pan, zoom, the cursor and the markers.
//
// Threads: the user-interface thread only.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace wl::timeline {

class CTimelineView;

// Makes Qt's accessibility ask this room for the view's interface; safe to call again.
void InstallTimelineAccessibility();
// Tells assistive technology that the current trace or the cursor's reading changed.
void NotifyTraceFocus(CTimelineView* view, int index);
void NotifyReadingChanged(CTimelineView* view);

// The view's actions, by the names assistive technology shows, and what each does.
QStringList TimelineActionNames();
bool DoTimelineAction(CTimelineView* view, const QString& name);

}  // namespace wl::timeline
