// CJournalFeed: the capture journal's records turned into the timeline's model, a few at
// a time.
//
// Each Update takes a fresh snapshot of the journal and applies only the records that
// came since the last one, so a live session costs the records that are new, and the
// model follows the journal's memory bound: when the oldest records have gone, so has
// what they said, and the levels they left stand at the new start.
//
// What each record means for the traces:
//  - received and transmitted data: a block of that many bytes on RX or TX;
//  - a line event: the modem status read for it gives CTS, DSR, RI and DCD; its BREAK
//    bit is a break received (an instant); a RING whose status already shows RI low is
//    a ring reported at its trailing edge, drawn as a pulse there;
//  - a control-line change that took: DTR, RTS, or BREAK sent (IR is not a line);
//  - open: BREAK sent and received low, the rest unknown until the driver or the
//    console says; close and hang-up: every line unknown.
//
// Threads: the user-interface thread (the model's); the journal's appends go on at the
// same time on the link's threads, which a snapshot keeps apart.
#pragma once

#include "capture/journal.h"
#include "timeline/line_model.h"

#include <cstdint>

namespace wl::timeline {

class CJournalFeed {
public:
    CJournalFeed(const wl::capture::CJournal& journal, CLineModel& model) : m_journal(journal), m_model(model) {}

    // Applies what is new; the model then reaches nowUs (the journal's clock), or the
    // journal's own now when nowUs is negative. Returns whether the model changed.
    bool Update(std::int64_t nowUs = -1);
    // Records applied so far and records the journal dropped before they were applied.
    std::uint64_t Applied() const { return m_qwApplied; }
    std::uint64_t Dropped() const { return m_qwDropped; }
    // The next record number to apply.
    std::uint64_t Next() const { return m_qwNext; }

private:
    void Apply(const wl::capture::SRecord& record);
    void ApplyLineEvent(const wl::capture::SRecord& record);
    void ApplyControl(const wl::capture::SRecord& record);

    const wl::capture::CJournal& m_journal;
    CLineModel& m_model;
    std::uint64_t m_qwNext = 0;
    std::uint64_t m_qwApplied = 0;
    std::uint64_t m_qwDropped = 0;
};

// The model a journal holds now, from its first record kept (for exports and tests).
void FeedAll(const wl::capture::CJournal& journal, CLineModel& model);

}  // namespace wl::timeline
