// The device table at start: the virtual board's devices, then WRENLINE_PORTS, and the
// parser of WRENLINE_PORTS.
#include "platform/core/device.h"
#include "platform/host/install.h"
#include "platform/virtual/install.h"
#include "platform/core/kernel.h"
#include "platform/virtual/virtualboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts overlapping matches as well, because the search resumes one character after the last hit:
// L"aa" is found twice in L"aaa".
std::size_t Count(const std::wstring& text, const std::wstring& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(InstallAtStart, VirtualBoardThenBindings) {
    // A value inherited from the shell that runs the tests would bind ports here, and COM2: might
    // no longer be the virtual modem.
    unsetenv("WRENLINE_PORTS");
    wl::InstallVirtualBoard();
    wl::InstallHostPorts();
    EXPECT_EQ(wl::FindDriver(L"COM2:"), wl::VirtualModemDriver());
    EXPECT_EQ(wl::FindDriver(L"RIL1:"), wl::VirtualRilDriver());

    std::wstring debugger;
    // The sink holds a reference to the local string, so it has to be taken out again before the
    // test returns.
    wl::SetDebugOutputSink([&](const wchar_t* text) { debugger += text; });
    // Three entries for three outcomes: COM2: replaces a virtual device, "oops" has no name or
    // target and is reported, and COM7: adds a port the checks below look up.
    setenv("WRENLINE_PORTS", "COM2:=/dev/null,oops,COM7:=/dev/ttyS7", 1);
    // The board goes in first again, so that the binding for COM2: lands on top of the virtual
    // modem and not the other way round.
    wl::InstallVirtualBoard();
    std::vector<std::wstring> reports = wl::InstallHostPorts();
    wl::SetDebugOutputSink({});
    unsetenv("WRENLINE_PORTS");
    // This must be an ASSERT, since the next lines read reports[0].
    ASSERT_EQ(reports.size(), 1u) << "start-up gets the report to show it";
    EXPECT_EQ(Count(reports[0], L"\"oops\""), 1u);
    EXPECT_EQ(Count(debugger, reports[0]), 1u) << "the same text on the debugger output";

    std::shared_ptr<wl::IDriver> com2 = wl::FindDriver(L"COM2:");
    EXPECT_NE(com2, nullptr);
    EXPECT_NE(com2, wl::VirtualModemDriver()) << "the binding replaces the virtual modem";
    EXPECT_EQ(com2->Description(), L"/dev/null") << "a bound port says what it is bound to";
    EXPECT_EQ(com2->NoLine(), L"") << "a host port's settings are its own";
    EXPECT_NE(wl::FindDriver(L"COM7:"), nullptr) << "the binding adds a device";
    EXPECT_EQ(wl::FindDriver(L"RIL1:"), wl::VirtualRilDriver());
    EXPECT_EQ(Count(debugger, L"\"oops\""), 1u) << debugger;
    // Counting newlines counts reports: a message for either good binding would bring a second
    // one.
    EXPECT_EQ(Count(debugger, L"\n"), 1u) << "one report, for the malformed binding only: " << debugger;

    // COM7: came from the binding alone, so it is removed by hand. COM2: is left bound on purpose:
    // the next install has to put the virtual modem back over it.
    wl::UnregisterDriver(L"COM7:");
    wl::InstallVirtualBoard();
    wl::InstallHostPorts();
    EXPECT_EQ(wl::FindDriver(L"COM2:"), wl::VirtualModemDriver());
    EXPECT_EQ(wl::FindDriver(L"COM2:")->Description(), L"virtual modem");
    EXPECT_EQ(wl::FindDriver(L"RIL1:")->Description(), L"virtual radio interface");
}

// ---------------------------------------------------------------------------------------
// WRENLINE_PORTS.

TEST(PortBindings, ParsesWellFormedAndSetsAsideMalformed) {
    // One input with the bindings and the rejected entries it must give, both in input order.
    struct Row {
        const char* m_pszText;
        std::vector<std::pair<std::wstring, std::string>> m_bindings;
        std::vector<std::string> m_malformed;
    };
    // Blanks around a name or target are trimmed and empty entries vanish without being malformed,
    // so " COM2: = /dev/pts/3 , ," gives one binding. A repeated name is kept twice, in order.
    // Rejected entries come back whole, and good ones on either side of them still count.
    const Row rows[] = {
        {"", {}, {}},
        {"COM2:=/dev/ttyUSB0,COM1:=/dev/ttyS0", {{L"COM2:", "/dev/ttyUSB0"}, {L"COM1:", "/dev/ttyS0"}}, {}},
        {" COM2: = /dev/pts/3 , ,", {{L"COM2:", "/dev/pts/3"}}, {}},
        {"COM2:=/dev/a,COM2:=/dev/b", {{L"COM2:", "/dev/a"}, {L"COM2:", "/dev/b"}}, {}},
        {"COM2:", {}, {"COM2:"}},
        {"=/dev/x", {}, {"=/dev/x"}},
        {"COM2:=", {}, {"COM2:="}},
        {"COM2=/dev/x,com2:=/dev/x,COM12:=/dev/x", {}, {"COM2=/dev/x", "com2:=/dev/x", "COM12:=/dev/x"}},
        {"COM2:=dev/ttyS0,COM3:=/", {}, {"COM2:=dev/ttyS0", "COM3:=/"}},
        {"COM2:=/dev/a\tb", {}, {"COM2:=/dev/a\tb"}},
        {"COM2:=/dev/ttyUSB0,junk,COM1:=/dev/ttyS0", {{L"COM2:", "/dev/ttyUSB0"}, {L"COM1:", "/dev/ttyS0"}}, {"junk"}},
        // An adapter by its USB ids, with or without its serial number.
        {"COM2:=usb:0403:6001,COM3:= usb:10c4:EA60:0001 ", {{L"COM2:", "usb:0403:6001"}, {L"COM3:", "usb:10c4:EA60:0001"}}, {}},
        {"COM2:=usb:0403,COM3:=usb:0403:6001:,COM4:=usb:xyz:6001", {}, {"COM2:=usb:0403", "COM3:=usb:0403:6001:", "COM4:=usb:xyz:6001"}},
        // A URL is a target too; its scheme's maker judges the rest.
        {"COM2:=rfc2217://rack3:2001, COM3:= tcp://10.0.0.7:4001",
         {{L"COM2:", "rfc2217://rack3:2001"}, {L"COM3:", "tcp://10.0.0.7:4001"}}, {}},
        {"COM2:=Rfc2217://rack3:2001,COM3:=://x,COM4:=rfc2217://,COM5:=2217://x", {},
         {"COM2:=Rfc2217://rack3:2001", "COM3:=://x", "COM4:=rfc2217://", "COM5:=2217://x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_pszText);
        std::vector<wl::PortBinding> bindings;
        std::vector<std::string> malformed;
        wl::ParsePortBindings(row.m_pszText, &bindings, &malformed);
        // Copied into pairs so that one comparison covers names, targets, order and number.
        std::vector<std::pair<std::wstring, std::string>> got;
        for (const wl::PortBinding& b : bindings) got.emplace_back(b.m_strName, b.m_strPath);
        EXPECT_EQ(got, row.m_bindings);
        EXPECT_EQ(malformed, row.m_malformed);
    }
}

}  // namespace
