// The live timeline of a journal; see timeline_tab.h.

#include "timeline/timeline_tab.h"

#include "timeline/timeline_pane.h"
#include "timeline/timeline_view.h"

#include <QTimer>
#include <QVBoxLayout>

#include <ctime>

namespace wl::timeline {

namespace {

// Keeps a timeline pane in step with a capture journal while the tab is visible. Showing the tab
// starts a timer whose ticks call Update; that lets the feed bring the model up to the journal and
// tells the pane only when a redraw would show something new. The feed writes the model and the
// pane reads the same one, so it must be constructed before both.
constexpr int kUpdateMs = 40;

// The journal's start as a dump's date: the wall-clock time, in the local zone.
std::string StartText(const wl::capture::CJournal& journal) {
    // Whole seconds; the division drops the microseconds.
    std::time_t seconds = static_cast<std::time_t>(journal.StartWallUs() / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // The count gives the string its length; strftime returns 0 if the text did not fit, which
    // makes it empty.
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return std::string(text, n);
}

}  // namespace

CTimelineTab::CTimelineTab(const wl::capture::CJournal& journal, QWidget* parent)
    : QWidget(parent), m_journal(journal), m_feed(journal, m_model), m_pPane(new CTimelinePane(&m_model, this)),
      m_pTimer(new QTimer(this)) {
    setAccessibleName("Timeline");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pPane);
    // Times on the axis and in the reading count from the journal's start.
    m_pPane->View()->SetOrigin(0);
    m_pPane->SetVcdHeader({StartText(journal), "wrenline"});
    m_pTimer->setInterval(kUpdateMs);
    connect(m_pTimer, &QTimer::timeout, this, [this] { Update(); });
}

CTimelineTab::~CTimelineTab() = default;

void CTimelineTab::SetOnTimeChosen(std::function<void(Micros, bool)> fn) { m_pPane->View()->SetOnTimeChosen(std::move(fn)); }

void CTimelineTab::ShowTime(Micros t) {
    // First, so that a record which has just come is in the model before the view clamps its range
    // to it.
    Update();
    m_pPane->View()->ShowTime(t);
}

void CTimelineTab::Update() {
    // Read before the feed runs, to compare with afterwards.
    std::uint64_t before = m_feed.Next();
    std::uint64_t dropped = m_feed.Dropped();
    m_feed.Update();
    bool news = m_feed.Next() != before;
    double column = m_pPane->View()->MicrosPerPixel();
    // Time passes without records too. At 100000 microseconds a column, a 40 ms tick is less than
    // a column, so an idle journal is redrawn at about every third tick.
    bool moved = static_cast<double>(m_model.Last() - m_tPainted) >= column;
    if (!news && !moved) return;
    m_tPainted = m_model.Last();
    if (m_feed.Dropped() != dropped || m_journal.Snapshot().Dropped() > 0) {
        wl::capture::CJournalSnapshot snapshot = m_journal.Snapshot();
        m_pPane->SetDroppedNote("The journal's memory bound has dropped its oldest " +
                                std::to_string(snapshot.Dropped()) + " records; the timeline starts after them.");
    }
    m_pPane->ModelChanged();
}

void CTimelineTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up at once rather than after the first interval.
    Update();
    m_pTimer->start();
}

void CTimelineTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_pTimer->stop();
}

}  // namespace wl::timeline
