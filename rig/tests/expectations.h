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
    // SetCommState takes a rate the chip runs more than 3% away from (the driver writes
    // back the rate asked for, whatever its divisor gives).
    kRateMissedTaken = 1u << 8,
    // SetCommState with RTS/CTS flow control on a driver that has none: the log does not
    // say it was not taken, and GetCommState reads it back as taken.
    kFlowControlNotTakenUnsaid = 1u << 9,
    // SetCommState with a data size the chip does not run (ftdi_sio: 5 bits, which the
    // FT232R runs as 8): GetCommState reads the size back as set.
    kDataSizeNotRunReadBack = 1u << 11,
    // A line change raises two events now and then (ftdi_sio: the status read from the
    // chip shows the change before the bulk-in packet that moves its counter).
    kLineChangeSometimesTwice = 1u << 12,
    // CloseHandle takes a queue that goes down one transfer at a time, slower than its
    // stuck check, for output held by flow control: bytes leaving at the line's rate are
    // cut off and the log blames flow control.
    kCloseCutsADrainingLine = 1u << 10,
    // EscapeCommFunction(SETBREAK) behind bytes still leaving at the line's rate, whose
    // host queue moves less often than the break's stuck check: refused as held output.
    kBreakRefusedBehindDrainingLine = 1u << 13,
    // EscapeCommFunction(SETBREAK) right after bytes, on a chip whose break the driver
    // simulates (ch341 without a break register): the driver drops the rate once the
    // host's queue is empty while the chip still sends what it holds, so no break reaches
    // the line. The console could wait for the chip's FIFO before it asks for the break.
    kSimulatedBreakLostBehindChipFifo = 1u << 14,
    // A zero byte received with a framing or parity error leaves the marks of a break
    // ("\377\0\0"); where the driver's counters tell the two apart (cp210x), the byte is
    // still dropped from the data.
    kBadNulTakenForBreak = 1u << 16,
    // A ring's end (RI off) wakes no TIOCMIWAIT on cdc-acm, which counts a ring only on
    // a notification with RI set; a port whose mask has no EV_ERR, so no timed look,
    // reports the ring only at the next event that wakes its wait.
    kRingEndWaitsForAnotherWake = 1u << 24,
    // A close cut short with output held says how many bytes it discarded from TIOCOUTQ,
    // which cdc-acm counts in whole write buffers (10240 bytes each at high speed): 24
    // bytes written are said to be 10240.
    kHeldCountIsTheDriversBuffers = 1u << 25,
};

struct Expectations {
    const char* family;
    bool cts, dsr, dcd, ring;  // EV_CTS, EV_DSR, EV_RLSD, EV_RING
    bool breaks;               // EV_BREAK
    bool framing, parity, overrun;  // EV_ERR for each
    bool counters;             // TIOCGICOUNT
    unsigned knownFaults;
    // What the far end can do; all of it but on QEMU's 16550 (rig/emu/serial8250.cpp).
    bool rateSeen = true;  // "state" says the rate the chip runs at
};

inline constexpr Expectations kExpectations[] = {
    // ftdi_sio: every line from the status bytes of each bulk-in packet; breaks and
    // errors from the line status byte, counted in icount.
    // Mended, so no longer marked: a break behind held output that waited for ever, rates
    // below 184 baud taken though the chip runs 2.5 (110) or 5.5 (150) times too fast,
    // 5 bits read back as set though the chip runs 8, a line change that now and then
    // raised two events (last seen before 689a000; none in 40 runs since).
    {"ftdi", true, true, true, true, true, true, true, true, true, kNoKnownFault},
    // cp210x (a CP2102N): no interrupt endpoint and no TIOCMIWAIT; each look at the lines
    // is a GET_MDMSTS control read, and icount's line counters never move. Breaks and
    // errors come as events the chip inserts in bulk-in (only while INPCK is set), counted
    // in icount.
    {"cp210x", true, true, true, true, true, true, true, true, true, kNoKnownFault},
    // cp210x-early: firmware 1.0.4, on which the driver turns flow control off (so nothing
    // is ever held), and a break reported without a byte, seen only in icount.
    {"cp210x-early", true, true, true, true, true, true, true, true, true, kNoKnownFault},
    // pl2303: every line from the interrupt endpoint's UART state, counted for TIOCMIWAIT
    // but with no TIOCGICOUNT; a break and framing and parity errors mark the bytes of
    // the next bulk-in transfer (PARMRK); an overrun is a flag n_tty only counts.
    {"pl2303", true, true, true, true, true, true, true, false, false, kNoKnownFault},
    // cdc_acm: DSR, DCD and RI from the SERIAL_STATE notifications; CTS is not in the
    // class (TIOCMGET always says on). Breaks and errors are counted from the
    // notifications; only DSR, DCD and RI wake TIOCMIWAIT, so errors are looked at every
    // 20 ms while EV_ERR is armed. cdc_acm-nobreak is the same modem without SEND_BREAK.
    {"cdc_acm", false, true, true, true, true, true, true, true, true, kNoKnownFault},
    {"cdc_acm-nobreak", false, true, true, true, true, true, true, true, true, kNoKnownFault},
    // ch341: every line from the interrupt endpoint's status, counted for TIOCMIWAIT but
    // with no TIOCGICOUNT; bulk-in is bare data, so breaks and errors never reach the host
    // (a break is a zero byte). -simbreak: a chip without a break register, whose break
    // the driver makes from a zero byte at 46 baud.
    // Both show two console faults: rates the chip misses are taken; flow control it
    // does not have is neither said nor read back as not taken (the host's tables name
    // the driver "ch341"; the tty's device is bound to "ch341-uart"). -simbreak shows a
    // third: a break right after bytes is lost behind those the chip still holds.
    {"ch341", true, true, true, true, false, false, false, false, false, kNoKnownFault},
    {"ch341-simbreak", true, true, true, true, false, false, false, false, false,
     kSimulatedBreakLostBehindChipFifo},
    // serial8250: QEMU's 16550A on the 8250 driver, its far end another QEMU UART over a
    // socket (rig/emu/serial8250.cpp). The socket carries no modem lines (CTS, DSR and DCD
    // read on, RI off, and nothing moves them) and QEMU makes no framing, parity or overrun
    // error; a break sent as telnet's IAC BRK is a received break, counted in icount.
    // The rate its divisor gives is read back from the chip by serial8250_test.cpp, which
    // shows 1 baud taken: the divisor 115200 does not fit the latch's 16 bits, and the chip
    // runs at 2.3 baud.
    {"serial8250", false, false, false, false, true, false, false, false, true, kNoKnownFault, false},
};

inline const Expectations* ExpectationsFor(const std::string& family) {
    for (const Expectations& e : kExpectations)
        if (family == e.family) return &e;
    return nullptr;
}

}  // namespace rigtest
