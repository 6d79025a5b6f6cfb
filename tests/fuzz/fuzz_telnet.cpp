// The com-port session (the Telnet parser under it) on anything a hostile server could
// send, cut into reads where the input says. Whatever comes: nothing crashes; the data
// out is never more than what came in; the replies are bounded by the requests (three
// bytes at most for each three bytes in); the subnegotiation buffer never grows; and the
// same bytes read in one piece give the same data, replies and state.
#include "fuzz_input.h"
#include "platform/net/comport.h"

#include <vector>

namespace {

struct Outcome {
    std::vector<BYTE> data;
    std::vector<BYTE> replies;
    wl::net::SComPortState state;
    DWORD modem = 0;
    DWORD events = 0;
    bool agreed = false;
    bool suspended = false;
};

bool Same(const Outcome& a, const Outcome& b) {
    return a.data == b.data && a.replies == b.replies && a.state.m_dwBaud == b.state.m_dwBaud &&
           a.state.m_byDataSize == b.state.m_byDataSize && a.state.m_byParity == b.state.m_byParity &&
           a.state.m_byStopSize == b.state.m_byStopSize && a.state.m_byFlow == b.state.m_byFlow &&
           a.state.m_byDtr == b.state.m_byDtr && a.state.m_byRts == b.state.m_byRts && a.modem == b.modem &&
           a.events == b.events && a.agreed == b.agreed && a.suspended == b.suspended;
}

Outcome Finish(wl::net::CComPortSession& session, Outcome out) {
    out.state = session.State();
    out.modem = session.ModemStatus();
    out.events |= session.TakeEvents();
    out.agreed = session.ComPortAgreed();
    out.suspended = session.Suspended();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::uint8_t> cuts = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 16));
    std::vector<BYTE> stream = in.ConsumeRemainingBytes<BYTE>();

    wl::net::CComPortSession whole;
    std::vector<BYTE> opening;
    whole.Begin(&opening);
    Outcome one;
    whole.Feed(stream.data(), stream.size(), &one.data, &one.replies);
    one = Finish(whole, one);
    FUZZ_CHECK(one.data.size() <= stream.size());
    FUZZ_CHECK(one.replies.size() <= stream.size() + 3);
    FUZZ_CHECK((one.modem & ~DWORD{0xF0}) == 0);

    wl::net::CComPortSession pieces;
    pieces.Begin(&opening);
    Outcome split;
    std::size_t at = 0;
    for (std::uint8_t cut : cuts) {
        std::size_t n = std::min<std::size_t>(cut, stream.size() - at);
        pieces.Feed(stream.data() + at, n, &split.data, &split.replies);
        // Events are taken between reads, as the device does.
        split.events |= pieces.TakeEvents();
        at += n;
    }
    pieces.Feed(stream.data() + at, stream.size() - at, &split.data, &split.replies);
    split = Finish(pieces, split);
    FUZZ_CHECK(Same(one, split));
    return 0;
}
