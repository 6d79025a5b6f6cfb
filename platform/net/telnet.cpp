// Documented in telnet.h.
#include "platform/net/telnet.h"

#include <cstring>

namespace wl::net {

// Works as a state machine over m_state, which outlives the call: if one read ends after 255 253
// and the next begins with 3, the second call starts in Verb with m_verb already 253 and reports
// DO 3. Sink calls and appends to *data happen in stream order.
void CTelnetParser::Feed(const BYTE* in, std::size_t length, std::vector<BYTE>* data, CTelnetSink& sink) {
    const BYTE* end = in + length;
    while (in < end) {
        BYTE b = *in;
        switch (m_state) {
        case EState::Data: {
            // Runs of data go across in one piece: a flood costs a memchr and a copy.
            const void* iac = std::memchr(in, kIac, static_cast<std::size_t>(end - in));
            const BYTE* stop = iac ? static_cast<const BYTE*>(iac) : end;
            data->insert(data->end(), in, stop);
            in = stop;
            if (iac) {
                m_state = EState::Iac;
                ++in;
            }
            // in already stands past the run and its IAC, or at end; the shared ++in below would
            // lose a byte or step beyond end.
            continue;
        }
        case EState::Iac:
            // A doubled IAC is one data byte: 65 255 255 66 yields 65 255 66.
            if (b == kIac) {
                data->push_back(kIac);
                m_state = EState::Data;
            } else if (b >= kWill && b <= kDont) {
                m_verb = b;
                m_state = EState::Verb;
            } else if (b == kSb) {
                // Length and overflow mark start afresh here, so a body abandoned halfway leaves
                // nothing in the next one.
                m_subLength = 0;
                m_subTooLong = false;
                m_state = EState::Sub;
            } else {
                // NOP, GA, AYT, a stray SE and the rest ask nothing of a client.
                m_state = EState::Data;
            }
            break;
        case EState::Verb:
            m_state = EState::Data;
            sink.OnNegotiation(m_verb, b);
            break;
        case EState::Sub:
            if (b == kIac) {
                m_state = EState::SubIac;
            } else if (m_subLength < kMaxSubnegotiation) {
                m_sub[m_subLength++] = b;
            } else {
                // The body's 65th byte comes here: it is not stored, and the mark makes EndSub
                // drop the whole body instead of passing on a shortened one.
                m_subTooLong = true;
            }
            break;
        case EState::SubIac:
            if (b == kIac) {
                m_state = EState::Sub;
                if (m_subLength < kMaxSubnegotiation)
                    m_sub[m_subLength++] = kIac;
                else
                    m_subTooLong = true;
            } else if (b == kSe) {
                m_state = EState::Data;
                EndSub(sink);
            } else {
                // A command inside a subnegotiation: the body is dropped and the command
                // taken as if the subnegotiation had ended before it.
                ++m_malformed;
                // The byte is not consumed, so the Iac state reads it again: in 255 250 44 255 253
                // 3, the 253 ends the body and then becomes the verb of DO 3.
                m_state = EState::Iac;
                continue;
            }
            break;
        }
        ++in;
    }
}

// The sink gets a pointer into m_sub, which the next subnegotiation overwrites, so it must copy
// what it keeps. An empty body is skipped without being counted, which guarantees body[0] exists.
void CTelnetParser::EndSub(CTelnetSink& sink) {
    if (m_subTooLong) {
        ++m_oversized;
        return;
    }
    if (m_subLength > 0) sink.OnSubnegotiation(m_sub, m_subLength);
}

void EncodeTelnetData(const BYTE* data, std::size_t length, std::vector<BYTE>* out) {
    const BYTE* end = data + length;
    while (data < end) {
        const void* iac = std::memchr(data, kIac, static_cast<std::size_t>(end - data));
        // The run includes the IAC it stopped at, and the push below adds its twin: 1 255 2
        // becomes 1 255 255 2.
        const BYTE* stop = iac ? static_cast<const BYTE*>(iac) + 1 : end;
        out->insert(out->end(), data, stop);
        if (iac) out->push_back(kIac);
        data = stop;
    }
}

// A pair is never split: for 1 255 2 with room 2, the 1 leaves room 1, the 255 needs 2, and the
// result is 1.
std::size_t TelnetDataThatFits(const BYTE* data, std::size_t length, std::size_t room) {
    std::size_t taken = 0;
    while (taken < length) {
        std::size_t cost = data[taken] == kIac ? 2 : 1;
        if (cost > room) break;
        room -= cost;
        ++taken;
    }
    return taken;
}

void EncodeNegotiation(BYTE verb, BYTE option, std::vector<BYTE>* out) {
    out->insert(out->end(), {kIac, verb, option});
}

void EncodeSubnegotiation(BYTE option, const BYTE* body, std::size_t length, std::vector<BYTE>* out) {
    out->insert(out->end(), {kIac, kSb, option});
    EncodeTelnetData(body, length, out);
    out->insert(out->end(), {kIac, kSe});
}

}  // namespace wl::net
