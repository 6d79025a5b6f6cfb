// Documented in command_line.h.
#include "console/command_line.h"

#include "console/command_bar.h"
#include "link/line_settings.h"
#include "platform/core/text.h"

#include <algorithm>

// Turns the program's arguments into start options, or into a finished answer with its text and
// exit code. ParseCommandLine looks each option up in kOptions and calls the row's function, which
// stores the value in m_options or returns false to end the parse; the help is written from the
// same table. Rules that join two options are checked after the last argument, so their order on
// the line does not matter. Nothing here prints or fills g_startOptions: the result goes back to
// the caller.
SStartOptions g_startOptions;

namespace {

// One row serves both the parser and the help. A non-null m_pszValue makes ParseCommandLine demand
// a value as well as showing its name, and m_pszName holds the two dashes, since it is compared
// with the argument as typed.
struct SOptionRow {
    const char* m_pszName;
    const char* m_pszValue;  // the value's name in the help; null for a flag
    const char* m_pszHelp;
    // Takes the option in; false ends the parse as answered.
    bool (*m_pfnTake)(SCommandLine& line, const std::string& value);
    // The option this one only works with ("--send" with "--open"); null for none.
    const char* m_pszNeeds = nullptr;
};

// Declared ahead of the table because each needs the other: kOptions points to TakeHelp, and
// TakeHelp walks kOptions.
bool TakeHelp(SCommandLine& line, const std::string&);
bool TakeVersion(SCommandLine& line, const std::string&) {
    // WRENLINE_VERSION has to be a string literal, as it is joined to its neighbours at compile
    // time.
    line.m_strOut = "wrenline " WRENLINE_VERSION "\n";
    return false;
}
bool TakePort(SCommandLine& line, const std::string& value) {
    // The name is not checked here: the dialog compares it with its menu later and warns when it
    // is not there. An empty name, as from "--port=", counts there as no choice.
    line.m_options.m_strPort = wl::FromUtf8Lenient(value);
    return true;
}
SCommandLine Mistake(const std::string& what);
// A value its option does not take: the line names both, and what is taken.
bool Refuse(SCommandLine& line, const char* option, const std::string& value, const char* accepted) {
    // Bytes from 0x80 up stay as given, so UTF-8 text is shown whole; the cast below keeps them
    // from comparing as negative where char is signed. "96", a tab and "00" are shown as "96?00".
    std::string shown = value;
    // The value is said as given, on the one line: a control character would break it.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // Replaces the whole result, so the options taken before this one are dropped along with it.
    line = Mistake(std::string(option) + " '" + shown + "': " + accepted);
    return false;
}
bool TakeSpeed(SCommandLine& line, const std::string& value) {
    // The parsed rate serves only as the check. The text is what is kept, because the dialog first
    // looks for it among the menu's items and parses it again when it is not one of them.
    DWORD baud = 0;
    if (!ParseRate(wl::FromUtf8Lenient(value), &baud))
        return Refuse(line, "--speed", value, "not a rate; give a whole number of baud above 0, such as 9600 or 921600");
    line.m_options.m_strSpeed = wl::FromUtf8Lenient(value);
    return true;
}
bool TakeFrame(SCommandLine& line, const std::string& value) {
    SLineSettings settings;
    if (!ParseFrame(wl::FromUtf8Lenient(value), &settings))
        return Refuse(line, "--frame", value,
                      "not a frame; give data bits 5-8, parity n, e, o, m (mark) or s (space), stop bits 1 or 2, "
                      "such as 8n1, 7E1 or 8N2");
    line.m_options.m_strFrame = wl::FromUtf8Lenient(value);
    return true;
}
bool TakeFlow(SCommandLine& line, const std::string& value) {
    EFlowControl flow = EFlowControl::None;
    if (!ParseFlowName(wl::FromUtf8Lenient(value), &flow))
        return Refuse(line, "--flow", value, "not a flow control; give none, rtscts or xonxoff");
    line.m_options.m_strFlow = wl::FromUtf8Lenient(value);
    return true;
}
bool TakeProfile(SCommandLine& line, const std::string& value) {
    // Whether the name is one a profile can have, and is saved, start-up tells.
    line.m_options.m_strProfile = wl::FromUtf8Lenient(value);
    return true;
}
bool TakeOpen(SCommandLine& line, const std::string&) {
    line.m_options.m_bOpen = true;
    return true;
}
// Unlike --help this does not end the parse, so a mistake in a later option is still reported
// before anything is listed.
bool TakeListPorts(SCommandLine& line, const std::string&) {
    line.m_options.m_bListPorts = true;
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
    // Any form is accepted at this point; CheckScriptOptions judges it once all arguments are
    // read.
    line.m_options.m_strReport = value;
    return true;
}
bool TakeTimeout(SCommandLine& line, const std::string& value) {
    // Digits only: no sign, no base, at most a day.
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(value) > 86400) {
        return Refuse(line, "--timeout", value, "not a number of seconds from 0 to 86400");
    }
    line.m_options.m_nTimeoutS = std::stoi(value);
    return true;
}
bool TakeSend(SCommandLine& line, const std::string& value) {
    line.m_options.m_strSend = value;
    return true;
}

