// The thread rule: a thread that works the controls through the framework while the
// user-interface thread waits for it, in the one wait that serves such calls, never
// blocks against it.
#include "platform/core/kernel.h"
#include "platform/ui/framework.h"
#include "platform/ui/testing.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

constexpr UINT kList = 1010;
constexpr UINT kIndicator = 1007;
constexpr UINT kCounter = 1033;
constexpr DWORD kBoundMs = wltest::kBoundMs;

const DLGITEMTEMPLATE_ROW kRows[] = {
    {L"LISTBOX", kList, nullptr, 0, 0, 137, 63, 0x50B10101, 0},
    {L"BUTTON", kIndicator, L"RCV", 0, 70, 15, 10, 0x58011003, 0},
    {L"STATIC", kCounter, L"0", 20, 70, 14, 8, 0x50020002, 0},
};
// Not shown (no WS_VISIBLE): drawing a shown window hands image conversion to Qt's
// thread pool, which ThreadSanitizer cannot follow since Qt is not built for it. The
// controls work the same unshown.
const DLGTEMPLATE_TABLE kTemplate = {900, 0, 0, 137, 90, L"thread rule", L"System", 8,
                                     0x90C800C0 & ~WS_VISIBLE, 0, kRows, 3, 0};

class CMonitoredDlg : public CDialog {
public:
    CMonitoredDlg() : CDialog(kTemplate, nullptr) {}
    CListBox m_lstOutput;
    CButton m_indRcv;
    CStatic m_cntRcv;
    std::atomic<int> m_nArrived{0};
    bool m_bQueuedRan = false;                // set by work handed in
    std::vector<bool> m_queuedRanOnArrival;  // m_bQueuedRan as each WM_USER+1 found it

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, kList, m_lstOutput);
        DDX_Control(pDX, kIndicator, m_indRcv);
        DDX_Control(pDX, kCounter, m_cntRcv);
    }
    LRESULT OnDataArrived(WPARAM, LPARAM) {
        ++m_nArrived;
        m_queuedRanOnArrival.push_back(m_bQueuedRan);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMonitoredDlg, CDialog)
    ON_MESSAGE(WM_USER + 1, OnDataArrived)
END_MESSAGE_MAP()

// What the monitor thread gets: the dialog, how many rounds of control calls to make,
// and the two events that tell where it is.
struct MonitorJob {
    CMonitoredDlg* dialog = nullptr;
    int calls = 0;             // 0: run until stop
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};  // control calls that came back
    HANDLE started = nullptr;
};

// A log line reaching the list, then an indicator-like change read back and counted, the
// way the monitor's event dispatch works the controls.
DWORD MonitorThread(LPVOID param) {
    auto* job = static_cast<MonitorJob*>(param);
    SetEvent(job->started);
    for (int i = 0; job->calls == 0 ? !job->stop.load() : i < job->calls; ++i) {
        std::wstring line = L"event RX, modem= CTS DSR " + std::to_wstring(i);
        job->dialog->m_lstOutput.AddString(line.c_str());
        UINT state = job->dialog->m_indRcv.GetState();
        job->dialog->m_indRcv.SetState((state & BST_PUSHED) ? FALSE : TRUE);
        job->dialog->m_cntRcv.SetWindowText(std::to_wstring(i + 1).c_str());
        ++job->done;
    }
    return 0;
}

class UiThreadRule : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wl::ui::testing::StartOffscreen(); }
    void SetUp() override { ASSERT_TRUE(m_dlg.Create()); }
    void TearDown() override { m_dlg.DestroyWindow(); }

    HANDLE Start(MonitorJob& job) {
        job.dialog = &m_dlg;
        job.started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        return CreateThread(nullptr, 0, MonitorThread, &job, 0, nullptr);
    }

    CMonitoredDlg m_dlg;
};

