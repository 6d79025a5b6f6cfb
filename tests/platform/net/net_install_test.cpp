// Bindings of CE names to ports across the network, through WRENLINE_PORTS at start.
#include "platform/core/device.h"
#include "platform/core/kernel.h"
#include "platform/host/install.h"
#include "platform/net/install.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(NetBindings, SchemesBindPortsAndABadTargetIsReportedWithItsReason) {
    wl::InstallNetSchemes();
    std::wstring debugger;
    wl::SetDebugOutputSink([&](const wchar_t* text) { debugger += text; });
    setenv("WRENLINE_PORTS",
           "COM2:=rfc2217://rack3:2001,COM3:=tcp://[::1]:4001,COM4:=rfc2217://user:secret@rack3:2001,COM5:=ftp://rack3:21",
           1);
    std::vector<std::wstring> reports = wl::InstallHostPorts();
    wl::SetDebugOutputSink({});
    unsetenv("WRENLINE_PORTS");

    ASSERT_NE(wl::FindDriver(L"COM2:"), nullptr);
    EXPECT_EQ(wl::FindDriver(L"COM2:")->Description(), L"rfc2217://rack3:2001") << "what the status line shows";
    ASSERT_NE(wl::FindDriver(L"COM3:"), nullptr);
    EXPECT_EQ(wl::FindDriver(L"COM3:")->Description(), L"tcp://[::1]:4001");
    // Only the raw port has no line; the windows say so from this.
    EXPECT_EQ(wl::NoLineOf(L"COM2:"), L"") << "the com-port server's port is set as asked";
    EXPECT_EQ(wl::NoLineOf(L"COM3:"), L"raw TCP: no line settings reach the far side");
    EXPECT_EQ(wl::FindDriver(L"COM4:"), nullptr) << "no credentials in a target";
    EXPECT_EQ(wl::FindDriver(L"COM5:"), nullptr);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find(L"COM4:=rfc2217://...@rack3:2001"), std::wstring::npos) << reports[0];
    EXPECT_EQ(debugger.find(L"secret"), std::wstring::npos) << "a password is never written out";
    EXPECT_NE(reports[0].find(L"no user, no password"), std::wstring::npos) << reports[0];
    EXPECT_NE(reports[1].find(L"no port of this kind is built in"), std::wstring::npos) << reports[1];
    EXPECT_NE(debugger.find(reports[1]), std::wstring::npos);
    for (const wchar_t* name : {L"COM2:", L"COM3:"}) wl::UnregisterDriver(name);
}

}  // namespace
