// Documented in script_runner.h.
#include "script/script_runner.h"

#include "link/serial_link.h"
#include "platform/core/kernel.h"
#include "script/line_feed.h"
#include "script/link_port.h"

#include <condition_variable>

namespace wl::script {

// Runs a script on a thread of its own while the link stays with the window's thread. Start
// creates the thread, and RunOnThread builds the port, the listener and the run there. Link calls
// and reports cross to the window's thread as posted calls, and a link call's result comes back
// through a block both threads share. This struct is held by shared_ptr from the runner, the port,
// the listener and the posted calls, so it outlives whichever goes first. Stop only asks;
// WaitEnded is what joins the thread, and the run's result arrives last, through Finished.
struct CScriptRunner::SShared {
    // The user-interface thread's only: a call posted there that runs after the runner
    // has gone (it stays in the inbox) finds these null and does nothing.
    CSerialLink* m_pLink = nullptr;
    LineTap m_fnTap;
    CScriptRunner* m_pRunner = nullptr;
    std::atomic<bool> m_bStop{false};
    // 0 while no script thread can be woken; the feed's waker posts nothing then.
    std::atomic<DWORD> m_dwScriptThread{0};
    std::mutex m_runLock;
    CScriptRun* m_pRun = nullptr;  // under m_runLock
};

namespace {

using SShared = CScriptRunner::SShared;

// A carried call's result, which the script's thread may stop waiting for.
struct SCarried {
    // Guards m_bDone and m_strResult, which the window's thread writes and the script's thread
    // reads.
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_bDone = false;
    std::string m_strResult;
};

// The script's port from the window: each link call runs on the user-interface thread,
// posted there so that it runs from the event loop as a tap's handler does, never
// inside another wait of that thread.
class CWindowPort final : public IScriptPort {
public:
    CWindowPort(std::shared_ptr<SShared> shared, CLineFeed& feed, DWORD uiThread)
        : m_pShared(std::move(shared)), m_feed(feed), m_dwUiThread(uiThread) {}

    std::string Send(const std::string& bytes) override {
        return Carry([bytes](CLinkCalls& calls) { return calls.Send(bytes); });
    }
    std::string Control(ELinkControl line, bool on) override {
        // The tap is looked up through shared when the call runs, so m_fnTap is read on the
        // window's thread only.
        std::shared_ptr<SShared> shared = m_pShared;
        return Carry([line, on, shared](CLinkCalls& calls) { return calls.Control(line, on, shared->m_fnTap); });
    }
    std::string ModemStatus(DWORD& status) override {
        // On the heap and shared with the call, because Carry can return "stopped" while the call
        // is still queued; a reference to the caller's status could dangle by then.
        auto read = std::make_shared<DWORD>(0);
        std::string why = Carry([read](CLinkCalls& calls) { return calls.ModemStatus(*read); });
        status = *read;
        return why;
    }
    std::string Setting(const std::wstring& speed, const std::wstring& frame, const std::wstring& flow) override {
        return Carry([speed, frame, flow](CLinkCalls& calls) { return calls.Setting(speed, frame, flow); });
    }
    void Wait(std::chrono::steady_clock::time_point until) override {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A time already past must not reach the cast: -5 ms as a DWORD would be a wait of
        // 4294967291 ms. The inbox is served in either case.
        if (left.count() > 0) wl::WaitInbox(static_cast<DWORD>(left.count()));
        wl::ServeInbox();
    }
    CLineFeed& Feed() override { return m_feed; }

private:
    // Posts the call and blocks the script's thread until it has run or a stop is asked. The call
    // must own copies of its arguments, since it may run after Carry has returned.
    std::string Carry(std::function<std::string(CLinkCalls&)> call) {
        auto carried = std::make_shared<SCarried>();
        std::shared_ptr<SShared> shared = m_pShared;
        CLineFeed* feed = &m_feed;
        bool posted = wl::PostCallToThread(m_dwUiThread, [carried, shared, feed, call = std::move(call)] {
            std::string result = "the console's link is gone";
            // Tested when the call runs, not when it is posted. The feed is a plain pointer used
            // only behind this test, so it must live as long as the link is set here.
            if (shared->m_pLink) {
                CLinkCalls calls(*shared->m_pLink, *feed);
                result = call(calls);
            }
            // Taken only after the link call is over, so the script's thread can still wake and
            // see a stop during a slow call.
            std::lock_guard<std::mutex> guard(carried->m_lock);
            carried->m_strResult = result;
            carried->m_bDone = true;
            carried->m_done.notify_all();
        });
        if (!posted) return "the console's window is gone";
        std::unique_lock<std::mutex> guard(carried->m_lock);
        // A finished call is looked for before the stop, so a result that is already there is
        // returned even when the run is being stopped.
        while (!carried->m_bDone) {
            // The window's thread may be waiting for this one to end: give up the call.
            if (m_pShared->m_bStop.load(std::memory_order_acquire)) return "stopped";
            // Stop does not notify m_done, so the wait is cut into 20 ms slices to notice the
            // flag.
            carried->m_done.wait_for(guard, std::chrono::milliseconds(20));
        }
        return carried->m_strResult;
    }

