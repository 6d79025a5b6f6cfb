// The device table at start: the virtual board's devices, then WRENLINE_PORTS.
#include "platform/device.h"
#include "platform/devices.h"
#include "platform/kernel.h"
#include "platform/virtualboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The search resumes one character after each hit, so overlapping hits count too.
std::size_t Count(const std::wstring& text, const std::wstring& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(InstallDevices, VirtualBoardThenBindings) {
    // A value inherited from the environment would add bindings and upset the first two checks.
    unsetenv("WRENLINE_PORTS");
    wl::InstallDevices();
    EXPECT_EQ(wl::FindDriver(L"COM2:"), wl::VirtualModemDriver());
    EXPECT_EQ(wl::FindDriver(L"RIL1:"), wl::VirtualRilDriver());

    std::wstring debugger;
    // Set only after the first install, so the captured text belongs to the second one alone.
    wl::SetDebugOutputSink([&](const wchar_t* text) { debugger += text; });
    // Three bindings split by commas: one for a device that exists, one without the "=" form, and
    // one for a new device. The bad one must not stop the one after it.
    setenv("WRENLINE_PORTS", "COM2:=/dev/null,oops,COM7:=/dev/ttyS7", 1);
    wl::InstallDevices();
    wl::SetDebugOutputSink({});
    unsetenv("WRENLINE_PORTS");

    std::shared_ptr<wl::IDriver> com2 = wl::FindDriver(L"COM2:");
    EXPECT_NE(com2, nullptr);
    EXPECT_NE(com2, wl::VirtualModemDriver()) << "the binding replaces the virtual modem";
    EXPECT_NE(wl::FindDriver(L"COM7:"), nullptr) << "the binding adds a device";
    EXPECT_EQ(wl::FindDriver(L"RIL1:"), wl::VirtualRilDriver());
    EXPECT_EQ(Count(debugger, L"\"oops\""), 1u) << debugger;
    EXPECT_EQ(Count(debugger, L"\n"), 1u) << "one report, for the malformed binding only: " << debugger;

    // COM7: is removed by hand, then an install without the variable must bring the virtual modem
    // back to COM2:.
    wl::UnregisterDriver(L"COM7:");
    wl::InstallDevices();
    EXPECT_EQ(wl::FindDriver(L"COM2:"), wl::VirtualModemDriver());
}

}  // namespace
