// Settings, open and close of the serial link.
#include "link/serial_link.h"

#include "diag/diag.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"

#include <cwchar>
#include <cwctype>
#include <string>

ILinkObserver* g_pLinkObserver = nullptr;
std::atomic<bool> g_bLinkReconnect{false};

namespace {

constexpr int kRingSize = 1024;

// Parity characters of the frame text, compared without regard to case.
struct SParityRow {
    wchar_t ch;
    BYTE parity;
};
constexpr SParityRow kParityTable[] = {
    {L'n', NOPARITY}, {L'o', ODDPARITY}, {L'e', EVENPARITY}, {L'm', MARKPARITY}, {L's', SPACEPARITY},
};

struct SStopRow {
    wchar_t ch;
    BYTE stopBits;
};
constexpr SStopRow kStopTable[] = {{L'1', ONESTOPBIT}, {L'2', TWOSTOPBITS}};

// A position past the end of a shorter text reads as code 0.
wchar_t FrameChar(const CString& frame, int position) {
    return position < frame.GetLength() ? frame.GetAt(position) : L'\0';
}

}  // namespace

void DecodeFrameSpec(const CString& frame, DCB& dcb) {
    // Unsigned, so that no character code can overflow the subtraction; the byte size is
    // its low eight bits either way.
    dcb.ByteSize = static_cast<BYTE>(static_cast<unsigned>(FrameChar(frame, 0)) - 48u);

    wchar_t parity = FrameChar(frame, 1);
    dcb.Parity = NOPARITY;
    bool found = false;
    for (const SParityRow& row : kParityTable) {
        if (static_cast<wchar_t>(std::towlower(static_cast<wint_t>(parity))) == row.ch) {
            dcb.Parity = row.parity;
            found = true;
        }
    }
    if (!found) DbgPrintf("invalid parity spec %02x\n", static_cast<unsigned>(parity));

    wchar_t stop = FrameChar(frame, 2);
    dcb.StopBits = ONESTOPBIT;
    found = false;
    for (const SStopRow& row : kStopTable) {
        if (stop == row.ch) {
            dcb.StopBits = row.stopBits;
            found = true;
        }
    }
    if (!found) DbgPrintf("invalid stopbiots spec %02x\n", static_cast<unsigned>(stop));
}

CSerialLink::CSerialLink() : m_rx(kRingSize), m_tx(kRingSize) {}

CSerialLink::~CSerialLink() {
    Close();
    if (m_hDataEvent) CloseHandle(m_hDataEvent);
}

bool CSerialLink::SetSpeed(const CString& speed) {
    m_strSpeed = speed;
    return ApplySettings();
}

bool CSerialLink::SetFrame(const CString& frame) {
    m_strFrame = frame;
    return ApplySettings();
}

void CSerialLink::SetPort(const CString& port) {
    if (std::wcscmp(port, m_strPort) == 0) return;
    Close();
    m_strPort = port;
}

bool CSerialLink::ApplySettings() { return WriteSettings(nullptr); }

bool CSerialLink::WriteSettings(DWORD* error) {
    if (m_hPort == nullptr) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(m_hPort, &dcb)) {
        if (error) *error = GetLastError();
        DbgError("GetCommState");
        return false;
    }
    dcb.BaudRate = static_cast<DWORD>(std::wcstol(m_strSpeed, nullptr, 0));
    DecodeFrameSpec(m_strFrame, dcb);
    if (m_bFlowSet) PutFlow(m_eFlow, &dcb);
    DbgPrintf("dtr: %d  rts: %d\n", static_cast<int>(dcb.fDtrControl), static_cast<int>(dcb.fRtsControl));
    if (!SetCommState(m_hPort, &dcb)) {
        if (error) *error = GetLastError();
        DbgError("SetCommState");
        return false;
    }
    return true;
}

SLineResult CSerialLink::SetLine(const SLineSettings& settings) {
    SLineResult result;
    const CString oldSpeed = m_strSpeed;
    const CString oldFrame = m_strFrame;
    const bool oldFlowSet = m_bFlowSet;
    const EFlowControl oldFlow = m_eFlow;
    m_strSpeed = CString(std::to_wstring(settings.m_dwBaud).c_str());
    m_strFrame = CString(FrameText(settings).c_str());
    m_bFlowSet = true;
    m_eFlow = settings.m_eFlow;
    if (m_hPort == nullptr) {
        if (m_pOwner) m_pOwner->OnSettingsChanged();
        return result;
    }
    DCB before{};
    before.DCBlength = sizeof(DCB);
    bool haveBefore = GetCommState(m_hPort, &before) != FALSE;
    DWORD error = ERROR_SUCCESS;
    if (WriteSettings(&error)) {
        result.m_eOutcome = SLineResult::EOutcome::Applied;
        result.m_bRunningKnown = ReadLine(&result.m_running);
        if (m_pOwner) m_pOwner->OnSettingsChanged();
        return result;
    }
    result.m_eOutcome = SLineResult::EOutcome::Refused;
    result.m_dwError = error;
    m_strSpeed = oldSpeed;
    m_strFrame = oldFrame;
    m_bFlowSet = oldFlowSet;
    m_eFlow = oldFlow;
    // A driver that took part of the state before refusing the rest gets the whole state
    // before back.
    DCB after{};
    after.DCBlength = sizeof(DCB);
    if (haveBefore && GetCommState(m_hPort, &after) && !SameLineState(after, before)) {
        if (!SetCommState(m_hPort, &before)) DbgError("SetCommState");
    }
    result.m_bRunningKnown = ReadLine(&result.m_running);
    return result;
}