    std::shared_ptr<SShared> m_pShared;
    CLineFeed& m_feed;
    DWORD m_dwUiThread;
};

// The run's reports, from the script's thread: marks into the capture at once, the rest
// posted to the window's thread, where the runner's events of that moment get them (the
// window may have gone meanwhile).
class CPostingListener final : public IScriptListener {
public:
    CPostingListener(DWORD uiThread, std::shared_ptr<SShared> shared, const std::function<void(const std::string&)>& mark,
                     std::string script)
        : m_dwUiThread(uiThread), m_pShared(std::move(shared)), m_fnMark(mark), m_strScript(std::move(script)) {}

    void OnStepStarted(const std::string& name, int line) override {
        Mark("step '" + name + "' begins at line " + std::to_string(line));
        Post([name, line](const SRunnerEvents& events) {
            if (events.m_fnStepStarted) events.m_fnStepStarted(name, line);
        });
    }
    void OnStepEnded(const SStepResult& step) override {
        std::string verdict = step.m_bPassed ? "passed" : "failed: " + step.m_strFailure;
        // Whole milliseconds, cut and not rounded: 1.2345 s is marked as 1234 ms.
        Mark("step '" + step.m_strName + "' " + verdict + " (" + std::to_string(static_cast<int>(step.m_dSeconds * 1000)) +
             " ms)");
        Post([step](const SRunnerEvents& events) {
            if (events.m_fnStepEnded) events.m_fnStepEnded(step);
        });
    }
    void OnLine(int line) override {
        Post([line](const SRunnerEvents& events) {
            if (events.m_fnLine) events.m_fnLine(line);
        });
    }
    void Mark(const std::string& text) {
        if (m_fnMark) m_fnMark("script " + m_strScript + ": " + text);
    }

private:
    // The events are those of the runner when the call runs, if it is still there.
    void Post(std::function<void(const SRunnerEvents&)> call) {
        (void)wl::PostCallToThread(m_dwUiThread, [shared = m_pShared, call = std::move(call)] {
            if (shared->m_pRunner) call(shared->m_pRunner->Events());
        });
    }

