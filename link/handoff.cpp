// The user-interface thread's side of the link: typed text into the transmit ring,
// received bytes out of the receive ring. One character per byte both ways.
#include "link/serial_link.h"

#include <cstdint>

#include "diag/diag.h"
#include "link/spin_wait.h"
#include "platform/core/kernel.h"
#include "platform/core/window.h"

#include <algorithm>
#include <chrono>
#include <cstring>

bool HexDigitValue(wchar_t c, int* value) {
    unsigned code = static_cast<unsigned>(c) & 0xFFu;
    int v = -1;
    if (code >= '0' && code <= '9') v = static_cast<int>(code - '0');
    else if (code >= 'A' && code <= 'F') v = static_cast<int>(code - 'A' + 10);
    else if (code >= 'a' && code <= 'f') v = static_cast<int>(code - 'a' + 10);
    if (v < 0) return false;
    if (value) *value = v;
    return true;
}

void ParseHexPairs(const CString& source, CString& out) {
    std::wstring& text = out.Str();
    text.clear();
    text.reserve(static_cast<std::size_t>(source.GetLength()) / 2 + 1);
    bool haveHigh = false;
    int high = 0;
    for (int i = 0; i < source.GetLength(); ++i) {
        int digit = 0;
        if (!HexDigitValue(source.GetAt(i), &digit)) continue;
        if (!haveHigh) {
            high = digit * 16;
            haveHigh = true;
        } else {
            text += static_cast<wchar_t>(high + digit);
            haveHigh = false;
        }
    }
}

bool CSerialLink::QueueTransmit(const CString& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        if (m_tx.IsFull()) {
            m_tx.CountOverflow();
            if (m_pOwner) m_pOwner->OnTxOverflow();
            // A full ring with no write under way would get no transmit-empty event, and
            // every later text would meet the full ring at its first character: write out
            // what is queued now. The rest of this text is still dropped.
            TransmitPump();
            return false;
        }
        m_tx.PutByte(static_cast<std::uint8_t>(static_cast<unsigned>(text.GetAt(i)) & 0xFFu));
    }
    ReadStatusAndState();
    TransmitPump();
    return true;
}

int CSerialLink::DrainReceived(CString& out) {
    std::wstring& text = out.Str();
    text.clear();
    if (m_rx.IsEmpty()) {
        // From here on, bytes the monitor adds get a message of their own.
        m_bDataPosted = false;
        if (WaitForSingleObject(m_hDataEvent, 200) != WAIT_OBJECT_0) return 0;
    }
    // For the drain's turn the drain itself is the message on its way: the monitor posts
    // none, and EndDrainTurn posts one for what the turn leaves.
    m_bDataPosted = true;
    m_bDraining = true;
    const auto end = std::chrono::steady_clock::now() + wl::link::kDrainTurn;
    int taken = 0;
    for (;;) {
        const int got = TakeReceived(text);
        taken += got;
        // A zero byte is data like any other: it stays inside the text, and so do the
        // bytes after it, so that nothing received is silently lost.
        const bool woke = got > 0 && AskForRoomWake();
        if (taken >= wl::link::kDrainTurnBytes || std::chrono::steady_clock::now() >= end) break;
        // Only a monitor held back by a full ring has more on its way within microseconds.
        // With room in the ring the window is keeping up: waiting for the step under way
        // would only hold the bytes taken back from com.log and the list.
        if (!woke || !AwaitMoreReceived()) break;
    }
    m_bDraining = false;
    EndDrainTurn();
    return taken;
}

int CSerialLink::TakeReceived(std::wstring& text) {
    // A span at a time: one count update per span, not one per byte (the count is the
    // line the monitor writes too, and each update takes it from that processor).
    int taken = 0;
    while (!m_rx.IsEmpty()) {
        CByteRing::Span span = m_rx.UsedSpan();
        const std::uint8_t* bytes = m_rx.Buffer() + span.offset;
        text.append(bytes, bytes + span.length);
        m_rx.CommitRead(span.length);
        taken += span.length;
    }
    return taken;
}

bool CSerialLink::AwaitMoreReceived() {
    // Woken, the monitor is on its way to a receive step after the one it may be in now;
    // the spin ends with that step, bytes or none. A step raises m_bReceiving before it
    // counts itself, so a count that has reached the step and m_bReceiving down after it
    // mean that the step has ended.
    const unsigned step = m_nReceiveSteps.load() + 1u;
    auto done = [&] {
        if (!m_rx.IsEmpty() || m_bStop.load()) return true;
        const bool reached = static_cast<int>(m_nReceiveSteps.load() - step) >= 0;
        return reached && !m_bReceiving.load();
    };
    wl::link::SpinUntil(done, wl::link::kHandoffSpin);
    return !m_rx.IsEmpty();
}

void CSerialLink::EndDrainTurn() {
    m_bDataPosted = false;
    // Paired with the receive pump's fence: either the pump sees the flag down and posts,
    // or this sees its bytes, and then exactly one of the two posts.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_rx.IsEmpty() || m_pOwner == nullptr || m_bDataPosted.exchange(true)) return;
    if (!PostMessageW(m_pOwner->GetSafeHwnd(), WM_DATA_ARRIVED, 0, 0)) m_bDataPosted = false;
}

int CSerialLink::QueueTransmitBytes(const std::uint8_t* data, int count) {
    int queued = 0;
    while (queued < count && !m_tx.IsFull()) {
        CByteRing::Span span = m_tx.FreeSpan();
        const int length = std::min(span.length, count - queued);
        std::memcpy(m_tx.Buffer() + span.offset, data + queued, static_cast<std::size_t>(length));
        m_tx.CommitWrite(length);
        queued += length;
    }
    TransmitPump();
    return queued;
}

int CSerialLink::DiscardTransmit() {
    std::lock_guard<std::mutex> guard(m_txLock);
    TellUnsent(ERROR_OPERATION_ABORTED);
    int discarded = 0;
    while (!m_tx.IsEmpty()) {
        CByteRing::Span span = m_tx.UsedSpan();
        m_tx.CommitRead(span.length);
        discarded += span.length;
    }
    return discarded;
}
