// Documented in send_history.h.
#include "sender/send_history.h"

namespace wl::sender {

void CSendHistory::SetLines(std::vector<std::wstring> lines) {
    m_vecLines = std::move(lines);
    Trim();
    m_nAt = m_vecLines.size();
}

void CSendHistory::Add(const std::wstring& line) {
    if (!line.empty() && (m_vecLines.empty() || m_vecLines.back() != line)) m_vecLines.push_back(line);
    Trim();
    m_nAt = m_vecLines.size();
    m_strDraft.clear();
}

// Erases from the front, so the oldest lines go: with a bound of 100 and 103 lines held, the first
// 3 are dropped. Indexes shift, so both callers set m_nAt again afterwards.
void CSendHistory::Trim() {
    if (m_vecLines.size() > m_nBound)
        m_vecLines.erase(m_vecLines.begin(), m_vecLines.end() - static_cast<std::ptrdiff_t>(m_nBound));
}

std::wstring CSendHistory::Older(const std::wstring& current) {
    if (m_vecLines.empty()) return current;
    if (!IsBrowsing()) m_strDraft = current;
    // At the oldest line m_nAt stays 0, and a further Up returns that line again.
    if (m_nAt > 0) --m_nAt;
    return m_vecLines[m_nAt];
}

std::wstring CSendHistory::Newer(const std::wstring& current) {
    if (!IsBrowsing()) return current;
    ++m_nAt;
    return IsBrowsing() ? m_vecLines[m_nAt] : m_strDraft;
}

}  // namespace wl::sender
