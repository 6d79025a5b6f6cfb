// Documented in link_port.h.
#include "script/link_port.h"

#include "platform/core/comm.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"

namespace wl::script {

namespace {

// A text goes into the transmit ring in pieces that fit, so a long one is not cut by a
// full ring as a typed line too long for it would be.
constexpr int kPiece = 256;

}  // namespace

// Falls back to the bare number, as in "error 1234", when the system has no text for the code.
// Trailing dots, blanks and line ends are stripped so that the text fits inside a longer sentence
// or brackets.
std::string SystemErrorText(DWORD code) {
    wchar_t text[256] = {};
    DWORD got = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 256,
                               nullptr);
    std::string out = got ? wl::ToUtf8(text) : "error " + std::to_string(code);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
        out.pop_back();
    return out;
}

// An empty result means every byte was queued, not that it has left the port. A text of 600 bytes
// goes in as 256, 256 and 88; if a later piece finds no room, the earlier ones stay queued
// although an error is returned.
std::string CLinkCalls::Send(const std::string& bytes) {
    if (!m_link.IsOpen()) return "the port is not open";
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        std::size_t length = std::min<std::size_t>(kPiece, bytes.size() - at);
        CString piece;
        // Through unsigned char, so that byte 0xE9 becomes character 0x00E9 and is not
        // sign-extended where char is signed.
        for (std::size_t i = at; i < at + length; ++i) piece += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
        if (m_link.TxRing().Size() - m_link.TxRing().Count() < static_cast<int>(length))
            return "the transmit ring is full: the line does not take the bytes";
        if (!m_link.QueueTransmit(piece)) return "the transmit ring is full: the line does not take the bytes";
    }
    return {};
}

std::string CLinkCalls::Control(ELinkControl line, bool on, const LineTap& tap) {
    if (!m_link.IsOpen()) return "the port is not open";
    if (tap) tap(line, on);
    else switch (line) {
    case ELinkControl::Dtr: m_link.SetDtr(on); break;
    case ELinkControl::Rts: m_link.SetRts(on); break;
    case ELinkControl::Break: m_link.SetBreak(on); break;
    case ELinkControl::Ir: m_link.SetIr(on); break;
    }
    // The setters' own results are not looked at here: the answer is what the feed last heard
    // through OnLinkControl, so the feed must be observing this link.
    if (m_feed.LastControlOk()) return {};
    // Indexed by the enumerator's value, so the order must follow ELinkControl.
    static constexpr const char* kNames[] = {"DTR", "RTS", "BREAK", "IR"};
    return std::string("the driver refused ") + kNames[static_cast<int>(line)] + (on ? " on" : " off");
}

std::string CLinkCalls::ModemStatus(DWORD& status) {
    if (!m_link.IsOpen()) return "the port is not open";
    if (GetCommModemStatus(m_link.PortHandle(), &status)) return {};
    return "GetCommModemStatus: " + SystemErrorText(GetLastError());
}

std::string CLinkCalls::Setting(const std::wstring& speed, const std::wstring& frame, const std::wstring& flow) {
    if (!m_link.IsOpen()) return "the port is not open";
    // Starting from the settings in force keeps what is not asked for: speed "9600" with empty
    // frame and flow changes the rate alone.
    SLineSettings asked = m_link.LineSettings();
    // The engine has checked the texts; one that does not read leaves its part.
    if (!speed.empty()) (void)ParseRate(speed, &asked.m_dwBaud);
    if (!frame.empty()) (void)ParseFrame(frame, &asked);
    if (!flow.empty()) (void)ParseFlowName(flow, &asked.m_eFlow);
    SLineResult result = m_link.SetLine(asked);
    if (result.m_eOutcome == SLineResult::EOutcome::Refused)
        return "the port refused the settings (" + SystemErrorText(result.m_dwError) + ")";
    // Without knowing what the port runs with there is nothing to compare, and the call counts as
    // a success.
    if (!result.m_bRunningKnown) return {};
    std::string otherwise;
    // Even accepted settings can give a non-empty result: each difference between asked and
    // running becomes a sentence, joined by "; ".
    for (const std::wstring& sentence : NotTaken(asked, result.m_running))
        otherwise += (otherwise.empty() ? "" : "; ") + wl::ToUtf8(sentence);
    return otherwise.empty() ? std::string() : "the port runs otherwise: " + otherwise;
}

}  // namespace wl::script
