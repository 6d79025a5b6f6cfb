// The adapter reader over a fake host tree (sysfs_fixture.h): what each adapter is, which
// are left out, udev's settling, who holds a port, and when two sightings are one adapter.
#include "platform/host/adapters.h"
#include "platform/host/sysfs_fixture.h"

#include <gtest/gtest.h>

namespace {

using wltest::FakeUsbAdapter;
using wltest::SysfsFixture;

TEST(Adapters, AUsbAdapterIsReadWithItsDriverIdsStringsAndByIdName) {
    SysfsFixture tree;
    FakeUsbAdapter ftdi;
    // The link's name is set by the test, and the same name must come back below as byId, with the
    // /dev/serial/by-id/ directory in front.
    ftdi.byIdLink = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    tree.AddUsb(ftdi);
    std::vector<wl::AdapterInfo> adapters = wl::ListAdapters(tree.Roots());
    ASSERT_EQ(adapters.size(), 1u);
    const wl::AdapterInfo& a = adapters[0];
    EXPECT_EQ(a.name, "ttyUSB0");
    EXPECT_EQ(a.node, "/dev/ttyUSB0");
    EXPECT_EQ(a.driver, "ftdi_sio");
    EXPECT_EQ(a.bus, "usb");
    EXPECT_EQ(a.vendorId, "0403");
    EXPECT_EQ(a.productId, "6001");
    EXPECT_EQ(a.manufacturer, "FTDI");
    EXPECT_EQ(a.product, "FT232R USB UART");
    EXPECT_EQ(a.serial, "A10K1234");
    EXPECT_EQ(a.usbPort, "1-2");
    EXPECT_EQ(a.interface, "00");
    EXPECT_EQ(a.byId, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    EXPECT_EQ(a.major, 188u);
    EXPECT_EQ(a.minor, 0u);
    EXPECT_TRUE(a.settled);  // no udev runs in this tree
    // The title is the product's name when there is one; the UART in the next test has none and is
    // titled by its driver.
    EXPECT_EQ(wl::AdapterTitle(a), "FT232R USB UART");
}

TEST(Adapters, OnlyTtysWithAHardwareDriverAreListedSortedByName) {
    SysfsFixture tree;
    // Added ahead of ttyUSB0 on purpose, so that the sorted result can't come from the order of
    // adding.
    FakeUsbAdapter second;
    second.name = "ttyUSB1";
    second.usbPort = "1-3";
    second.minor = 1;
    tree.AddUsb(second);
    tree.AddUsb(FakeUsbAdapter{});
    tree.AddUart("ttyS0", 4);
    tree.AddUart("ttyS1", 0);  // a phantom port: the PC has no such UART
    tree.AddUart("ttyS2", 4, true);
    // Neither of these has a hardware driver behind it, so both must be missing from the list.
    tree.AddVirtual("tty1");
    tree.AddVirtual("ptmx");
    std::vector<std::string> names;
    for (const wl::AdapterInfo& a : wl::ListAdapters(tree.Roots())) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyS0", "ttyS2", "ttyUSB0", "ttyUSB1"}));
    std::optional<wl::AdapterInfo> based = wl::ReadAdapter(tree.Roots(), "ttyS2");
    ASSERT_TRUE(based);
    EXPECT_EQ(based->driver, "serial8250") << "the hardware's driver, not serial-core's own port device's";
    EXPECT_EQ(based->bus, "platform");
    EXPECT_EQ(based->devicePath, "platform/serial8250/ttyS2");
    std::optional<wl::AdapterInfo> uart = wl::ReadAdapter(tree.Roots(), "ttyS0");
    ASSERT_TRUE(uart);
    EXPECT_EQ(uart->driver, "serial8250");
    EXPECT_EQ(uart->bus, "platform");
    EXPECT_FALSE(uart->IsUsb());
    EXPECT_EQ(uart->devicePath, "platform/serial8250/ttyS0");
    EXPECT_EQ(wl::AdapterTitle(*uart), "serial8250");
    // A name that climbs out of the tty directory is refused, even though ttyS0 itself exists.
    EXPECT_FALSE(wl::ReadAdapter(tree.Roots(), "../ttyS0"));
    // A copy of the roots is changed, and a sys directory that doesn't exist must give an empty
    // list, not a failure.
    wl::AdapterRoots missing = tree.Roots();
    missing.sys += "/nothing";
    EXPECT_TRUE(wl::ListAdapters(missing).empty());
}

TEST(Adapters, WhileUdevRunsAnAdapterIsSettledOnlyOnceUdevHasFinishedWithIt) {
    SysfsFixture tree;
    tree.UdevRuns();
    tree.AddUsb(FakeUsbAdapter{});
    EXPECT_FALSE(wl::ReadAdapter(tree.Roots(), "ttyUSB0")->settled);
    // Udev's mark is filed by device number: 188 and 0 are the major and minor that the first test
    // reads for ttyUSB0.
    tree.UdevDone(188, 0);
    EXPECT_TRUE(wl::ReadAdapter(tree.Roots(), "ttyUSB0")->settled);
}

TEST(Adapters, APathOrAByIdLinkNamesItsAdapterAndAPseudoTerminalNone) {
    SysfsFixture tree;
    FakeUsbAdapter ftdi;
    ftdi.byIdLink = "usb-FTDI_X-if00-port0";
    tree.AddUsb(ftdi);
    // The path lies inside the fixture's own directory, so the link has to be resolved there to
    // reach ttyUSB0.
    auto byLink = wl::AdapterAtPath(tree.Roots(), (tree.Root() / "dev/serial/by-id/usb-FTDI_X-if00-port0").string());
    ASSERT_TRUE(byLink);
    EXPECT_EQ(byLink->name, "ttyUSB0");
    EXPECT_TRUE(wl::AdapterAtPath(tree.Roots(), (tree.Root() / "dev/ttyUSB0").string()));
    EXPECT_FALSE(wl::AdapterAtPath(tree.Roots(), "/dev/pts/3"));
    EXPECT_FALSE(wl::AdapterAtPath(tree.Roots(), ""));
}

TEST(Adapters, APortIsInUseWhileAProcessHoldsItsNode) {
    SysfsFixture tree;
    tree.AddUsb(FakeUsbAdapter{});
    FakeUsbAdapter other;
    other.name = "ttyUSB1";
    other.usbPort = "1-3";
    tree.AddUsb(other);
    // Two descriptors of process 4242 on one node must give a single entry, while the shell's
    // terminal below belongs to no adapter and must appear nowhere.
    tree.Holds(4242, "picocom", 3, "/dev/ttyUSB0");
    tree.Holds(4242, "picocom", 4, "/dev/ttyUSB0");  // twice: one user
    tree.Holds(77, "bash", 0, "/dev/pts/1");
    std::vector<wl::AdapterInfo> adapters = wl::ListAdapters(tree.Roots());
    // Users aren't part of the listing: this second pass fills them into the adapters already
    // found.
    wl::FindUsers(tree.Roots(), &adapters);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].users, (std::vector<std::string>{"4242 picocom"}));
    EXPECT_TRUE(adapters[1].users.empty());
    std::string table = wl::AdapterTable(adapters);
    EXPECT_NE(table.find("DEVICE"), std::string::npos);
    // Two spaces part the columns, so this also checks that the driver stands right after the
    // device.
    EXPECT_NE(table.find("/dev/ttyUSB0  ftdi_sio"), std::string::npos) << table;
    EXPECT_NE(table.find("yes (4242 picocom)"), std::string::npos) << table;
    EXPECT_NE(table.find("0403:6001"), std::string::npos);
    EXPECT_NE(wl::AdapterTable({}).find("(no serial adapters)"), std::string::npos);
}

