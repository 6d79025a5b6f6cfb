// The fixture of the link tests: the shared link fixture over the scriptable driver
// "FAKE1:".
#pragma once

#include "platform/core/device.h"
#include "platform/core/kernel.h"
#include "support/fake_serial.h"
#include "support/link_fixture.h"

#include <memory>

class LinkTest : public wltest::LinkFixture {
protected:
    LinkTest() : LinkFixture(L"FAKE1:"), driver(std::make_shared<wltest::FakeSerialDriver>()) {
        wl::RegisterDriver(L"FAKE1:", driver);
    }
    ~LinkTest() override { wl::UnregisterDriver(L"FAKE1:"); }

    wltest::FakeSerialDevice& Dev() { return *driver->Device(); }

    // Opens the link and waits until its monitor sits in the event wait.
    void OpenAndWait() {
        ASSERT_TRUE(link.Open());
        auto device = driver->Device();
        ASSERT_TRUE(wltest::Within(device->WaitUntil([&] { return device->WaitsEntered() >= 1; }),
                                   "the monitor's first event wait"));
        log.Clear();
    }

    // Waits, serving the user-interface thread, until the monitor has waited n times in
    // all: it has then finished everything the earlier events asked of it.
    void WaitForWaits(int n) {
        ASSERT_TRUE(ServeUntil([&] { return Dev().WaitsEntered() >= n; },
                               "the monitor's event wait number " + std::to_string(n)));
        wl::ServeInbox();
    }

    std::shared_ptr<wltest::FakeSerialDriver> driver;
};
