// The value change dump, read back by sigrok-cli, the logic analyser suite's command
// line, and compared with the model it was written from.

#include "session_fixture.h"
#include "timeline/vcd_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace wl::timeline {
namespace {

using wltest::kSessionStart;
using wltest::SessionModel;

struct SChange {
    Micros t;
    int value;
    bool operator==(const SChange& o) const { return t == o.t && value == o.value; }
};
using Signals = std::map<std::string, std::vector<SChange>>;

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/wl_timeline_" + std::to_string(getpid()) + "_" + name;
}

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

// Reads a dump as sigrok writes it: "$var wire 1 <id> <name> $end" lines, then "#<t>"
// followed by "<value><id>" items on the same line or the next ones. Keeps each
// signal's changes, collapsing values that repeat.
Signals ParseVcd(const std::string& text) {
    std::map<std::string, std::string> names;
    Signals signals;
    std::istringstream in(text);
    std::string token;
    Micros t = 0;
    bool body = false;
    while (in >> token) {
        if (token == "$var") {
            std::string type, width, id, name, part;
            in >> type >> width >> id >> name;
            while (in >> part && part != "$end") name += part;  // "rx_bytes [3]" becomes "rx_bytes[3]"
            names[id] = name;
            continue;
        }
        if (token == "$enddefinitions") body = true;
        if (!body || token[0] == '$') continue;
        if (token[0] == '#') {
            t = std::stoll(token.substr(1));
            continue;
        }
        int value = token[0] == '1' ? 1 : 0;  // x reads as 0, as sigrok takes it
        std::vector<SChange>& changes = signals[names[token.substr(1)]];
        if (changes.empty() || changes.back().value != value) {
            if (!changes.empty() && changes.back().t == t) changes.pop_back();
            if (changes.empty() || changes.back().value != value) changes.push_back({t, value});
        }
    }
    return signals;
}

// What the model says each signal does, the way a reader that takes x for 0 sees it.
Signals Expected(const CLineModel& model) {
    Signals signals;
    Micros origin = model.First();
    auto add = [&](const std::string& name, Micros t, int value) {
        std::vector<SChange>& changes = signals[name];
        if (!changes.empty() && changes.back().t == t - origin) changes.pop_back();
        if (changes.empty() || changes.back().value != value) changes.push_back({t - origin, value});
    };
    for (int i = 0; i < 8; ++i) {
        std::string name(TraceInfo(TraceAt(i)).m_strVcdName);
        add(name, origin, model.InitialLevel(TraceAt(i)) == ELevel::High);
        model.ForEachLevel(TraceAt(i), [&](Micros t, ELevel level) { add(name, t, level == ELevel::High); });
    }
    for (int a = 0; a < 2; ++a) {
        std::string name(TraceInfo(TraceAt(8 + a)).m_strVcdName);
        for (int bit = 0; bit < kCounterBits; ++bit) add(name + "[" + std::to_string(bit) + "]", origin, 0);
        model.ForEachBlock(TraceAt(8 + a), [&](Micros t, std::uint64_t, std::uint64_t total) {
            for (int bit = 0; bit < kCounterBits; ++bit)
                add(name + "[" + std::to_string(bit) + "]", t, static_cast<int>((total >> bit) & 1));
        });
    }
    return signals;
}

// The counter a group of bit signals spells at each time any bit changes.
std::vector<SChange> Counter(const Signals& signals, const std::string& name) {
    std::map<Micros, int> times;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        auto it = signals.find(name + "[" + std::to_string(bit) + "]");
        if (it == signals.end()) continue;
        for (const SChange& c : it->second) times[c.t] = 0;
    }
    std::vector<SChange> values;
    for (const auto& [t, unused] : times) {
        int value = 0;
        for (int bit = 0; bit < kCounterBits; ++bit) {
            auto it = signals.find(name + "[" + std::to_string(bit) + "]");
            if (it == signals.end()) continue;
            int level = 0;
            for (const SChange& c : it->second) {
                if (c.t <= t) level = c.value;
            }
            value |= level << bit;
        }
        values.push_back({t, value});
    }
    return values;
}