// The help lists the rows in this order. A row that leaves out the last field needs no other
// option.
constexpr SOptionRow kOptions[] = {
    {"--help", nullptr, "show this help and end", &TakeHelp},
    {"--version", nullptr, "show the version and end", &TakeVersion},
    {"--port", "NAME", "start on port NAME, as if chosen from the \"port\" menu (COM2:)", &TakePort},
    {"--speed", "N", "start at N baud (any rate above 0): a rate of the \"speed\" menu is chosen there, "
                     "others go through the line settings (115200)", &TakeSpeed},
    {"--frame", "FRAME", "start with frame FRAME: data bits 5-8, parity n/e/o/m/s, stop bits 1 or 2 (8n1, "
                        "7E1, 8N2, 5o1); a frame of the \"bits\" menu is chosen there", &TakeFrame},
    {"--flow", "KIND", "start with flow control none, rtscts or xonxoff (none)", &TakeFlow},
    {"--profile", "NAME", "start with the port, settings and reconnect choice of the saved profile NAME "
                          "($XDG_CONFIG_HOME/wrenline/profiles); --port, --speed, --frame, --flow win",
     &TakeProfile},
    {"--open", nullptr, "tick \"open\" once the window is up", &TakeOpen},
    {"--list-ports", nullptr, "list the host's serial adapters (driver, USB ids and strings, by-id name, in use) "
                              "and end, without a window", &TakeListPorts},
    {"--loopback", "DEVICE", "self-test the adapter at DEVICE with a loopback plug (TX to RX, RTS to CTS, "
                             "DTR to DSR and DCD, and RI), print the table and end, without a window",
     &TakeLoopback},
    {"--script", "FILE", "run the Lua script FILE against the port without a window, write its report "
                         "and end: 0 every step passed, 1 a step failed, 2 a script error",
     &TakeScript},
    {"--report", "tap|junit [PATH]", "the script's report: TAP (the default) or JUnit XML, to PATH or standard output",
     &TakeReport, "--script"},
    {"--timeout", "S", "end a script that runs longer than S seconds (600; 0 for none)", &TakeTimeout, "--script"},
    {"--send", "FILE", "with --open: send FILE's bytes raw once the port is open, in the capture window", &TakeSend,
     "--open"},
};

// A menu's items for the help: "2400, 9600, 38400 and 115200".
std::string MenuList(const std::unique_ptr<CStringArray>& items) {
    std::string text;
    // A null list gives an empty text. The last item is joined by " and ", so two items read "8n1
    // and 7e1" with no comma.
    for (int i = 0; items && i < items->GetSize(); ++i) {
        if (i > 0) text += i + 1 == items->GetSize() ? " and " : ", ";
        text += wl::ToUtf8(items->GetAt(i).Str());
    }
    return text;
}

// Room for a left part of 16 characters, such as "  --profile NAME", and two spaces after it.
constexpr std::size_t kHelpIndent = 18;
constexpr std::size_t kHelpWidth = 80;

