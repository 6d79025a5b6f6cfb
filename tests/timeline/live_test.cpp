// The timeline of a live session: the console on the virtual board, its journal and the
// timeline's model fed from it while the session runs.

#include "console/diag_dlg.h"
#include "console/resource.h"
#include "live_session.h"
#include "support/bound.h"
#include "timeline/vcd_export.h"

#include <gtest/gtest.h>

namespace wl::timeline {
namespace {

using wltest::kBoundMs;
using wltest::Within;

// Dial, ring, answer, DTR drop: every line the session moves shows on its trace, and a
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
}

}  // namespace
}  // namespace wl::timeline
