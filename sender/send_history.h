// CSendHistory: the lines sent from the send line, newest last, at most a bound of them,
// browsed with Up and Down as a shell's history is. Sending a line adds it (a repeat of
// the newest is not kept twice) and ends the browse; Up from the edit line keeps what was
// being typed, so that Down past the newest gives it back. Plain data; the send bar keeps
// it in the settings. User-interface thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wl::sender {

class CSendHistory {
public:
    explicit CSendHistory(std::size_t bound = 100) : m_nBound(bound == 0 ? 1 : bound) {}

    // Replaces the lines (oldest first), keeping the newest bound of them.
    void SetLines(std::vector<std::wstring> lines);
    const std::vector<std::wstring>& Lines() const { return m_vecLines; }
    std::size_t Bound() const { return m_nBound; }

    void Add(const std::wstring& line);
    // The text to show after Up or Down, given what the edit line holds now.
    std::wstring Older(const std::wstring& current);
    std::wstring Newer(const std::wstring& current);
    bool IsBrowsing() const { return m_nAt < m_vecLines.size(); }

private:
    void Trim();

    std::size_t m_nBound;
    std::vector<std::wstring> m_vecLines;
    // The line shown: an index into m_vecLines, or its size while not browsing.
    std::size_t m_nAt = 0;
    std::wstring m_strDraft;
};

}  // namespace wl::sender
