// What the network port's tests share: opening a port through the device table, a wait
// for the next event that cannot hang, and the far side run by pyserial's RFC 2217 server.
#pragma once

#include "peer_process.h"
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/net/netport.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace wltest {

// Opens name bound to url through CreateFileW, as the link does; INVALID_HANDLE_VALUE on
// failure with the last error kept.
inline HANDLE OpenNetPort(const wchar_t* name, const std::string& url, const wl::SNetTimes& times = {}) {
    wl::SNetTarget target;
    std::string why;
    if (!wl::ParseNetTarget(url, &target, &why)) {
        ADD_FAILURE() << url << ": " << why;
        return INVALID_HANDLE_VALUE;
    }
    wl::RegisterDriver(name, wl::MakeNetPortDriver(target, times));
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// WaitCommEvent within the shared bound: a wait that does not return in time is ended by
// re-arming the mask, and the test fails saying what never came.
struct WaitResult {
    BOOL ok = FALSE;
    DWORD mask = 0;
    DWORD error = ERROR_SUCCESS;
};
inline WaitResult WaitEventWithin(HANDLE port, const std::string& what) {
    auto pending = std::async(std::launch::async, [port] {
        WaitResult r;
        r.ok = WaitCommEvent(port, &r.mask, nullptr);
        if (!r.ok) r.error = GetLastError();
        return r;
    });
    if (pending.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << what << ": no event within the tests' bound of " << kBoundMs << " ms";
        DWORD armed = 0x01FD;
        SetCommMask(port, armed);
    }
    return pending.get();
}

// pyserial's RFC 2217 server over a test port (rfc2217_peer.py): the test drives its modem
// lines and reads what the console did to it.
class ComPortPeer {
public:
    ComPortPeer() : m_peer({WL_DEBIAN_PYTHON, WL_RFC2217_PEER}) {
        if (auto line = m_peer.WaitPrefix("port ")) m_port = static_cast<unsigned>(std::stoul(line->substr(5)));
    }
    bool Ok() const { return m_port != 0; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }
    unsigned Port() const { return m_port; }
    PeerProcess& Process() { return m_peer; }
    // Sets the four modem lines' levels and waits until the server has notified them.
    void Lines(bool cts, bool dsr, bool ri, bool cd) {
        std::size_t from = m_peer.LineCount();
        m_peer.Send("lines " + std::to_string(cts) + " " + std::to_string(dsr) + " " + std::to_string(ri) + " " +
                    std::to_string(cd));
        EXPECT_TRUE(m_peer.WaitPrefix("lines done", from));
    }

private:
    PeerProcess m_peer;
    unsigned m_port = 0;
};

}  // namespace wltest