// Each case alters a copy of one adapter and asks whether it still counts as the same. With a
// by-id name on both sides the names decide, so a new node and USB port don't matter. If one side
// lacks it, vendor, product, interface and serial must agree.
TEST(Adapters, TheSameAdapterIsKnownByItsByIdNameElseItsIdsAndSerial) {
    wl::AdapterInfo was;
    was.name = "ttyUSB0";
    was.vendorId = "0403";
    was.productId = "6001";
    was.serial = "A1";
    was.interface = "00";
    was.usbPort = "1-2";
    was.byId = "/dev/serial/by-id/usb-FTDI_A1-if00-port0";
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(wl::AdapterInfo&);
        bool same;
    } cases[] = {
        {"unchanged", [](wl::AdapterInfo&) {}, true},
        {"back at another node and port", [](wl::AdapterInfo& a) { a.name = "ttyUSB1"; a.usbPort = "1-3"; }, true},
        {"another by-id name", [](wl::AdapterInfo& a) { a.byId = "/dev/serial/by-id/usb-FTDI_B2-if00-port0"; a.serial = "B2"; }, false},
        {"no by-id name yet, same serial", [](wl::AdapterInfo& a) { a.byId.clear(); }, true},
        {"no by-id name, another serial", [](wl::AdapterInfo& a) { a.byId.clear(); a.serial = "B2"; }, false},
        {"no by-id name, another product", [](wl::AdapterInfo& a) { a.byId.clear(); a.productId = "6015"; }, false},
        {"no by-id name, another interface", [](wl::AdapterInfo& a) { a.byId.clear(); a.interface = "01"; }, false},
        {"not USB at the same node", [](wl::AdapterInfo& a) { a = wl::AdapterInfo{}; a.name = "ttyUSB0"; a.devicePath = "platform/x"; }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that no change carries over into the next.
        wl::AdapterInfo now = was;
        c.change(now);
        EXPECT_EQ(wl::SameAdapter(was, now), c.same) << c.what;
    }
    // With neither by-id name nor serial, two adapters of one model look alike, and only the USB
    // port, 1-2 against 1-3, tells them apart.
    wl::AdapterInfo bare = was;
    bare.byId.clear();
    bare.serial.clear();
    wl::AdapterInfo samePort = bare;
    wl::AdapterInfo otherPort = bare;
    otherPort.usbPort = "1-3";
    EXPECT_TRUE(wl::SameAdapter(bare, samePort)) << "no serial: the same USB port";
    EXPECT_FALSE(wl::SameAdapter(bare, otherPort)) << "no serial: another USB port is another adapter";
    // An adapter that isn't USB has no ids to compare, so its device path decides.
    wl::AdapterInfo uart;
    uart.devicePath = "platform/serial8250/ttyS0";
    wl::AdapterInfo uartAgain = uart;
    EXPECT_TRUE(wl::SameAdapter(uart, uartAgain));
    uartAgain.devicePath = "pnp0/00:05";
    EXPECT_FALSE(wl::SameAdapter(uart, uartAgain));
}

