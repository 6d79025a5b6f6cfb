// A short wait by spinning, for the hand-off between the monitor and the window while the
// other side is known to be at work on it: when what is waited for comes within a few
// microseconds, a spin costs less than going to sleep and being woken, and it hands over
// without the wait for a processor that every wake-up adds. Never longer than its bound.
#pragma once

#include <chrono>
#include <thread>

namespace wl::link {

// The bound of one spin of the hand-off: well above the few microseconds of work per
// ring's worth on either side and the tens that a pseudo-terminal's read may wait for the
// kernel's buffer work, so that a side still at work is waited for; a side that is held up
// longer (preempted, blocked in a call) is then waited for by sleeping. 200 us cost more
// processor time for no more speed (bench_vs_picocom's flood, load 47).
inline constexpr std::chrono::microseconds kHandoffSpin{50};

// A drain's turn: at most this long and this many bytes, then the window's thread goes
// back to its event loop (paints, input, the queued rows) and the rest comes with the
// next data-arrived message.
inline constexpr std::chrono::microseconds kDrainTurn{2000};
inline constexpr int kDrainTurnBytes = 64 * 1024;

// Tells the processor that this is a spin (x86 PAUSE, Arm YIELD): the sibling thread of a
// shared core runs meanwhile, and leaving the loop costs no mispredicted memory order.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Past this, a spin gives its processor to any other thread that is ready to run before
// each look: on a busy machine the side waited for may be one of them, and a spin that
// kept the processor would hold up the very work it waits for. On an idle one the yield
// comes straight back.
inline constexpr std::chrono::microseconds kSpinBeforeYield{5};

// Spins until done() holds or bound has passed; returns whether done() held at the end.
template <class Pred>
bool SpinUntil(Pred done, std::chrono::microseconds bound) {
    if (done()) return true;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The clock is read once every few turns: a pause is tens of nanoseconds.
        for (int turn = 0; turn < 16; ++turn) {
            CpuRelax();
            if (done()) return true;
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent >= bound) return done();
        if (spent >= kSpinBeforeYield) std::this_thread::yield();
    }
}

}  // namespace wl::link
