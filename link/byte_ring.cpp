#include "link/byte_ring.h"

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
    return Span{head, tail > head ? tail - head : m_size - head};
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
    return Span{tail, head > tail ? head - tail : m_size - tail};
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
