// The journal's records as the timeline's traces; see journal_feed.h.

#include "timeline/journal_feed.h"

#include "platform/core/comm.h"

namespace wl::timeline {

namespace {

// Turns journal records into calls on the line model. Update reads a snapshot from m_qwNext on and
// trims what the journal has let go. It then hands each new record to Apply, which picks the model
// call by the record's kind, with two tables mapping status bits and control lines to traces.
// Records must go in by journal order, because the model moves a time earlier than a trace's last
// entry up to that entry.
struct SStatusRow {
    std::uint32_t m_dwBit;
    ETrace m_eTrace;
};
// The modem status bits and the traces they set: one place for the mapping.
constexpr SStatusRow kStatusTraces[] = {
    {MS_CTS_ON, ETrace::Cts},
    {MS_DSR_ON, ETrace::Dsr},
    {MS_RING_ON, ETrace::Ri},
    {MS_RLSD_ON, ETrace::Dcd},
};

struct SControlRow {
    wl::capture::EControlLine m_eLine;
    ETrace m_eTrace;
};
constexpr SControlRow kControlTraces[] = {
    {wl::capture::EControlLine::Dtr, ETrace::Dtr},
    {wl::capture::EControlLine::Rts, ETrace::Rts},
    {wl::capture::EControlLine::Break, ETrace::BreakTx},
};

ELevel LevelOf(bool on) { return on ? ELevel::High : ELevel::Low; }

}  // namespace

void CJournalFeed::ApplyLineEvent(const wl::capture::SRecord& record) {
    const Micros t = record.m_tUs;
    // A ring reported with RI already low needs a pulse only if the model does not hold RI high.
    // If RI rose at 100 and this event comes at 500, the loop below draws the fall at 500; if RI
    // was low, the pulse rises at 500 and falls at 501.
    bool ringEnded = (record.m_dwEventMask & EV_RING) && !(record.m_dwModemStatus & MS_RING_ON) &&
                     m_model.LevelAt(ETrace::Ri, t) != ELevel::High;
    if (ringEnded) m_model.Pulse(ETrace::Ri, t);
    for (const SStatusRow& row : kStatusTraces) {
        // A pulse just drawn ends on its own, a microsecond on.
        if (ringEnded && row.m_eTrace == ETrace::Ri) continue;
        m_model.SetLevel(row.m_eTrace, t, LevelOf(record.m_dwModemStatus & row.m_dwBit));
    }
    if (record.m_dwEventMask & EV_BREAK) m_model.Pulse(ETrace::BreakRx, t);
}

void CJournalFeed::ApplyControl(const wl::capture::SRecord& record) {
    // A change the driver refused left the line as it was.
    if (!record.m_bOk) return;
    // A line without a row in the table, such as IR, matches nothing and leaves the model
    // untouched.
    for (const SControlRow& row : kControlTraces) {
        if (row.m_eLine == record.m_eLine) m_model.SetLevel(row.m_eTrace, record.m_tUs, LevelOf(record.m_bOn));
    }
}

void CJournalFeed::Apply(const wl::capture::SRecord& record) {
    const Micros t = record.m_tUs;
    switch (record.m_eKind) {
    case wl::capture::ERecordKind::Received: m_model.AddBytes(ETrace::RxBytes, t, record.m_bytes.size()); break;
    case wl::capture::ERecordKind::Transmitted: m_model.AddBytes(ETrace::TxBytes, t, record.m_bytes.size()); break;
    case wl::capture::ERecordKind::LineEvent: ApplyLineEvent(record); break;
    case wl::capture::ERecordKind::ControlLine: ApplyControl(record); break;
    case wl::capture::ERecordKind::Open:
    case wl::capture::ERecordKind::Returned:
        // Unknown goes in first and the known levels after it at the same time t. The last change
        // at a time wins in LevelAt, so the reverse order would wipe them out.
        m_model.SetAllLevels(t, ELevel::Unknown);
        m_model.SetLevel(ETrace::BreakRx, t, ELevel::Low);
        m_model.SetLevel(ETrace::BreakTx, t, ELevel::Low);
        // DTR and RTS as the open left them, where the open read them.
        if (record.m_dwOutputs & wl::capture::kOutputsKnown) {
            m_model.SetLevel(ETrace::Dtr, t, (record.m_dwOutputs & wl::capture::kOutputDtr) ? ELevel::High : ELevel::Low);
            m_model.SetLevel(ETrace::Rts, t, (record.m_dwOutputs & wl::capture::kOutputRts) ? ELevel::High : ELevel::Low);
        }
        break;
    case wl::capture::ERecordKind::Close:
    case wl::capture::ERecordKind::HangUp:
    case wl::capture::ERecordKind::Waiting: m_model.SetAllLevels(t, ELevel::Unknown); break;
    case wl::capture::ERecordKind::OpenFailure:
    case wl::capture::ERecordKind::Unsent:
    case wl::capture::ERecordKind::Mark: m_model.NoteRecord(t); break;
    }
}

bool CJournalFeed::Update(std::int64_t nowUs) {
    if (m_journal.RecordCount() == m_qwNext && nowUs < 0 && m_model.Empty()) return false;
    wl::capture::CJournalSnapshot snapshot = m_journal.Snapshot();
    bool changed = false;
    if (snapshot.Begin() > m_qwNext) {
        // The bound took records before they were applied: they are lost to the model
        // too, which starts again at the first one kept.
        m_qwDropped += snapshot.Begin() - m_qwNext;
        // With 10 next and 25 the first kept, 15 count as dropped and reading goes on at 25.
        m_qwNext = snapshot.Begin();
    }
    wl::capture::SRecord first;
    // Trimming comes before the new records are applied, so that the model starts at the first
    // kept record's time with the levels reached by then.
    if (snapshot.Read(snapshot.Begin(), first) && first.m_tUs > m_model.First() && !m_model.Empty()) {
        m_model.DropBefore(first.m_tUs);
        changed = true;
    }
    snapshot.ForEach(m_qwNext, snapshot.End(), [&](const wl::capture::SRecord& record) {
        Apply(record);
        ++m_qwApplied;
        return true;
    });
    // Compared before m_qwNext moves. New records count as a change even if, like a refused
    // control change, they alter nothing.
    changed |= snapshot.End() != m_qwNext;
    m_qwNext = snapshot.End();
    std::int64_t now = nowUs >= 0 ? nowUs : m_journal.NowUs();
    // An empty model is not extended: that would fix its start at now, and records with earlier
    // times would be pushed up to it.
    if (!m_model.Empty() && now > m_model.Last()) {
        m_model.Extend(now);
        changed = true;
    }
    return changed;
}

void FeedAll(const wl::capture::CJournal& journal, CLineModel& model) {
    CJournalFeed feed(journal, model);
    wl::capture::CJournalSnapshot snapshot = journal.Snapshot();
    std::int64_t last = 0;
    wl::capture::SRecord record;
    // Passing the last record's own time keeps the model from running on to the journal's present;
    // an empty journal passes 0 and leaves an empty model empty.
    if (snapshot.Size() > 0 && snapshot.Read(snapshot.End() - 1, record)) last = record.m_tUs;
    feed.Update(last);
}

}  // namespace wl::timeline
