// The journal's chunks, appends and snapshots; the principles are in journal.h.
//
// A chunk is one allocation. Records grow from its start, their offsets from its end
// (one 32-bit word each, the first record's offset in the last word), and the chunk is
// full when the two meet, so no room is set aside for an index that may stay empty. A
// record is a 12-byte head (8 bytes of time, the kind, 3 bytes of length), the kind's
// fixed words, then its bytes, all unaligned and copied with memcpy. A 40-character
// line with its line end, read in a block of its own, takes 12 + 41 + 4 = 57 bytes.
#include "capture/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace wl::capture {

namespace {

constexpr std::size_t kDefaultBound = std::size_t{256} << 20;
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;
constexpr std::size_t kMinChunk = std::size_t{4} << 10;
constexpr std::size_t kHeadBytes = 12;
constexpr std::size_t kOffsetBytes = 4;
// Longer data is cut into records of this many bytes, so every record fits a chunk.
constexpr std::size_t kMaxPiece = std::size_t{1} << 10;

// The fixed 32-bit words each kind carries before its bytes; one place for the layout.
struct SKindRow {
    ERecordKind m_eKind;
    unsigned m_nWords;
};
constexpr SKindRow kKindTable[] = {
    {ERecordKind::Received, 0}, {ERecordKind::Transmitted, 0}, {ERecordKind::LineEvent, 2},
    {ERecordKind::ControlLine, 1}, {ERecordKind::Open, 1},      {ERecordKind::Close, 0},
    {ERecordKind::OpenFailure, 1}, {ERecordKind::HangUp, 1}, {ERecordKind::Waiting, 0},
    {ERecordKind::Returned, 0}, {ERecordKind::Mark, 0},      {ERecordKind::Unsent, 1},
};

bool WordsOf(ERecordKind kind, unsigned& words) {
    for (const SKindRow& row : kKindTable) {
        if (row.m_eKind == kind) {
            words = row.m_nWords;
            return true;
        }
    }
    return false;
}

std::int64_t MonoUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t WallUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::uint32_t Load32(const std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void Store32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, sizeof v); }

// The chunk size for a bound: a bound holds at least eight chunks, so dropping one
// gives back at most an eighth of what is kept.
std::size_t ChunkBytesFor(std::size_t bound) {
    return std::clamp(bound / 8, kMinChunk, kMaxChunk);
}

}  // namespace

struct SChunk {
    SChunk(std::uint64_t first, std::size_t bytes)
        : m_qwFirstIndex(first), m_nCapacity(bytes), m_pBuffer(new std::uint8_t[bytes]) {}

    const std::uint64_t m_qwFirstIndex;
    const std::size_t m_nCapacity;
    const std::unique_ptr<std::uint8_t[]> m_pBuffer;
    // Records published; stored with release after a record and its offset are written.
    std::atomic<std::uint32_t> m_nCount{0};
    // The writer's own: bytes used from the start, data bytes held.
    std::size_t m_nUsed = 0;
    std::uint64_t m_qwDataBytes = 0;

    std::size_t Free() const { return m_nCapacity - m_nUsed - kOffsetBytes * m_nCount.load(std::memory_order_relaxed); }
    std::uint8_t* OffsetSlot(std::uint32_t i) const { return m_pBuffer.get() + m_nCapacity - kOffsetBytes * (i + 1); }
    std::size_t Footprint() const { return m_nCapacity + sizeof(SChunk); }
};

struct CJournal::SState {
    std::mutex m_writeLock;  // appends, one at a time; readers never take it
    std::mutex m_listLock;   // the chunk list; held for a copy or a push, never longer
    std::vector<std::shared_ptr<SChunk>> m_chunks;
    std::size_t m_nChunkBytes = kMaxChunk;
    std::size_t m_nMemory = 0;
    std::uint64_t m_qwDroppedBytes = 0;
    std::atomic<std::uint64_t> m_qwNext{0};
};

std::size_t CJournal::DefaultBoundBytes(const char* envValue) {
    if (envValue == nullptr || *envValue == '\0') return kDefaultBound;
    std::uint64_t mb = 0;
    for (const char* p = envValue; *p; ++p) {
        if (*p < '0' || *p > '9') return kDefaultBound;
        mb = mb * 10 + static_cast<std::uint64_t>(*p - '0');
        if (mb > 1048576) return kDefaultBound;
    }
    if (mb == 0) return kDefaultBound;
    return static_cast<std::size_t>(mb) << 20;
}

