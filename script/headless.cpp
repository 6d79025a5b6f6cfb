// Documented in headless.h.
#include "script/headless.h"

#include "diag/diag.h"
#include "link/link_owner.h"
#include "platform/core/append_file.h"
#include "platform/core/comm.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/core/window.h"
#include "script/line_feed.h"
#include "script/link_port.h"
#include "script/report.h"
#include "script/script_engine.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <ostream>

namespace wl::script {

namespace {

// The run a signal stops; a lock-free atomic, so the handler may store into it.
std::atomic<CScriptRun*> g_pSignalled{nullptr};

extern "C" void OnStopSignal(int) {
    if (CScriptRun* run = g_pSignalled.load(std::memory_order_acquire)) run->Stop();
}

// The lamp the dialog would show, for its log line: lit or not.
struct SHeadlessLamp {
    bool m_bOn = false;
};

// The link's owner without a window: the dialog's lamp lines in the log, the received
// bytes into "\com.log".
class CHeadlessOwner final : public ILinkOwner, public IMessageTarget {
public:
    CHeadlessOwner() : m_hwnd(wl::RegisterWindow(this)) {}
    ~CHeadlessOwner() { wl::UnregisterWindow(m_hwnd); }
    CHeadlessOwner(const CHeadlessOwner&) = delete;
    CHeadlessOwner& operator=(const CHeadlessOwner&) = delete;

    void SetLink(CSerialLink* link) { m_pLink = link; }

    void SetBrkIndicator(bool on) override { Set(m_brk, on); }
    void SetCtsIndicator(bool on) override { Set(m_cts, on); }
    void SetDsrIndicator(bool on) override { Set(m_dsr, on); }
    void SetRingIndicator(bool on) override { Set(m_ring, on); }
    void SetRlsdIndicator(bool on) override { Set(m_rlsd, on); }
    void ToggleRcvIndicator() override {}
    void ToggleXmtIndicator() override {}
    void OnRxOverflow() override {}
    void OnTxOverflow() override {}
    void ShowModemStatus(DWORD status) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dsr.m_bOn = (status & MS_DSR_ON) != 0;
        m_cts.m_bOn = (status & MS_CTS_ON) != 0;
        m_ring.m_bOn = (status & MS_RING_ON) != 0;
        m_rlsd.m_bOn = (status & MS_RLSD_ON) != 0;
    }
    HWND GetSafeHwnd() const override { return m_hwnd; }

    LRESULT OnWindowMessage(UINT message, WPARAM, LPARAM) override {
        if (message == WM_DATA_ARRIVED) Drain();
        return 0;
    }

    // What the receive ring holds, to "\com.log" as the dialog writes it.
    void Drain() {
        if (!m_pLink) return;
        CString text;
        m_pLink->DrainReceived(text);
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(text.GetLength()));
        for (wchar_t c : text.Str()) bytes += static_cast<char>(static_cast<unsigned>(c) & 0xFFu);
        (void)m_comLog.Append(bytes.data(), bytes.size());
    }

private:
    // The dialog's lamp line: the lamp's state before, the new one, and the button's
    // state and check as the dialog's indicator reports them (pushed while lit, 4).
    void Set(SHeadlessLamp& lamp, bool on) {
        int old = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            old = lamp.m_bOn ? 1 : 0;
            lamp.m_bOn = on;
        }
        DbgPrintf("old=%d new=%d  state=%d check=%d\n", old, on ? 1 : 0, old ? 4 : 0, 0);
    }

    HWND m_hwnd;
    CSerialLink* m_pLink = nullptr;
    wl::CAppendFile m_comLog{"\\com.log"};
    std::mutex m_lock;
    SHeadlessLamp m_brk, m_cts, m_dsr, m_ring, m_rlsd;
};

// The script's port headless: the link's calls on this thread, which serves its inbox
// while it waits.
class CHeadlessPort final : public IScriptPort {
public:
    CHeadlessPort(CSerialLink& link, CLineFeed& feed) : m_calls(link, feed), m_feed(feed) {}

    std::string Send(const std::string& bytes) override { return m_calls.Send(bytes); }
    std::string Control(ELinkControl line, bool on) override { return m_calls.Control(line, on); }
    std::string ModemStatus(DWORD& status) override { return m_calls.ModemStatus(status); }
    std::string Setting(const std::wstring& speed, const std::wstring& frame, const std::wstring& flow) override {
        return m_calls.Setting(speed, frame, flow);
    }
    void Wait(std::chrono::steady_clock::time_point until) override {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() > 0) wl::WaitInbox(static_cast<DWORD>(left.count()));
        wl::ServeInbox();
    }
    CLineFeed& Feed() override { return m_feed; }

