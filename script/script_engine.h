// CScriptRun: one run of a Lua script against the console's line.
//
// Principles of operation: Run executes the script on the calling thread, the script's
// thread, inside a Lua 5.4 state of its own that opens only the base, string, table,
// math, utf8 and coroutine libraries and os.time, os.clock and os.date; chunks load as
// text only, and require finds scripts in the script's own folder only. The state's
// memory is capped by its allocator, and an instruction-count hook ends a runaway script
// when Stop is called (from any thread), when the time-out passes, or at the cap. The
// script's calls (send, expect, dtr, ...) go to the port (script_port.h); a step's start
// and end go to the listener as they happen, on the script's thread.
//
// Error contract: Run never throws. What went wrong is in the result: a step's failure
// text, or one message with file:line for a script that could not run on (a syntax
// error, a wrong argument, an unknown line name, a malformed pattern, a stop, the time-out
// or the memory cap).
#pragma once

#include "script/script_port.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace wl::script {

struct SStepResult {
    std::string m_strName;
    int m_nLine = 0;  // the line of the step's call
    bool m_bPassed = false;
    double m_dSeconds = 0;
    std::string m_strFailure;  // with file:line; empty when passed
};

enum class EScriptEnd {
    Passed,   // every step passed
    Failed,   // a step failed, or a check outside any step
    Error,    // the script could not run on: m_strError says why, with file:line
};

struct SScriptResult {
    std::string m_strName;  // the script's file name without its folder
    std::vector<SStepResult> m_steps;
    EScriptEnd m_eEnd = EScriptEnd::Passed;
    std::string m_strError;
    double m_dSeconds = 0;
    // The exit status headless: 0 passed, 1 failed, 2 a script error.
    int ExitCode() const { return m_eEnd == EScriptEnd::Passed ? 0 : m_eEnd == EScriptEnd::Failed ? 1 : 2; }
};

// What a run reports as it goes, on the script's thread. The listener must not wait for
// the thread that owns the link.
// An interface: I and then its name, as the system names its own (ILinkObserver, IDevice).
class IScriptListener {  // NOLINT(readability-identifier-naming)
public:
    virtual void OnStepStarted(const std::string& name, int line) = 0;
    virtual void OnStepEnded(const SStepResult& step) = 0;
    // The line the script is at, when it changed (at most a few times a second).
    virtual void OnLine(int line) = 0;

protected:
    ~IScriptListener() = default;
};

struct SScriptOptions {
    // 0: none.
    std::chrono::milliseconds m_timeout{0};
    std::size_t m_nMemoryCap = std::size_t{64} * 1024 * 1024;
    // Instructions between two looks of the hook.
    int m_nHookInstructions = 1000;
};

class CScriptRun {
public:
    CScriptRun(IScriptPort& port, SScriptOptions options = {}, IScriptListener* listener = nullptr);
    ~CScriptRun() = default;
    CScriptRun(const CScriptRun&) = delete;
    CScriptRun& operator=(const CScriptRun&) = delete;

    // Reads the file and runs it; the file's path as given names it in messages.
    SScriptResult RunFile(const std::string& path);
    // Runs text as if read from a file of that path (tests).
    SScriptResult RunText(const std::string& text, const std::string& path);

    // Any thread: ends the run at its next look (within a few thousand instructions, or
    // at once from a wait).
    void Stop() { m_bStop.store(true, std::memory_order_release); }
    bool StopAsked() const { return m_bStop.load(std::memory_order_acquire); }
    const SScriptOptions& Options() const { return m_options; }
    IScriptListener* Listener() const { return m_pListener; }

    struct SState;

private:
    IScriptPort& m_port;
    SScriptOptions m_options;
    IScriptListener* m_pListener;
    std::atomic<bool> m_bStop{false};
};

// A script's text as read from its file and found to compile.
struct SScriptSource {
    std::string m_strPath;
    std::string m_strText;
};

// Reads the file at path and compiles it, with options' memory cap, in a state that is
// let go at once (nothing of the script runs): true with the text in *source, else false
// with the end a run of it would have come to (the reason, file:line) in *failure. Run
// before anything touches the line, so that a script that cannot run fails before its
// port is opened; RunText then runs source's text under source's path.
bool LoadScript(const std::string& path, const SScriptOptions& options, SScriptSource* source, SScriptResult* failure);

// The bytes of text with control characters and bytes above 0x7E as \r, \n, \xNN, for a
// message that must stay on one line.
std::string EscapedBytes(const std::string& text);

}  // namespace wl::script
