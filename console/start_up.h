// What the program settles before its window opens: the root folder of its two files and
// the warnings that start-up found for the status line.
//
// Principles of operation: main() runs these once, on the thread that becomes the
// user-interface thread, before anything logs; the dialog reads g_vecStartWarnings when
// it opens. Nothing here is called again later.
#pragma once

#include <string>
#include <vector>

// The facts the root folder depends on.
struct SStartPlace {
    std::string m_strRoot;       // WRENLINE_ROOT; empty when unset
    std::string m_strWorkDir;    // the working folder
    std::string m_strHome;       // HOME
    std::string m_strStateHome;  // XDG_STATE_HOME; empty when unset
    bool m_bTerminal = false;    // started from a terminal
};

// The folder for x.log and com.log. Started from the desktop entry (no WRENLINE_ROOT, the
// working folder is the home folder, no terminal) it is $XDG_STATE_HOME/wrenline, by
// default ~/.local/state/wrenline, so that the home folder gets no log files; otherwise
// WRENLINE_ROOT, else the working folder, as always.
std::string ChooseRootFolder(const SStartPlace& place);
// The place as this process was started.
SStartPlace CurrentStartPlace();

// Creates folder (and its parents) when missing and checks that a file can be made in
// it. Returns an empty text when it can hold the files, else the one-line reason.
std::wstring PrepareRootFolder(const std::string& folder);

// Chooses and prepares the root folder and hands it to the files role (WRENLINE_ROOT);
// a problem goes to standard error once and into g_vecStartWarnings. Returns the folder.
std::string SettleRootFolder();

// Where the window icon may be: installed beside the program, or in the source folder of
// a program run from its build folder.
std::vector<std::string> IconFiles();

// Warnings found at start, one line each, for the dialog's status line.
extern std::vector<std::wstring> g_vecStartWarnings;
