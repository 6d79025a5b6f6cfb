// The line timeline's model; see line_model.h.

#include "timeline/line_model.h"

#include <algorithm>

namespace wl::timeline {

namespace {

// Keeps each trace as a time-ordered queue, of level changes or of running byte totals, plus a
// base value that holds before the first entry. Writers push late times forward to keep the order
// and go through Touch, which tracks the model's span. Readers find their place by binary search
// and step back one entry, or use the base when there is none. DropBefore folds old entries into
// the base, so later answers stay right without them.
constexpr STraceInfo kTraces[kTraceCount] = {
    {ETrace::Dtr, "DTR", "DTR", "DTR, data terminal ready, as the console drove it", false},
    {ETrace::Rts, "RTS", "RTS", "RTS, request to send, as the console drove it", false},
    {ETrace::Cts, "CTS", "CTS", "CTS, clear to send, as the driver reported it", false},
    {ETrace::Dsr, "DSR", "DSR", "DSR, data set ready, as the driver reported it", false},
    {ETrace::Ri, "RI", "RI", "RI, the ring indicator, as the driver reported it", false},
    {ETrace::Dcd, "DCD", "DCD", "DCD (RLSD), carrier detect, as the driver reported it", false},
    {ETrace::BreakRx, "BRK rx", "BREAK_rx", "BREAK received from the line", false},
    {ETrace::BreakTx, "BRK tx", "BREAK_tx", "BREAK sent by the console", false},
    {ETrace::RxBytes, "RX", "rx_bytes", "bytes received per interval", true},
    {ETrace::TxBytes, "TX", "tx_bytes", "bytes sent per interval", true},
};

// A column with more transitions than this is drawn as busy: both levels, without
// looking at every transition inside it.
constexpr std::size_t kScanLimit = 8;

// Differs from FirstAtOrAfter just for entries at t itself: with times 10, 20, 20, 30 and t = 20,
// this finds 30 and the other finds the first 20. Both need the items sorted by time.
template <typename Deque>
auto FirstAfter(const Deque& items, Micros t) {
    return std::upper_bound(items.begin(), items.end(), t, [](Micros v, const auto& item) { return v < item.T(); });
}

template <typename Deque>
auto FirstAtOrAfter(const Deque& items, Micros t) {
    return std::lower_bound(items.begin(), items.end(), t, [](const auto& item, Micros v) { return item.T() < v; });
}

// Flags are or-ed in, so repeated calls on one column gather every level it was given.
void Mark(SColumn& column, ELevel eLevel) {
    column.m_bLow |= eLevel == ELevel::Low;
    column.m_bHigh |= eLevel == ELevel::High;
    column.m_bUnknown |= eLevel == ELevel::Unknown;
}

}  // namespace

// The enum value is the row number, so the rows of kTraces must stay in the enum's order.
const STraceInfo& TraceInfo(ETrace eTrace) { return kTraces[static_cast<int>(eTrace)]; }

ETrace TraceAt(int index) { return kTraces[index].m_eTrace; }

// Level traces come first in the enum, and activity traces are numbered from kLevelTraceCount on.
// The -1 for a trace of the other kind is what lets most callers ignore it.
int CLineModel::LevelIndex(ETrace eTrace) {
    int i = static_cast<int>(eTrace);
    return i < kLevelTraceCount ? i : -1;
}

int CLineModel::ActivityIndex(ETrace eTrace) {
    int i = static_cast<int>(eTrace) - kLevelTraceCount;
    return i >= 0 && i < kActivityTraceCount ? i : -1;
}

// The first call fixes the start, and later calls can move just the ends, forwards. With bRecord
// false the last activity stays put, except on that first call.
void CLineModel::Touch(Micros t, bool bRecord) {
    if (!m_bAny) {
        m_bAny = true;
        m_tFirst = t;
        m_tLast = t;
        m_tLastActivity = t;
        return;
    }
    m_tLast = std::max(m_tLast, t);
    if (bRecord) m_tLastActivity = std::max(m_tLastActivity, t);
}

void CLineModel::SetLevel(ETrace eTrace, Micros t, ELevel eLevel) {
    int i = LevelIndex(eTrace);
    if (i < 0) return;
    SLevelTrace& trace = m_levels[i];
    // A time before the model's start or the trace's last change is moved up: after a change at
    // 500, one given as 480 is stored at 500. The binary searches depend on this order.
    if (m_bAny) t = std::max(t, m_tFirst);
    if (!trace.m_changes.empty()) t = std::max(t, trace.m_changes.back().T());
    // Done before the test for an equal level, so a report that changes nothing still carries the
    // model's end forward.
    Touch(t);
    ELevel now = trace.m_changes.empty() ? trace.m_eInitial : trace.m_changes.back().Level();
    // Neighbouring entries therefore differ in level, and each one stored is a real edge.
    if (now == eLevel) return;
    trace.m_changes.push_back(SLevelChange::Of(t, eLevel));
}

void CLineModel::Pulse(ETrace eTrace, Micros t) {
    int i = LevelIndex(eTrace);
    if (i < 0) return;
    const SLevelTrace& trace = m_levels[i];
    ELevel before = trace.m_changes.empty() ? trace.m_eInitial : trace.m_changes.back().Level();
    // Moved up here as well, so that t + 1 is counted from the time really used. With a last
    // change at 700 and t = 500, both edges would otherwise land on 700 and the pulse would have
    // no width.
    if (!trace.m_changes.empty()) t = std::max(t, trace.m_changes.back().T());
    SetLevel(eTrace, t, ELevel::High);
    // The trace returns to its earlier level, Unknown included. If it was already high, the rise
    // adds nothing and just the fall is stored.
    SetLevel(eTrace, t + 1, before == ELevel::High ? ELevel::Low : before);
}

void CLineModel::AddBytes(ETrace eTrace, Micros t, std::uint64_t qwBytes) {
    int i = ActivityIndex(eTrace);
    if (i < 0 || qwBytes == 0) return;
    SActivityTrace& trace = m_activity[i];
    if (m_bAny) t = std::max(t, m_tFirst);
    if (!trace.m_blocks.empty()) t = std::max(t, trace.m_blocks.back().m_t);
    Touch(t);
    // Blocks hold running totals, so 10 bytes and then 5 are stored as 10 and 15, and the sum over
    // an interval is one subtraction.
    std::uint64_t total = (trace.m_blocks.empty() ? trace.m_qwBase : trace.m_blocks.back().m_qwTotal) + qwBytes;
    // Blocks of one microsecond are one block: a column can never split them.
    if (!trace.m_blocks.empty() && trace.m_blocks.back().m_t == t)
        trace.m_blocks.back().m_qwTotal = total;
    else
        trace.m_blocks.push_back({t, total});
}

void CLineModel::SetAllLevels(Micros t, ELevel eLevel) {
    for (int i = 0; i < kLevelTraceCount; ++i) SetLevel(TraceAt(i), t, eLevel);
}

void CLineModel::Extend(Micros t) { Touch(t, false); }

void CLineModel::NoteRecord(Micros t) { Touch(t); }

// A change at t itself is folded into the initial level, since it is the level at the new start,
// while a block at t stays, since its bytes belong to the kept span. With t = 200, a change at 200
// goes and a block at 200 remains.
void CLineModel::DropBefore(Micros t) {
    if (!m_bAny || t <= m_tFirst) return;
    for (SLevelTrace& trace : m_levels) {
        while (!trace.m_changes.empty() && trace.m_changes.front().T() <= t) {
            trace.m_eInitial = trace.m_changes.front().Level();
            trace.m_changes.pop_front();
        }
    }
    for (SActivityTrace& trace : m_activity) {
        while (!trace.m_blocks.empty() && trace.m_blocks.front().m_t < t) {
            // The remaining totals are not rewritten; the base takes the last dropped total, and
            // differences come out as before.
            trace.m_qwBase = trace.m_blocks.front().m_qwTotal;
            trace.m_blocks.pop_front();
        }
    }
    m_tFirst = t;
    m_tLast = std::max(m_tLast, t);
    m_tLastActivity = std::max(m_tLastActivity, t);
}

void CLineModel::Clear() { *this = CLineModel(); }

// A change at exactly t already counts.
ELevel CLineModel::LevelAt(ETrace eTrace, Micros t) const {
    int i = LevelIndex(eTrace);
    if (i < 0) return ELevel::Unknown;
    const SLevelTrace& trace = m_levels[i];
    auto it = FirstAfter(trace.m_changes, t);
    return it == trace.m_changes.begin() ? trace.m_eInitial : std::prev(it)->Level();
}

std::uint64_t CLineModel::TotalBefore(const SActivityTrace& trace, Micros t) const {
    auto it = FirstAtOrAfter(trace.m_blocks, t);
    return it == trace.m_blocks.begin() ? trace.m_qwBase : std::prev(it)->m_qwTotal;
}

// The interval includes from and excludes to, so adjoining columns count no block twice. With
// totals 10 at 100 and 15 at 200, the span from 100 to 200 gives 10 - 0 = 10.
std::uint64_t CLineModel::BytesIn(ETrace eTrace, Micros from, Micros to) const {
    int i = ActivityIndex(eTrace);
    if (i < 0 || to <= from) return 0;
    const SActivityTrace& trace = m_activity[i];
    return TotalBefore(trace, to) - TotalBefore(trace, from);
}

std::uint64_t CLineModel::TotalBytes(ETrace eTrace) const {
    int i = ActivityIndex(eTrace);
    if (i < 0) return 0;
    const SActivityTrace& trace = m_activity[i];
    // Less the base, this counts just the bytes still kept: a total of 15 over a base of 10 gives
    // 5.
    return (trace.m_blocks.empty() ? trace.m_qwBase : trace.m_blocks.back().m_qwTotal) - m_activity[i].m_qwBase;
}

SColumn CLineModel::Column(ETrace eTrace, Micros from, Micros to) const {
    SColumn column;
    if (ActivityIndex(eTrace) >= 0) {
        column.m_qwBytes = BytesIn(eTrace, from, to);
        return column;
    }
    int i = LevelIndex(eTrace);
    const SLevelTrace& trace = m_levels[i];
    // Transitions at from itself belong to this column, so the level before them is its
    // start.
    auto begin = FirstAtOrAfter(trace.m_changes, from);
    // The larger of the two keeps end from falling before begin, which would make the count below
    // wrap to a huge number.
    auto end = FirstAtOrAfter(trace.m_changes, std::max(to, from));
    column.m_eStart = begin == trace.m_changes.begin() ? trace.m_eInitial : std::prev(begin)->Level();
    column.m_nChanges = static_cast<std::size_t>(end - begin);
    column.m_eEnd = end == trace.m_changes.begin() ? trace.m_eInitial : std::prev(end)->Level();
    Mark(column, column.m_eStart);
    // Nine changes take this short way, eight are still scanned. Unknown is marked here just when
    // the column starts or ends with it.
    if (column.m_nChanges > kScanLimit) {
        column.m_bLow = column.m_bHigh = true;
        Mark(column, column.m_eEnd);
        return column;
    }
    for (auto it = begin; it != end; ++it) Mark(column, it->Level());
    return column;
}

ELevel CLineModel::InitialLevel(ETrace eTrace) const {
    int i = LevelIndex(eTrace);
    return i < 0 ? ELevel::Unknown : m_levels[i].m_eInitial;
}

std::size_t CLineModel::Count(ETrace eTrace) const {
    if (int i = LevelIndex(eTrace); i >= 0) return m_levels[i].m_changes.size();
    return m_activity[ActivityIndex(eTrace)].m_blocks.size();
}

// Strictly before t, as EdgeAfter is strictly after, so feeding the found time back in steps on to
// the next edge. With edges at 100, 200 and 300, 200 leads to 100 or 300. On false, at is left
// unwritten.
bool CLineModel::EdgeBefore(ETrace eTrace, Micros t, Micros* at) const {
    int i = LevelIndex(eTrace);
    if (i < 0) return false;
    const auto& changes = m_levels[i].m_changes;
    auto it = FirstAtOrAfter(changes, t);
    if (it == changes.begin()) return false;
    *at = std::prev(it)->T();
    return true;
}

bool CLineModel::EdgeAfter(ETrace eTrace, Micros t, Micros* at) const {
    int i = LevelIndex(eTrace);
    if (i < 0) return false;
    const auto& changes = m_levels[i].m_changes;
    auto it = FirstAfter(changes, t);
    if (it == changes.end()) return false;
    *at = it->T();
    return true;
}

// The level before the first change is not passed on; InitialLevel gives it. fn must not change
// the model, as that could invalidate the running iteration.
void CLineModel::ForEachLevel(ETrace eTrace, const std::function<void(Micros, ELevel)>& fn) const {
    int i = LevelIndex(eTrace);
    if (i < 0) return;
    for (const SLevelChange& change : m_levels[i].m_changes) fn(change.T(), change.Level());
}

void CLineModel::ForEachBlock(ETrace eTrace, const std::function<void(Micros, std::uint64_t, std::uint64_t)>& fn) const {
    int i = ActivityIndex(eTrace);
    if (i < 0) return;
    std::uint64_t previous = m_activity[i].m_qwBase;
    for (const SBlock& block : m_activity[i].m_blocks) {
        // Passes the block's own bytes, then the sum since the kept start: a base of 10 with
        // totals 15 and 22 gives 5 and 5, then 7 and 12.
        fn(block.m_t, block.m_qwTotal - previous, block.m_qwTotal - m_activity[i].m_qwBase);
        previous = block.m_qwTotal;
    }
}

// Counts stored entries, not the spare room their containers hold, so the real use is somewhat
// higher.
std::size_t CLineModel::MemoryBytes() const {
    std::size_t bytes = sizeof *this;
    for (const SLevelTrace& trace : m_levels) bytes += trace.m_changes.size() * sizeof(SLevelChange);
    for (const SActivityTrace& trace : m_activity) bytes += trace.m_blocks.size() * sizeof(SBlock);
    return bytes;
}

}  // namespace wl::timeline
