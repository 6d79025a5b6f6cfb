// CSerialLink: the one object that owns the serial port.
//
// It holds the port handle, the speed, frame and port texts, the two byte rings, the
// data-arrived event and the line event monitor thread NHthread. Every operation runs on
// the user-interface thread except the monitor loop and ReceivePump (NHthread) and
// TransmitPump (either thread, one at a time under the transmit lock). NHthread reads
// m_hPort, m_pOwner, m_hDataEvent and the rings; it is started by Open and stopped by
// Close, which wakes its event wait, keeps serving the calls the monitor makes into the
// window while it waits, and closes the port only after the thread has ended.
// The owner outlives every open period.
#pragma once

#include "link/byte_ring.h"
#include "link/line_settings.h"
#include "link/link_observer.h"
#include "link/link_owner.h"
#include "platform/core/comm.h"
#include "platform/core/cstring.h"
#include "platform/core/wintypes.h"

#include <atomic>
#include <mutex>

// The events Open arms: every one but EV_RXFLAG.
inline constexpr DWORD kLinkEventMask = 0x01FD;
// The serial driver's vendor control code and its input.
inline constexpr DWORD kVendorCode = 0xEFDB0292u;

DWORD NHthread(LPVOID param);

// Reconnect after a replug, off unless the user turned it on: when the line of an open
// port is lost, the monitor waits for the same adapter to come back (ReconnectComm) and
// goes on with it, instead of ending. Read by each link when its line is lost; set by
// the rooms beside the dialog from the user's remembered choice, on any thread.
extern std::atomic<bool> g_bLinkReconnect;

// One character per byte between text and line.
bool HexDigitValue(wchar_t c, int* value);
void ParseHexPairs(const CString& source, CString& out);
CString EventMaskText(DWORD mask);
CString ModemStatusText(DWORD status);
// Decodes the three frame characters into the state's ByteSize, Parity and StopBits,
// logging each invalid position.
void DecodeFrameSpec(const CString& frame, DCB& dcb);

// What a write of the line settings came to.
struct SLineResult {
    enum class EOutcome {
        Stored,   // the port is closed: the settings are kept for the next open
        Applied,  // written; m_running is what the port reads back
        Refused,  // the driver refused them: the settings before stay in force
    };
    EOutcome m_eOutcome = EOutcome::Stored;
    DWORD m_dwError = 0;  // Refused: the driver's reason, a last-error code
    bool m_bRunningKnown = false;
    SLineSettings m_running;  // the settings the port reads back, where known
};

class CSerialLink {
public:
    CSerialLink();
    ~CSerialLink();
    CSerialLink(const CSerialLink&) = delete;
    CSerialLink& operator=(const CSerialLink&) = delete;

    // Settings and the port.
    void SetOwner(ILinkOwner* owner) { m_pOwner = owner; }
    // Set while the port is closed; a new link starts with g_pLinkObserver.
    void SetObserver(ILinkObserver* observer) { m_pObserver = observer; }
    bool SetSpeed(const CString& speed);
    bool SetFrame(const CString& frame);
    void SetPort(const CString& port);
    bool ApplySettings();
    // Rate, frame and flow control in one state write, as the menus' choices are written
    // (the same log lines), for the line window, the command line and the profiles. The
    // speed and frame texts become the settings' ("921600", "8n2"), and flow control,
    // once set, is written with every later state write (a menu's choice, an open) too.
    // A write the driver refuses leaves texts, flow control and the port's state as
    // they were before it: the state is read back and the one before written again
    // should it differ. Tells the owner (OnSettingsChanged) unless refused.
    SLineResult SetLine(const SLineSettings& settings);
    // The settings the open port reads back; false when closed or unreadable.
    bool ReadLine(SLineSettings* running) const;
    // The settings as the link will write them: its speed and frame texts (a text the
    // settings cannot read keeps the default's part) and its flow control.
    SLineSettings LineSettings() const;
    // Whether flow control has been set (else each write keeps the port's own).
    bool FlowSet() const { return m_bFlowSet; }
    bool Open();
    void Close();

    // Hand-off with the window.
    bool QueueTransmit(const CString& text);
    // Takes the received bytes into out, one character per byte. When the ring was full
    // and the monitor reads on (the drain has woken it, or its receive step under way
    // takes the room) more comes within microseconds: the drain then waits for it by a
    // bounded spin and takes it too, up to a turn's worth (kDrainTurnBytes or
    // kDrainTurn), so that a flood is handed over without a sleep and a wake per ring's
    // worth. Meanwhile the monitor posts no data-arrived message; one is posted at the end
    // when bytes are left in the ring.
    int DrainReceived(CString& out);
    // Queues as many of the count bytes as the transmit ring has room for, in spans, and
    // runs the transmit pump on this thread; returns how many it queued. Nothing is
    // dropped or counted as an overflow: the caller keeps what did not fit. The file
    // send's way into the ring, beside QueueTransmit's for typed text. User-interface
    // thread, the ring's only writer.
    int QueueTransmitBytes(const std::uint8_t* data, int count);
    // Takes every byte still queued in the transmit ring back, under the transmit lock,
    // so none of them is written; returns how many. User-interface thread (a file send
    // that stops). Bytes the driver already holds are not reached.
    int DiscardTransmit();

    // The pumps; ReceivePump on NHthread only.
    void ReceivePump();
    void TransmitPump();

