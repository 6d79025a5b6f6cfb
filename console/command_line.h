// The program's command line: one table of options, parsed before any window exists, so
// that --help, --version and a mistake answer at once without a display.
#pragma once

#include <string>
#include <vector>

struct SStartOptions {
    std::wstring m_strPort;   // --port: chosen from the "port" menu once the dialog is up
    std::wstring m_strSpeed;  // --speed: a rate ParseRate takes (checked at the parse)
    std::wstring m_strFrame;  // --frame: a frame ParseFrame takes (checked at the parse)
    bool m_bOpen = false;     // --open: "open" ticked once the dialog is up
    std::string m_strLoopback;  // --loopback: the adapter to self-test, without a window
    bool m_bListPorts = false;  // --list-ports: the host's adapters, printed without a window
    std::wstring m_strFlow;     // --flow: a flow control's name, "none", "rtscts", "xonxoff"
    std::wstring m_strProfile;  // --profile: the profile's name, looked up by start-up
    std::string m_strScript;      // --script: the Lua script to run, without a window
    std::string m_strReport = "tap";  // --report: tap or junit
    std::string m_strReportPath;      // the report's file after --report; empty: standard output
    int m_nTimeoutS = 600;            // --timeout: seconds a script may run, 0 for ever
    std::string m_strSend;      // --send: a file sent raw once --open has opened the port
};

struct SCommandLine {
    bool m_bExit = false;  // answered already: end with m_nExitCode
    int m_nExitCode = 0;
    std::string m_strOut;  // for standard output
    std::string m_strErr;  // for standard error, one line
    SStartOptions m_options;
};

// argv[0] is the program; the rest are options, "--name value" or "--name=value".
SCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The options of this run, for the dialog once it is up; set by main() before the window
// system starts, read on the user-interface thread.
extern SStartOptions g_startOptions;
