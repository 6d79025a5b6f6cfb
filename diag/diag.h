// The diagnostic log: every step and failure of the system as text, to three sinks in
// turn: the debugger output, the dialog's output list (while g_pDbgDlg is set and its
// window exists) and the file "\x.log" in the root folder.
//
// Both threads log. The list append of one call runs on the user-interface thread as one
// unit (the sink carries it there, in the order of the calls); the file append of one
// call is one write of the system under one lock, made before the call returns and never
// held across a wait for the window. Nothing is buffered between calls: the file is kept
// open, and opened afresh whenever its name no longer gives the file held (removed,
// renamed or replaced), so every call's text lands in the file the name gives now.
#pragma once

#include "platform/core/cstring.h"
#include "platform/core/wintypes.h"

#include <atomic>
#include <functional>
#include <vector>

// What the log needs of the dialog whose list receives its text.
class IDbgListSink {
public:
    virtual HWND GetSafeHwnd() const = 0;
    virtual void AppendOutput(const CString& text) = 0;
    // One log call's list appends (its text, or a failed call's name and its error line,
    // which belong together), then its file appends (fileAppend, on the calling thread
    // before this returns). A sink that carries the list appends to its thread without
    // waiting keeps them and the file appends in the same order across threads, and the
    // texts of one call together: the list's rows are then in the order of "\x.log".
    // The plain form appends each text and then runs fileAppend.
    virtual void AppendLogOutput(const std::vector<CString>& texts, const std::function<void()>& fileAppend) {
        for (const CString& text : texts) AppendOutput(text);
        fileAppend();
    }

protected:
    ~IDbgListSink() = default;
};

// The dialog whose output list receives log text; null while that sink is off. Only the
// user-interface thread writes it.
extern std::atomic<IDbgListSink*> g_pDbgDlg;

// One call's text is at most this many characters; a longer one is cut.
inline constexpr int kDbgMaxChars = 16383;

void DbgPrintf(const char* format, ...);
void DbgError(const char* format, ...);
void DbgOutput(const wchar_t* text);
