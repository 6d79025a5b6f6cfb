// CCaptureSearch: the rows that hold a text or a byte sequence, kept up to date as rows
// come. A query is bytes: the typed text one byte per character (ASCII letters found in
// either case), or the bytes of hex pairs, matched exactly. Matches lie within one row.
// Window's thread only.
#pragma once

#include "viewer/capture_rows.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wl::viewer {

class CCaptureSearch {
public:
    // An empty query matches nothing.
    void SetQuery(const std::string& bytes, bool anyCase);
    const std::string& Query() const { return m_query; }
    bool AnyCase() const { return m_bAnyCase; }

    // Scans the rows that came since the last call (and the last row again when it was
    // still growing), at most maxRows of them; true once every row is scanned. A new
    // query over a long capture is scanned in such slices, a call an event-loop turn.
    bool Update(const CCaptureRows& rows, std::uint64_t maxRows = UINT64_MAX);
    // Whether rows remain to be scanned, and how far the scan has come (0 to 1).
    bool Pending(const CCaptureRows& rows) const { return !m_query.empty() && m_scanned < rows.End(); }
    double Progress(const CCaptureRows& rows) const;
    // Rows with a match, ascending. Matches in rows the journal dropped are let go at the
    // next Update, so the list never holds more than the rows do.
    std::uint64_t Count(const CCaptureRows& rows) const;
    std::size_t HeldMatches() const { return m_rows.size(); }
    bool Has(std::uint64_t row) const;
    // The next row with a match after from (before it, going back), wrapping round;
    // false when there is none.
    bool Next(std::uint64_t from, bool forward, const CCaptureRows& rows, std::uint64_t& found) const;
    // Where the query lies in a row's text, as [first, end) byte offsets.
    void Spans(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>>& out) const;

    // The bytes a row offers to the search: its data, or its description.
    static void RowBytes(const CCaptureRows& rows, std::uint64_t row, std::string& out);

private:
    bool Matches(std::string_view text) const;

    std::string m_query;
    bool m_bAnyCase = false;
    // The query's first byte in its other case: where a match may start.
    char m_firstOther = 0;
    std::deque<std::uint64_t> m_rows;
    std::uint64_t m_scanned = 0;
    bool m_bLastOpen = false;
};

}  // namespace wl::viewer