private:
    CLinkCalls m_calls;
    CLineFeed& m_feed;
};

bool WriteReport(const SHeadlessOptions& options, const SScriptResult& result, std::ostream& out, std::ostream& err) {
    std::string text = options.m_strReport == "junit" ? JunitReport(result) : TapReport(result);
    if (options.m_strReportPath.empty()) {
        out << text << std::flush;
        return true;
    }
    std::ofstream file(options.m_strReportPath, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (file) return true;
    err << "wrenline: cannot write the report " << options.m_strReportPath << "\n";
    return false;
}

SScriptResult OpenFailure(const SHeadlessOptions& options) {
    SScriptResult result;
    result.m_strName = options.m_strScript.substr(options.m_strScript.find_last_of('/') + 1);
    result.m_eEnd = EScriptEnd::Error;
    // The reason in brackets: a port's name ends in its own colon ("COM2:").
    result.m_strError =
        "cannot open the port " + wl::ToUtf8(options.m_strPort) + " (" + SystemErrorText(GetLastError()) + ")";
    return result;
}

// Runs the script on the open link and closes it; nothing received is left out of
// "\com.log".
SScriptResult RunOnLink(const SScriptSource& source, const SScriptOptions& scriptOptions, CSerialLink& link,
                        CHeadlessOwner& owner, CLineFeed& feed) {
    CHeadlessPort port(link, feed);
    CScriptRun run(port, scriptOptions);
    g_pSignalled.store(&run, std::memory_order_release);
    SScriptResult result = run.RunText(source.m_strText, source.m_strPath);
    g_pSignalled.store(nullptr, std::memory_order_release);
    wl::ServeInbox();
    link.Close();
    wl::ServeInbox();
    if (!link.RxRing().IsEmpty()) owner.Drain();
    return result;
}

// Opens the port, runs the script that has been read and compiled, and closes the port.
SScriptResult RunOnPort(const SHeadlessOptions& options, const SScriptSource& source, const SScriptOptions& scriptOptions) {
    wl::CreateInbox();
    struct sigaction action{};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &action, nullptr);

    CLineFeed feed;
    DWORD self = GetCurrentThreadId();
    feed.SetWaker([self] { wl::PostCallToThread(self, [] {}); });
    SScriptResult result;
    {
        CHeadlessOwner owner;
        CSerialLink link;
        link.SetObserver(&feed);
        owner.SetLink(&link);
        // As start-up and the menus do: speed, frame, port, then "open".
        link.SetSpeed(CString(options.m_strSpeed.c_str()));
        link.SetFrame(CString(options.m_strFrame.c_str()));
        link.SetPort(CString(options.m_strPort.c_str()));
        link.SetOwner(&owner);
        bool open = link.Open();
        // Flow control as the command line's --flow puts it in force: through the line settings.
        if (open && !options.m_strFlow.empty()) {
            SLineSettings settings = link.LineSettings();
            if (ParseFlowName(options.m_strFlow, &settings.m_eFlow)) (void)link.SetLine(settings);
        }
        result = open ? RunOnLink(source, scriptOptions, link, owner, feed) : OpenFailure(options);
        link.Close();
    }
    // Back to the default handling; nothing is left to do should that fail.
    for (int sig : {SIGINT, SIGTERM}) static_cast<void>(signal(sig, SIG_DFL));
    wl::DestroyInbox();
    return result;
}

}  // namespace

int RunHeadless(const SHeadlessOptions& options, std::ostream& out, std::ostream& err) {
    SScriptOptions scriptOptions;
    scriptOptions.m_timeout = std::chrono::seconds(options.m_nTimeoutS);
    // The script is read and compiled first: one that cannot run never opens its port
    // (no DTR raised on a board for nothing).
    SScriptSource source;
    SScriptResult result;
    if (LoadScript(options.m_strScript, scriptOptions, &source, &result)) result = RunOnPort(options, source, scriptOptions);
    if (result.m_eEnd == EScriptEnd::Error) err << "wrenline: " << result.m_strError << "\n";
    bool written = WriteReport(options, result, out, err);
    return written ? result.ExitCode() : 2;
}

}  // namespace wl::script
