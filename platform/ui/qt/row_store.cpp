#include "platform/ui/qt/row_store.h"

#include <algorithm>
#include <cstring>

namespace wl::ui {

namespace {

// Chunks grow from a small first one to this size, so a short list holds little and a
// long one few chunks; a row longer than a chunk gets a chunk of its own size.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 1u << 20;
constexpr std::size_t kMaxRowChars = 0x7FFFFFFFu;

bool FitsNarrow(std::wstring_view text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0 && c <= 0xFF; });
}

}  // namespace

unsigned char* RowStore::Reserve(std::size_t bytes, std::uint32_t* chunk, std::uint32_t* offset, std::size_t spare) {
    if (m_chunks.empty() || m_chunks.back().m_nCapacity - m_chunks.back().m_nUsed < bytes) {
        std::size_t last = m_chunks.empty() ? 0 : m_chunks.back().m_nCapacity;
        std::size_t size = std::max(bytes + spare, std::clamp(2 * last, kFirstChunk, kLargestChunk));
        SChunk fresh;
        fresh.m_pData.reset(new unsigned char[size]);
        fresh.m_nCapacity = size;
        m_chunks.push_back(std::move(fresh));
    }
    SChunk& c = m_chunks.back();
    *chunk = static_cast<std::uint32_t>(m_chunks.size() - 1);
    *offset = static_cast<std::uint32_t>(c.m_nUsed);
    c.m_nUsed += bytes;
    return c.m_pData.get() + *offset;
}

void RowStore::Insert(std::size_t index, std::wstring_view text) {
    if (text.size() > kMaxRowChars) text = text.substr(0, kMaxRowChars);
    bool wide = !FitsNarrow(text);
    std::size_t bytes = text.size() * (wide ? sizeof(wchar_t) : 1);
    SRef ref{0, 0, static_cast<std::uint32_t>(text.size()), wide ? 1u : 0u};
    if (bytes > 0) {
        unsigned char* at = Reserve(bytes, &ref.m_nChunk, &ref.m_nOffset);
        if (wide) {
            std::memcpy(at, text.data(), bytes);
        } else {
            for (wchar_t c : text) *at++ = static_cast<unsigned char>(c);
        }
    }
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(index), ref);
    m_nLongest = std::max(m_nLongest, text.size());
}

void RowStore::AppendToRow(std::size_t row, std::wstring_view text) {
    if (text.empty()) return;
    SRef& ref = m_rows[row];
    std::size_t room = kMaxRowChars - ref.m_nLength;
    if (text.size() > room) text = text.substr(0, room);
    bool wide = ref.m_bWide || !FitsNarrow(text);
    std::size_t unit = ref.m_bWide ? sizeof(wchar_t) : 1;
    std::size_t held = ref.m_nLength * unit;
    SChunk* last = m_chunks.empty() ? nullptr : &m_chunks.back();
    bool atEnd = last && ref.m_nChunk == m_chunks.size() - 1 && ref.m_nOffset + held == last->m_nUsed &&
                 (held > 0 || ref.m_nOffset == last->m_nUsed);
    std::size_t added = text.size() * (wide ? sizeof(wchar_t) : 1);
    if (atEnd && wide == static_cast<bool>(ref.m_bWide) && last->m_nCapacity - last->m_nUsed >= added) {
        unsigned char* at = last->m_pData.get() + last->m_nUsed;
        if (wide) {
            std::memcpy(at, text.data(), added);
        } else {
            for (wchar_t c : text) *at++ = static_cast<unsigned char>(c);
        }
        last->m_nUsed += added;
        ref.m_nLength += static_cast<std::uint32_t>(text.size());
        m_nLongest = std::max<std::size_t>(m_nLongest, ref.m_nLength);
        return;
    }
    std::wstring joined = Row(row);
    joined.append(text);
    std::size_t bytes = joined.size() * (wide ? sizeof(wchar_t) : 1);
    if (atEnd) last->m_nUsed = ref.m_nOffset;  // its old room is free again
    SRef moved{0, 0, static_cast<std::uint32_t>(joined.size()), wide ? 1u : 0u};
    unsigned char* at = Reserve(bytes, &moved.m_nChunk, &moved.m_nOffset, bytes);
    if (wide) {
        // Rows are counted, never terminated: the store holds no end marks.
        std::memcpy(at, joined.data(), bytes);  // NOLINT(bugprone-not-null-terminated-result)
    } else {
        for (wchar_t c : joined) *at++ = static_cast<unsigned char>(c);
    }
    m_rows[row] = moved;
    m_nLongest = std::max(m_nLongest, joined.size());
}

void RowStore::Erase(std::size_t index) {
    SRef ref = m_rows[index];
    std::size_t bytes = ref.m_nLength * (ref.m_bWide ? sizeof(wchar_t) : 1);
    if (bytes > 0) {
        SChunk& c = m_chunks[ref.m_nChunk];
        // The last row written gives its room back: the next insert reuses it.
        if (ref.m_nOffset + bytes == c.m_nUsed) c.m_nUsed = ref.m_nOffset;
    }
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_rows.empty() && !m_chunks.empty()) {
        // Nothing refers to any chunk now: the last one is kept for the next rows.
        SChunk last = std::move(m_chunks.back());
        last.m_nUsed = 0;
        m_chunks.clear();
        m_chunks.push_back(std::move(last));
    }
}

void RowStore::Clear() {
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_nLongest = 0;
}

void RowStore::Copy(std::size_t row, std::size_t first, std::size_t count, wchar_t* out) const {
    const SRef& ref = m_rows[row];
    if (count == 0) return;
    const unsigned char* at = m_chunks[ref.m_nChunk].m_pData.get() + ref.m_nOffset;
    if (ref.m_bWide) {
        std::memcpy(out, at + first * sizeof(wchar_t), count * sizeof(wchar_t));
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<wchar_t>(at[first + i]);
    }
}

std::wstring RowStore::Row(std::size_t row) const { return Slice(row, 0, Length(row)); }

std::wstring RowStore::Slice(std::size_t row, std::size_t first, std::size_t count) const {
    std::size_t length = Length(row);
    if (first >= length) return {};
    count = std::min(count, length - first);
    std::wstring text(count, L'\0');
    Copy(row, first, count, text.data());
    return text;
}

std::size_t RowStore::BytesHeld() const {
    std::size_t bytes = m_rows.size() * sizeof(SRef);
    for (const SChunk& c : m_chunks) bytes += c.m_nCapacity;
    return bytes;
}

}  // namespace wl::ui
