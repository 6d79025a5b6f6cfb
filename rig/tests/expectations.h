// What each family's real kernel driver reports, one row per family, for rig_lines.
//
// A row says which line events and line errors reach the console through that driver,
// whether it keeps TIOCGICOUNT counters, and the console's own faults known to show on
// it (the test that meets one skips with its name instead of failing, so a run stays
// green while the fault is mended; the report lists them). Each family's helper adds its
// own row.
#pragma once

#include <cstring>
#include <string>

namespace rigtest {

// Console faults known to show on a family's real driver.
enum KnownFault : unsigned {
    kNoKnownFault = 0,
    // CloseHandle with output held by the chip's flow control waits for the kernel's
    // closing_wait (30 s) when the caller may not lower it (an ordinary user).
    kCloseWaitsForHeldOutput = 1u << 0,
    // EscapeCommFunction(SETBREAK) behind held output blocks in the tty layer's wait for
    // the output to drain.
    kBreakWaitsForHeldOutput = 1u << 1,
};

struct Expectations {
    const char* family;
    bool cts, dsr, dcd, ring;  // EV_CTS, EV_DSR, EV_RLSD, EV_RING
    bool breaks;               // EV_BREAK
    bool framing, parity, overrun;  // EV_ERR for each
    bool counters;             // TIOCGICOUNT
    unsigned knownFaults;
};

inline constexpr Expectations kExpectations[] = {
    // ftdi_sio: every line from the status bytes of each bulk-in packet; breaks and
    // errors from the line status byte, counted in icount.
    {"ftdi", true, true, true, true, true, true, true, true, true, kNoKnownFault},
};

inline const Expectations* ExpectationsFor(const std::string& family) {
    for (const Expectations& e : kExpectations)
        if (family == e.family) return &e;
    return nullptr;
}

}  // namespace rigtest