// An option's help, its words filled into lines of kHelpWidth columns after the option's
// own column (the table's texts carry no line ends of their own); an option too long for
// that column has its help on the lines under it.
std::string HelpRow(const SOptionRow& row) {
    std::string left = std::string("  ") + row.m_pszName + (row.m_pszValue ? std::string(" ") + row.m_pszValue : "");
    const std::string indent(kHelpIndent, ' ');
    // At least two spaces must part the option from its help. "  --port NAME" has 13 characters
    // and is padded with 5; "  --loopback DEVICE" has 19, so its help starts on the next line.
    std::string text = left.size() + 2 <= kHelpIndent ? left + std::string(kHelpIndent - left.size(), ' ') : left + "\n" + indent;
    std::size_t column = kHelpIndent;
    std::string word;
    auto put = [&] {
        if (word.empty()) return;
        // The 1 is the space before the word, and a line may fill column 80 exactly. The first
        // word of a line is never moved down, so a word wider than the line overflows instead of
        // leaving an empty line.
        if (column > kHelpIndent && column + 1 + word.size() > kHelpWidth) {
            text += "\n" + indent;
            column = kHelpIndent;
        }
        if (column > kHelpIndent) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        word.clear();
    };
    for (const char* c = row.m_pszHelp; *c; ++c) {
        if (*c == ' ' || *c == '\n') put();
        else word += *c;
    }
    // The last word has no space after it to flush it.
    put();
    return text + "\n";
}

bool TakeHelp(SCommandLine& line, const std::string&) {
    std::string text = "usage: wrenline [OPTION]...\nThe bench console for the serial modem line of the GSM board.\n\n";
    for (const SOptionRow& row : kOptions) text += HelpRow(row);
    // Taken from the lists the menus are built from, so the help follows a change there.
    text += "\nThe \"speed\" menu offers " + MenuList(ListSpeeds()) + " baud,\nthe \"bits\" menu " + MenuList(ListFrames()) +
            ".\n";
    // This part does not pass through HelpRow, so its line ends are set by hand.
    text += "\nThe files x.log and com.log go to $WRENLINE_ROOT, else the working folder;\n"
            "started from the desktop, to $XDG_STATE_HOME/wrenline. WRENLINE_PORTS binds port\n"
            "names to host devices, NAME=DEVICE pairs apart by commas:\n"
            "WRENLINE_PORTS=\"COM2:=/dev/ttyUSB0,COM1:=/dev/ttyS0\". A DEVICE is a path (a\n"
            "/dev/serial/by-id name too), usb:VID:PID[:SERIAL] (--list-ports shows them),\n"
            "rfc2217://HOST:PORT (a port served over Telnet's Com Port Control, as ser2net\n"
            "does) or tcp://HOST:PORT (bytes only).\n";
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

// Starts from a fresh result: exit code 2, nothing for standard output, default options.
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
    // Without --report the form is still the default "tap", which passes.
    if (options.m_strReport != "tap" && options.m_strReport != "junit")
        return Mistake("--report " + options.m_strReport + ": tap or junit");
    if (options.m_strReport == "junit" && options.m_strReportPath.empty())
        return Mistake("--report junit needs the PATH of the XML file");
    return line;
}

}  // namespace

SCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    SCommandLine line;
    std::vector<const SOptionRow*> given;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            // Split at the first '=', so "--port=A=B" gives the value "A=B". The value is copied
            // before the name is cut.
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        const SOptionRow* row = Find(name);
        // A bare word or a single-dash option ends here too, as no row matches it.
        if (!row) return Mistake("unknown option '" + args[i] + "'");
        if (row->m_pszValue && !inlineValue) {
            if (i + 1 >= args.size()) return Mistake("option '" + name + "' needs a value");
            // The next argument is the value whatever it looks like, even with leading dashes;
            // stepping i keeps it from being read as an option.
            value = args[++i];
        } else if (!row->m_pszValue && inlineValue) {
            return Mistake("option '" + name + "' takes no value");
        }
        // The exit code is already right: 0 after --help or --version, 2 after a refused value.
        if (!row->m_pfnTake(line, value)) {
            line.m_bExit = true;
            return line;
        }
        given.push_back(row);
        // In "--report junit out.xml" i stands on "junit" here, and "out.xml" is taken as the
        // path. A path that begins with '-' has to be written as "./-name".
        if (TakesReportPath(*row) && i + 1 < args.size() && args[i + 1].rfind('-', 0) != 0)
            line.m_options.m_strReportPath = args[++i];
    }
    // An option without the one it works with would be ignored without a word.
    for (const SOptionRow* row : given) {
        if (!row->m_pszNeeds) continue;
        // Compared as text, since equal literals need not share an address.
        bool found = std::any_of(given.begin(), given.end(),
                                 [&](const SOptionRow* other) { return std::string(other->m_pszName) == row->m_pszNeeds; });
        if (!found) return Mistake("option '" + std::string(row->m_pszName) + "' needs '" + row->m_pszNeeds + "'");
    }
    return CheckScriptOptions(line);
}
