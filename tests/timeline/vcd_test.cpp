// The value change dump, read back by sigrok-cli, the logic analyser suite's command
// line, and compared with the model it was written from.

#include "session_fixture.h"
#include "sigrok_reader.h"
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
using wltest::SChange;
using wltest::Signals;
using wltest::Counter;
using wltest::ThroughSigrok;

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
    EXPECT_NE(text.find("time 0 is " + std::to_string(kSessionStart) + " us after the journal began"), std::string::npos);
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
