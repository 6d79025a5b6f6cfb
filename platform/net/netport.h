// Ports across the network: a driver for the device table that opens one TCP connection
// per open, to a server of Telnet's Com Port Control option (RFC 2217, ser2net's
// "telnet(rfc2217)") or to a raw TCP port. The device it opens serves the same calls as a
// host serial port, so the link, the monitor and the dialog cannot tell them apart.
// Linux only.
//
// Targets: "rfc2217://HOST:PORT" and "tcp://HOST:PORT". HOST is a name, an IPv4 address
// or an IPv6 address in brackets; PORT is 1 to 65535. Nothing else is taken: no user, no
// password, no path. The console connects out only; it opens no listening socket.
#pragma once

#include "platform/core/device.h"

#include <memory>
#include <string>
#include <string_view>

namespace wl {

enum class ENetScheme { Rfc2217, Tcp };

struct SNetTarget {
    ENetScheme m_eScheme = ENetScheme::Tcp;
    std::string m_strHost;  // without the brackets of an IPv6 address
    unsigned m_uPort = 0;
    std::string m_strUrl;  // as it was given
};

// The bounds a network port keeps; the defaults are the program's, tests shorten them.
struct SNetTimes {
    int m_nResolveMs = 5000;    // the host name's look-up
    int m_nConnectMs = 5000;    // the TCP connection
    int m_nNegotiateMs = 3000;  // the server's Telnet answers at open
    int m_nAnswerMs = 3000;     // the server's answers to the settings
    // TCP keep-alive: a half-open connection is found within idle + interval * count
    // seconds of silence (25 s), and sent bytes unacknowledged as long fail the line too.
    int m_nKeepIdleS = 10;
    int m_nKeepIntervalS = 5;
    int m_nKeepCount = 3;
};

// Parses a target; false with *why (for people) when it is not one.
bool ParseNetTarget(std::string_view url, SNetTarget* target, std::string* why);

std::shared_ptr<IDriver> MakeNetPortDriver(const SNetTarget& target, const SNetTimes& times = {});

}  // namespace wl
