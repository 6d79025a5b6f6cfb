// The list box's row store; see row_store.h. Linux only: the spill files are unnamed
// files of the cache folder, read and written with positioned reads and writes.
#if !defined(__linux__)
#error "the row store's spill files use Linux's unnamed files"
#endif

#include "platform/ui/qt/row_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace wl::ui {

namespace {

// Chunks grow from a small first one to this size, so a short list holds little and a
// long one few chunks; a row longer than a chunk gets a chunk of its own size.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 1u << 20;
constexpr std::size_t kMaxRowChars = 0x7FFFFFFFu;
// Records leave memory this many at a time.
constexpr std::size_t kSpillBatch = 65536;

// Chunks come straight from the system, so that a chunk written to the file gives its
// memory back at once rather than to the heap.
unsigned char* MapChunk(std::size_t size) {
    // An anonymous mapping has no file: its descriptor is -1 by definition.
    // cppcheck-suppress invalidFunctionArg
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    return static_cast<unsigned char*>(at);
}

void UnmapChunk(unsigned char* at, std::size_t size) {
    if (at != nullptr) (void)munmap(at, size);
}

std::string CacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base = xdg && *xdg == '/' ? xdg : "";
    if (base.empty()) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return {};
        base = std::string(home) + "/.cache";
    }
    return base + "/wrenline";
}

// mkdir -p with 0700 for what it makes; errno as the first failure left it.
bool MakeFolders(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// An unnamed file in folder, gone when closed; -1 with errno on failure.
int UnnamedFile(const std::string& folder) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return fd;
    std::string name = folder + "/rows-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) (void)unlink(name.c_str());
    return fd;
}

bool WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The store wrote these bytes itself: a short read means the file is gone from under it,
// and the row reads as zeros rather than as stale memory.
void ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        ssize_t n = pread(fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::memset(at, 0, size);
            return;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

bool FitsNarrow(std::wstring_view text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0 && c <= 0xFF; });
}

}  // namespace

struct RowStore::SFiles {
    int records = -1;
    int text = -1;
    std::uint64_t textEnd = 0;
    ~SFiles() {
        if (records >= 0) (void)close(records);
        if (text >= 0) (void)close(text);
    }
};

RowStore::RowStore(SRowSpill spill) : m_spill(std::move(spill)) {}

RowStore::~RowStore() { FreeChunks(); }

void RowStore::FreeChunks() {
    for (SChunk& c : m_chunks) UnmapChunk(c.m_pData, c.m_nCapacity);
    m_chunks.clear();
    m_nSpilledChunks = 0;
    m_nResidentText = 0;
}

RowStore::SRef RowStore::RefOf(std::size_t row) const {
    if (row >= m_nSpilledRows) return m_rows[row - m_nSpilledRows];
    SRef ref{};
    ReadAt(m_pFiles->records, &ref, sizeof ref, static_cast<std::uint64_t>(row) * sizeof(SRef));
    return ref;
}

bool RowStore::OpenFiles() {
    if (m_pFiles) return true;
    if (m_bSpillFailed) return false;
    std::string folder = m_spill.folder.empty() ? CacheFolder() : m_spill.folder;
    auto files = std::make_unique<SFiles>();
    int err = 0;
    if (folder.empty()) {
        err = ENOENT;
    } else if (!MakeFolders(folder) || (files->records = UnnamedFile(folder)) < 0 ||
               (files->text = UnnamedFile(folder)) < 0) {
        err = errno;
    }
    if (err != 0) {
        m_bSpillFailed = true;
        if (m_spill.report) {
            std::string why = std::system_category().message(err);
            m_spill.report(L"list rows stay in memory: cannot write '" + std::wstring(folder.begin(), folder.end()) +
                           L"': " + std::wstring(why.begin(), why.end()));
        }
        return false;
    }
    m_pFiles = std::move(files);
    return true;
}

void RowStore::SpillIfDue() {
    if (m_rows.size() < m_spill.keptRows + kSpillBatch && m_nResidentText <= m_spill.keptTextBytes) return;
    if (!OpenFiles()) return;
    if (m_rows.size() >= m_spill.keptRows + kSpillBatch) {
        std::vector<SRef> batch(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(kSpillBatch));
        if (!WriteAt(m_pFiles->records, batch.data(), batch.size() * sizeof(SRef),
                     static_cast<std::uint64_t>(m_nSpilledRows) * sizeof(SRef))) {
            return;  // the disk is full: the rows stay here, and a later batch tries again
        }
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(kSpillBatch));
        m_nSpilledRows += kSpillBatch;
    }
    // The last chunk takes the new rows and stays.
    while (m_nResidentText > m_spill.keptTextBytes && m_nSpilledChunks + 1 < m_chunks.size()) {
        SChunk& c = m_chunks[m_nSpilledChunks];
        if (!WriteAt(m_pFiles->text, c.m_pData, c.m_nUsed, m_pFiles->textEnd)) return;
        c.m_nFileOffset = m_pFiles->textEnd;
        m_pFiles->textEnd += c.m_nUsed;
        UnmapChunk(c.m_pData, c.m_nCapacity);
        c.m_pData = nullptr;
        m_nResidentText -= c.m_nCapacity;
        ++m_nSpilledChunks;
    }
}

