// Private to the framework: the rows of a list box, kept compact so that a list that is
// never trimmed stays lean with millions of rows.
//
// Principles of operation: the text of every row lives in large chunks of bytes, one
// after the other, and each row is a 12-byte record (chunk, offset, length) in a deque,
// so there is no object per row and appending never moves what is already stored. A row
// whose characters all fit in 8 bits (received text always does) takes one byte a
// character, any other row four. A new row's text goes to the end of the last chunk; a
// row removed from the end of its chunk gives its room back there, which is what makes
// "replace the last row" (remove it, insert the new text at its index) cost the length
// of that row and nothing more. Room of a row removed from anywhere else stays unused
// until the list is emptied. Plain data: the window's thread is its only user.
//
// A list that is never trimmed would hold a day of modem text in memory, so the store
// keeps only the newest rows there: beyond keptRows, the records of the oldest rows go
// in batches to a file of their own, and beyond keptTextBytes the oldest chunks of text
// go to another; both files are unnamed, in the cache folder (XDG_CACHE_HOME, else
// ~/.cache, then "wrenline"), and vanish when the store closes them or the program ends.
// A row read from there is read back with one positioned read, so scrolling to the
// oldest row costs what its rows cost. The last chunk, where rows are written, always
// stays in memory. A folder that cannot be written keeps every row in memory, and
// report hears why, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wl::ui {

// Where and when the oldest rows leave memory.
struct SRowSpill {
    std::size_t keptRows = 1'000'000;
    std::size_t keptTextBytes = std::size_t{48} << 20;
    std::string folder;  // empty: the cache folder
    std::function<void(const std::wstring& why)> report;
};

class RowStore {
public:
    explicit RowStore(SRowSpill spill = {});
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    std::size_t Count() const { return m_nSpilledRows + m_rows.size(); }
    std::size_t Length(std::size_t row) const { return RefOf(row).m_nLength; }
    // Copies count characters of row from first on (no terminator) to out; both within
    // the row.
    void Copy(std::size_t row, std::size_t first, std::size_t count, wchar_t* out) const;
    std::wstring Row(std::size_t row) const;
    // At most count characters from first on; empty past the row's end.
    std::wstring Slice(std::size_t row, std::size_t first, std::size_t count) const;
    // index at most Count().
    void Insert(std::size_t index, std::wstring_view text);
    // Lengthens row by text: in place when the row ends where the last chunk's used room
    // ends, else by moving the row to fresh room with as much again to spare, so a row
    // that keeps growing costs the length of what is added, not of what it already holds.
    void AppendToRow(std::size_t row, std::wstring_view text);
    void Erase(std::size_t index);
    void Clear();
    // The longest row there has been since the last Clear, in characters.
    std::size_t LongestRow() const { return m_nLongest; }
    // Bytes held in memory for the rows: the chunks' capacity and the records.
    std::size_t BytesHeld() const;
    // Rows whose records, and chunks whose text, are in the files now.
    std::size_t SpilledRows() const { return m_nSpilledRows; }
    std::size_t SpilledChunks() const { return m_nSpilledChunks; }

private:
    struct SRef {
        std::uint32_t m_nChunk;
        std::uint32_t m_nOffset;
        std::uint32_t m_nLength : 31;
        std::uint32_t m_bWide : 1;
    };
    static_assert(sizeof(SRef) == 12, "a row's record is 12 bytes");

    struct SChunk {
        unsigned char* m_pData = nullptr;  // null once in the text file
        std::size_t m_nUsed = 0;
        std::size_t m_nCapacity = 0;
        std::uint64_t m_nFileOffset = 0;  // where its text is in the file, once there
    };
    struct SFiles;

    SRef RefOf(std::size_t row) const;
    // Brings every record back from the file: a row before the newest ones changes place.
    void Unspill();
    void SpillIfDue();
    bool OpenFiles();
    void FreeChunks();
    void ResetFiles();

    // Room for bytes at the end of the last chunk, starting a new one when needed.
    // With spare, a new chunk gets that much more room, for a row that will grow.
    unsigned char* Reserve(std::size_t bytes, std::uint32_t* chunk, std::uint32_t* offset, std::size_t spare = 0);

    std::vector<SChunk> m_chunks;
    std::deque<SRef> m_rows;  // the records of rows m_nSpilledRows on
    std::size_t m_nLongest = 0;
    SRowSpill m_spill;
    std::unique_ptr<SFiles> m_pFiles;
    bool m_bSpillFailed = false;
    std::size_t m_nSpilledRows = 0;
    std::size_t m_nSpilledChunks = 0;  // chunks 0 to this one are in the text file
    std::size_t m_nResidentText = 0;   // capacity of the chunks in memory
};

}  // namespace wl::ui