TEST_F(UiThreadRule, MonitorBlockedInControlCallsWhileTheUiThreadWaitsForIt) {
    constexpr int kRounds = 200;
    constexpr int kCalls = 5;
    for (int round = 0; round < kRounds; ++round) {
        MonitorJob job;
        job.calls = kCalls;
        HANDLE thread = Start(job);
        ASSERT_NE(thread, nullptr);
        // Not serving here: the monitor is under way and soon blocked in its first call.
        ASSERT_EQ(WaitForSingleObject(job.started, kBoundMs), WAIT_OBJECT_0);
        ASSERT_EQ(MsgWaitForSingleObject(thread, kBoundMs), WAIT_OBJECT_0)
            << "round " << round << ": the monitor did not end while the user-interface thread waited; "
            << job.done.load() << " of " << kCalls << " calls came back";
        CloseHandle(thread);
        CloseHandle(job.started);
        ASSERT_EQ(job.done.load(), kCalls);
    }
    EXPECT_EQ(m_dlg.m_lstOutput.GetCount(), kRounds * kCalls);
    CString last;
    m_dlg.m_lstOutput.GetText(kRounds * kCalls - 1, last);
    EXPECT_EQ(last, CString(L"event RX, modem= CTS DSR 4"));
    // An even number of toggles leaves the indicator as it started.
    EXPECT_EQ(m_dlg.m_indRcv.GetState() & BST_PUSHED, 0u);
    CString count;
    m_dlg.m_cntRcv.GetWindowText(count);
    EXPECT_EQ(count, CString(L"5"));
}

TEST_F(UiThreadRule, StopRequestedWhileTheMonitorRunsIsServedUntilItEnds) {
    // The way Close stops the monitor: the event loop has been serving its calls; then a
    // stop request, and the wait that serves while the monitor finishes its last call.
    for (int round = 0; round < 50; ++round) {
        MonitorJob job;
        HANDLE thread = Start(job);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(wl::ui::testing::RunEventsUntil([&] { return job.done.load() >= 20; }, kBoundMs))
            << "round " << round << ": the event loop served only " << job.done.load() << " calls";
        job.stop = true;
        ASSERT_EQ(MsgWaitForSingleObject(thread, kBoundMs), WAIT_OBJECT_0) << "round " << round;
        CloseHandle(thread);
        CloseHandle(job.started);
    }
}

DWORD PostThread(LPVOID param) {
    auto* dlg = static_cast<CMonitoredDlg*>(param);
    for (int i = 0; i < 100; ++i) PostMessageW(dlg->GetSafeHwnd(), WM_USER + 1, 0, 0);
    return 0;
}

