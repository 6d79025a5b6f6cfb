// The value change dump; see vcd_export.h.

#include "timeline/vcd_export.h"

#include <algorithm>
#include <vector>

namespace wl::timeline {

namespace {

// How many changes are written between two words with goOn.
constexpr std::size_t kChangesBetweenWords = 65536;

// Level and counter changes are gathered trace by trace, so each keeps its time and signal index
// until WriteVcd can put them all in one time order. The time is still the model's own; the dump's
// origin is subtracted only when writing.
struct SChange {
    Micros m_t;
    int m_nSignal;
    char m_cValue;
};

char LevelChar(ELevel eLevel) {
    switch (eLevel) {
    case ELevel::Low: return '0';
    case ELevel::High: return '1';
    case ELevel::Unknown: break;
    }
    return 'x';
}

// Level signals take the first indexes and each activity trace the next 32: activity 1, bit 3 is
// kLevelTraceCount + 35. VcdSignalName divides the same layout back, so the two must change
// together.
int CounterSignal(int activity, int bit) { return kLevelTraceCount + activity * kCounterBits + bit; }

void CollectLevels(const CLineModel& model, std::vector<SChange>& changes) {
    for (int i = 0; i < kLevelTraceCount; ++i) {
        model.ForEachLevel(TraceAt(i), [&](Micros t, ELevel eLevel) { changes.push_back({t, i, LevelChar(eLevel)}); });
    }
}

// Only the bits of the counter that a block changes are written.
void CollectCounters(const CLineModel& model, std::vector<SChange>& changes) {
    for (int a = 0; a < kActivityTraceCount; ++a) {
        // Starts at 0 to match the zeros WriteInitialValues gives the counters; another start
        // would leave wrong bits standing.
        std::uint32_t previous = 0;
        model.ForEachBlock(TraceAt(kLevelTraceCount + a), [&](Micros t, std::uint64_t, std::uint64_t total) {
            // Keeps the low 32 bits, so the counter wraps to 0 after 4294967295 bytes.
            auto now = static_cast<std::uint32_t>(total);
            // A bit is set where old and new differ: 3 to 4 gives 7, three changes, while 4 to 5
            // gives 1, a single change.
            std::uint32_t flipped = now ^ previous;
            for (int bit = 0; bit < kCounterBits; ++bit) {
                if (flipped & (1u << bit)) changes.push_back({t, CounterSignal(a, bit), (now >> bit) & 1u ? '1' : '0'});
            }
            previous = now;
        });
    }
}

void WriteDefinitions(const CLineModel& model, const SVcdHeader& header, std::ostream& out) {
    out << "$date " << header.m_strDate << " $end\n";
    out << "$version " << header.m_strVersion << " $end\n";
    out << "$comment time 0 is " << model.First() << " us after the journal began $end\n";
    out << "$timescale 1 us $end\n";
    out << "$scope module wrenline $end\n";
    for (int i = 0; i < VcdSignalCount(); ++i)
        out << "$var wire 1 " << VcdIdentifier(i) << ' ' << VcdSignalName(i) << " $end\n";
    out << "$upscope $end\n$enddefinitions $end\n";
}

void WriteInitialValues(const CLineModel& model, std::ostream& out) {
    out << "#0\n$dumpvars\n";
    for (int i = 0; i < kLevelTraceCount; ++i) out << LevelChar(model.InitialLevel(TraceAt(i))) << VcdIdentifier(i) << '\n';
    for (int i = kLevelTraceCount; i < VcdSignalCount(); ++i) out << '0' << VcdIdentifier(i) << '\n';
    out << "$end\n";
}

}  // namespace

int VcdSignalCount() { return kLevelTraceCount + kActivityTraceCount * kCounterBits; }

// Writes index in base 94, lowest digit first: 0 is "!", 93 is "~", 94 is "!" followed by a double
// quote. The loop tests at its end so that index 0 still gets a character.
std::string VcdIdentifier(int index) {
    std::string id;
    do {
        id += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index > 0);
    return id;
}

std::string VcdSignalName(int index) {
    if (index < kLevelTraceCount) return std::string(TraceInfo(TraceAt(index)).m_strVcdName);
    int a = (index - kLevelTraceCount) / kCounterBits;
    int bit = (index - kLevelTraceCount) % kCounterBits;
    return std::string(TraceInfo(TraceAt(kLevelTraceCount + a)).m_strVcdName) + " [" + std::to_string(bit) + "]";
}

bool WriteVcd(const CLineModel& model, const SVcdHeader& header, std::ostream& out,
              const std::function<bool(double done)>& goOn) {
    WriteDefinitions(model, header, out);
    WriteInitialValues(model, out);
    std::vector<SChange> changes;
    CollectLevels(model, changes);
    CollectCounters(model, changes);
    // Must be stable: when a signal changes twice in one microsecond, the later change has to be
    // written last, since its value is the one that holds.
    std::stable_sort(changes.begin(), changes.end(), [](const SChange& a, const SChange& b) { return a.m_t < b.m_t; });
    Micros origin = model.First();
    // Time 0 is already stamped by WriteInitialValues, so changes at the origin follow without a
    // second "#0".
    Micros written = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Asked before the first change and then every 65536; with no changes it is not asked, and
        // nothing divides by zero. A stop leaves the partial dump in the stream, without its
        // closing time.
        if (i % kChangesBetweenWords == 0 && goOn && !goOn(static_cast<double>(i) / static_cast<double>(changes.size())))
            return false;
        const SChange& change = changes[i];
        Micros t = change.m_t - origin;
        if (t != written) out << '#' << t << '\n';
        written = t;
        out << change.m_cValue << VcdIdentifier(change.m_nSignal) << '\n';
    }
    // The dump lasts one microsecond past the newest time the model knows, so that the
    // last values hold for a sample even in a dump of one instant.
    out << '#' << std::max(model.Last() - origin, written) + 1 << '\n';
    // Pushes buffered output through first, so that a failure to write it shows in the result.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace wl::timeline
