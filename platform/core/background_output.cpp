// Output made on a worker thread; the principles are in background_output.h.
#include "platform/core/background_output.h"

namespace wl {

bool COutputSink::Put(std::string_view piece) { return m_output.Put(piece); }

bool COutputSink::Stopped() const { return m_output.m_bCancel.load(std::memory_order_relaxed); }

void COutputSink::SetProgress(double fraction) { m_output.m_dProgress.store(fraction, std::memory_order_relaxed); }

namespace {

// What a sink stream gathers before it hands a piece on.
constexpr std::size_t kStreamPieceBytes = std::size_t{1} << 20;

}  // namespace

// The buffer sets up no put area, so each character written singly lands here. An eof argument
// carries nothing to store and is answered as success; returning eof makes the stream fail.
CSinkStream::CBuffer::int_type CSinkStream::CBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (m_bRefused) return traits_type::eof();
    m_strPiece.push_back(traits_type::to_char_type(c));
    return HandOn(false) ? c : traits_type::eof();
}

// The block is appended before its size is tested, so a piece can exceed the limit: 1,000,000
// bytes gathered plus a write of 100,000 go on as one piece of 1,100,000.
std::streamsize CSinkStream::CBuffer::xsputn(const char* s, std::streamsize n) {
    if (m_bRefused) return 0;
    m_strPiece.append(s, static_cast<std::size_t>(n));
    return HandOn(false) ? n : 0;
}

// Destroying the stream does not flush it, so a producer must flush before it returns or the last
// part never reaches the sink.
int CSinkStream::CBuffer::sync() { return HandOn(true) ? 0 : -1; }

bool CSinkStream::CBuffer::HandOn(bool all) {
    if (m_bRefused) return false;
    if (m_strPiece.empty() || (!all && m_strPiece.size() < kStreamPieceBytes)) return true;
    m_bRefused = !m_sink.Put(m_strPiece);
    m_strPiece.clear();
    return !m_bRefused;
}

std::unique_ptr<CBackgroundOutput> CBackgroundOutput::ToFile(std::string path, Producer produce) {
    return std::unique_ptr<CBackgroundOutput>(new CBackgroundOutput(std::move(path), std::move(produce), nullptr));
}

std::unique_ptr<CBackgroundOutput> CBackgroundOutput::ToConsumer(Producer produce, Consumer consume) {
    return std::unique_ptr<CBackgroundOutput>(new CBackgroundOutput(std::string(), std::move(produce), std::move(consume)));
}

// m_worker is declared last, so the thread starts only when the members Run uses are built.
CBackgroundOutput::CBackgroundOutput(std::string path, Producer produce, Consumer consume)
    : m_strPath(std::move(path)), m_fnProduce(std::move(produce)), m_fnConsume(std::move(consume)),
      m_worker([this] { Run(); }) {}

CBackgroundOutput::~CBackgroundOutput() {
    Cancel();
    if (m_worker.joinable()) m_worker.join();
}

void CBackgroundOutput::Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_finished.wait(lock, [this] { return Finished(); });
}

// A failure sticks: later pieces are refused even if the producer ignores the false. Only accepted
// pieces count towards the size.
bool CBackgroundOutput::Put(std::string_view piece) {
    if (m_bFailed || m_bCancel.load(std::memory_order_relaxed)) return false;
    if (!m_fnConsume) m_bFailed = !m_file.Write(piece, m_strReason);
    else if (!m_fnConsume(piece)) {
        m_bFailed = true;
        m_strReason = "the output was refused";
    }
    if (!m_bFailed) m_qwBytes += piece.size();
    return !m_bFailed;
}

void CBackgroundOutput::Run() {
    m_bFailed = !m_fnConsume && !m_file.Begin(m_strPath, m_strReason);
    COutputSink sink(*this);
    if (!m_bFailed) m_fnProduce(sink);
    // Read once, after the producer returns: a later Cancel no longer changes the outcome, and an
    // earlier failure outranks a cancel.
    const bool cancelled = !m_bFailed && m_bCancel.load();
    if (cancelled) {
        m_file.Abandon();
    } else if (!m_bFailed && !m_fnConsume) {
        m_bFailed = !m_file.Commit(m_strReason);
    }
    {
        // Setting the flag under the lock keeps Wait from missing the notification between its
        // test and its sleep. The results are stored first, so an owner that sees Finished sees
        // them too.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bOk = !m_bFailed && !cancelled;
        m_bCancelled = cancelled;
        if (m_bOk) m_dProgress.store(1.0, std::memory_order_relaxed);
        m_bFinished.store(true, std::memory_order_release);
    }
    m_finished.notify_all();
}

}  // namespace wl
