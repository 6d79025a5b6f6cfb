// Documented in netport.h and install.h: the targets' parser, the driver and the schemes.
#include "platform/net/netport.h"

#include "platform/core/text.h"
#include "platform/net/install.h"
#include "platform/net/netport_device.h"

#include <cctype>

namespace wl {

namespace {

// Each scheme with what its ports lack: over RFC 2217 the server's port is set and its
// lines reach it; a raw TCP port carries bytes only.
struct SSchemeRow {
    // Holds the "://" too, so a bare "tcp" or "tcp:host" matches no row; the comparison is
    // case-sensitive.
    std::string_view m_strPrefix;
    ENetScheme m_eScheme;
    // Empty when the scheme's ports lack nothing.
    const wchar_t* m_pszNoLine;
};
constexpr SSchemeRow kSchemes[] = {
    {"rfc2217://", ENetScheme::Rfc2217, L""},
    {"tcp://", ENetScheme::Tcp, L"raw TCP: no line settings reach the far side"},
};

// The text returned is a string literal, so the pointer stays good for the whole run.
const wchar_t* SchemeNoLine(ENetScheme scheme) {
    for (const SSchemeRow& row : kSchemes)
        if (row.m_eScheme == scheme) return row.m_pszNoLine;
    return L"";
}

bool IsHostChar(char c) {
    // The cast matters: a negative char, such as a UTF-8 byte where char is signed, is undefined
    // behaviour in isalnum.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool ParsePort(std::string_view text, unsigned* port) {
    // Five digits at most keep the value at 99999 or below, so the sum cannot overflow. Leading
    // zeros pass within that length: "02001" gives 2001.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = value;
    return true;
}

// HOST:PORT, HOST a name or address, or [IPv6]:PORT.
bool ParseAuthority(std::string_view text, std::string* host, unsigned* port, std::string* why) {
    std::string_view name;
    std::string_view rest;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        // The comma operator sets the message, then yields false as the result.
        if (close == std::string_view::npos) return *why = "an IPv6 address needs its closing ']'", false;
        // For "[::1]:2001" close is 4, so name is "::1" and rest is ":2001".
        name = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        // Checks the characters only, not the address's form: "[1:2]:80" passes here and is left
        // to the look-up at open.
        for (char c : name)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return *why = "not an IPv6 address in the brackets", false;
    } else {
        // The last colon splits, so an unbracketed "::1:2001" gives the name "::1", which the
        // character check then refuses.
        std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return *why = "expected HOST:PORT", false;
        name = text.substr(0, colon);
        // Keeps the colon, so that both branches hand the same form to the port check below.
        rest = text.substr(colon);
        for (char c : name)
            if (!IsHostChar(c)) return *why = "a host name holds letters, digits, '.', '-' and '_' only (no user, no password, no path)", false;
    }
    if (name.empty()) return *why = "no host", false;
    // Text between ']' and the colon, or a path after the port, fails here.
    if (rest.size() < 2 || rest[0] != ':' || !ParsePort(rest.substr(1), port))
        return *why = "expected a port from 1 to 65535 after the host", false;
    *host = std::string(name);
    return true;
}

class CNetPortDriver final : public IDriver {
public:
    CNetPortDriver(SNetTarget target, const SNetTimes& times) : m_target(std::move(target)), m_times(times) {}

    DWORD Open(DWORD, DWORD, std::shared_ptr<IDevice>* device) override {
        // Each open is a connection of its own; the server decides whether a second
        // connection to one port is let in (ser2net keeps one user at a time).
        auto port = std::make_shared<net::CNetPortDevice>(m_target, m_times);
        // On failure *device stays untouched and the new port is released.
        if (DWORD code = port->Open()) return code;
        *device = std::move(port);
        return ERROR_SUCCESS;
    }
    std::wstring Description() const override { return FromUtf8Lenient(m_target.m_strUrl); }
    std::wstring NoLine() const override { return SchemeNoLine(m_target.m_eScheme); }

private:
    const SNetTarget m_target;
    const SNetTimes m_times;
};

}  // namespace

bool ParseNetTarget(std::string_view url, SNetTarget* target, std::string* why) {
    for (const SSchemeRow& row : kSchemes) {
        if (url.substr(0, row.m_strPrefix.size()) != row.m_strPrefix) continue;
        // Filled apart from *target, which keeps its old value when the parse fails.
        SNetTarget parsed;
        parsed.m_eScheme = row.m_eScheme;
        parsed.m_strUrl = std::string(url);
        if (!ParseAuthority(url.substr(row.m_strPrefix.size()), &parsed.m_strHost, &parsed.m_uPort, why)) return false;
        *target = std::move(parsed);
        return true;
    }
    *why = "expected rfc2217://HOST:PORT or tcp://HOST:PORT";
    return false;
}

std::shared_ptr<IDriver> MakeNetPortDriver(const SNetTarget& target, const SNetTimes& times) {
    return std::make_shared<CNetPortDriver>(target, times);
}

void InstallNetSchemes() {
    for (const char* scheme : {"rfc2217", "tcp"}) {
        // One handler serves both names, since ParseNetTarget reads the scheme again from the
        // URL's prefix.
        RegisterPortScheme(scheme, [](const std::string& url, std::string* why) -> std::shared_ptr<IDriver> {
            SNetTarget target;
            if (!ParseNetTarget(url, &target, why)) return nullptr;
            return MakeNetPortDriver(target);
        });
    }
}

}  // namespace wl