    // Modem control lines.
    void SetDtr(bool on);
    void SetBreak(bool on);
    void SetRts(bool on);
    void SetIr(bool on);
    bool SendVendorCode();

    // Read-only views for the window and tests.
    const CString& Speed() const { return m_strSpeed; }
    const CString& Frame() const { return m_strFrame; }
    const CString& Port() const { return m_strPort; }
    HANDLE PortHandle() const { return m_hPort; }
    bool IsOpen() const { return m_hPort != nullptr; }
    // Why the last open failed (the system's error code), or 0 since one that worked.
    DWORD OpenError() const { return m_dwOpenError; }
    bool HasMonitor() const { return m_hThread != nullptr; }
    // False also when the monitor has ended by itself (its wait failed).
    bool IsMonitorRunning() const;
    // The line is lost and the monitor waits for the adapter to come back (reconnect on).
    bool IsWaitingForAdapter() const { return m_bWaiting.load(); }
    CByteRing& RxRing() { return m_rx; }
    CByteRing& TxRing() { return m_tx; }

private:
    friend DWORD NHthread(LPVOID param);

    DWORD MonitorLoop();
    // After a lost line, with reconnect on: waits for the adapter and takes it up again.
    // True when the port is open again and the monitor goes on.
    bool AwaitAdapter();
    void HandleEvent(DWORD mask);
    // True when the wait that just returned mask 0 was the drain's wake.
    bool TakeRoomWake();
    // True when the ring the receive pump left full has room again and the drain has not
    // asked for a wake: the monitor then reads on without one.
    bool TakeRoomUnasked();
    // True when the monitor will read on after a full ring: it was woken for the room, or
    // its receive step is still under way and takes the room itself.
    bool AskForRoomWake();
    // The window's drain: the spans in the ring now, appended to text; how many.
    int TakeReceived(std::wstring& text);
    // The window's drain, having just woken the monitor to read on after a full ring:
    // waits by a bounded spin for the receive step that brings; true when the ring holds
    // bytes.
    bool AwaitMoreReceived();
    // The end of a drain's turn: bytes left in the ring get their data-arrived message.
    void EndDrainTurn();
    // The monitor, with the ring full while the window is draining: a bounded spin for
    // the room, then TakeRoomUnasked.
    bool AwaitRoom();
    // The snapshot taken for each event and after text is queued: the modem status (0
    // when it cannot be read) and the port state, each failure logged.
    DWORD ReadStatusAndState();
    // ApplySettings with the refusal's code in *error (when not null).
    bool WriteSettings(DWORD* error);
    // Under the transmit lock. Tells the observer of the bytes of span (at the ring's
    // read head) it has not been told of yet, before they are written.
    void TellTransmit(const CByteRing::Span& span);
    // Under the transmit lock, the told bytes still at the read head: tells the observer
    // they did not go out (error: why) and forgets them, so a later write tells them anew.
    void TellUnsent(DWORD error);

    HANDLE m_hPort = nullptr;
    ILinkOwner* m_pOwner = nullptr;
    ILinkObserver* m_pObserver = g_pLinkObserver;
    HANDLE m_hDataEvent = nullptr;
    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
    CByteRing m_rx;
    CByteRing m_tx;
    CString m_strSpeed;
    CString m_strFrame;
    CString m_strPort;
    DWORD m_dwOpenError = 0;
    bool m_bFlowSet = false;
    EFlowControl m_eFlow = EFlowControl::None;

    std::mutex m_txLock;
    // The first bytes at the transmit ring's read head that the observer has been told
    // of (before their write) and that are not written yet: what a port did not take of
    // a span. Under m_txLock.
    int m_nTxTold = 0;
    std::atomic<bool> m_bStop{false};
    // Set by the monitor as it ends by itself, before it tells the window.
    std::atomic<bool> m_bMonitorEnded{false};
    // Set by the monitor while it waits for a lost adapter to come back; Close then ends
    // that wait.
    std::atomic<bool> m_bWaiting{false};
    // Set by the receive pump when it stopped on a full ring: bytes may still wait in
    // the driver, whose receive event fires only for new bytes. The monitor goes back to
    // its event wait all the same, so that line events keep coming in order; the drain
    // that makes room takes the flag and wakes that wait (m_nRoomWakes counts the wakes
    // asked for, m_nRoomWakesTaken those the monitor has seen), and the monitor runs the
    // receive step alone: no event line, no indicator but RCV.
    std::atomic<bool> m_bRxStalled{false};
    std::atomic<unsigned> m_nRoomWakes{0};
    unsigned m_nRoomWakesTaken = 0;
    // True while a data-arrived message is on its way and not yet drained. A burst then
    // posts one message, not one per read: every later message would find the ring
    // emptied by the first, and each such stale drain could block the window 200 ms.
    std::atomic<bool> m_bDataPosted{false};
    // The hand-off's spins (spin_wait.h): each side spins only while the other is known
    // to be at work on the hand-off, so an idle link never spins. m_bDraining is set by
    // the window for its drain's turn; m_bReceiving by the monitor from the start of a
    // receive step until it goes back to its event wait (a drain leaves the room it
    // makes meanwhile to that step instead of waking the wait); m_nReceiveSteps counts the
    // steps begun.
    std::atomic<bool> m_bDraining{false};
    std::atomic<bool> m_bReceiving{false};
    std::atomic<unsigned> m_nReceiveSteps{0};
};
