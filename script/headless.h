// wrenline --script: a script run without a window, for a lab's CI.
//
// Principles of operation: RunHeadless runs on the program's main thread before any
// window system is started (no display is needed). It builds the link as start-up does,
// with an owner of its own that lights no lamps but logs their changes as the dialog's
// lamps do and writes what is received to "\com.log" as the dialog's list does; it opens
// the port, runs the script on this thread, closes the port, and writes the report.
// SIGINT and SIGTERM stop the script through its hook; the port is then closed as after
// any other end.
#pragma once

#include <iosfwd>
#include <string>

namespace wl::script {

struct SHeadlessOptions {
    std::string m_strScript;
    std::wstring m_strPort = L"COM2:";
    std::wstring m_strSpeed = L"115200";
    std::wstring m_strFrame = L"8n1";
    std::wstring m_strFlow;           // empty: the port's own

    std::string m_strReport = "tap";  // "tap" or "junit"
    std::string m_strReportPath;      // empty: standard output
    int m_nTimeoutS = 600;            // 0: none
};

// The exit status: 0 every step passed, 1 a step failed, 2 a usage or script error.
int RunHeadless(const SHeadlessOptions& options, std::ostream& out, std::ostream& err);

}  // namespace wl::script