TEST_F(UiThreadRule, MessagesPostedFromAnotherThreadReachTheDialogsHandler) {
    HANDLE thread = CreateThread(nullptr, 0, PostThread, &m_dlg, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(wl::ui::testing::RunEventsUntil([&] { return m_dlg.m_nArrived.load() == 100; }, kBoundMs))
        << "only " << m_dlg.m_nArrived.load() << " of 100 posted messages arrived";
    ASSERT_EQ(WaitForSingleObject(thread, kBoundMs), WAIT_OBJECT_0);
    CloseHandle(thread);
}

struct OrderedJob {
    CMonitoredDlg* dialog = nullptr;
    std::vector<int>* ran = nullptr;  // the user-interface thread's only
    int pieces = 0;
};

DWORD OrderedThread(LPVOID param) {
    auto* job = static_cast<OrderedJob*>(param);
    for (int i = 0; i < job->pieces; ++i) wl::ui::QueueUiWork([job, i] { job->ran->push_back(i); });
    // The last piece works a control, as the lamps' refresh does.
    wl::ui::QueueUiWork([job] { job->dialog->m_lstOutput.AddString(L"last"); });
    return 0;
}

// Work handed in by another thread runs on the user-interface thread in the order it was
// handed in. More of it than the queue holds makes that thread wait, and the wait that
// serves sent calls (the link's close) serves that too: neither thread blocks the other.
// A control looked at afterwards on the user-interface thread shows all of it.
TEST_F(UiThreadRule, WorkFromAnotherThreadRunsInOrderAndAFullQueueIsServedByTheWait) {
    std::vector<int> ran;
    OrderedJob job{&m_dlg, &ran, static_cast<int>(3 * wl::ui::kOrderedWorkBound)};
    HANDLE thread = CreateThread(nullptr, 0, OrderedThread, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(MsgWaitForSingleObject(thread, kBoundMs), WAIT_OBJECT_0) << "the other thread is stuck on a full queue";
    CloseHandle(thread);
    EXPECT_GE(ran.size(), 2 * wl::ui::kOrderedWorkBound) << "the wait served the full queue";
    EXPECT_EQ(m_dlg.m_lstOutput.GetCount(), 1) << "the list's count comes after the work queued before it";
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(job.pieces));
    for (int i = 0; i < job.pieces; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

// The in-order part of a hand-in (the log's file append) does not hold up the window's
// drain: here it waits for the window to have run the work queued with it, which it could
// not if the drain needed what that part holds.
struct SSlowInOrderJob {
    std::atomic<bool> ran{false};
    std::atomic<bool> seenByInOrder{false};
};

DWORD SlowInOrderThread(LPVOID param) {
    auto* job = static_cast<SSlowInOrderJob*>(param);
    wl::ui::QueueUiWork([job] { job->ran = true; },
                        [job] {
                            auto until = std::chrono::steady_clock::now() + wltest::kBound;
                            while (!job->ran && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                            job->seenByInOrder = job->ran.load();
                        });
    return 0;
}

TEST_F(UiThreadRule, AHandInsInOrderPartDoesNotHoldUpTheDrain) {
    SSlowInOrderJob job;
    HANDLE thread = CreateThread(nullptr, 0, SlowInOrderThread, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The event loop drains the queue, as the console's does.
    ASSERT_TRUE(wl::ui::testing::RunEventsUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; },
                                                static_cast<int>(kBoundMs) + 2000));
    CloseHandle(thread);
    EXPECT_TRUE(job.seenByInOrder) << "the drain waited for the in-order part of the work it was to run";
}

// A message finds the work handed in before it done, unless its window serves it ahead of
// that work; the work then runs at the next turn all the same.
DWORD QueueThenPost(LPVOID param) {
    auto* dlg = static_cast<CMonitoredDlg*>(param);
    wl::ui::QueueUiWork([dlg] { dlg->m_bQueuedRan = true; });
    dlg->PostMessage(WM_USER + 1);
    return 0;
}

TEST_F(UiThreadRule, AMessageServedAheadOfQueuedWorkFindsItNotYetDone) {
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "served ahead" : "served after");
        if (ahead) wl::ui::ServeAheadOfQueuedWork(m_dlg.GetSafeHwnd(), WM_USER + 1);
        m_dlg.m_bQueuedRan = false;
        m_dlg.m_queuedRanOnArrival.clear();
        HANDLE thread = CreateThread(nullptr, 0, QueueThenPost, &m_dlg, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, kBoundMs), WAIT_OBJECT_0);
        CloseHandle(thread);
        ASSERT_TRUE(wl::ui::testing::RunEventsUntil([&] { return m_dlg.m_bQueuedRan && !m_dlg.m_queuedRanOnArrival.empty(); },
                                                    static_cast<int>(kBoundMs)));
        EXPECT_EQ(m_dlg.m_queuedRanOnArrival, std::vector<bool>{!ahead});
    }
}

TEST_F(UiThreadRule, ControlCallsAfterTheWindowIsGoneDoNothing) {
    m_dlg.DestroyWindow();
    EXPECT_EQ(m_dlg.GetSafeHwnd(), nullptr);
    EXPECT_EQ(m_dlg.m_lstOutput.GetSafeHwnd(), nullptr);
    MonitorJob job;
    job.calls = 3;
    HANDLE thread = Start(job);
    ASSERT_EQ(MsgWaitForSingleObject(thread, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(job.done.load(), 3);
    EXPECT_EQ(m_dlg.m_lstOutput.GetCount(), 0);
    CloseHandle(thread);
    CloseHandle(job.started);
}

}  // namespace
