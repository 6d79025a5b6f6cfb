// Waiting for a lost adapter to come back (adapter_return.h) over a fake watch: only the
// same adapter, only once settled, found when it came back before the wait; a storm of
// announcements paced with nothing left open; and the whole reconnect of a host port over
// pseudo-terminals, the adapter coming back at another node.
#include "fake_adapter_watch.h"
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/host/adapter_return.h"
#include "platform/host/hostserial.h"
#include "platform/host/port_system.h"
#include "support/bound.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using wltest::FakeAdapterWatch;
using Clock = std::chrono::steady_clock;

template <class Pred>
bool Eventually(Pred pred) {
    auto deadline = Clock::now() + wltest::kBound;
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// The open attempts a wait makes, with their times; each fails unless the node is let.
struct Opens {
    std::mutex lock;
    std::vector<std::pair<std::string, Clock::time_point>> made;
    std::string succeedAt;  // the node that opens
    wl::OpenNodeFn Fn() {
        return [this](const std::string& node, std::shared_ptr<wl::IDevice>* device) -> DWORD {
            std::lock_guard<std::mutex> guard(lock);
            made.emplace_back(node, Clock::now());
            if (node != succeedAt) return ERROR_FILE_NOT_FOUND;
            *device = std::make_shared<wl::IDevice>();
            return ERROR_SUCCESS;
        };
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return made.size();
    }
};

const wl::AdapterInfo kWas = FakeAdapterWatch::Adapter("ttyUSB0", "/dev/ttyUSB0", "A1");

TEST(AdapterReturn, OnlyTheSameAdapterIsOpenedAndOnlyOnceUdevHasFinishedWithIt) {
    FakeAdapterWatch watch;
    wl::ReturnCancel cancel;
    Opens opens;
    opens.succeedAt = "/dev/ttyUSB0";
    std::shared_ptr<wl::IDevice> back;
    Clock::time_point last{};
    auto waiting = std::async(std::launch::async, [&] { return wl::AwaitAdapter(watch, kWas, cancel, opens.Fn(), &back, &last); });
    ASSERT_TRUE(wltest::Within(Eventually([&] { return watch.Listening() == 1; }), "the wait listening"));

    // Another adapter at the same node: never opened in its place.
    watch.Plug(FakeAdapterWatch::Adapter("ttyUSB0", "/dev/ttyUSB0", "B2"));
    ASSERT_TRUE(wltest::Within(Eventually([&] { return watch.Taken() == 1; }), "the other adapter's announcement taken"));
    // The same one, not settled yet: its links and permissions are not in place.
    watch.Plug(FakeAdapterWatch::Adapter("ttyUSB0", "/dev/ttyUSB0", "A1", false));
    ASSERT_TRUE(wltest::Within(Eventually([&] { return watch.Taken() == 2; }), "the unsettled announcement taken"));
    EXPECT_EQ(opens.Count(), 0u);
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

    watch.Plug(FakeAdapterWatch::Adapter("ttyUSB0", "/dev/ttyUSB0", "A1"));
    ASSERT_EQ(waiting.wait_for(wltest::kBound), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ERROR_SUCCESS);
    EXPECT_NE(back, nullptr);
    EXPECT_EQ(opens.Count(), 1u);
    EXPECT_EQ(watch.Listening(), 0) << "the listening ends with the wait";
}

TEST(AdapterReturn, AnAdapterBackBeforeTheWaitBeganIsFoundWhereverItIs) {
    FakeAdapterWatch watch;
    watch.Plug(FakeAdapterWatch::Adapter("ttyUSB3", "/dev/ttyUSB3", "A1"), false);
    wl::ReturnCancel cancel;
    Opens opens;
    opens.succeedAt = "/dev/ttyUSB3";
    std::shared_ptr<wl::IDevice> back;
    Clock::time_point last{};
    EXPECT_EQ(wl::AwaitAdapter(watch, kWas, cancel, opens.Fn(), &back, &last), ERROR_SUCCESS);
    EXPECT_EQ(opens.made.at(0).first, "/dev/ttyUSB3");
}

TEST(AdapterReturn, ACancelGivenBeforeTheWaitEndsItWithoutAnOpen) {
    FakeAdapterWatch watch;
    watch.Plug(FakeAdapterWatch::Adapter("ttyUSB0", "/dev/ttyUSB0", "A1"), false);
    wl::ReturnCancel cancel;
    cancel.Cancel();
    Opens opens;
    std::shared_ptr<wl::IDevice> back;
    Clock::time_point last{};
    EXPECT_EQ(wl::AwaitAdapter(watch, kWas, cancel, opens.Fn(), &back, &last), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(opens.Count(), 0u);
}

// An adapter that opens and is lost again at once: the next wait keeps the pace of the one
// before.
TEST(AdapterReturn, TheNextWaitKeepsThePaceOfTheOneBefore) {
    FakeAdapterWatch watch;
    watch.Plug(FakeAdapterWatch::Adapter("ttyUSB0", "/dev/ttyUSB0", "A1"), false);
    wl::ReturnCancel cancel;
    Opens opens;
    opens.succeedAt = "/dev/ttyUSB0";
    Clock::time_point last{};
    for (int i = 0; i < 2; ++i) {
        std::shared_ptr<wl::IDevice> back;
        ASSERT_EQ(wl::AwaitAdapter(watch, kWas, cancel, opens.Fn(), &back, &last), ERROR_SUCCESS);
    }
    ASSERT_EQ(opens.Count(), 2u);
    EXPECT_GE(opens.made[1].second - opens.made[0].second, std::chrono::milliseconds(wl::kReturnPaceMs));
}

// An adapter that comes and goes 200 times a second and never opens: the attempts keep
// their pace, and once cancelled nothing is left open and no listening remains.
TEST(AdapterReturn, AReplugStormIsPacedAndLeavesNothingOpen) {
    FakeAdapterWatch watch;
    int before = OpenDescriptors();
    {
        wl::ReturnCancel cancel;
        Opens opens;  // nothing opens
        std::shared_ptr<wl::IDevice> back;
    Clock::time_point last{};
        auto waiting = std::async(std::launch::async, [&] { return wl::AwaitAdapter(watch, kWas, cancel, opens.Fn(), &back, &last); });
        ASSERT_TRUE(wltest::Within(Eventually([&] { return watch.Listening() == 1; }), "the wait listening"));
        std::atomic<bool> storming{true};
        std::thread storm([&] {
            for (int i = 0; storming; ++i) {
                watch.Plug(FakeAdapterWatch::Adapter("ttyUSB" + std::to_string(i % 2), "/dev/ttyUSB" + std::to_string(i % 2), "A1"));
                std::this_thread::sleep_for(2500us);
                watch.Unplug("ttyUSB" + std::to_string(i % 2));
                std::this_thread::sleep_for(2500us);
            }
        });
        EXPECT_TRUE(wltest::Within(Eventually([&] { return opens.Count() >= 4; }), "four attempts in the storm"));
        storming = false;
        storm.join();
        cancel.Cancel();
        ASSERT_EQ(waiting.wait_for(wltest::kBound), std::future_status::ready);
        EXPECT_EQ(waiting.get(), ERROR_OPERATION_ABORTED);
        std::lock_guard<std::mutex> guard(opens.lock);
        for (std::size_t i = 1; i < opens.made.size(); ++i)
            EXPECT_GE(opens.made[i].second - opens.made[i - 1].second, std::chrono::milliseconds(wl::kReturnPaceMs))
                << "attempt " << i << " came too soon after the one before";
    }
    EXPECT_EQ(watch.Listening(), 0);
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor was left open";
}

// The whole of it on a host port: the pseudo-terminal behind "RCH1:" is the adapter A1;
// its far end goes, and the same adapter comes back as another pseudo-terminal, which the
// handle then serves at the rate it had.
TEST(AdapterReturn, AHostPortComesBackBehindItsHandleAtTheRateItHad) {
    auto watch = std::make_shared<FakeAdapterWatch>();
    wltest::PtyPair first(L"RCH0:");
    wltest::PtyPair again(L"RCH9:");
    ASSERT_TRUE(first.Ok() && again.Ok());
    watch->Identifies(first.SlavePath(), FakeAdapterWatch::Adapter("ttyUSB0", first.SlavePath(), "A1"));
    wl::RegisterDriver(L"RCH1:", wl::MakeHostSerialDriver(first.SlavePath(), wl::hostserial::LinuxPortSystem(), watch));
    HANDLE h = CreateFileW(L"RCH1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(h, &dcb));

    first.CloseMaster();
    auto reconnected = std::async(std::launch::async, [&] { return ReconnectComm(h) != FALSE; });
    ASSERT_TRUE(wltest::Within(Eventually([&] { return watch->Listening() == 1; }), "the port waiting for its adapter"));
    watch->Plug(FakeAdapterWatch::Adapter("ttyUSB1", again.SlavePath(), "A1"));
    ASSERT_EQ(reconnected.wait_for(wltest::kBound), std::future_status::ready);
    ASSERT_TRUE(reconnected.get());

    DCB now{};
    now.DCBlength = sizeof(DCB);
    ASSERT_TRUE(GetCommState(h, &now));
    EXPECT_EQ(now.BaudRate, 19200u);
    ASSERT_TRUE(again.WriteMaster("hi"));
    std::string got;
    ASSERT_TRUE(wltest::Within(Eventually([&] {
        char buffer[8];
        DWORD n = 0;
        if (ReadFile(h, buffer, sizeof buffer, &n, nullptr)) got.append(buffer, n);
        return got == "hi";
    }), "the bytes of the adapter that is back"));
    EXPECT_TRUE(CloseHandle(h));
    wl::UnregisterDriver(L"RCH1:");
}

// Bindings by what the adapter is: "usb:VID:PID[:SERIAL]" opens the one adapter present
// that matches, never a guess between two; the status line's text names the product.
TEST(AdapterBindings, AUsbBindingOpensTheOneAdapterThatMatchesAndNamesItsProduct) {
    auto watch = std::make_shared<FakeAdapterWatch>();
    wltest::PtyPair pty(L"RCH8:");
    ASSERT_TRUE(pty.Ok());
    wl::AdapterInfo a1 = FakeAdapterWatch::Adapter("ttyUSB0", pty.SlavePath(), "A1");
    watch->Identifies(pty.SlavePath(), a1);
    auto byIds = wl::MakeHostSerialDriver("usb:0403:6001:A1", wl::hostserial::LinuxPortSystem(), watch);
    auto anyOfModel = wl::MakeHostSerialDriver("usb:0403:6001", wl::hostserial::LinuxPortSystem(), watch);
    auto byPath = wl::MakeHostSerialDriver(pty.SlavePath(), wl::hostserial::LinuxPortSystem(), watch);
    std::shared_ptr<wl::IDevice> device;
    EXPECT_EQ(byIds->Open(0, 0, &device), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "not plugged in";
    EXPECT_EQ(byIds->Description(), L"usb:0403:6001:A1 (not plugged in)");

    watch->Plug(a1, false);
    EXPECT_EQ(byIds->Description(), L"usb:0403:6001:A1 " + wl::FromUtf8Lenient(pty.SlavePath()) + L" (FT232R USB UART)");
    EXPECT_EQ(byPath->Description(), wl::FromUtf8Lenient(pty.SlavePath()) + L" (FT232R USB UART)");
    ASSERT_EQ(byIds->Open(0, 0, &device), static_cast<DWORD>(ERROR_SUCCESS));
    device->Close();
    device.reset();

    // Two of the model present: only the binding with the serial number knows which.
    watch->Plug(FakeAdapterWatch::Adapter("ttyUSB1", "/dev/nonexistent-wl", "B2"), false);
    EXPECT_EQ(anyOfModel->Open(0, 0, &device), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(byIds->Open(0, 0, &device), static_cast<DWORD>(ERROR_SUCCESS));
    device->Close();
}

}  // namespace
