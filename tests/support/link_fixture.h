// The link as its tests build it: a CSerialLink on a named port at 115200 baud and "8n1",
// owned by a stand-in for the dialog, with the log captured. The fixtures of the link
// over the scriptable driver, over a pseudo-terminal and over the virtual modem derive
// from it and add the device behind the port name.
//
// The link is closed in TearDown, before a derived fixture's members (the device it
// talks to) are destroyed, so no monitor outlives the line it watches.
#pragma once

#include "link/serial_link.h"
#include "support/bound.h"
#include "support/log_capture.h"
#include "support/owner_standin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wltest {

class LinkFixture : public testing::Test {
protected:
    explicit LinkFixture(const wchar_t* port) {
        link.SetOwner(&owner);
        link.SetSpeed(L"115200");
        link.SetFrame(L"8n1");
        link.SetPort(port);
    }
    void TearDown() override { link.Close(); }

    // The stand-in drains the receive ring on each data-arrived message, as the dialog does.
    void DrainOnDataArrived() { owner.drainLink = &link; }

    // Serves the user-interface thread until pred holds, within the shared bound.
    testing::AssertionResult ServeUntil(const std::function<bool()>& pred, const std::string& what) {
        return Within(owner.ServeUntil(pred), what);
    }

    static std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

    LogCapture log;
    OwnerStandIn owner;
    CSerialLink link;
};

}  // namespace wltest
