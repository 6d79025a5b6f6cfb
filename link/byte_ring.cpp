#include "link/byte_ring.h"

#include <algorithm>

CByteRing::CByteRing(int size) : m_size(size), m_buffer(new std::uint8_t[static_cast<unsigned>(size)]) {}

CByteRing::~CByteRing() { delete[] m_buffer; }

CByteRing::Span CByteRing::FreeSpan() {
    int head = m_head.load(std::memory_order_relaxed);
    if (head == m_size) {
        head = 0;
        m_head.store(0, std::memory_order_relaxed);
    }
    // The count was read (acquire) by IsFull before this, so the tail read here is at
    // least as new as the bytes that count says are taken.
    int tail = m_tail.load(std::memory_order_acquire);
    int length = tail > head ? tail - head : m_size - head;
    // The reader moves its index before it lowers the count, so the tail may already be
    // past a byte the count still holds: room from the indices alone could then run a
    // byte further than the count allows, raise the count past the size and make a full
    // ring look not full, whose next span would cover every unread byte. The room is
    // never more than the count leaves.
    return Span{head, std::min(length, m_size - Count())};
}

void CByteRing::CommitWrite(int n) {
    m_head.store(m_head.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    m_count.fetch_add(n, std::memory_order_acq_rel);
}

void CByteRing::PutByte(std::uint8_t b) {
    int head = m_head.load(std::memory_order_relaxed);
    if (head == m_size) head = 0;
    m_buffer[head] = b;
    m_head.store(head + 1, std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_acq_rel);
}

CByteRing::Span CByteRing::UsedSpan() {
    int tail = m_tail.load(std::memory_order_relaxed);
    if (tail == m_size) {
        tail = 0;
        m_tail.store(0, std::memory_order_relaxed);
    }
    int head = m_head.load(std::memory_order_acquire);
    int length = head > tail ? head - tail : m_size - tail;
    // Likewise the writer moves its index before it raises the count: no span holds a
    // byte the count does not yet publish.
    return Span{tail, std::min(length, Count())};
}

void CByteRing::CommitRead(int n) {
    m_tail.store(m_tail.load(std::memory_order_relaxed) + n, std::memory_order_release);
    m_count.fetch_sub(n, std::memory_order_acq_rel);
}

std::uint8_t CByteRing::GetByte() {
    int tail = m_tail.load(std::memory_order_relaxed);
    if (tail == m_size) tail = 0;
    std::uint8_t b = m_buffer[tail];
    m_tail.store(tail + 1, std::memory_order_release);
    m_count.fetch_sub(1, std::memory_order_acq_rel);
    return b;
}

void CByteRing::SetStateForTest(int head, int tail, int count) {
    m_head.store(head);
    m_tail.store(tail);
    m_count.store(count);
}
