// Test and benchmark support: the whole console on the virtual board, as the program
// runs it (the real start-up, the dialog, the link, the capture journal that every link
// reports to), worked by a script on the offscreen platform, with the timeline's model
// fed from the journal as the window would feed it.
//
// Everything runs on the calling thread, which becomes the user-interface thread; the
// link's monitor runs on its own, as in the program.
#pragma once

#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "platform/core/registers.h"
#include "support/log_capture.h"
#include "timeline/journal_feed.h"
#include "timeline/line_model.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDiagDlg;

namespace wltest {

class CLiveSession {
public:
    CLiveSession();
    ~CLiveSession();

    // Runs the console until script returns, then closes its dialog. Returns whether
    // the dialog ran.
    bool Run(const std::function<void(CDiagDlg&)>& script);

    // Operator's actions, on the running dialog.
    void Click(CDiagDlg& dlg, unsigned id);
    void Send(CDiagDlg& dlg, const std::wstring& command);
    // Serves the window and feeds the model until done holds or boundMs pass.
    bool RunUntil(const std::function<bool()>& done, int boundMs);
    // Serves the window and feeds the model for ms milliseconds of the session.
    void RunFor(int ms);

    wl::capture::CJournal& Journal() { return m_journal; }
    wl::timeline::CLineModel& Model() { return m_model; }
    wl::timeline::CJournalFeed& Feed() { return m_feed; }
    // The RI pulses the model holds, complete ones only: their widths in microseconds.
    std::vector<wl::timeline::Micros> RiPulseWidths() const;

private:
    LogCapture m_log;
    wl::capture::CJournal m_journal{std::size_t{64} << 20};
    wl::capture::CLinkRecorder m_recorder{m_journal};
    wl::timeline::CLineModel m_model;
    wl::timeline::CJournalFeed m_feed{m_journal, m_model};
    std::shared_ptr<wl::IRegisterFile> m_pPreviousRegisters;
};

}  // namespace wltest