    DWORD m_dwUiThread;
    std::shared_ptr<SShared> m_pShared;
    std::function<void(const std::string&)> m_fnMark;
    std::string m_strScript;
};

}  // namespace

CScriptRunner::CScriptRunner(CLineFeed& feed) : m_feed(feed), m_pShared(std::make_shared<SShared>()) {
    m_pShared->m_pRunner = this;
    std::shared_ptr<SShared> shared = m_pShared;
    // Captures shared and not this, as the feed keeps the waker after the runner has gone. The
    // empty call has no work to do; its arrival is what wakes the script's thread from its wait on
    // the inbox.
    m_feed.SetWaker([shared] {
        if (DWORD thread = shared->m_dwScriptThread.load(std::memory_order_acquire)) (void)wl::PostCallToThread(thread, [] {});
    });
}

// The thread must have ended before the pointers are cleared, because it works on this object's
// members.
CScriptRunner::~CScriptRunner() {
    Stop();
    WaitEnded();
    m_pShared->m_pRunner = nullptr;
    m_pShared->m_pLink = nullptr;
}

void CScriptRunner::SetLineTap(LineTap tap) { m_pShared->m_fnTap = std::move(tap); }

void CScriptRunner::SetLink(CSerialLink* link) {
    // Taking the link away ends the run first and blocks until the thread is gone.
    if (!link) {
        Stop();
        WaitEnded();
    }
    m_pLink = link;
    m_pShared->m_pLink = link;
}

bool CScriptRunner::Start(const std::string& path, std::string* why) {
    auto refuse = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (IsRunning()) return refuse("a script is running");
    if (!m_pLink) return refuse("the console's link is not there");
    m_strPath = path;
    // Calls and reports are posted to the thread that calls Start, so that must be the one that
    // owns the link and serves its inbox.
    m_dwUiThread = GetCurrentThreadId();
    // Cleared before the thread exists; a flag left from an earlier Stop would end the new run at
    // once, and clearing it later could lose a new Stop.
    m_pShared->m_bStop.store(false, std::memory_order_release);
    m_feed.SetOpen(m_pLink->IsOpen());
    DWORD id = 0;
    m_hThread = CreateThread(nullptr, 0, &CScriptRunner::ThreadMain, this, 0, &id);
    if (m_hThread == nullptr || m_hThread == INVALID_HANDLE_VALUE) {
        m_hThread = nullptr;
        return refuse("no thread for the script");
    }
    return true;
}

void CScriptRunner::Stop() {
    // Set before the lock is taken: a run not yet published finds the flag when it is, and a
    // published one is told directly.
    m_pShared->m_bStop.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> guard(m_pShared->m_runLock);
    if (m_pShared->m_pRun) m_pShared->m_pRun->Stop();
}

void CScriptRunner::WaitEnded() {
    if (!m_hThread) return;
    // There is no overall limit. A thread blocked in Carry gets out only through the stop flag, so
    // callers that cut a run short call Stop first.
    while (MsgWaitForSingleObject(m_hThread, 50) == WAIT_TIMEOUT) {
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

DWORD CScriptRunner::ThreadMain(LPVOID param) {
    static_cast<CScriptRunner*>(param)->RunOnThread();
    return 0;
}

void CScriptRunner::RunOnThread() {
    // The inbox comes before the thread's id is published, so that a waker never finds an id
    // without an inbox behind it.
    wl::CreateInbox();
    m_pShared->m_dwScriptThread.store(GetCurrentThreadId(), std::memory_order_release);
    // "scripts/boot.lua" gives "boot.lua"; without a slash, npos + 1 wraps to 0 and the whole path
    // is the name.
    std::string name = m_strPath.substr(m_strPath.find_last_of('/') + 1);
    CWindowPort port(m_pShared, m_feed, m_dwUiThread);
    CPostingListener listener(m_dwUiThread, m_pShared, m_fnMark, name);
    SScriptResult result;
    {
        CScriptRun run(port, m_options, &listener);
        {
            std::lock_guard<std::mutex> guard(m_pShared->m_runLock);
            m_pShared->m_pRun = &run;
            // Catches a Stop that came before m_pRun was set and so had no run to tell.
            if (m_pShared->m_bStop.load(std::memory_order_acquire)) run.Stop();
        }
        listener.Mark("begins");
        result = run.RunFile(m_strPath);
        // Declared after run, so the lock is released before run is destroyed; Stop, which holds
        // the same lock, can never reach a dead run.
        std::lock_guard<std::mutex> guard(m_pShared->m_runLock);
        m_pShared->m_pRun = nullptr;
    }
    // Indexed by EScriptEnd, so the order must match: Error is 2 and takes the text that
    // m_strError completes.
    static constexpr const char* kEnds[] = {"passed", "failed", "ended with an error: "};
    listener.Mark(std::string(kEnds[static_cast<int>(result.m_eEnd)]) + result.m_strError);
    m_pShared->m_dwScriptThread.store(0, std::memory_order_release);
    (void)wl::PostCallToThread(m_dwUiThread, [shared = m_pShared, result] {
        if (shared->m_pRunner) shared->m_pRunner->Finished(result);
    });
    wl::DestroyInbox();
}

void CScriptRunner::Finished(const SScriptResult& result) {
    // The result is posted shortly before the thread exits, so the thread is joined and its handle
    // closed before the event's handler runs.
    WaitEnded();
    if (m_events.m_fnFinished) m_events.m_fnFinished(result);
}

}  // namespace wl::script
