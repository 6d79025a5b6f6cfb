// CBackgroundOutput: output over a whole capture made on a worker thread a piece at a
// time, so that the window that asked for it goes on answering however large it is: the
// capture's saves and copies, the timeline's value change dumps.
//
// Principles of operation. The owner hands over a producer that works on data of its own
// (a copy taken when the output starts, never anything the owner goes on changing) and
// gives its output to a sink piece by piece. The pieces go either to a file through
// CWholeFile, so the file is whole or not there and the content is never held whole in
// memory, or to a consumer on the worker (a copy gathering the clipboard's text, in the
// form the owner will hand on, so that nothing is left to convert on its thread).
// The producer says how far it has come; the owner reads that without a lock, polls
// Finished, and then reads the result. Cancel is heard at the producer's next piece (or
// sooner where it asks Stopped), and leaves the target as it was.
//
// Threads: the owner's (one, any) and the worker's, which the destructor stops and joins.
#pragma once

#include "platform/core/whole_file.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace wl {

class CBackgroundOutput;

// What a producer sees of its output, on the worker.
class COutputSink {
public:
    // Hands on the next piece; false once the output is stopped or cannot be written, and
    // the producer should then return.
    bool Put(std::string_view piece);
    // True once the owner has asked the output to stop.
    bool Stopped() const;
    // How far the producer has come, 0 to 1.
    void SetProgress(double fraction);

private:
    friend class CBackgroundOutput;
    explicit COutputSink(CBackgroundOutput& output) : m_output(output) {}
    CBackgroundOutput& m_output;
};

// An output stream over a sink, for a producer that writes with <<: what is written goes
// on in pieces of about a megabyte (flush hands on the rest); once the sink refuses a
// piece the stream fails, and what is written after is dropped.
class CSinkStream : public std::ostream {
public:
    explicit CSinkStream(COutputSink& sink) : std::ostream(&m_buffer), m_buffer(sink) {}

private:
    class CBuffer : public std::streambuf {
    public:
        explicit CBuffer(COutputSink& sink) : m_sink(sink) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        bool HandOn(bool all);
        COutputSink& m_sink;
        std::string m_strPiece;
        bool m_bRefused = false;
    };
    CBuffer m_buffer;
};

class CBackgroundOutput {
public:
    using Producer = std::function<void(COutputSink& sink)>;
    // Takes one piece on the worker; false when it can take no more.
    using Consumer = std::function<bool(std::string_view piece)>;

    // Writes what produce gives to path, whole or not at all; starts at once.
    static std::unique_ptr<CBackgroundOutput> ToFile(std::string path, Producer produce);
    // Hands what produce gives to consume, piece by piece; starts at once.
    static std::unique_ptr<CBackgroundOutput> ToConsumer(Producer produce, Consumer consume);

    // Cancels an output still running and waits for its worker.
    ~CBackgroundOutput();
    CBackgroundOutput(const CBackgroundOutput&) = delete;
    CBackgroundOutput& operator=(const CBackgroundOutput&) = delete;

    void Cancel() { m_bCancel.store(true); }
    bool Finished() const { return m_bFinished.load(std::memory_order_acquire); }
    // Waits until the worker has finished.
    void Wait();
    // How far the producer has come, 0 to 1.
    double Progress() const { return m_dProgress.load(std::memory_order_relaxed); }

    // Once Finished: whether the output was made whole (the file written, or every piece
    // taken), whether it was stopped, why it failed, and its size.
    bool Ok() const { return m_bOk; }
    bool Cancelled() const { return m_bCancelled; }
    const std::string& Reason() const { return m_strReason; }
    std::uint64_t Bytes() const { return m_qwBytes; }

private:
    friend class COutputSink;
    CBackgroundOutput(std::string path, Producer produce, Consumer consume);
    void Run();
    bool Put(std::string_view piece);

    const std::string m_strPath;
    const Producer m_fnProduce;
    // Null for a file.
    const Consumer m_fnConsume;
    std::atomic<bool> m_bCancel{false};
    std::atomic<double> m_dProgress{0};
    std::atomic<bool> m_bFinished{false};
    std::mutex m_lock;
    std::condition_variable m_finished;
    // The worker's while it runs; the owner's after m_bFinished.
    CWholeFile m_file;
    bool m_bFailed = false;
    bool m_bOk = false;
    bool m_bCancelled = false;
    std::string m_strReason;
    std::uint64_t m_qwBytes = 0;
    std::thread m_worker;
};

}  // namespace wl
