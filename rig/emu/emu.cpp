// The UART behind every chip, and its orders; see emu.h.
#include "rig/emu/emu.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace rig {

namespace {

// "1" or "0"; anything else is a malformed level.
bool ParseLevel(const std::string& text, bool* level) {
    // Any other text, the empty string included, fails and leaves the caller's level as it was.
    if (text == "1") *level = true;
    else if (text == "0") *level = false;
    else return false;
    return true;
}

}  // namespace

// Both levels are stored before Loop reads them. Under loopback the family's LinesChanged can
// therefore run before this call returns.
void Uart::HostControl(bool dtr, bool rts) {
    m_dtr = dtr;
    m_rts = rts;
    Loop();
}

void Uart::HostBreak(bool on) {
    // Taken before m_break is overwritten, so only a change from on to off counts and a repeated
    // off sends nothing back.
    bool released = m_break && !on;
    m_break = on;
    // A loopback plug carries the break back when the host lets go of it.
    if (released && m_loopback && m_farEnd) m_farEnd->BreakReceived();
}

void Uart::HostFrame(const Frame& frame) {
    // Holding depends on the frame, so it is sampled before the new one goes in. With a hold
    // ordered, turning rtscts on reports a change; swapping rtscts for xonxoff does not.
    bool held = Holding();
    m_frame = frame;
    if (Holding() != held && m_farEnd) m_farEnd->HoldChanged(Holding());
}

void Uart::HostData(std::span<const uint8_t> bytes) {
    m_written += bytes.size();
    if (m_loopback && m_farEnd && !bytes.empty()) m_farEnd->Received(bytes, std::nullopt);
}

void Uart::HostPurge(bool rx, bool tx) {
    // A purge of both directions counts once.
    if (rx || tx) ++m_purges;
}

bool Uart::Holding() const {
    return m_hold && (m_frame.rtscts || m_frame.dtrdsr || m_frame.xonxoff);
}

// Orders add up: two stall orders make the next two calls return true.
bool Uart::TakeStall() {
    if (m_stalls == 0) return false;
    --m_stalls;
    return true;
}

void Uart::SetLines(const Lines& lines) {
    // This test keeps FarEnd's promise of one call for each change. m_lines is set before the
    // call, so InputLines already gives the new levels inside it.
    if (lines == m_lines) return;
    m_lines = lines;
    if (m_farEnd) m_farEnd->LinesChanged(m_lines);
}

void Uart::Loop() {
    // All four inputs are replaced, so levels set by a lines order last only until the host next
    // drives DTR or RTS. With DTR 1 and RTS 0, CTS falls and the other three rise.
    if (!m_loopback) return;
    Lines lines;
    lines.cts = m_rts;
    lines.dsr = m_dtr;
    lines.dcd = m_dtr;
    lines.ri = m_dtr;
    SetLines(lines);
}

std::string Uart::Order(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string word;
    if (verb == "lines") {
        // Edits go to a copy, so a bad word later in the order changes nothing, and several
        // changed lines reach the family as one call.
        Lines lines = m_lines;
        while (in >> word) {
            auto eq = word.find('=');
            if (eq == std::string::npos) return "err malformed " + word;
            std::string name = word.substr(0, eq);
            bool level = false;
            if (!ParseLevel(word.substr(eq + 1), &level)) return "err level " + word;
            if (name == "CTS") lines.cts = level;
            else if (name == "DSR") lines.dsr = level;
            else if (name == "RI") lines.ri = level;
            else if (name == "DCD") lines.dcd = level;
            else return "err line " + name;
        }
        SetLines(lines);
        return "ok";
    }
    if (verb == "data") {
        std::vector<uint8_t> bytes;
        while (in >> word) {
            char* end = nullptr;
            unsigned long value = std::strtoul(word.c_str(), &end, 16);
            // The length test refuses words such as 041, which parses to 0x41 and would pass the
            // range test.
            if (*end != '\0' || value > 0xff || word.size() > 2) return "err byte " + word;
            bytes.push_back(static_cast<uint8_t>(value));
        }
        if (bytes.empty()) return "err no bytes";
        // Taken only once the whole order has parsed, so a malformed data order leaves the error
        // armed for the next one.
        std::optional<LineError> error = m_nextError;
        m_nextError.reset();
        if (m_farEnd) m_farEnd->Received(bytes, error);
        return "ok";
    }
    if (verb == "error") {
        in >> word;
        if (word == "framing") m_nextError = LineError::kFraming;
        else if (word == "parity") m_nextError = LineError::kParity;
        else if (word == "overrun") m_nextError = LineError::kOverrun;
        else return "err error " + word;
        return "ok";
    }
    if (verb == "break") {
        if (m_farEnd) m_farEnd->BreakReceived();
        return "ok";
    }
    if (verb == "hold" || verb == "loopback") {
        bool level = false;
        in >> word;
        if (!ParseLevel(word, &level)) return "err level " + word;
        if (verb == "loopback") {
            // Switching on applies the current DTR and RTS at once; switching off leaves the input
            // lines at their last levels.
            m_loopback = level;
            Loop();
            return "ok";
        }
        // Without flow control the hold is only remembered, and HostFrame reports it when flow
        // control comes on.
        bool held = Holding();
        m_hold = level;
        if (Holding() != held && m_farEnd) m_farEnd->HoldChanged(Holding());
        return "ok";
    }
    if (verb == "stall") {
        ++m_stalls;
        return "ok";
    }
    if (verb == "state") {
        char text[256];
        std::snprintf(text, sizeof text,
                      "ok dtr=%d rts=%d brk=%d baud=%u bits=%d parity=%c stop=%d rtscts=%d dtrdsr=%d xonxoff=%d "
                      "hold=%d holding=%d written=%llu purges=%llu",
                      m_dtr, m_rts, m_break, m_frame.baud, m_frame.dataBits, m_frame.parity, m_frame.stopBits,
                      m_frame.rtscts, m_frame.dtrdsr, m_frame.xonxoff, m_hold, Holding(),
                      static_cast<unsigned long long>(m_written), static_cast<unsigned long long>(m_purges));
        std::string chip = m_farEnd ? m_farEnd->ChipState() : "";
        return chip.empty() ? std::string(text) : std::string(text) + " " + chip;
    }
    return "err unknown order " + verb;
}

}  // namespace rig
