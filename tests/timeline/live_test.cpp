// The timeline of a live session: the console on the virtual board, its journal and the
// timeline's model fed from it while the session runs.

#include "console/diag_dlg.h"
#include "console/resource.h"
#include "live_session.h"
#include "platform/core/comm.h"
#include "sigrok_reader.h"
#include "support/bound.h"
#include "timeline/vcd_export.h"

#include <gtest/gtest.h>

namespace wl::timeline {
namespace {

using wltest::kBoundMs;
using wltest::Within;

// Dial and hang up, ring, answer, DTR drop: every line the session moves shows on its trace, and a
// ring's RI pulse has both its edges, the rise from the RING text's status and the fall
// from the ring event.
TEST(LiveTimeline, DialRingAnswerAndDtrDrop) {
    wltest::CLiveSession session;
    CLineModel& model = session.Model();
    bool ran = session.Run([&](CDiagDlg& dlg) {
        session.Click(dlg, IDC_OPEN);
        session.Click(dlg, IDC_DTR);
        EXPECT_TRUE(Within(session.RunUntil([&] { return model.LevelAt(ETrace::Dtr, model.Last()) == ELevel::High; },
                                            kBoundMs), "DTR high on the timeline"));
        session.Send(dlg, L"ATD5551234;");
        EXPECT_TRUE(Within(session.RunUntil([&] { return model.LevelAt(ETrace::Dcd, model.Last()) == ELevel::High; },
                                            kBoundMs), "DCD up for the call dialled"));
        session.Send(dlg, L"ATH");
        EXPECT_TRUE(Within(session.RunUntil([&] { return model.LevelAt(ETrace::Dcd, model.Last()) == ELevel::Low; },
                                            kBoundMs), "DCD down once hung up"));
        session.Send(dlg, L"AT+WRING");
        EXPECT_TRUE(Within(session.RunUntil([&] { return session.RiPulseWidths().size() >= 1; }, kBoundMs),
                           "a whole RI pulse on the timeline"));
        session.Send(dlg, L"ATA");
        EXPECT_TRUE(Within(session.RunUntil([&] { return model.LevelAt(ETrace::Dcd, model.Last()) == ELevel::High; },
                                            kBoundMs), "DCD up once answered"));
        session.Click(dlg, IDC_DTR);  // DTR dropped: the modem hangs up
        EXPECT_TRUE(Within(session.RunUntil([&] { return model.LevelAt(ETrace::Dcd, model.Last()) == ELevel::Low; },
                                            kBoundMs), "DCD down after the DTR drop"));
    });
    ASSERT_TRUE(ran) << "the dialog never ran";
    std::vector<Micros> widths = session.RiPulseWidths();
    ASSERT_FALSE(widths.empty());
    // The modem's pulse is a second; the timeline's reading of it cannot be shorter than
    // the time between the two records that bound it, and is never zero.
    EXPECT_GT(widths[0], 0);
    Micros dtrDrop = 0;
    ASSERT_TRUE(model.EdgeBefore(ETrace::Dtr, model.Last(), &dtrDrop));
    Micros dcdDrop = 0;
    ASSERT_TRUE(model.EdgeBefore(ETrace::Dcd, model.Last(), &dcdDrop));
    EXPECT_LE(dtrDrop, dcdDrop) << "the carrier goes after DTR, not before";
    EXPECT_GT(model.TotalBytes(ETrace::TxBytes), 0u);
    EXPECT_GT(model.TotalBytes(ETrace::RxBytes), 0u);
    EXPECT_EQ(session.Feed().Dropped(), 0u);

    // The whole journal as a dump, read back by sigrok-cli: at every record's time each
    // signal holds what that record says, and the counters the bytes so far.
    CLineModel whole;
    FeedAll(session.Journal(), whole);
    wltest::Signals back = wltest::ThroughSigrok(whole, "live.vcd");
    const Micros origin = whole.First();
    auto valueAt = [&](const std::string& name, Micros t) {
        int value = 0;
        for (const wltest::SChange& c : back[name]) {
            if (c.t <= t - origin) value = c.value;
        }
        return value;
    };
    auto counterAt = [&](const char* name, Micros t) {
        std::uint64_t value = 0;
        for (int bit = 0; bit < kCounterBits; ++bit)
            value |= static_cast<std::uint64_t>(valueAt(std::string(name) + "[" + std::to_string(bit) + "]", t)) << bit;
        return value;
    };
    wl::capture::CJournalSnapshot snapshot = session.Journal().Snapshot();
    std::vector<wl::capture::SRecord> records;
    snapshot.ForEach(snapshot.Begin(), snapshot.End(), [&](const wl::capture::SRecord& r) {
        records.push_back(r);
        return true;
    });
    std::uint64_t received = 0;
    int checked = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const wl::capture::SRecord& r = records[i];
        // Where records share a microsecond, the last of them is what the dump holds.
        if (i + 1 < records.size() && records[i + 1].m_tUs == r.m_tUs) {
            if (r.m_eKind == wl::capture::ERecordKind::Received) received += r.m_bytes.size();
            continue;
        }
        SCOPED_TRACE("record " + std::to_string(i) + " at " + std::to_string(r.m_tUs) + " us");
        switch (r.m_eKind) {
        case wl::capture::ERecordKind::Received:
            received += r.m_bytes.size();
            EXPECT_EQ(counterAt("rx_bytes", r.m_tUs), received);
            break;
        case wl::capture::ERecordKind::LineEvent:
            EXPECT_EQ(valueAt("CTS", r.m_tUs), (r.m_dwModemStatus & MS_CTS_ON) ? 1 : 0);
            EXPECT_EQ(valueAt("DSR", r.m_tUs), (r.m_dwModemStatus & MS_DSR_ON) ? 1 : 0);
            EXPECT_EQ(valueAt("DCD", r.m_tUs), (r.m_dwModemStatus & MS_RLSD_ON) ? 1 : 0);
            if (r.m_dwModemStatus & MS_RING_ON) {
                EXPECT_EQ(valueAt("RI", r.m_tUs), 1);
            }
            break;
        case wl::capture::ERecordKind::ControlLine:
            if (r.m_eLine == wl::capture::EControlLine::Dtr && r.m_bOk) {
                EXPECT_EQ(valueAt("DTR", r.m_tUs), r.m_bOn ? 1 : 0);
            }
            break;
        case wl::capture::ERecordKind::Close:
            for (const char* name : {"DTR", "CTS", "DSR", "RI", "DCD"}) {
                EXPECT_EQ(valueAt(name, r.m_tUs), 0) << name;
            }
            break;
        default: continue;
        }
        ++checked;
    }
    EXPECT_GT(checked, 8);
    EXPECT_EQ(counterAt("rx_bytes", whole.Last()), whole.TotalBytes(ETrace::RxBytes));
}

}  // namespace
}  // namespace wl::timeline
