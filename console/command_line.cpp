// Documented in command_line.h.
#include "console/command_line.h"

#include "platform/core/text.h"

#include <algorithm>

SStartOptions g_startOptions;

namespace {

struct SOptionRow {
    const char* m_pszName;
    const char* m_pszValue;  // the value's name in the help; null for a flag
    const char* m_pszHelp;
    // Takes the option in; false ends the parse as answered.
    bool (*m_pfnTake)(SCommandLine& line, const std::string& value);
};

bool TakeHelp(SCommandLine& line, const std::string&);
bool TakeVersion(SCommandLine& line, const std::string&) {
    line.m_strOut = "wrenline " WRENLINE_VERSION "\n";
    return false;
}
bool TakePort(SCommandLine& line, const std::string& value) {
    line.m_options.m_strPort = wl::FromUtf8Lenient(value);
    return true;
}
bool TakeSpeed(SCommandLine& line, const std::string& value) {
    line.m_options.m_strSpeed = wl::FromUtf8Lenient(value);
    return true;
}
bool TakeFrame(SCommandLine& line, const std::string& value) {
    line.m_options.m_strFrame = wl::FromUtf8Lenient(value);
    return true;
}
bool TakeOpen(SCommandLine& line, const std::string&) {
    line.m_options.m_bOpen = true;
    return true;
}
bool TakeLoopback(SCommandLine& line, const std::string& value) {
    line.m_options.m_strLoopback = value;
    return true;
}
bool TakeSend(SCommandLine& line, const std::string& value) {
    line.m_options.m_strSend = value;
    return true;
}

constexpr SOptionRow kOptions[] = {
    {"--help", nullptr, "show this help and end", &TakeHelp},
    {"--version", nullptr, "show the version and end", &TakeVersion},
    {"--port", "NAME", "start on port NAME, as if chosen from the \"port\" menu (COM2:)", &TakePort},
    {"--speed", "N", "start at N baud, as if chosen from the \"speed\" menu (115200)", &TakeSpeed},
    {"--frame", "XYZ", "start with frame XYZ, as if chosen from the \"bits\" menu (8n1)", &TakeFrame},
    {"--open", nullptr, "tick \"open\" once the window is up", &TakeOpen},
    {"--loopback", "DEVICE", "self-test the adapter at DEVICE with a loopback plug (TX to RX, RTS to CTS,\n"
                             "                  DTR to DSR and DCD, and RI), print the table and end, without a window",
     &TakeLoopback},
    {"--send", "FILE", "with --open: send FILE's bytes raw once the port is open, in the capture window", &TakeSend},
};

bool TakeHelp(SCommandLine& line, const std::string&) {
    std::string text = "usage: wrenline [OPTION]...\nThe bench console for the serial modem line of the GSM board.\n\n";
    for (const SOptionRow& row : kOptions) {
        std::string left = std::string("  ") + row.m_pszName + (row.m_pszValue ? std::string(" ") + row.m_pszValue : "");
        left.resize(std::max<std::size_t>(left.size() + 2, 18), ' ');
        text += left + row.m_pszHelp + "\n";
    }
    text += "\nThe files x.log and com.log go to $WRENLINE_ROOT, else the working folder; started from\n"
            "the desktop, to $XDG_STATE_HOME/wrenline. WRENLINE_PORTS binds port names to devices.\n";
    line.m_strOut = text;
    return false;
}

const SOptionRow* Find(const std::string& name) {
    for (const SOptionRow& row : kOptions)
        if (name == row.m_pszName) return &row;
    return nullptr;
}

SCommandLine Mistake(const std::string& what) {
    SCommandLine line;
    line.m_bExit = true;
    line.m_nExitCode = 2;
    line.m_strErr = "wrenline: " + what + " (try --help)\n";
    return line;
}

}  // namespace

SCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    SCommandLine line;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        const SOptionRow* row = Find(name);
        if (!row) return Mistake("unknown option '" + args[i] + "'");
        if (row->m_pszValue && !inlineValue) {
            if (i + 1 >= args.size()) return Mistake("option '" + name + "' needs a value");
            value = args[++i];
        } else if (!row->m_pszValue && inlineValue) {
            return Mistake("option '" + name + "' takes no value");
        }
        if (!row->m_pfnTake(line, value)) {
            line.m_bExit = true;
            return line;
        }
    }
    if (!line.m_options.m_strSend.empty() && !line.m_options.m_bOpen) return Mistake("option '--send' needs '--open'");
    return line;
}
