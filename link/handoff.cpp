// The user-interface thread's side of the link: typed text into the transmit ring,
// received bytes out of the receive ring. One character per byte both ways.
#include "link/serial_link.h"

#include <cstdint>

#include "diag/diag.h"
#include "platform/core/kernel.h"

#include <algorithm>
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
    // From here on, bytes the monitor adds get a message of their own.
    m_bDataPosted = false;
    if (m_rx.IsEmpty() && WaitForSingleObject(m_hDataEvent, 200) != WAIT_OBJECT_0) return 0;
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
    // A zero byte is data like any other: it stays inside the text, and so do the bytes
    // after it, so that nothing received is silently lost.
    if (taken > 0) AskForRoomWake();
    return taken;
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