CJournal::CJournal(std::size_t boundBytes)
    : m_nBoundBytes(boundBytes ? boundBytes : DefaultBoundBytes(std::getenv("WRENLINE_CAPTURE_MB"))),
      m_tStartWallUs(WallUs()),
      m_tStartMonoUs(MonoUs()),
      m_pState(std::make_unique<SState>()) {
    m_pState->m_nChunkBytes = ChunkBytesFor(m_nBoundBytes);
}

CJournal::~CJournal() = default;

std::int64_t CJournal::NowUs() const { return MonoUs() - m_tStartMonoUs; }

std::uint64_t CJournal::RecordCount() const { return m_pState->m_qwNext.load(std::memory_order_acquire); }

std::size_t CJournal::MemoryBytes() const {
    std::lock_guard<std::mutex> lock(m_pState->m_listLock);
    return m_pState->m_nMemory;
}

void CJournal::AppendData(ERecordKind kind, const std::uint8_t* data, std::size_t count) { AppendPieces(kind, 0, data, count); }

void CJournal::AppendUnsent(const std::uint8_t* data, std::size_t count, std::uint32_t error) {
    AppendPieces(ERecordKind::Unsent, error, data, count);
}

void CJournal::AppendPieces(ERecordKind kind, std::uint32_t a, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        std::size_t piece = std::min(count, kMaxPiece);
        Append(kind, a, 0, data, piece);
        data += piece;
        count -= piece;
    }
}

void CJournal::AppendLineEvent(std::uint32_t eventMask, std::uint32_t modemStatus) {
    Append(ERecordKind::LineEvent, eventMask, modemStatus, nullptr, 0);
}

void CJournal::AppendControlLine(EControlLine line, bool on, bool ok) {
    std::uint32_t word = static_cast<std::uint32_t>(line) | (on ? 0x100u : 0u) | (ok ? 0x10000u : 0u);
    Append(ERecordKind::ControlLine, word, 0, nullptr, 0);
}

void CJournal::AppendOpen(std::string_view port, std::uint32_t outputs) {
    Append(ERecordKind::Open, outputs, 0, reinterpret_cast<const std::uint8_t*>(port.data()),
           std::min(port.size(), kMaxPiece));
}

void CJournal::AppendClose() { Append(ERecordKind::Close, 0, 0, nullptr, 0); }

void CJournal::AppendOpenFailure(std::string_view port, std::uint32_t error) {
    Append(ERecordKind::OpenFailure, error, 0, reinterpret_cast<const std::uint8_t*>(port.data()),
           std::min(port.size(), kMaxPiece));
}

void CJournal::AppendHangUp(std::uint32_t error) { Append(ERecordKind::HangUp, error, 0, nullptr, 0); }

void CJournal::AppendWaiting() { Append(ERecordKind::Waiting, 0, 0, nullptr, 0); }

void CJournal::AppendReturned(std::string_view port) {
    Append(ERecordKind::Returned, 0, 0, reinterpret_cast<const std::uint8_t*>(port.data()), std::min(port.size(), kMaxPiece));
}

void CJournal::AppendMark(std::string_view text) {
    Append(ERecordKind::Mark, 0, 0, reinterpret_cast<const std::uint8_t*>(text.data()), std::min(text.size(), kMaxPiece));
}

void CJournal::Append(ERecordKind kind, std::uint32_t a, std::uint32_t b, const std::uint8_t* data,
                      std::size_t count) {
    unsigned words = 0;
    WordsOf(kind, words);
    const std::size_t size = kHeadBytes + std::size_t{4} * words + count;

    SState& s = *m_pState;
    std::lock_guard<std::mutex> lock(s.m_writeLock);
    // Taken under the lock, so times never decrease along the numbers.
    const std::int64_t time = NowUs();
    SChunk* chunk = s.m_chunks.empty() ? nullptr : s.m_chunks.back().get();
    if (chunk == nullptr || chunk->Free() < size + kOffsetBytes) {
        auto fresh = std::make_shared<SChunk>(s.m_qwNext.load(std::memory_order_relaxed), s.m_nChunkBytes);
        chunk = fresh.get();
        std::lock_guard<std::mutex> list(s.m_listLock);
        s.m_nMemory += fresh->Footprint();
        s.m_chunks.push_back(std::move(fresh));
        // The oldest chunk goes whole; a reader still holding it keeps it alive.
        while (s.m_nMemory > m_nBoundBytes && s.m_chunks.size() > 1) {
            s.m_nMemory -= s.m_chunks.front()->Footprint();
            s.m_qwDroppedBytes += s.m_chunks.front()->m_qwDataBytes;
            s.m_chunks.erase(s.m_chunks.begin());
        }
    }

    std::uint8_t* at = chunk->m_pBuffer.get() + chunk->m_nUsed;
    std::memcpy(at, &time, sizeof time);
    Store32(at + 8, static_cast<std::uint32_t>(kind) | (static_cast<std::uint32_t>(count) << 8));
    if (words > 0) Store32(at + kHeadBytes, a);
    if (words > 1) Store32(at + kHeadBytes + 4, b);
    if (count > 0) std::memcpy(at + kHeadBytes + std::size_t{4} * words, data, count);

    const std::uint32_t n = chunk->m_nCount.load(std::memory_order_relaxed);
    Store32(chunk->OffsetSlot(n), static_cast<std::uint32_t>(chunk->m_nUsed));
    chunk->m_nUsed += size;
    if (kind == ERecordKind::Received || kind == ERecordKind::Transmitted) chunk->m_qwDataBytes += count;
    chunk->m_nCount.store(n + 1, std::memory_order_release);
    s.m_qwNext.fetch_add(1, std::memory_order_release);
}

