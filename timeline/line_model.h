// The line timeline's model: what every modem line did, as transitions against time.
//
// Eight level traces (the lines the console drives, the lines the driver reports and the
// two directions of BREAK) hold their transitions in time order, and two activity traces
// hold the bytes of each received or sent block with a running total, so that any
// interval of any trace is summed up with two binary searches, whatever its length. The
// view asks for one interval per pixel column and never walks the events themselves.
//
// Times are the capture journal's: monotonic microseconds. A level is Unknown until
// something says what it is (before the port opened, after it closed). The model is
// bounded by whoever feeds it: DropBefore forgets what went out of the journal, keeping
// the level each line had at the new start.
//
// Threads: one. The model is built and read on the user-interface thread; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

namespace wl::timeline {

using Micros = std::int64_t;

enum class ETrace : int { Dtr, Rts, Cts, Dsr, Ri, Dcd, BreakRx, BreakTx, RxBytes, TxBytes };
// The traces in two groups, the level traces first and the activity traces after them:
// the one place for the groups' sizes.
inline constexpr int kLevelTraceCount = 8;
inline constexpr int kActivityTraceCount = 2;
inline constexpr int kTraceCount = kLevelTraceCount + kActivityTraceCount;
static_assert(static_cast<int>(ETrace::RxBytes) == kLevelTraceCount, "the activity traces follow the level traces");
static_assert(static_cast<int>(ETrace::TxBytes) + 1 == kTraceCount, "every trace is in a group");

enum class ELevel : std::uint8_t { Low, High, Unknown };

// What a trace is called on screen, in a value change dump and by a screen reader, and
// whether it counts bytes instead of holding a level. The one place for these names.
struct STraceInfo {
    ETrace m_eTrace;
    std::string_view m_strLabel;        // the row's label
    std::string_view m_strVcdName;      // the signal's name in a dump
    std::string_view m_strDescription;  // what the trace shows, for assistive technology
    bool m_bActivity;
};
const STraceInfo& TraceInfo(ETrace eTrace);
ETrace TraceAt(int index);

// What one interval [from, to) of a trace holds, for one pixel column.
struct SColumn {
    ELevel m_eStart = ELevel::Unknown;  // the level at the start of the interval
    ELevel m_eEnd = ELevel::Unknown;    // the level at its end
    bool m_bLow = false;                // the level was low somewhere in the interval
    bool m_bHigh = false;
    bool m_bUnknown = false;
    std::size_t m_nChanges = 0;         // transitions inside the interval
    std::uint64_t m_qwBytes = 0;        // activity traces: bytes of the blocks inside
};

// The implicit copy of the trace arrays is a loop whose counter ("__i0") clang-tidy 14
// reports as if it were ours.
class CLineModel {  // NOLINT(readability-identifier-naming)
public:
    // Level traces. Times that go back are taken as the trace's latest time, so the
    // transitions stay in order. A level equal to the one in force adds nothing.
    void SetLevel(ETrace eTrace, Micros t, ELevel eLevel);
    // A line event that has no length of its own (a received break): high for the
    // shortest time a dump can show, one microsecond.
    void Pulse(ETrace eTrace, Micros t);
    // Activity traces: a block of bytes at t.
    void AddBytes(ETrace eTrace, Micros t, std::uint64_t qwBytes);
    // Every trace at once: the lines a closed port no longer tells about.
    void SetAllLevels(Micros t, ELevel eLevel);
    // The newest time known, also when nothing changed at it (a live session's now).
    void Extend(Micros t);
    // A record that draws on no trace (a mark, a failed open): the activity reaches t.
    void NoteRecord(Micros t);
    // Forgets everything before t; each level trace keeps the level it had at t.
    void DropBefore(Micros t);
    void Clear();

    bool Empty() const { return !m_bAny; }
    Micros First() const { return m_tFirst; }
    Micros Last() const { return m_tLast; }
    // The newest record's time (a level set, a pulse, a block, a noted record), or the
    // start when there is none. From it to Last is the idle tail: the clock went on and
    // nothing was recorded.
    Micros LastActivity() const { return m_tLastActivity; }

    ELevel LevelAt(ETrace eTrace, Micros t) const;
    SColumn Column(ETrace eTrace, Micros from, Micros to) const;
    std::uint64_t BytesIn(ETrace eTrace, Micros from, Micros to) const;
    std::uint64_t TotalBytes(ETrace eTrace) const;
    // The level a trace starts with (before its first transition).
    ELevel InitialLevel(ETrace eTrace) const;
    // Transitions of a level trace, or blocks of an activity trace.
    std::size_t Count(ETrace eTrace) const;
    // The latest transition at or before t, and the earliest after it (for a cursor that
    // jumps from edge to edge); false when there is none.
    bool EdgeBefore(ETrace eTrace, Micros t, Micros* at) const;
    bool EdgeAfter(ETrace eTrace, Micros t, Micros* at) const;

    // Walks a level trace's transitions, or an activity trace's blocks with their
    // running totals (the bytes since the model began), oldest first.
    void ForEachLevel(ETrace eTrace, const std::function<void(Micros, ELevel)>& fn) const;
    void ForEachBlock(ETrace eTrace, const std::function<void(Micros, std::uint64_t bytes, std::uint64_t total)>& fn) const;

    std::size_t MemoryBytes() const;

private:
    // A transition in eight bytes: the time above the two bits of the level, so that a
    // journal of line events makes a model no bigger than itself.
    struct SLevelChange {
        std::int64_t m_qwPacked;
        static SLevelChange Of(Micros t, ELevel eLevel) {
            return {static_cast<std::int64_t>(static_cast<std::uint64_t>(t) << 2) | static_cast<std::int64_t>(eLevel)};
        }
        Micros T() const { return m_qwPacked >> 2; }
        ELevel Level() const { return static_cast<ELevel>(m_qwPacked & 3); }
    };
    struct SBlock {
        Micros m_t;
        Micros T() const { return m_t; }
        std::uint64_t m_qwTotal;  // running total after this block
    };
    struct SLevelTrace {
        ELevel m_eInitial = ELevel::Unknown;
        std::deque<SLevelChange> m_changes;
    };
    struct SActivityTrace {
        std::uint64_t m_qwBase = 0;  // running total before the first block kept
        std::deque<SBlock> m_blocks;
    };

    static int LevelIndex(ETrace eTrace);
    static int ActivityIndex(ETrace eTrace);
    void Touch(Micros t, bool bRecord = true);
    std::uint64_t TotalBefore(const SActivityTrace& trace, Micros t) const;

    SLevelTrace m_levels[kLevelTraceCount];
    SActivityTrace m_activity[kActivityTraceCount];
    bool m_bAny = false;
    Micros m_tFirst = 0;
    Micros m_tLast = 0;
    Micros m_tLastActivity = 0;
};

}  // namespace wl::timeline
