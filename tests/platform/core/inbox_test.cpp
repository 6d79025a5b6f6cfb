// The inbox that carries calls between threads: a sent call runs on its thread while
// that thread waits, a posted one waits for the thread to serve it.
#include "platform/core/kernel.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <atomic>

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

}  // namespace
