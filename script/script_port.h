// What a script drives: the console's serial link as the dialog drives it, seen through
// one interface, so the engine does not know whether a window runs.
//
// Principles of operation: the engine runs a script on one thread, the script's thread,
// and makes every call of this interface there. An implementation carries each operation
// to the thread that owns the link (the user-interface thread when the window runs; the
// script's own thread headless) and does there what the dialog's handler for it does:
// the same link operation, so the log lines, the lamps and the capture rows are those an
// operator's tap would give. What comes from the line reaches the engine through the
// line feed (line_feed.h), which the link's observer calls fill.
//
// Error contract: each operation returns an empty text when it was done, else one line
// that says why not (the port is not open, the driver refused it, the run was stopped);
// nothing throws.
#pragma once

#include "link/link_observer.h"
#include "platform/core/wintypes.h"

#include <chrono>
#include <string>

namespace wl::script {

class CLineFeed;

// An interface: I and then its name, as the system names its own (ILinkObserver, IDevice).
class IScriptPort {  // NOLINT(readability-identifier-naming)
public:
    // Bytes as they go on the line, one byte per character of the text.
    virtual std::string Send(const std::string& bytes) = 0;
    // DTR, RTS or BREAK on or off, as the dialog's boxes drive them.
    virtual std::string Control(ELinkControl line, bool on) = 0;
    // The modem status the driver reports now (MS_CTS_ON ... MS_RLSD_ON).
    virtual std::string ModemStatus(DWORD& status) = 0;
    // A new speed, frame and flow control in one write through the link's line setter,
    // as the line window writes them; an empty text leaves that one as it is. The texts
    // are ones ParseRate, ParseFrame and ParseFlowName take (link/line_settings.h).
    virtual std::string Setting(const std::wstring& speed, const std::wstring& frame, const std::wstring& flow) = 0;
    // Waits until the feed has news, the time has come or the run is asked to stop,
    // serving meanwhile what the script's thread must serve.
    virtual void Wait(std::chrono::steady_clock::time_point until) = 0;
    virtual CLineFeed& Feed() = 0;

protected:
    ~IScriptPort() = default;
};

}  // namespace wl::script
