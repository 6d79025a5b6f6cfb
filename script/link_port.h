// CLinkPort: the script's port over a serial link, for the thread that owns the link.
//
// Principles of operation: every operation is the link call the dialog's handler makes
// ("xmit" queues the text, the DTR, RTS and BRK boxes drive their lines, the menus set
// speed and frame), made on the calling thread, which must be the link's owner thread:
// the script's own thread headless, the user-interface thread when the window runs
// (window_port.h carries the calls there). Wait serves the calling thread's inbox, where
// the feed's wakes and, headless, the data-arrived messages arrive.
#pragma once

#include "link/serial_link.h"
#include "script/line_feed.h"
#include "script/script_port.h"

#include <functional>
#include <string>

namespace wl::script {

// The text of a system error code, without its line end.
std::string SystemErrorText(DWORD code);

// Drives one control line as the dialog's box for it does when tapped (the box ticked,
// its handler run), so that the box, the status line and the log follow a script as
// they follow an operator.
using LineTap = std::function<void(ELinkControl line, bool on)>;

// The link operations alone, shared by the headless port and the window's.
class CLinkCalls {
public:
    CLinkCalls(CSerialLink& link, CLineFeed& feed) : m_link(link), m_feed(feed) {}
    std::string Send(const std::string& bytes);
    // Through tap where there is one (the window's), else on the link itself.
    std::string Control(ELinkControl line, bool on, const LineTap& tap = nullptr);
    std::string ModemStatus(DWORD& status);
    std::string Setting(const std::wstring& speed, const std::wstring& frame, const std::wstring& flow);

private:
    CSerialLink& m_link;
    CLineFeed& m_feed;
};

}  // namespace wl::script
