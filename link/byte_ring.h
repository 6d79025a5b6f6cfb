// CByteRing: a fixed-capacity byte ring with one writing side and one reading side.
//
// The link holds two of 1024 bytes: the receive ring (NHthread writes, the user-interface
// thread reads) and the transmit ring (the user-interface thread writes, the transmit
// pump reads on either thread, one at a time). Each index has one writer; the count is
// the publication point: a writer stores bytes and moves its index before it raises the
// count (release), a reader reads the count (acquire) before the other side's index or
// the bytes. A stale view of the other side's index only gives a shorter span. Each side
// wraps its own index lazily, at the start of its next operation. Nothing ever empties a
// ring after construction.
#pragma once

#include <atomic>
#include <cstdint>

class CByteRing {
public:
    struct Span {
        int offset;
        int length;
    };

    explicit CByteRing(int size);
    ~CByteRing();
    CByteRing(const CByteRing&) = delete;
    CByteRing& operator=(const CByteRing&) = delete;

    bool IsFull() const { return Count() == m_size; }
    bool IsEmpty() const { return Count() == 0; }
    int Count() const { return m_count.load(std::memory_order_acquire); }
    int Size() const { return m_size; }
    std::uint32_t Overflows() const { return m_overflows.load(std::memory_order_relaxed); }
    std::uint8_t* Buffer() { return m_buffer; }

    // Writer side.
    Span FreeSpan();
    void CommitWrite(int n);
    void PutByte(std::uint8_t b);
    void CountOverflow() { m_overflows.fetch_add(1, std::memory_order_relaxed); }

    // Reader side.
    Span UsedSpan();
    void CommitRead(int n);
    std::uint8_t GetByte();

    // For tests: the indices as they stand.
    int Head() const { return m_head.load(std::memory_order_relaxed); }
    int Tail() const { return m_tail.load(std::memory_order_relaxed); }
    // For tests: places the indices and count of an empty or idle ring.
    void SetStateForTest(int head, int tail, int count);

private:
    std::atomic<std::int32_t> m_head{0};
    std::atomic<std::int32_t> m_tail{0};
    std::atomic<std::int32_t> m_count{0};
    std::int32_t m_size;
    std::atomic<std::uint32_t> m_overflows{0};
    std::uint8_t* m_buffer;
};
