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
bool TakeScript(SCommandLine& line, const std::string& value) {
    line.m_options.m_strScript = value;
    return true;
}
// The report's form; its file, when there is one, is the argument after it (below).
bool TakeReport(SCommandLine& line, const std::string& value) {
    line.m_options.m_strReport = value;
    return true;
}
bool TakeTimeout(SCommandLine& line, const std::string& value) {
    // Digits only: no sign, no base, at most a day.
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(value) > 86400) {
        line.m_strErr = "--timeout " + value + ": not a number of seconds from 0 to 86400";
        return false;
    }
    line.m_options.m_nTimeoutS = std::stoi(value);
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
    {"--script", "FILE", "run the Lua script FILE against the port without a window, write its report\n"
                         "                  and end: 0 every step passed, 1 a step failed, 2 a script error",
     &TakeScript},
    {"--report", "tap|junit [PATH]", "the script's report: TAP (the default) or JUnit XML, to PATH or standard output",
     &TakeReport},
    {"--timeout", "S", "end a script that runs longer than S seconds (600; 0 for none)", &TakeTimeout},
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

// A report's file, after its form: the next argument, unless it is an option.
bool TakesReportPath(const SOptionRow& row) { return std::string(row.m_pszName) == "--report"; }

SCommandLine Mistake(const std::string& what) {
    SCommandLine line;
    line.m_bExit = true;
    line.m_nExitCode = 2;
    line.m_strErr = "wrenline: " + what + " (try --help)\n";
    return line;
}

// The script's options belong together: a report form that is known, a file for JUnit.
SCommandLine CheckScriptOptions(SCommandLine line) {
    const SStartOptions& options = line.m_options;
    if (options.m_strReport != "tap" && options.m_strReport != "junit")
        return Mistake("--report " + options.m_strReport + ": tap or junit");
    if (options.m_strReport == "junit" && options.m_strReportPath.empty())
        return Mistake("--report junit needs the PATH of the XML file");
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
            if (!line.m_strErr.empty()) return Mistake(line.m_strErr);
            line.m_bExit = true;
            return line;
        }
        if (TakesReportPath(*row) && i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0)
            line.m_options.m_strReportPath = args[++i];
    }
    return CheckScriptOptions(line);
}
