// The capture window's search; the principles are in capture_search.h.
#include "viewer/capture_search.h"

#include <algorithm>
#include <cstring>

namespace wl::viewer {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged, as the capture may be
// binary.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void LowerAscii(std::string& text) {
    for (char& c : text) c = Lower(c);
}

}  // namespace

// Forgets all matches and restarts the scan, so Update must run again. The query is folded before
// m_firstOther is derived: "Rx" in any case is stored as "rx" with 'R' as the other first byte.
// For a first byte that is no letter both are the same.
void CCaptureSearch::SetQuery(const std::string& bytes, bool anyCase) {
    m_query = bytes;
    m_bAnyCase = anyCase;
    if (m_bAnyCase) LowerAscii(m_query);
    m_firstOther = m_query.empty() ? '\0' : m_query[0];
    if (m_firstOther >= 'a' && m_firstOther <= 'z') m_firstOther = static_cast<char>(m_firstOther - 'a' + 'A');
    m_rows.clear();
    m_scanned = 0;
    m_bLastOpen = false;
}

void CCaptureSearch::RowBytes(const CCaptureRows& rows, std::uint64_t row, std::string& out) {
    if (rows.At(row).m_nLength > 0) {
        rows.BytesOf(row, out);
        return;
    }
    std::wstring text = rows.TextOf(row);
    out.assign(text.size(), '\0');
    // One byte per character keeps offsets in the description equal to offsets in the searched
    // bytes.
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
}

bool CCaptureSearch::Matches(std::string_view text) const {
    // Also keeps the unsigned subtraction for last, below, from wrapping.
    if (text.size() < m_query.size()) return false;
    if (!m_bAnyCase) return text.find(m_query) != std::string_view::npos;
    // Either case: a match starts at the query's first byte in one of its cases, and the
    // rest is compared folded. (The standard searchers fold only through a hash map.)
    const std::size_t last = text.size() - m_query.size();
    for (std::size_t i = 0; i <= last; ++i) {
        const char c = text[i];
        if (c != m_query[0] && c != m_firstOther) continue;
        std::size_t k = 1;
        while (k < m_query.size() && Lower(text[i + k]) == m_query[k]) ++k;
        if (k == m_query.size()) return true;
    }
    return false;
}

// Scans at most maxRows rows a call and returns true once it has caught up: from row 100 with End
// at 1000 and maxRows 200 it stops at 300 and returns false.
bool CCaptureSearch::Update(const CCaptureRows& rows, std::uint64_t maxRows) {
    if (m_query.empty()) return true;
    while (!m_rows.empty() && m_rows.front() < rows.Begin()) m_rows.pop_front();
    std::uint64_t from = std::max(m_scanned, rows.Begin());
    // The last row scanned was still open and may have grown into a match, so it is scanned again;
    // its old match is removed first, or it would be listed twice.
    if (m_bLastOpen && m_scanned > rows.Begin() && m_scanned - 1 >= rows.Begin()) {
        from = m_scanned - 1;
        if (!m_rows.empty() && m_rows.back() == from) m_rows.pop_back();
    }
    // Comparing the difference avoids overflow in from + maxRows when maxRows is huge.
    const std::uint64_t end = rows.End() - from > maxRows ? from + maxRows : rows.End();
    std::string text;
    for (std::uint64_t row = from; row < end; ++row) {
        std::string_view bytes;
        if (!rows.SpanOf(row, bytes)) {
            RowBytes(rows, row, text);
            bytes = text;
        }
        if (Matches(bytes)) m_rows.push_back(row);
    }
    m_scanned = end;
    // Only the rows' last row can still grow; a scan that stopped short of it has not
    // looked at it yet.
    m_bLastOpen = end == rows.End() && rows.LastIsOpen();
    return end == rows.End();
}

double CCaptureSearch::Progress(const CCaptureRows& rows) const {
    if (!Pending(rows)) return 1.0;
    const std::uint64_t begin = rows.Begin();
    // Rows may be dropped before they were scanned; the subtraction would then wrap.
    const std::uint64_t done = m_scanned > begin ? m_scanned - begin : 0;
    return static_cast<double>(done) / static_cast<double>(rows.End() - begin);
}

std::uint64_t CCaptureSearch::Count(const CCaptureRows& rows) const {
    // Matches of dropped rows stay listed until the next Update, so they are skipped here.
    auto first = std::lower_bound(m_rows.begin(), m_rows.end(), rows.Begin());
    return static_cast<std::uint64_t>(m_rows.end() - first);
}

bool CCaptureSearch::Has(std::uint64_t row) const { return std::binary_search(m_rows.begin(), m_rows.end(), row); }

// Searches strictly beyond from and wraps round. With matches 3, 8 and 12, forward from 12 gives 3
// and backward from 3 gives 12. Without matches, found is left untouched.
bool CCaptureSearch::Next(std::uint64_t from, bool forward, const CCaptureRows& rows, std::uint64_t& found) const {
    auto first = std::lower_bound(m_rows.begin(), m_rows.end(), rows.Begin());
    if (first == m_rows.end()) return false;
    if (forward) {
        auto it = std::upper_bound(first, m_rows.end(), from);
        found = it == m_rows.end() ? *first : *it;
    } else {
        auto it = std::lower_bound(first, m_rows.end(), from);
        found = it == first ? m_rows.back() : *std::prev(it);
    }
    return true;
}

void CCaptureSearch::Spans(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>>& out) const {
    out.clear();
    // An empty query would be found at the same place forever.
    if (m_query.empty()) return;
    std::string hay(text);
    if (m_bAnyCase) LowerAscii(hay);
    std::size_t at = 0;
    while ((at = hay.find(m_query, at)) != std::string::npos) {
        out.emplace_back(at, at + m_query.size());
        // Spans don't overlap: "aa" in "aaaa" gives [0, 2) and [2, 4).
        at += m_query.size();
    }
}

}  // namespace wl::viewer
