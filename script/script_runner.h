// CScriptRunner: runs one script at a time on a thread of its own against the console's
// link, for the scripts window.
//
// Principles of operation: Start, Stop and SetLink are called on the user-interface
// thread, which owns the link. The script's thread makes every link call by posting it
// to the user-interface thread and waiting for it there (CWindowPort), as an operator's
// tap would run it, and gives up the wait when the run is stopped, so the
// user-interface thread never waits for the script's thread without it being able to
// end: the one wait, when the link goes (SetLink(nullptr)) or the runner does, asks the
// script to stop and serves the calls sent to it meanwhile. What the run reports (a
// step's start and end, the line it is at, its end) is posted to the user-interface
// thread and handed to the events there; a step's start and end are also marked in the
// capture through the mark callback, from the script's thread.
#pragma once

#include "platform/core/wintypes.h"
#include "script/link_port.h"
#include "script/script_engine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CSerialLink;

namespace wl::script {

class CLineFeed;

struct SRunnerEvents {
    std::function<void(const std::string& name, int line)> m_fnStepStarted;
    std::function<void(const SStepResult& step)> m_fnStepEnded;
    std::function<void(int line)> m_fnLine;
    std::function<void(const SScriptResult& result)> m_fnFinished;
};

class CScriptRunner {
public:
    // feed is the link's observer chain's script part; it outlives the runner.
    explicit CScriptRunner(CLineFeed& feed);
    ~CScriptRunner();
    CScriptRunner(const CScriptRunner&) = delete;
    CScriptRunner& operator=(const CScriptRunner&) = delete;

    // The console's link, or null once it goes (a running script is stopped first).
    void SetLink(CSerialLink* link);
    bool HasLink() const { return m_pLink != nullptr; }
    // How dtr(), rts(), brk() and the infrared line reach the dialog's boxes, or null
    // (then the link is driven directly); set and cleared with the dialog's life.
    void SetLineTap(LineTap tap);
    void SetEvents(SRunnerEvents events) { m_events = std::move(events); }
    const SRunnerEvents& Events() const { return m_events; }
    // Called on the script's thread with each mark for the capture.
    void SetMark(std::function<void(const std::string& text)> mark) { m_fnMark = std::move(mark); }
    void SetOptions(SScriptOptions options) { m_options = options; }

    // Starts the script; false with the reason when one runs already or there is no link.
    bool Start(const std::string& path, std::string* why);
    // Asks the running script to end; it ends within a few instructions or at once from a
    // wait, and the events' m_fnFinished says so.
    void Stop();
    bool IsRunning() const { return m_hThread != nullptr; }
    // Waits, serving the calls sent to this thread, until the script's thread has ended.
    void WaitEnded();

    struct SShared;

private:
    static DWORD ThreadMain(LPVOID param);
    void RunOnThread();
    void Finished(const SScriptResult& result);

    CLineFeed& m_feed;
    CSerialLink* m_pLink = nullptr;
    SRunnerEvents m_events;
    std::function<void(const std::string&)> m_fnMark;
    SScriptOptions m_options;
    std::string m_strPath;
    HANDLE m_hThread = nullptr;
    DWORD m_dwUiThread = 0;
    // What the script's thread and the posted calls share with the user-interface
    // thread; a posted call that runs after the run keeps it alive.
    std::shared_ptr<SShared> m_pShared;
};

}  // namespace wl::script
