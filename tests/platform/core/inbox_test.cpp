// The inbox that carries calls between threads: a sent call runs on its thread while
// that thread waits, a posted one waits for the thread to serve it.
#include "platform/core/comm.h"
#include "platform/core/kernel.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>
#include <vector>

namespace {

struct SendParam {
    DWORD target;
    std::atomic<int> ran{0};
    bool sent = false;
};

DWORD SendingThread(LPVOID param) {
    auto* p = static_cast<SendParam*>(param);
    p->sent = wl::SendCallToThread(p->target, [p] { p->ran++; });
    return 0;
}

// The heart of the thread rule: a thread waiting for another keeps serving the calls that
// thread sends it, so neither waits for the other forever.
TEST(Inbox, WaitServesSentCallsSoNeitherThreadWaitsForTheOther) {
    wl::CreateInbox();
    for (int round = 0; round < 50; ++round) {
        SendParam param;
        param.target = GetCurrentThreadId();
        HANDLE thread = CreateThread(nullptr, 0, SendingThread, &param, 0, nullptr);
        ASSERT_EQ(MsgWaitForSingleObject(thread, wltest::kBoundMs), WAIT_OBJECT_0) << "round " << round;
        EXPECT_TRUE(param.sent);
        EXPECT_EQ(param.ran.load(), 1);
        CloseHandle(thread);
    }
    wl::DestroyInbox();
}

TEST(Inbox, SendToAThreadWithoutInboxFailsAndPostedCallsWaitForServe) {
    SendParam param;
    param.target = GetCurrentThreadId();  // no inbox here yet
    HANDLE thread = CreateThread(nullptr, 0, SendingThread, &param, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, wltest::kBoundMs), WAIT_OBJECT_0);
    EXPECT_FALSE(param.sent);
    EXPECT_EQ(param.ran.load(), 0);
    CloseHandle(thread);

    wl::CreateInbox();
    int posted = 0;
    EXPECT_TRUE(wl::PostCallToThread(GetCurrentThreadId(), [&] { ++posted; }));
    EXPECT_EQ(wl::ServeSentCalls(), 0);  // posted calls are not served by a sent-call wait
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(wl::ServeInbox(), 1);
    EXPECT_EQ(posted, 1);
    wl::DestroyInbox();
    EXPECT_FALSE(wl::PostCallToThread(GetCurrentThreadId(), [] {}));
}

// A port's monitor holds the wake its work owes the window until it next waits, posts,
// sends or ends; one wake is kept however much work it queued meanwhile.
std::atomic<int> g_nWakes{0};
void CountWake() { ++g_nWakes; }

struct SHoldParam {
    DWORD target;
    HANDLE event;
    std::vector<std::pair<const char*, int>> seen;  // what the wake count was after each step
    bool heldBeforeItsFirstWait = true;
    bool heldAfterItsFirstWait = false;
};

DWORD HoldingThread(LPVOID param) {
    auto* p = static_cast<SHoldParam*>(param);
    p->heldBeforeItsFirstWait = wl::HoldsWakes();
    DWORD mask = 0;
    (void)WaitCommEvent(nullptr, &mask, nullptr);  // no port: fails, but it was a wait
    p->heldAfterItsFirstWait = wl::HoldsWakes();
    auto step = [p](const char* what) { p->seen.emplace_back(what, g_nWakes.load()); };
    wl::HoldWake(&CountWake);
    wl::HoldWake(&CountWake);
    step("two pieces of work held");
    wl::ReleaseHeldWake();
    wl::ReleaseHeldWake();
    step("released twice");
    wl::HoldWake(&CountWake);
    (void)wl::PostCallToThread(p->target, [] {});
    step("a post");
    wl::HoldWake(&CountWake);
    (void)WaitForSingleObject(p->event, 0);
    step("a wait");
    wl::HoldWake(&CountWake);
    (void)WaitCommEvent(nullptr, &mask, nullptr);
    step("the next event wait");
    wl::HoldWake(&CountWake);
    return 0;  // the end of the thread makes the last one
}

TEST(Inbox, AMonitorsWakesAreHeldUntilItWaitsPostsOrEnds) {
    wl::CreateInbox();
    SHoldParam param;
    param.target = GetCurrentThreadId();
    param.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_nWakes = 0;
    HANDLE thread = CreateThread(nullptr, 0, HoldingThread, &param, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, wltest::kBoundMs), WAIT_OBJECT_0);
    EXPECT_FALSE(param.heldBeforeItsFirstWait) << "a thread holds nothing until it waits for a port";
    EXPECT_TRUE(param.heldAfterItsFirstWait);
    std::vector<std::pair<const char*, int>> expected = {
        {"two pieces of work held", 0}, {"released twice", 1}, {"a post", 2}, {"a wait", 3},
        {"the next event wait", 4}};
    EXPECT_EQ(param.seen, expected);
    EXPECT_EQ(g_nWakes.load(), 5) << "the thread's end made its held wake";
    EXPECT_FALSE(wl::HoldsWakes()) << "this thread never waited for a port";
    EXPECT_EQ(wl::ServeInbox(), 1);
    CloseHandle(param.event);
    CloseHandle(thread);
    wl::DestroyInbox();
}

}  // namespace
