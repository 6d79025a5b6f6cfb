// CTimelineTab: the timeline of a capture journal, live: the pane over a model that a
// feed keeps up with the journal while the tab is shown.
//
// While shown, a 40 ms timer applies the records that came and moves the right edge to
// the journal's now; it repaints only when there is news or the edge moved by a pixel
// column, and it stops while the tab is hidden, so a hidden timeline costs nothing.
//
// Threads: the user-interface thread; the journal is read through snapshots.
#pragma once

#include "capture/journal.h"
#include "timeline/journal_feed.h"
#include "timeline/line_model.h"

#include <QWidget>

#include <functional>

class QTimer;

namespace wl::timeline {

class CTimelinePane;

class CTimelineTab : public QWidget {
public:
    explicit CTimelineTab(const wl::capture::CJournal& journal, QWidget* parent = nullptr);
    ~CTimelineTab() override;

    // A time picked on the timeline, and whether the user asked to see its rows; see
    // CTimelineView::SetOnTimeChosen.
    void SetOnTimeChosen(std::function<void(Micros, bool show)> fn);
    // A row chosen elsewhere: its time gets the cursor and comes into view.
    void ShowTime(Micros t);
    // Applies what is new now (the timer does this while the tab is shown).
    void Update();

    CTimelinePane& Pane() const { return *m_pPane; }
    const CLineModel& Model() const { return m_model; }
    const CJournalFeed& Feed() const { return m_feed; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const wl::capture::CJournal& m_journal;
    CLineModel m_model;
    CJournalFeed m_feed;
    CTimelinePane* m_pPane;
    QTimer* m_pTimer;
    Micros m_tPainted = 0;  // the model's newest time at the last repaint
};

}  // namespace wl::timeline