void RowStore::Unspill() {
    if (m_nSpilledRows == 0) return;
    std::vector<SRef> back(m_nSpilledRows);
    ReadAt(m_pFiles->records, back.data(), back.size() * sizeof(SRef), 0);
    m_rows.insert(m_rows.begin(), back.begin(), back.end());
    m_nSpilledRows = 0;
}

unsigned char* RowStore::Reserve(std::size_t bytes, std::uint32_t* chunk, std::uint32_t* offset, std::size_t spare) {
    if (m_chunks.empty() || m_chunks.back().m_nCapacity - m_chunks.back().m_nUsed < bytes) {
        std::size_t last = m_chunks.empty() ? 0 : m_chunks.back().m_nCapacity;
        std::size_t size = std::max(bytes + spare, std::clamp(2 * last, kFirstChunk, kLargestChunk));
        SChunk fresh;
        fresh.m_pData = MapChunk(size);
        fresh.m_nCapacity = size;
        m_chunks.push_back(fresh);
        m_nResidentText += size;
    }
    SChunk& c = m_chunks.back();
    *chunk = static_cast<std::uint32_t>(m_chunks.size() - 1);
    *offset = static_cast<std::uint32_t>(c.m_nUsed);
    c.m_nUsed += bytes;
    return c.m_pData + *offset;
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
    if (index < m_nSpilledRows) Unspill();
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(index - m_nSpilledRows), ref);
    m_nLongest = std::max(m_nLongest, text.size());
    SpillIfDue();
}

void RowStore::AppendToRow(std::size_t row, std::wstring_view text) {
    if (text.empty()) return;
    if (row < m_nSpilledRows) Unspill();
    SRef& ref = m_rows[row - m_nSpilledRows];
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
        unsigned char* at = last->m_pData + last->m_nUsed;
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
    m_rows[row - m_nSpilledRows] = moved;
    m_nLongest = std::max(m_nLongest, joined.size());
    SpillIfDue();
}

void RowStore::Erase(std::size_t index) {
    if (index < m_nSpilledRows) Unspill();
    SRef ref = m_rows[index - m_nSpilledRows];
    std::size_t bytes = ref.m_nLength * (ref.m_bWide ? sizeof(wchar_t) : 1);
    if (bytes > 0) {
        SChunk& c = m_chunks[ref.m_nChunk];
        // The last row written gives its room back: the next insert reuses it.
        if (ref.m_nOffset + bytes == c.m_nUsed) c.m_nUsed = ref.m_nOffset;
    }
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index - m_nSpilledRows));
    if (Count() == 0 && !m_chunks.empty()) {
        // Nothing refers to any chunk now: the last one is kept for the next rows, the
        // files start again from nothing.
        SChunk last = m_chunks.back();
        m_chunks.pop_back();
        FreeChunks();
        last.m_nUsed = 0;
        m_chunks.push_back(last);
        m_nResidentText = last.m_nCapacity;
        ResetFiles();
    }
}

void RowStore::Clear() {
    m_rows.clear();
    m_rows.shrink_to_fit();
    FreeChunks();
    m_chunks.shrink_to_fit();
    m_nLongest = 0;
    m_nSpilledRows = 0;
    ResetFiles();
}

void RowStore::ResetFiles() {
    if (!m_pFiles) return;
    (void)ftruncate(m_pFiles->records, 0);
    (void)ftruncate(m_pFiles->text, 0);
    m_pFiles->textEnd = 0;
}

void RowStore::Copy(std::size_t row, std::size_t first, std::size_t count, wchar_t* out) const {
    if (count == 0) return;
    SRef ref = RefOf(row);
    const SChunk& c = m_chunks[ref.m_nChunk];
    std::size_t unit = ref.m_bWide ? sizeof(wchar_t) : 1;
    std::vector<unsigned char> read;
    const unsigned char* at = nullptr;
    if (c.m_pData != nullptr) {
        at = c.m_pData + ref.m_nOffset + first * unit;
    } else {
        read.resize(count * unit);
        ReadAt(m_pFiles->text, read.data(), read.size(), c.m_nFileOffset + ref.m_nOffset + first * unit);
        at = read.data();
    }
    if (ref.m_bWide) {
        std::memcpy(out, at, count * sizeof(wchar_t));
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<wchar_t>(at[i]);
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

std::size_t RowStore::BytesHeld() const { return m_rows.size() * sizeof(SRef) + m_nResidentText; }

}  // namespace wl::ui
