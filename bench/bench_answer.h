// How long a window keeps its own thread waiting while work over a whole capture runs
// (a search in slices, a save, a copy or a dump on a worker): the figures
// *_window_answer_ms_during_* of bench_capture and bench_timeline.
#pragma once

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace wlbench {

// Starts work and serves the window's events until busy() is false, with a 2 ms timer of
// the window's thread ticking meanwhile: returns how long the work took in milliseconds,
// and in answerMs the longest gap between two ticks (the longest the window kept anyone
// waiting). Work that does not end within 600 s ends the bench.
inline double WhileAnswering(const std::function<void()>& start, const std::function<bool()>& busy, double& answerMs) {
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    QTimer tick;
    tick.setInterval(2);
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    const Clock::time_point began = Clock::now();
    last = began;
    start();
    const Clock::time_point deadline = began + std::chrono::seconds(600);
    while (busy()) {
        if (Clock::now() > deadline) {
            std::printf("bench: FAILED: the work did not end within 600 s\n");
            std::fflush(stdout);
            _exit(1);
        }
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const Clock::time_point done = Clock::now();
    longest = std::max(longest, done - last);
    answerMs = ms(longest);
    return ms(done - began);
}

}  // namespace wlbench