// Writes the model, has sigrok-cli import it and write it out again, and reads that.
Signals ThroughSigrok(const CLineModel& model, const char* name) {
    std::string path = TempPath(name);
    {
        std::ofstream out(path);
        EXPECT_TRUE(WriteVcd(model, {"Tue Dec 22 09:00:00 2026", "wrenline test"}, out));
    }
    int status = 0;
    std::string text = RunCommand("sigrok-cli -I vcd -i '" + path + "' -O vcd 2>&1", &status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << "sigrok-cli (tools/install-deps.sh installs it) said:\n" << text;
    return ParseVcd(text);
}

TEST(Vcd, ASessionReadBackBySigrokMatchesTheModel) {
    CLineModel model = SessionModel();
    Signals back = ThroughSigrok(model, "session.vcd");
    Signals expected = Expected(model);
    ASSERT_EQ(back.size(), static_cast<std::size_t>(VcdSignalCount()));
    for (const auto& [name, changes] : expected) {
        ASSERT_TRUE(back.count(name)) << name << " missing from sigrok's reading";
        EXPECT_EQ(back[name], changes) << name;
    }
    // The counters spell the bytes of every block at its time.
    std::vector<SChange> rx = Counter(back, "rx_bytes");
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(rx.back().value, static_cast<int>(model.TotalBytes(ETrace::RxBytes)));
    EXPECT_EQ(rx[1].t, 2 * wltest::kSecond + 350);
    EXPECT_EQ(rx[1].value, 9);
    // The RING cadence as a waveform tool measures it: a second high every four.
    const std::vector<SChange>& ri = back["RI"];
    ASSERT_GE(ri.size(), 6u);
    for (std::size_t i = 0; i + 1 < ri.size(); ++i) {
        if (ri[i].value == 1) {
            EXPECT_EQ(ri[i + 1].t - ri[i].t, wltest::kSecond);
        }
    }
}

TEST(Vcd, EdgeModelsReadBack) {
    struct Row {
        const char* name;
        CLineModel model;
    };
    CLineModel empty;
    CLineModel one;
    one.SetLevel(ETrace::Cts, kSessionStart, ELevel::High);
    CLineModel wide;  // a counter past 16 bits and a pulse at the very start
    wide.Pulse(ETrace::BreakRx, 0);
    wide.AddBytes(ETrace::TxBytes, 10, 70000);
    wide.AddBytes(ETrace::TxBytes, 20, 1);
    wide.Extend(40);
    Row rows[] = {{"empty.vcd", empty}, {"one.vcd", one}, {"wide.vcd", wide}};
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        Signals back = ThroughSigrok(row.model, row.name);
        Signals expected = Expected(row.model);
        for (const auto& [name, changes] : expected) EXPECT_EQ(back[name], changes) << name;
    }
    std::vector<SChange> tx = Counter(ThroughSigrok(wide, "wide2.vcd"), "tx_bytes");
    ASSERT_EQ(tx.size(), 3u);
    EXPECT_EQ(tx[1].value, 70000);
    EXPECT_EQ(tx[2].value, 70001);
}

TEST(Vcd, TheHeaderNamesTheClockAndEverySignal) {
    CLineModel model = SessionModel();
    std::ostringstream out;
    ASSERT_TRUE(WriteVcd(model, {"Tue Dec 22 09:00:00 2026", "wrenline 0.1"}, out));
    std::string text = out.str();
    EXPECT_NE(text.find("$date Tue Dec 22 09:00:00 2026 $end"), std::string::npos);
    EXPECT_NE(text.find("$timescale 1 us $end"), std::string::npos);
    EXPECT_NE(text.find("time 0 is " + std::to_string(kSessionStart) + " us"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 ! DTR $end"), std::string::npos);
    EXPECT_NE(text.find(" rx_bytes [31] $end"), std::string::npos);
    // Unknown levels are written as x for the viewers that show them.
    EXPECT_NE(text.find("#0\n$dumpvars\nx!"), std::string::npos);
    EXPECT_EQ(VcdIdentifier(0), "!");
    EXPECT_EQ(VcdIdentifier(93), "~");
    EXPECT_EQ(VcdIdentifier(94), "!\"");
}

}  // namespace
}  // namespace wl::timeline