// The form is strict: each id is exactly four hex digits, so "403" and "04g3" fail, and a colon
// after the product must be followed by a serial. Ids come out in lower case, "10C4" as "10c4",
// the form in which the adapters' own ids are written here.
TEST(Adapters, AUsbMatchNamesIdsAndAnOptionalSerial) {
    struct Case {
        const char* text;
        bool ok;
        const char* vendor;
        const char* product;
        const char* serial;
    } cases[] = {
        {"usb:0403:6001", true, "0403", "6001", ""},
        {"usb:0403:6001:A10K", true, "0403", "6001", "A10K"},
        {"usb:10C4:EA60", true, "10c4", "ea60", ""},
        {"usb:0403:6001:", false, "", "", ""},
        {"usb:403:6001", false, "", "", ""},
        {"usb:0403", false, "", "", ""},
        {"usb:04g3:6001", false, "", "", ""},
        {"/dev/ttyUSB0", false, "", "", ""},
    };
    for (const Case& c : cases) {
        wl::UsbMatch wanted;
        ASSERT_EQ(wl::ParseUsbMatch(c.text, &wanted), c.ok) << c.text;
        // Nothing is checked in the result of a refused text.
        if (!c.ok) continue;
        EXPECT_EQ(wanted.vendorId, c.vendor) << c.text;
        EXPECT_EQ(wanted.productId, c.product) << c.text;
        EXPECT_EQ(wanted.serial, c.serial) << c.text;
    }
    wl::AdapterInfo a;
    a.vendorId = "0403";
    a.productId = "6001";
    a.serial = "A10K";
    // An empty serial accepts any adapter with these ids, while a given one must be equal: "A10K"
    // matches and "B" doesn't.
    wl::UsbMatch any{"0403", "6001", ""}, exact{"0403", "6001", "A10K"}, other{"0403", "6001", "B"};
    EXPECT_TRUE(wl::Matches(any, a));
    EXPECT_TRUE(wl::Matches(exact, a));
    EXPECT_FALSE(wl::Matches(other, a));
}

}  // namespace
