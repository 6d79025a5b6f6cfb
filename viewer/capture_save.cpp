// A save of the capture on a worker thread; the principles are in capture_save.h.
#include "viewer/capture_save.h"

#include "platform/core/whole_file.h"

namespace wl::viewer {

namespace {

// The bytes formatted before each write: large enough that the writes cost little, small
// enough that the progress moves; a cancel is heard at the next row.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

}  // namespace

CCaptureSave::CCaptureSave(CCaptureRows rows, std::int64_t startWallUs, ERowFormat format, std::uint64_t begin,
                           std::uint64_t end, std::string path)
    : m_rows(std::move(rows)), m_startWallUs(startWallUs), m_format(format), m_begin(begin), m_end(end),
      m_path(std::move(path)), m_worker([this] { Run(); }) {}

CCaptureSave::~CCaptureSave() {
    Cancel();
    if (m_worker.joinable()) m_worker.join();
}

void CCaptureSave::Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_finished.wait(lock, [this] { return Finished(); });
}

double CCaptureSave::Progress() const {
    if (m_end <= m_begin) return 1.0;
    return static_cast<double>(m_done.load(std::memory_order_relaxed)) / static_cast<double>(m_end - m_begin);
}

void CCaptureSave::Run() {
    wl::CWholeFile file;
    std::string reason;
    bool ok = file.Begin(m_path, reason);
    CRowWriter writer(m_rows, m_startWallUs, m_format);
    std::string piece;
    std::uint64_t bytes = 0;
    std::uint64_t row = m_begin;
    for (; ok && row < m_end && !m_bCancel.load(std::memory_order_relaxed); ++row) {
        writer.Append(row, piece);
        if (piece.size() >= kPieceBytes || row + 1 == m_end) {
            ok = file.Write(piece, reason);
            bytes += piece.size();
            piece.clear();
            m_done.store(row + 1 - m_begin, std::memory_order_relaxed);
        }
    }
    const bool cancelled = ok && row < m_end;
    if (cancelled) file.Abandon();
    else if (ok) ok = file.Commit(reason);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bOk = ok && !cancelled;
        m_bCancelled = cancelled;
        m_reason = reason;
        m_bytes = bytes;
        m_bFinished.store(true, std::memory_order_release);
    }
    m_finished.notify_all();
}

}  // namespace wl::viewer