CJournalSnapshot CJournal::Snapshot() const {
    CJournalSnapshot view;
    SState& s = *m_pState;
    {
        std::lock_guard<std::mutex> list(s.m_listLock);
        view.m_chunks.assign(s.m_chunks.begin(), s.m_chunks.end());
        view.m_qwDroppedBytes = s.m_qwDroppedBytes;
    }
    if (view.m_chunks.empty()) {
        view.m_qwBegin = view.m_qwEnd = RecordCount();
        return view;
    }
    view.m_qwBegin = view.m_chunks.front()->m_qwFirstIndex;
    const SChunk& last = *view.m_chunks.back();
    view.m_qwEnd = last.m_qwFirstIndex + last.m_nCount.load(std::memory_order_acquire);
    return view;
}

const SChunk* CJournalSnapshot::ChunkOf(std::uint64_t index) const {
    if (index < m_qwBegin || index >= m_qwEnd) return nullptr;
    if (m_nHint < m_chunks.size()) {
        const SChunk* hinted = m_chunks[m_nHint].get();
        const std::uint64_t next = m_nHint + 1 < m_chunks.size() ? m_chunks[m_nHint + 1]->m_qwFirstIndex : m_qwEnd;
        if (index >= hinted->m_qwFirstIndex && index < next) return hinted;
    }
    auto after = std::upper_bound(m_chunks.begin(), m_chunks.end(), index,
                                  [](std::uint64_t i, const std::shared_ptr<const SChunk>& c) { return i < c->m_qwFirstIndex; });
    if (after == m_chunks.begin()) return nullptr;
    m_nHint = static_cast<std::size_t>(std::prev(after) - m_chunks.begin());
    return std::prev(after)->get();
}

bool CJournalSnapshot::Read(std::uint64_t index, SRecord& out) const {
    const SChunk* chunk = ChunkOf(index);
    if (chunk == nullptr) return false;
    const auto i = static_cast<std::uint32_t>(index - chunk->m_qwFirstIndex);
    const std::uint8_t* at = chunk->m_pBuffer.get() + Load32(chunk->OffsetSlot(i));
    const std::uint32_t head = Load32(at + 8);
    out = SRecord{};
    out.m_qwIndex = index;
    std::memcpy(&out.m_tUs, at, sizeof out.m_tUs);
    out.m_eKind = static_cast<ERecordKind>(head & 0xFFu);
    unsigned words = 0;
    WordsOf(out.m_eKind, words);
    const std::uint32_t a = words > 0 ? Load32(at + kHeadBytes) : 0;
    const std::uint32_t b = words > 1 ? Load32(at + kHeadBytes + 4) : 0;
    out.m_bytes = std::span<const std::uint8_t>(at + kHeadBytes + std::size_t{4} * words, head >> 8);
    switch (out.m_eKind) {
    case ERecordKind::LineEvent:
        out.m_dwEventMask = a;
        out.m_dwModemStatus = b;
        break;
    case ERecordKind::ControlLine:
        out.m_eLine = static_cast<EControlLine>(a & 0xFFu);
        out.m_bOn = (a & 0x100u) != 0;
        out.m_bOk = (a & 0x10000u) != 0;
        break;
    case ERecordKind::OpenFailure:
    case ERecordKind::HangUp:
    case ERecordKind::Unsent:
        out.m_dwError = a;
        break;
    case ERecordKind::Open:
        out.m_dwOutputs = a;
        break;
    default:
        break;
    }
    return true;
}

std::uint64_t CJournalSnapshot::FindTime(std::int64_t timeUs) const {
    std::uint64_t lo = m_qwBegin;
    std::uint64_t hi = m_qwEnd;
    SRecord record;
    while (lo < hi) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        Read(mid, record);
        if (record.m_tUs < timeUs) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

}  // namespace wl::capture
