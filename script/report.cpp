// Documented in report.h.
#include "script/report.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace wl::script {

namespace {

// Turns a finished script result into TAP or JUnit text, built up in one string. Names and error
// texts first pass through CleanUtf8, which spells out bytes that would not decode, and then
// through the escaping of the format; TAP failure messages go through EscapedBytes instead.
// Nothing is kept between calls, and the result is only read.
std::string Hex(unsigned char c) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "\\x%02x", c);
    return text;
}

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0x80 fits no case and gives 0.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop would read past
    // it.
    if (length == 0 || i + length > text.size()) return 0;
    // The mask keeps the lead byte's payload bits. For 0xC3 0xA9 it is 0x1F, leaving 3; the next
    // byte adds 0x29, giving 0xE9.
    unsigned long code = length == 1 ? c : c & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and codes past the last are not UTF-8.
    static constexpr unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, 0xC0 0x80 decodes to 0, below the 0x80 that two bytes must reach, so it is
    // refused.
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

std::string Seconds(double seconds) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::string XmlEscaped(const std::string& raw) {
    // Cleaning comes first, so the loop meets no control character but tab and line feed. Bytes of
    // longer sequences are all above 0x7F and pass through unchanged.
    std::string text = CleanUtf8(raw);
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Line feeds and tabs become character references because an XML parser turns raw ones
        // inside an attribute into spaces.
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c;
        }
    }
    return out;
}

// One line of TAP: no line ends, nothing a parser would take for a directive.
std::string TapLine(const std::string& raw) {
    std::string out;
    for (char c : CleanUtf8(raw)) {
        // A carriage return needs no case here, since CleanUtf8 has already made it \x0d.
        if (c == '\n') out += "\\n";
        else if (c == '#') out += "\\#";
        else out += c;
    }
    return out;
}

std::string TimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    (void)std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

}  // namespace

std::string CleanUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = Utf8Length(text, i);
        auto c = static_cast<unsigned char>(text[i]);
        // Only the one bad byte is spelled out and skipped, so the bytes after it are judged
        // afresh: 0xC3 followed by "A" gives "\xc3A".
        if (length == 0 || (length == 1 && c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += Hex(c);
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

std::string TapReport(const SScriptResult& result) {
    std::string out = "TAP version 13\n";
    int number = 0;
    for (const SStepResult& step : result.m_steps) {
        ++number;
        out += std::string(step.m_bPassed ? "ok " : "not ok ") + std::to_string(number) + " - " + TapLine(step.m_strName) +
               "\n";
        // The cast drops the fraction of a millisecond: 0.0129 s is written as 12.
        out += "  ---\n  duration_ms: " + std::to_string(static_cast<long long>(step.m_dSeconds * 1000)) + "\n";
        if (step.m_nLine > 0) out += "  line: " + std::to_string(step.m_nLine) + "\n";
        if (!step.m_bPassed) out += "  message: \"" + EscapedBytes(step.m_strFailure) + "\"\n";
        out += "  ...\n";
    }
    // A bail-out returns before the plan is written, because the count of steps reached is not the
    // count the script would have had.
    if (result.m_eEnd == EScriptEnd::Error) {
        out += "Bail out! " + TapLine(result.m_strError) + "\n";
        return out;
    }
    // The plan comes last, when the number of steps is known; with no steps it reads "1..0".
    out += "1.." + std::to_string(number) + "\n";
    return out;
}

std::string JunitReport(const SScriptResult& result) {
    int failures = 0;
    for (const SStepResult& step : result.m_steps) failures += step.m_bPassed ? 0 : 1;
    bool error = result.m_eEnd == EScriptEnd::Error;
    // A script error adds the extra testcase written further down, so the count must include it:
    // three steps and an error make tests="4". Failed steps are counted apart from it, so both
    // counts can be above zero.
    int tests = static_cast<int>(result.m_steps.size()) + (error ? 1 : 0);
    std::string name = XmlEscaped(result.m_strName);
    // One text serves both elements, as the single suite holds everything the outer element
    // counts.
    std::string counts = " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
                         "\" errors=\"" + std::to_string(error ? 1 : 0) + "\" time=\"" + Seconds(result.m_dSeconds) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"wrenline\"" + counts + ">\n";
    out += "  <testsuite name=\"" + name + "\"" + counts + " skipped=\"0\" timestamp=\"" + TimeStamp() + "\">\n";
    for (const SStepResult& step : result.m_steps) {
        out += "    <testcase name=\"" + XmlEscaped(step.m_strName) + "\" classname=\"" + name + "\" time=\"" +
               Seconds(step.m_dSeconds) + "\"";
        if (step.m_bPassed) {
            out += "/>\n";
            continue;
        }
        // Escaped once for two places, the attribute and the element's body, so it has to suit the
        // stricter attribute rules.
        std::string failure = XmlEscaped(step.m_strFailure);
        out += ">\n      <failure message=\"";
        out += failure;
        out += "\" type=\"failure\">";
        out += failure;
        out += "</failure>\n    </testcase>\n";
    }
    if (error) {
        std::string why = XmlEscaped(result.m_strError);
        out += "    <testcase name=\"(script)\" classname=\"" + name + "\" time=\"0.000\">\n      <error message=\"" + why +
               "\" type=\"script error\">" + why + "</error>\n    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace wl::script