bool CSerialLink::ReadLine(SLineSettings* running) const {
    if (m_hPort == nullptr) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(m_hPort, &dcb)) return false;
    *running = SettingsOfState(dcb);
    return true;
}

SLineSettings CSerialLink::LineSettings() const {
    SLineSettings settings;
    DWORD baud = 0;
    if (ParseRate(m_strSpeed.Str(), &baud)) settings.m_dwBaud = baud;
    (void)ParseFrame(m_strFrame.Str(), &settings);
    settings.m_eFlow = m_eFlow;
    return settings;
}

bool CSerialLink::Open() {
    if (m_hPort != nullptr) {
        // Asked again while open (the port menu unticks "open" but keeps the link): a
        // monitored link stays as it is; one whose monitor is gone is opened afresh, so
        // that nothing is lost and no second monitor starts.
        if (IsMonitorRunning()) return true;
        Close();
    }
    HANDLE port = CreateFileW(m_strPort, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == nullptr || port == INVALID_HANDLE_VALUE) {
        // A port that does not exist or is held by another program would otherwise fail
        // in silence while the "open" box stays ticked: say why.
        m_dwOpenError = GetLastError();
        if (m_pObserver) m_pObserver->OnLinkOpenFailed(m_strPort, m_dwOpenError);
        DbgError("CreateFile('%ls')", static_cast<const wchar_t*>(m_strPort));
        m_hPort = nullptr;
        return false;
    }
    m_hPort = port;
    m_dwOpenError = 0;
    ApplySettings();
    // The open is reported with the output lines it left, so a record of the line knows
    // DTR and RTS from the start, not only once they are first driven.
    if (m_pObserver) {
        DCB now{};
        now.DCBlength = sizeof(DCB);
        if (GetCommState(m_hPort, &now)) {
            m_pObserver->OnLinkOpenedWithOutputs(m_strPort, now.fDtrControl != DTR_CONTROL_DISABLE,
                                                 now.fRtsControl != RTS_CONTROL_DISABLE);
        } else {
            m_pObserver->OnLinkOpened(m_strPort);
        }
    }
    if (!SetCommMask(m_hPort, kLinkEventMask)) {
        DbgError("SetCommMask");
        return false;
    }
    if (m_hDataEvent) CloseHandle(m_hDataEvent);
    m_hDataEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    m_bStop = false;
    m_bMonitorEnded = false;
    // A stall or a wake of an earlier open belongs to its port, which is gone.
    m_bRxStalled = false;
    m_nRoomWakesTaken = m_nRoomWakes.load();
    // A message posted before an earlier close may have been dropped with its window;
    // a new open posts afresh.
    m_bDataPosted = false;
    m_bReceiving = false;
    // Lines already up at open (a modem that holds DSR and CTS) raise no event; read before
    // the monitor starts, so every change after the read is an event that counts.
    if (DWORD status = 0; m_pOwner && GetCommModemStatus(m_hPort, &status)) m_pOwner->ShowModemStatus(status);
    m_hThread = CreateThread(nullptr, 0, NHthread, this, 0, &m_dwThreadId);
    if (m_hThread == nullptr || m_hThread == INVALID_HANDLE_VALUE) {
        DbgError("ERROR creating NHthread\n");
        m_hThread = nullptr;
    }
    return true;
}

bool CSerialLink::IsMonitorRunning() const {
    return m_hThread != nullptr && !m_bMonitorEnded && WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT;
}

void CSerialLink::Close() {
    if (m_hThread != nullptr) {
        m_bStop = true;
        // Clearing the mask makes a pending event wait return. The monitor may be on its
        // way into the wait when the mask is cleared, so the wake is repeated until it has
        // ended; the wait serves the calls it makes into the window meanwhile.
        for (;;) {
            SetCommMask(m_hPort, 0);
            // A monitor waiting for a lost adapter to come back waits no more.
            if (m_bWaiting) CancelReconnectComm(m_hPort);
            DWORD result = MsgWaitForSingleObject(m_hThread, 50);
            if (result != WAIT_TIMEOUT) break;
        }
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        m_bStop = false;
        m_bRxStalled = false;
    }
    if (m_hPort != nullptr) {
        {
            // Bytes told and still queued stay for the next open; on this port they
            // never went out.
            std::lock_guard<std::mutex> guard(m_txLock);
            TellUnsent(ERROR_OPERATION_ABORTED);
        }
        CloseHandle(m_hPort);
        m_hPort = nullptr;
        if (m_pObserver) m_pObserver->OnLinkClosed();
    }
}
