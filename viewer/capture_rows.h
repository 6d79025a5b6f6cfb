// CCaptureRows: the capture window's rows, built from the journal as it grows.
//
// Principles of operation. Received and sent bytes become one row per line: a row ends
// after its LF (a CR, alone or before the LF, stays in the row as the byte it is), after
// kRowCut bytes when the stream has no line end, or where a record of another kind comes
// between; every other record (a line event, a control-line change, open, close, a
// failed open, a hang-up) is a row of its own. A row keeps only where its bytes lie in
// the journal (24 bytes a row), so the rows of a million lines cost 24 MB and their text
// is read from the journal when shown. Rows have absolute numbers that never change:
// when the journal drops its oldest records, the rows built on them go from the front
// and the numbers of the rest stay. Everything here runs on the window's thread.
#pragma once

#include "capture/journal.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace wl::viewer {

inline constexpr std::uint32_t kRowCut = 4096;
inline constexpr std::uint32_t kHexBytesPerLine = 16;

enum class ERowKind : std::uint8_t { Received, Sent, Event, Control, Session, Step };

struct SRow {
    std::uint64_t m_qwRecord = 0;   // the journal record the row begins in
    std::uint32_t m_nOffset = 0;    // where in that record's bytes
    std::uint32_t m_nLength = 0;    // bytes of the row (data rows), 0 for the others
    std::uint64_t m_qwHexLine = 0;  // the row's first line in the hex view
};

class CCaptureRows {
public:
    // Reads what came since the last update; false when nothing changed.
    bool Update(const wl::capture::CJournal& journal);
    // Lets go of the journal's memory while nothing is shown; the next Update looks again.
    void Release();
    const wl::capture::CJournalSnapshot& Snapshot() const { return m_view; }

    // Absolute numbers of the rows held: [Begin, End). Begin counts rows gone with the
    // records the journal dropped.
    std::uint64_t Begin() const { return m_dropped; }
    std::uint64_t End() const { return m_dropped + m_rows.size(); }
    const SRow& At(std::uint64_t row) const { return m_rows[row - m_dropped]; }
    // The last row may still grow (its line has not ended yet).
    bool LastIsOpen() const { return m_bOpen; }

    ERowKind KindOf(std::uint64_t row) const;
    std::int64_t TimeOf(std::uint64_t row) const;
    // The row's bytes exactly as they crossed the line (data rows; empty for others).
    void BytesOf(std::uint64_t row, std::string& out) const;
    // The row's bytes where they lie, when the row lies within one record (most do);
    // false for a row over several records, and for rows that are not data.
    bool SpanOf(std::uint64_t row, std::string_view& out) const;
    // What the row says as text: its bytes, or the description of its record, one
    // character per byte (so byte offsets are character offsets).
    std::wstring TextOf(std::uint64_t row) const;
    // Hex view lines: [HexBegin, HexEnd); a data row takes one line per 16 bytes, any
    // other row one line.
    std::uint64_t HexBegin() const { return m_rows.empty() ? m_hexNext : m_rows.front().m_qwHexLine; }
    std::uint64_t HexEnd() const { return m_rows.empty() ? m_hexNext : m_rows.back().m_qwHexLine + HexLinesOf(m_rows.back()); }
    std::uint64_t RowOfHexLine(std::uint64_t line) const;
    // Records the journal dropped at its bound, and the data bytes with them.
    std::uint64_t DroppedRecords() const { return m_view.Dropped(); }

    static std::uint64_t HexLinesOf(const SRow& row);

private:
    void Add(const wl::capture::SRecord& record);
    void AddData(const wl::capture::SRecord& record);
    void PushRow(std::uint64_t record, std::uint32_t offset);
    void DropBefore(std::uint64_t record);

    wl::capture::CJournalSnapshot m_view;
    std::deque<SRow> m_rows;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_nextRecord = 0;
    std::uint64_t m_hexNext = 0;
    bool m_bOpen = false;
    bool m_bReleased = false;
    wl::capture::ERecordKind m_openKind = wl::capture::ERecordKind::Received;
};

// The direction column's mark ("RX", "TX", "EVT", "CTL", "LINK") and what a screen
// reader says for it ("received", "sent", "line event", "control line", "port").
const char* KindMark(ERowKind kind);
const char* KindSpoken(ERowKind kind);
// The description of a record that is not data, as its row shows it.
std::wstring DescribeRecord(const wl::capture::SRecord& record);
// "HH:MM:SS.uuuuuu" in local time ("YYYY-MM-DD HH:MM:SS.uuuuuu" with the date), or
// "+S.uuuuuu" since the previous row.
std::wstring TimeOfDayText(std::int64_t wallUs);
std::wstring DateTimeText(std::int64_t wallUs);
std::wstring SinceText(std::int64_t deltaUs);
// Hex pairs ("0d 0a", "0D0A", "0x0d,0x0a"): the bytes, or false when the text is not
// whole pairs of hex digits separated by blanks, commas or an 0x prefix.
bool ParseHexQuery(const std::wstring& text, std::string& bytes);

}  // namespace wl::viewer
