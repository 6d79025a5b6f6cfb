// NHthread, the line event monitor, and the two pumps.
#include "link/serial_link.h"

#include "diag/diag.h"
#include "link/spin_wait.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/core/window.h"

#include <algorithm>

namespace {

struct SNameRow {
    DWORD bit;
    const wchar_t* name;
};

// In the order the names appear in the event line.
constexpr SNameRow kEventNames[] = {
    {EV_BREAK, L" BREAK"}, {EV_CTS, L" CTS"},   {EV_DSR, L" DSR"}, {EV_ERR, L" ERR"},     {EV_RING, L" RING"},
    {EV_RLSD, L" RLSD"},   {EV_RXCHAR, L" RX"}, {EV_RXFLAG, L" RF"}, {EV_TXEMPTY, L" TX"},
};
constexpr DWORD kUnknownEvents = ~0x01FFu;

constexpr SNameRow kModemNames[] = {
    {MS_CTS_ON, L" CTS"}, {MS_DSR_ON, L" DSR"}, {MS_RING_ON, L" RING"}, {MS_RLSD_ON, L" RLSD"},
};
constexpr DWORD kUnknownModem = ~0xF0u;

template <std::size_t N>
CString NamesOf(DWORD bits, const SNameRow (&table)[N], DWORD unknown) {
    CString text;
    for (const SNameRow& row : table)
        if (bits & row.bit) text += row.name;
    if (bits & unknown) text += L" ??";
    return text;
}

}  // namespace

CString EventMaskText(DWORD mask) { return NamesOf(mask, kEventNames, kUnknownEvents); }
CString ModemStatusText(DWORD status) { return NamesOf(status, kModemNames, kUnknownModem); }

DWORD NHthread(LPVOID param) { return static_cast<CSerialLink*>(param)->MonitorLoop(); }

DWORD CSerialLink::MonitorLoop() {
    for (;;) {
        DWORD mask = 0;
        BOOL ok = WaitCommEvent(m_hPort, &mask, nullptr);
        if (m_bStop) return 0;
        if (!ok) {
            if (m_pObserver) m_pObserver->OnLinkHangUp(GetLastError());
            DbgError("WaitCommEvent");
            if (AwaitAdapter()) continue;
            m_bMonitorEnded = true;
            if (m_pOwner) m_pOwner->OnMonitorEnded();
            return 0;
        }
        // The drain's wake is no line event: it only says that the ring has room for the
        // bytes left in the driver, so the receive step runs alone.
        if (mask == 0 && TakeRoomWake()) {
            ReceivePump();
        } else {
            HandleEvent(mask);
        }
        // The window may have made room while the pump was still deciding to stop; a
        // drain that saw the receive step under way left that room to it (AskForRoomWake).
        for (;;) {
            while (AwaitRoom()) ReceivePump();
            m_bReceiving = false;
            if (!TakeRoomUnasked()) break;
            ReceivePump();
        }
    }
}

bool CSerialLink::AwaitAdapter() {
    if (!g_bLinkReconnect.load()) return false;
    const wchar_t* port = m_strPort;
    m_bWaiting = true;
    DbgPrintf("line lost on %ls, waiting for its adapter to come back\n", port);
    if (m_pObserver) m_pObserver->OnLinkWaiting();
    if (m_pOwner) m_pOwner->OnLineWaiting(true);
    bool back = ReconnectComm(m_hPort) != FALSE;
    // A wait that Close ended is no failure to report.
    if (!back && !m_bStop) DbgError("ReconnectComm");
    if (back && !m_bStop) {
        DbgPrintf("adapter back on %ls, reopened with the same settings\n", port);
        if (m_pObserver) m_pObserver->OnLinkReturned(port);
        if (!SetCommMask(m_hPort, kLinkEventMask)) DbgError("SetCommMask");
    }
    m_bWaiting = false;
    if (m_pOwner && !m_bStop) m_pOwner->OnLineWaiting(false);
    return back && !m_bStop;
}

bool CSerialLink::TakeRoomWake() {
    if (m_nRoomWakes.load() == m_nRoomWakesTaken) return false;
    ++m_nRoomWakesTaken;
    return true;
}

bool CSerialLink::TakeRoomUnasked() {
    // Paired with the drain's fence: either the drain sees the flag and wakes the wait,
    // or this sees the room, and then exactly one of the two takes the flag.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return m_bRxStalled.load() && !m_rx.IsFull() && m_bRxStalled.exchange(false);
}

bool CSerialLink::AwaitRoom() {
    if (m_bRxStalled.load() && m_bDraining.load()) {
        // The window is taking the ring now: its room comes sooner than a wake would.
        wl::link::SpinUntil([&] { return !m_rx.IsFull() || !m_bDraining.load() || m_bStop.load(); },
                            wl::link::kHandoffSpin);
    }
    return TakeRoomUnasked();
}

bool CSerialLink::AskForRoomWake() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!m_bRxStalled.load()) return false;
    // A monitor still in its receive step (reading, or spinning for the room) takes the
    // room itself: it looks for it before it goes back to its event wait, and after it
    // has lowered m_bReceiving, so by the fences either it sees this drain's room or this
    // sees the flag down.
    if (m_bReceiving.load()) return true;
    if (!m_bRxStalled.exchange(false) || m_hPort == nullptr) return false;
    m_nRoomWakes.fetch_add(1);
    if (!WakeCommEvent(m_hPort)) {
        DbgError("WakeCommEvent");
        return false;
    }
    return true;
}

