// A model of a short session on the modem line, as the tests of the timeline draw,
// export and read it back: the port opened at 1 s, AT and OK, three rings (RI high for
// a second every four), the call answered (DCD), DTR dropped to hang up, a BREAK sent
// and the modem's BREAK back.
#pragma once

#include "timeline/line_model.h"

namespace wltest {

using wl::timeline::CLineModel;
using wl::timeline::ELevel;
using wl::timeline::ETrace;
using wl::timeline::Micros;

inline constexpr Micros kSecond = 1000000;
inline constexpr Micros kSessionStart = 5 * kSecond;  // the journal's clock at its start

inline CLineModel SessionModel() {
    CLineModel m;
    const Micros t0 = kSessionStart;
    m.Extend(t0);
    m.SetLevel(ETrace::BreakRx, t0 + kSecond, ELevel::Low);
    m.SetLevel(ETrace::BreakTx, t0 + kSecond, ELevel::Low);
    m.SetLevel(ETrace::Dtr, t0 + kSecond, ELevel::High);
    m.SetLevel(ETrace::Rts, t0 + kSecond, ELevel::High);
    m.SetLevel(ETrace::Cts, t0 + kSecond + 40, ELevel::High);
    m.SetLevel(ETrace::Dsr, t0 + kSecond + 40, ELevel::High);
    m.SetLevel(ETrace::Ri, t0 + kSecond + 40, ELevel::Low);
    m.SetLevel(ETrace::Dcd, t0 + kSecond + 40, ELevel::Low);
    m.AddBytes(ETrace::TxBytes, t0 + 2 * kSecond, 3);
    m.AddBytes(ETrace::RxBytes, t0 + 2 * kSecond + 350, 9);
    for (int ring = 0; ring < 3; ++ring) {
        Micros at = t0 + 3 * kSecond + ring * 4 * kSecond;
        m.SetLevel(ETrace::Ri, at, ELevel::High);
        m.AddBytes(ETrace::RxBytes, at + 120, 8);
        m.SetLevel(ETrace::Ri, at + kSecond, ELevel::Low);
    }
    Micros answered = t0 + 12 * kSecond;
    m.AddBytes(ETrace::TxBytes, answered, 4);
    m.SetLevel(ETrace::Dcd, answered + 900, ELevel::High);
    m.AddBytes(ETrace::RxBytes, answered + 950, 6);
    Micros drop = t0 + 15 * kSecond;
    m.SetLevel(ETrace::Dtr, drop, ELevel::Low);
    m.SetLevel(ETrace::Dcd, drop + 300, ELevel::Low);
    m.AddBytes(ETrace::RxBytes, drop + 400, 14);
    m.SetLevel(ETrace::Dtr, drop + kSecond, ELevel::High);
    m.SetLevel(ETrace::BreakTx, t0 + 17 * kSecond, ELevel::High);
    m.SetLevel(ETrace::BreakTx, t0 + 17 * kSecond + 250000, ELevel::Low);
    m.Pulse(ETrace::BreakRx, t0 + 17 * kSecond + 250700);
    m.SetAllLevels(t0 + 18 * kSecond, ELevel::Unknown);  // closed
    m.Extend(t0 + 19 * kSecond);
    return m;
}

}  // namespace wltest
