// The fixture of the link tests: a link over the scriptable driver "FAKE1:", owned by a
// stand-in for the dialog, with the log captured.
#pragma once

#include "link/serial_link.h"
#include "platform/core/device.h"
#include "support/fake_serial.h"
#include "support/log_capture.h"
#include "support/owner_standin.h"
#include "platform/core/kernel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class LinkTest : public testing::Test {
protected:
    LinkTest() : driver(std::make_shared<wltest::FakeSerialDriver>()) {
        wl::RegisterDriver(L"FAKE1:", driver);
        link.SetOwner(&owner);
        link.SetSpeed(L"115200");
        link.SetFrame(L"8n1");
        link.SetPort(L"FAKE1:");
    }
    ~LinkTest() override {
        link.Close();
        wl::UnregisterDriver(L"FAKE1:");
    }

    wltest::FakeSerialDevice& Dev() { return *driver->Device(); }

    // Opens the link and waits until its monitor sits in the event wait.
    void OpenAndWait() {
        ASSERT_TRUE(link.Open());
        auto device = driver->Device();
        ASSERT_TRUE(device->WaitUntil([&] { return device->WaitsEntered() >= 1; })) << "monitor never waited";
        log.Clear();
    }

    // Waits, serving the user-interface thread, until the monitor has waited n times in
    // all: it has then finished everything the earlier events asked of it.
    void WaitForWaits(int n) {
        ASSERT_TRUE(owner.ServeUntil([&] { return Dev().WaitsEntered() >= n; })) << "monitor stuck";
        wl::ServeInbox();
    }

    static std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

    wltest::LogCapture log;
    wltest::OwnerStandIn owner;
    std::shared_ptr<wltest::FakeSerialDriver> driver;
    CSerialLink link;
};
