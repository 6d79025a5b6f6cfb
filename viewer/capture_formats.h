// The forms the capture's rows are copied and saved in, one row at a time, so that a
// save can write a capture of any size in pieces as it goes.
//
//  - Text: the real characters, one per byte, line ends as they came; a row that is not
//    data (a line event, open, close) is its description on a line of its own.
//  - Hex: each data row's bytes as "0d 0a" pairs, a line a row.
//  - TimedText: "YYYY-MM-DD HH:MM:SS.uuuuuu RX text" a line a row, control characters
//    as their pictures, UTF-8.
//  - RawReceived: the received bytes only, exactly as they came.
//
// A writer reads the rows it is given and nothing else; it runs on whichever thread owns
// those rows (the window's, or a save's worker over its own copy).
#pragma once

#include "viewer/capture_rows.h"

#include <cstdint>
#include <string>

namespace wl::viewer {

enum class ERowFormat { Text, Hex, TimedText, RawReceived };

class CRowWriter {
public:
    // startWallUs: the journal's time 0 on the wall clock, for the timed text.
    CRowWriter(const CCaptureRows& rows, std::int64_t startWallUs, ERowFormat format);

    // Appends the row's form to out; rows are given in order.
    void Append(std::uint64_t row, std::string& out);

private:
    void AppendText(std::uint64_t row, std::string& out);
    void AppendHex(std::uint64_t row, std::string& out);
    void AppendTimedText(std::uint64_t row, std::string& out) const;
    void AppendReceived(std::uint64_t row, std::string& out);

    const CCaptureRows& m_rows;
    std::int64_t m_startWallUs;
    ERowFormat m_format;
    std::string m_bytes;
    // Text: the last character written was not a line end.
    bool m_bLineOpen = false;
};

// The rows [begin, end) in a format, as one string (copies, and tests).
std::string FormatRows(const CCaptureRows& rows, std::int64_t startWallUs, ERowFormat format, std::uint64_t begin,
                       std::uint64_t end);

}  // namespace wl::viewer
