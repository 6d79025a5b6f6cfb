// The rows' text, hex and saved forms; the principles are in capture_formats.h.
#include "viewer/capture_formats.h"

#include "viewer/qt_text.h"

#include "platform/core/text.h"

#include <cstdio>

namespace wl::viewer {

// Turns capture rows into bytes appended to a caller's string, one form per writer. Append picks
// the form for each row, and the row's bytes pass through a buffer reused between calls. The text
// form also remembers whether its last line is still open, so one writer has to serve a whole run
// of rows, in order. FormatRows does this for a range held in memory.
CRowWriter::CRowWriter(const CCaptureRows& rows, std::int64_t startWallUs, ERowFormat format)
    : m_rows(rows), m_startWallUs(startWallUs), m_format(format) {}

void CRowWriter::Append(std::uint64_t row, std::string& out) {
    switch (m_format) {
    case ERowFormat::Text: AppendText(row, out); break;
    case ERowFormat::Hex: AppendHex(row, out); break;
    case ERowFormat::TimedText: AppendTimedText(row, out); break;
    case ERowFormat::RawReceived: AppendReceived(row, out); break;
    }
}

void CRowWriter::AppendText(std::uint64_t row, std::string& out) {
    if (m_rows.At(row).m_nLength > 0) {
        m_rows.BytesOf(row, m_bytes);
        out += m_bytes;
        // Carries over to the next row: after "OK" without a line end, a following event row first
        // writes one, while further data simply continues the line.
        m_bLineOpen = !m_bytes.empty() && m_bytes.back() != '\n';
        return;
    }
    // Rows that are not data end their own line, so they never run into bytes.
    if (m_bLineOpen) out += '\n';
    out += Utf8(m_rows.TextOf(row)) + "\n";
    m_bLineOpen = false;
}

void CRowWriter::AppendHex(std::uint64_t row, std::string& out) {
    m_rows.BytesOf(row, m_bytes);
    // Two digits, a space and the terminating zero.
    char pair[4];
    for (unsigned char c : m_bytes) {
        std::snprintf(pair, sizeof pair, "%02x ", c);  // NOLINT(cert-err33-c): a byte is two digits
        out += pair;
    }
    // The last pair's space becomes the line end: "0d 0a " turns into "0d 0a" and a newline.
    // Without bytes the last character would belong to an earlier row, or not exist.
    if (!m_bytes.empty()) out.back() = '\n';
}

void CRowWriter::AppendTimedText(std::uint64_t row, std::string& out) const {
    out += Utf8(DateTimeText(m_startWallUs + m_rows.TimeOf(row)));
    out += ' ';
    out += KindMark(m_rows.KindOf(row));
    out += ' ';
    out += Utf8(wl::WithControlPictures(m_rows.TextOf(row)));
    out += '\n';
}

void CRowWriter::AppendReceived(std::uint64_t row, std::string& out) {
    if (m_rows.At(row).m_nLength == 0 || m_rows.KindOf(row) != ERowKind::Received) return;
    m_rows.BytesOf(row, m_bytes);
    out += m_bytes;
}

// An empty or reversed range gives an empty string.
std::string FormatRows(const CCaptureRows& rows, std::int64_t startWallUs, ERowFormat format, std::uint64_t begin,
                       std::uint64_t end) {
    std::string out;
    CRowWriter writer(rows, startWallUs, format);
    for (std::uint64_t row = begin; row < end; ++row) writer.Append(row, out);
    return out;
}

}  // namespace wl::viewer
