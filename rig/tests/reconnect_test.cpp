// Reconnect after a replug on the family's real driver: the chip is unbound from the bus
// and bound again (the emulator's unplug and replug), and the same handle takes up the
// same adapter, found by its identity in sysfs and announced by the kernel's uevents (the
// guest runs no udev), with the rate and the DTR level it had; bytes flow again.
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/adapters.h"
#include "platform/host/hostserial.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rigtest::StateValue;
using rigtest::TheOptions;

constexpr const wchar_t* kName = L"RCN1:";

// The family's tty as it is after the replug: the one of the same adapter.
std::string TtyOfAdapter(const wl::AdapterInfo& was) {
    for (const wl::AdapterInfo& now : wl::ListAdapters())
        if (wl::SameAdapter(was, now)) return now.node;
    return "";
}

TEST(Reconnect, TheSameAdapterComesBackBehindTheHandleWithItsRateAndDtr) {
    rigtest::Control control;
    ASSERT_TRUE(control.Connect(TheOptions().control)) << TheOptions().control;
    for (const char* order : {"loopback 0", "hold 0"}) ASSERT_EQ(control.Order(order), "ok") << order;
    std::optional<wl::AdapterInfo> adapter = wl::AdapterAtPath({}, TheOptions().tty);
    ASSERT_TRUE(adapter) << "sysfs knows no adapter at " << TheOptions().tty;

    wl::RegisterDriver(kName, wl::MakeHostSerialDriver(TheOptions().tty));
    HANDLE port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = 57600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    // The rate as the chip runs it (a CP210x runs 57553 for 57600): the one to come back.
    DCB before{};
    before.DCBlength = sizeof before;
    ASSERT_TRUE(GetCommState(port, &before)) << GetLastError();
    ASSERT_TRUE(EscapeCommFunction(port, CLRDTR)) << GetLastError();
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));

    // The monitor's part: wait until the line is lost, then for the adapter.
    std::atomic<bool> lost{false};
    auto monitor = std::async(std::launch::async, [&] {
        DWORD mask = 0;
        while (WaitCommEvent(port, &mask, nullptr)) {
        }
        lost = true;
        return ReconnectComm(port) != FALSE ? DWORD{ERROR_SUCCESS} : GetLastError();
    });
    ASSERT_EQ(control.Order("unplug"), "ok");
    auto end = std::chrono::steady_clock::now() + wltest::kBound;
    while (!lost && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(lost) << "the unplug did not fail the wait";
    ASSERT_EQ(control.Order("replug"), "ok");
    ASSERT_EQ(monitor.wait_for(wltest::kBound), std::future_status::ready) << "the adapter was not taken up again";
    ASSERT_EQ(monitor.get(), static_cast<DWORD>(ERROR_SUCCESS));

    DCB now{};
    now.DCBlength = sizeof now;
    ASSERT_TRUE(GetCommState(port, &now)) << GetLastError();
    EXPECT_EQ(now.BaudRate, before.BaudRate);
    std::string state = control.Order("state");
    // Where the far end reads the chip's settings (not QEMU's 16550, whose registers it
    // does not read under the running driver), DTR is down as it was asked to be.
    const rigtest::Expectations* expect = rigtest::ExpectationsFor(TheOptions().family);
    if (expect && expect->rateSeen) {
        EXPECT_EQ(StateValue(state, "dtr"), "0") << state;
    }
    // The bytes of the adapter that is back reach the handle.
    ASSERT_EQ(control.Order("data 41"), "ok");
    std::string got;
    end = std::chrono::steady_clock::now() + wltest::kBound;
    while (got.empty() && std::chrono::steady_clock::now() < end) {
        char buffer[16];
        DWORD n = 0;
        if (ReadFile(port, buffer, sizeof buffer, &n, nullptr)) got.append(buffer, n);
        if (got.empty()) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(got, "A");
    CloseHandle(port);
    wl::UnregisterDriver(kName);
    // The tests after this one use the adapter wherever it is now.
    if (std::string tty = TtyOfAdapter(*adapter); !tty.empty()) rigtest::SetTty(tty);
}

}  // namespace
