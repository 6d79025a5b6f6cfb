// The text of the dialog's status line: what the line is doing, where the files go, and
// what is wrong that the user would not otherwise see. A plain function of the state it
// is given, so that every wording is one table row of its test.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Waiting: the line is lost and reconnect waits for the adapter to come back.
enum class ELinkState { Closed, Open, Lost, Waiting };

// A line level as the link last set it: unknown while the port is closed.
enum class ELevel { Unknown, Off, On };

struct SLinkStatus {
    std::wstring m_strPort;     // "COM2:"
    std::wstring m_strBinding;  // "virtual modem", "/dev/ttyUSB0"; empty when unknown
    std::wstring m_strSpeed;    // "115200"
    std::wstring m_strFrame;    // "8n1"
    ELinkState m_eState = ELinkState::Closed;
    ELevel m_eDtr = ELevel::Unknown;
    ELevel m_eRts = ELevel::Unknown;
    std::wstring m_strFolder;              // where x.log and com.log are
    std::vector<std::wstring> m_warnings;  // one line each
    // What the port really runs at where its driver did not take all of the speed and
    // frame ("115384 baud", "8 data bits"); empty while it runs as set.
    std::wstring m_strRunsAt;
    // The host call that last failed on the port, with its reason ("open failed: No
    // such file or directory"), shown while the port is not open; empty when none did.
    std::wstring m_strFailure;
    // Why the port has no line (a raw TCP port: "raw TCP: no line settings reach the far
    // side"); the settings are then shown as kept only, and DTR and RTS not at all. Empty
    // for a port whose settings and levels are its own.
    std::wstring m_strNoLine;
};

// The status line's lines, "\n" between them: the port and its state (with the call that
// failed, while it is not open), the settings and line levels (or, for a port with no
// line, that it has none and the settings kept), the files' folder, then
// one line for the warnings: the only one, or their count and the newest.
std::wstring StatusText(const SLinkStatus& status);

// "1 warning", "2 warnings": the label of the status line's list of them.
std::wstring WarningsLabel(std::size_t count);

// Why an open failed, for the status line where the driver names no failed call: the
// host's words for the common codes (ERROR_FILE_NOT_FOUND: "no such device"), else the
// system's text of the code given as systemText, without its full stop and with a small
// first letter.
std::wstring OpenFailureReason(unsigned long code, const std::wstring& systemText);
