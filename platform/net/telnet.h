// The Telnet side of a network port: an incremental parser of what a server sends, and
// the encoding of what the console sends. Pure code, no sockets: the port device feeds
// it what each read brought, and the fuzz target feeds it anything.
//
// The parser keeps its state between reads, so a command, an IAC pair or a
// subnegotiation may be split at any byte. A subnegotiation's body is kept up to
// kMaxSubnegotiation bytes; a longer one is read to its end and dropped, so that a hostile
// server cannot make the console hold more. Nothing here allocates beyond that body and
// what the caller's vectors take of the data.
#pragma once

#include "platform/core/wintypes.h"

#include <cstddef>
#include <vector>

namespace wl::net {

inline constexpr BYTE kIac = 255;
inline constexpr BYTE kDont = 254;
inline constexpr BYTE kDo = 253;
inline constexpr BYTE kWont = 252;
inline constexpr BYTE kWill = 251;
inline constexpr BYTE kSb = 250;
inline constexpr BYTE kSe = 240;

inline constexpr BYTE kOptBinary = 0;
inline constexpr BYTE kOptSuppressGoAhead = 3;
inline constexpr BYTE kOptComPort = 44;

// The longest subnegotiation body kept (the option byte included). RFC 2217's longest is
// a SIGNATURE text; 64 bytes hold every command the console reads.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// What the parser found, beside the data bytes.
class CTelnetSink {
public:
    virtual ~CTelnetSink() = default;
    // WILL, WONT, DO or DONT and its option.
    virtual void OnNegotiation(BYTE verb, BYTE option) = 0;
    // The body between IAC SB and IAC SE, IAC pairs undone; body[0] is the option.
    virtual void OnSubnegotiation(const BYTE* body, std::size_t length) = 0;
};

class CTelnetParser {
public:
    // Parses in[0..length): data bytes are appended to *data, everything else goes to sink.
    void Feed(const BYTE* in, std::size_t length, std::vector<BYTE>* data, CTelnetSink& sink);
    // Subnegotiations dropped for their length, and malformed ones (an IAC inside that is
    // neither IAC nor SE), since the start.
    unsigned Oversized() const { return m_oversized; }
    unsigned Malformed() const { return m_malformed; }

private:
    enum class EState : BYTE { Data, Iac, Verb, Sub, SubIac };
    void EndSub(CTelnetSink& sink);

    EState m_state = EState::Data;
    BYTE m_verb = 0;
    bool m_subTooLong = false;
    std::size_t m_subLength = 0;
    BYTE m_sub[kMaxSubnegotiation] = {};
    unsigned m_oversized = 0;
    unsigned m_malformed = 0;
};

// Appends data to *out with every 0xFF doubled.
void EncodeTelnetData(const BYTE* data, std::size_t length, std::vector<BYTE>* out);
// The bytes of data's encoding that fit in room bytes: how many of data's bytes are taken.
std::size_t TelnetDataThatFits(const BYTE* data, std::size_t length, std::size_t room);
// IAC verb option.
void EncodeNegotiation(BYTE verb, BYTE option, std::vector<BYTE>* out);
// IAC SB option body IAC SE, with the body's 0xFF doubled.
void EncodeSubnegotiation(BYTE option, const BYTE* body, std::size_t length, std::vector<BYTE>* out);

}  // namespace wl::net