DWORD CSerialLink::ReadStatusAndState() {
    DWORD status = 0;
    if (!GetCommModemStatus(m_hPort, &status)) {
        DbgError("GetCommModemStatus");
        status = 0;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(m_hPort, &dcb)) DbgError("GetCommState");
    return status;
}

void CSerialLink::HandleEvent(DWORD mask) {
    DWORD status = ReadStatusAndState();
    DbgPrintf("event %ls, modem=%ls\n", static_cast<const wchar_t*>(EventMaskText(mask)),
              static_cast<const wchar_t*>(ModemStatusText(status)));
    if (m_pObserver) m_pObserver->OnLinkEvent(mask, status);

    if (!m_pOwner) return;
    m_pOwner->SetBrkIndicator((mask & EV_BREAK) != 0);
    if (mask & EV_CTS) m_pOwner->SetCtsIndicator((status & MS_CTS_ON) != 0);
    if (mask & EV_DSR) m_pOwner->SetDsrIndicator((status & MS_DSR_ON) != 0);
    if (mask & EV_RING) {
        m_pOwner->SetRingIndicator(true);
        m_pOwner->SetRingIndicator(false);
    }
    if (mask & EV_RLSD) m_pOwner->SetRlsdIndicator((status & MS_RLSD_ON) != 0);
    if (mask & EV_RXCHAR) ReceivePump();
    if (mask & EV_TXEMPTY) TransmitPump();
}

void CSerialLink::ReceivePump() {
    m_bReceiving = true;
    m_nReceiveSteps.fetch_add(1);
    if (m_pOwner) m_pOwner->ToggleRcvIndicator();
    int total = 0;
    for (;;) {
        if (m_rx.IsFull()) {
            m_rx.CountOverflow();
            m_bRxStalled.store(true);
            if (m_pOwner) m_pOwner->OnRxOverflow();
            break;
        }
        CByteRing::Span span = m_rx.FreeSpan();
        DWORD got = 0;
        if (!ReadFile(m_hPort, m_rx.Buffer() + span.offset, static_cast<DWORD>(span.length), &got, nullptr)) {
            DbgError("ReadFile");
            return;
        }
        if (m_pObserver && got > 0) m_pObserver->OnLinkReceived(m_rx.Buffer() + span.offset, got);
        m_rx.CommitWrite(static_cast<int>(got));
        total += static_cast<int>(got);
        if (got == 0) break;
    }
    DbgPrintf("received %d bytes\n", total);
    EventModify(m_hDataEvent, EVENT_SET);
    // Paired with the fence at the end of a drain's turn (EndDrainTurn).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_pOwner && !m_bDataPosted.exchange(true)) {
        if (!PostMessageW(m_pOwner->GetSafeHwnd(), WM_DATA_ARRIVED, 0, 0)) m_bDataPosted = false;
    }
}

void CSerialLink::TransmitPump() {
    if (m_pOwner) m_pOwner->ToggleXmtIndicator();
    int total = 0;
    std::unique_lock<std::mutex> lock(m_txLock);
    while (!m_tx.IsEmpty()) {
        CByteRing::Span span = m_tx.UsedSpan();
        // Told before the write: a port may answer before WriteFile returns (the virtual
        // modem answers inside it), and a record of the line keeps the bytes sent before
        // the answer they caused.
        TellTransmit(span);
        DWORD put = 0;
        if (!WriteFile(m_hPort, m_tx.Buffer() + span.offset, static_cast<DWORD>(span.length), &put, nullptr)) {
            const DWORD error = GetLastError();
            TellUnsent(error);
            lock.unlock();
            SetLastError(error);
            DbgError("WriteFile");
            return;
        }
        // What the port did not take stays queued, told already, for the next write.
        m_nTxTold -= static_cast<int>(put);
        m_tx.CommitRead(static_cast<int>(put));
        total += static_cast<int>(put);
        if (put == 0) break;
    }
    lock.unlock();
    if (total > 0) DbgPrintf("wrote %d bytes\n", total);
}

void CSerialLink::TellTransmit(const CByteRing::Span& span) {
    // The told bytes are the first of the span: they lie at the ring's read head.
    if (m_pObserver && span.length > m_nTxTold)
        m_pObserver->OnLinkTransmitted(m_tx.Buffer() + span.offset + m_nTxTold, static_cast<DWORD>(span.length - m_nTxTold));
    m_nTxTold = std::max(m_nTxTold, span.length);
}

void CSerialLink::TellUnsent(DWORD error) {
    if (m_nTxTold == 0) return;
    // Told from the read head, and still there: nothing has been committed since.
    CByteRing::Span span = m_tx.UsedSpan();
    const int told = std::min(m_nTxTold, span.length);
    if (m_pObserver && told > 0) m_pObserver->OnLinkTransmitUnsent(m_tx.Buffer() + span.offset, static_cast<DWORD>(told), error);
    m_nTxTold = 0;
}
