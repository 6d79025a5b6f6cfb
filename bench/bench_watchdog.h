// The watchdog of the benchmarks that drive a window: it posts a call that does nothing to
// the user-interface thread every 100 ms and notes how long each waits to run. One that has
// waited 2 s, or a run that has not ended by its bound, ends the process with exit code 1:
// first the program's report prints the figures so far, then the watchdog says what
// happened, so that a deadlock fails the run instead of hanging it.
#pragma once

#include "platform/core/kernel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wlbench {

class CWatchdog {
public:
    static constexpr int kProbePeriodMs = 100;
    static constexpr int kHangMs = 2000;
    using Clock = std::chrono::steady_clock;

    // report gets the longest wait seen; context, when given, a few words on what the run
    // was doing, for the message.
    CWatchdog(std::string program, DWORD uiThread, std::chrono::seconds runBound,
              std::function<void(double maxUnansweredMs)> report, std::function<std::string()> context = {})
        : m_program(std::move(program)), m_ui(uiThread), m_bound(runBound), m_report(std::move(report)),
          m_context(std::move(context)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~CWatchdog() { Stop(); }
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    void Stop() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bStop = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    double MaxUnansweredMs() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::max(m_maxMs, OldestLocked());
    }
    double AnsweredPercentileMs(double p) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_answeredMs.empty()) return 0;
        std::vector<double> ms = m_answeredMs;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * p))];
    }
    long Probes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nPosted;
    }

private:
    double OldestLocked() const {
        if (m_posted.empty()) return 0;
        return std::chrono::duration<double, std::milli>(Clock::now() - m_posted.begin()->second).count();
    }
    void Run() {
        auto start = Clock::now();
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_bStop) {
            long seq = ++m_nPosted;
            m_posted[seq] = Clock::now();
            lock.unlock();
            bool posted = wl::PostCallToThread(m_ui, [this, seq] { Answered(seq); });
            lock.lock();
            if (!posted) m_posted.erase(seq);  // the window's thread has ended: nothing to watch
            double oldest = OldestLocked();
            m_maxMs = std::max(m_maxMs, oldest);
            if (oldest >= kHangMs) Fail("the window did not answer for %.0f ms", oldest);
            if (Clock::now() - start > m_bound)
                Fail("the run did not end within %.0f s", static_cast<double>(m_bound.count()));
            m_cv.wait_for(lock, std::chrono::milliseconds(kProbePeriodMs), [this] { return m_bStop; });
        }
    }
    void Answered(long seq) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_posted.find(seq);
        if (it == m_posted.end()) return;
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - it->second).count();
        m_answeredMs.push_back(ms);
        m_maxMs = std::max(m_maxMs, ms);
        m_posted.erase(it);
    }
    // The user-interface thread is stuck, so nothing can be taken down in order.
    [[noreturn]] void Fail(const char* format, double value) {
        char message[160];
        std::snprintf(message, sizeof message, format, value);
        if (m_report) m_report(m_maxMs);
        std::string context = m_context ? " (" + m_context() + ")" : std::string();
        std::printf("%s: FAILED: %s%s\n", m_program.c_str(), message, context.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "%s: FAILED: %s%s\n", m_program.c_str(), message, context.c_str());
        _exit(1);
    }

    std::string m_program;
    DWORD m_ui;
    std::chrono::seconds m_bound;
    std::function<void(double)> m_report;
    std::function<std::string()> m_context;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bStop = false;
    long m_nPosted = 0;
    std::map<long, Clock::time_point> m_posted;
    std::vector<double> m_answeredMs;
    double m_maxMs = 0;
    std::thread m_thread;
};

}  // namespace wlbench
