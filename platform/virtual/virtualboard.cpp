// The virtual board: its register file, the UART of its modem line with the modem behind
// it, and the radio interface driver.
#if !defined(__linux__)
#error "The virtual board is written for the Linux build of the platform."
#endif

#include "platform/virtual/virtualboard.h"

#include "platform/core/comm.h"
#include "platform/virtual/virtualmodem.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace wl {

namespace {

// The UART driver's receive buffer. Bytes that find it full are lost and reported as a
// line error (an overrun), as the board's driver does.
constexpr std::size_t kReceiveBufferBytes = 4096;
constexpr DWORD kVendorInputBytes = 2;
constexpr DWORD kRilOutputBytes = 4;

// The port state a fresh open starts from: the driver's defaults, DTR and RTS raised.
DCB DefaultPortState() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 512;
    dcb.XoffLim = 128;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

enum class ELine { Dtr, Rts, Break, Infrared };

struct EscapeRow {
    DWORD m_dwFunction;
    ELine m_eLine;
    bool m_bOn;
};

// The escape functions of the board's UART. The infrared codes switch the UART's IrDA
// encoder, which the virtual board keeps as a state without modelling an infrared port:
// the modem stays on the line either way. XON/XOFF simulation is not offered.
constexpr EscapeRow kEscapes[] = {
    {SETRTS, ELine::Rts, true},     {CLRRTS, ELine::Rts, false},     {SETDTR, ELine::Dtr, true},
    {CLRDTR, ELine::Dtr, false},    {SETBREAK, ELine::Break, true},  {CLRBREAK, ELine::Break, false},
    {SETIR, ELine::Infrared, true}, {CLRIR, ELine::Infrared, false},
};

struct RilRow {
    DWORD m_dwCode;
    bool m_bRadioOn;
};

constexpr RilRow kRilCodes[] = {
    {kVirtualRilRadioOn, true},
    {kVirtualRilRadioOff, false},
};

// The board's UART on the modem line, with the modem behind it. One port may be open at a
// time; each open gets a new number, so a device whose handle was closed can never touch
// a later open. Every operation takes the one lock; the event wait sleeps on the one
// condition, woken by each change it may be waiting for and, while the modem rings, by
// the ring timer's next deadline.
class CModemLine {
public:
    DWORD Open(DWORD* pdwPort);
    void Close(DWORD dwPort);
    DWORD Read(DWORD dwPort, void* buffer, DWORD length, DWORD* got);
    DWORD Write(DWORD dwPort, const void* buffer, DWORD length, DWORD* put);
    DWORD GetState(DWORD dwPort, DCB* dcb);
    DWORD SetState(DWORD dwPort, const DCB& dcb);
    DWORD SetMask(DWORD dwPort, DWORD mask);
    DWORD WaitEvent(DWORD dwPort, DWORD* mask);
    DWORD WakeWait(DWORD dwPort);
    DWORD GetModemStatus(DWORD dwPort, DWORD* status);
    DWORD Escape(DWORD dwPort, DWORD function);
    DWORD VendorControl(DWORD dwPort, DWORD code, DWORD inLength, DWORD outLength);

    void SetPowered(bool bOn);
    DWORD SetRadio(bool bOn);
    void Reset();

private:
    bool IsCurrent(DWORD dwPort) const { return m_bOpen && m_dwPort == dwPort; }
    void SetLine(ELine eLine, bool bOn, ModemTime now);
    void Collect();

    std::mutex m_lock;
    std::condition_variable m_cvChange;
    CModemCore m_modem;
    bool m_bOpen = false;
    DWORD m_dwPort = 0;
    DCB m_dcb = DefaultPortState();
    std::deque<BYTE> m_rx;
    DWORD m_dwMask = 0;
    DWORD m_dwPending = 0;
    unsigned m_nMaskChanges = 0;
    unsigned m_nWakes = 0;  // WakeWait calls not yet answered by a wait
    // Receive is reported when bytes wait and something happened since the last report:
    // bytes arrived, or the reader read. A reader that stops reading thus gets no more
    // reports for bytes already reported, and the wait cannot spin on them.
    bool m_bReportReceive = false;
    bool m_bDtr = false;
    bool m_bRts = false;
    bool m_bBreak = false;
    bool m_bInfrared = false;
};

DWORD CModemLine::Open(DWORD* pdwPort) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bOpen) return ERROR_SHARING_VIOLATION;
    ModemTime now = ModemClock::now();
    m_bOpen = true;
    *pdwPort = ++m_dwPort;
    m_dcb = DefaultPortState();
    m_rx.clear();
    m_dwMask = 0;
    m_nWakes = 0;
    m_dwPending = 0;
    m_bReportReceive = false;
    m_bInfrared = false;
    SetLine(ELine::Dtr, true, now);
    SetLine(ELine::Rts, true, now);
    Collect();
    return ERROR_SUCCESS;
}

// Closing the port lowers the UART's lines, as the driver does, so the modem sees DTR drop
// and hangs up a call; what it says then reaches no one.
void CModemLine::Close(DWORD dwPort) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return;
    ModemTime now = ModemClock::now();
    m_bOpen = false;
    SetLine(ELine::Break, false, now);
    SetLine(ELine::Dtr, false, now);
    SetLine(ELine::Rts, false, now);
    Collect();
    m_rx.clear();
    m_dwMask = 0;
    m_dwPending = 0;
    m_cvChange.notify_all();
}

DWORD CModemLine::Read(DWORD dwPort, void* buffer, DWORD length, DWORD* got) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    m_modem.Advance(ModemClock::now());
    Collect();
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(length, m_rx.size()));
    auto* bytes = static_cast<BYTE*>(buffer);
    for (DWORD i = 0; i < n; ++i) {
        bytes[i] = m_rx.front();
        m_rx.pop_front();
    }
    *got = n;
    m_bReportReceive = true;
    // Bytes the reader left behind are reported again, also to a wait already pending.
    if (!m_rx.empty()) m_cvChange.notify_all();
    return ERROR_SUCCESS;
}

DWORD CModemLine::Write(DWORD dwPort, const void* buffer, DWORD length, DWORD* put) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    // A frame of fewer than 8 data bits carries only the low bits of each byte.
    BYTE keep = static_cast<BYTE>(0xFFu >> (8 - m_dcb.ByteSize));
    std::string line(static_cast<const char*>(buffer), length);
    for (char& c : line) c = static_cast<char>(c & keep);
    m_modem.Receive(reinterpret_cast<const BYTE*>(line.data()), line.size(), ModemClock::now());
    *put = length;
    if (length > 0) m_dwPending |= EV_TXEMPTY & m_dwMask;
    Collect();
    m_cvChange.notify_all();
    return ERROR_SUCCESS;
}

DWORD CModemLine::GetState(DWORD dwPort, DCB* dcb) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    *dcb = m_dcb;
    return ERROR_SUCCESS;
}

// The UART takes any non-zero rate (the modem follows the terminal's rate, as GSM modems
// do), 5 to 8 data bits, the five parities and 1, 1.5 or 2 stop bits. DTR and RTS follow
// their control fields only when a write changes those fields, so writing back a state
// as read never undoes an escape function.
DWORD CModemLine::SetState(DWORD dwPort, const DCB& dcb) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS)
        return ERROR_INVALID_PARAMETER;
    ModemTime now = ModemClock::now();
    if (dcb.fDtrControl != m_dcb.fDtrControl) SetLine(ELine::Dtr, dcb.fDtrControl != DTR_CONTROL_DISABLE, now);
    if (dcb.fRtsControl != m_dcb.fRtsControl)
        SetLine(ELine::Rts, dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE, now);
    m_dcb = dcb;
    Collect();
    return ERROR_SUCCESS;
}

// A new mask also ends a wait pending on another thread, at once and with no events:
// that is how the link stops its monitor.
DWORD CModemLine::SetMask(DWORD dwPort, DWORD mask) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    m_dwMask = mask;
    m_dwPending &= mask;
    ++m_nMaskChanges;
    m_cvChange.notify_all();
    return ERROR_SUCCESS;
}

// A wake asked for while no wait is pending is kept for the next one.
DWORD CModemLine::WakeWait(DWORD dwPort) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    ++m_nWakes;
    m_cvChange.notify_all();
    return ERROR_SUCCESS;
}

DWORD CModemLine::WaitEvent(DWORD dwPort, DWORD* mask) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    if (m_dwMask == 0) return ERROR_INVALID_PARAMETER;
    unsigned maskChanges = m_nMaskChanges;
    for (;;) {
        m_modem.Advance(ModemClock::now());
        Collect();
        if (!IsCurrent(dwPort)) return ERROR_OPERATION_ABORTED;
        if (m_nMaskChanges != maskChanges) {
            *mask = 0;
            return ERROR_SUCCESS;
        }
        if (m_nWakes > 0) {
            --m_nWakes;
            *mask = 0;
            return ERROR_SUCCESS;
        }
        DWORD events = m_dwPending & m_dwMask;
        if ((m_dwMask & EV_RXCHAR) && m_bReportReceive && !m_rx.empty()) events |= EV_RXCHAR;
        if (events != 0) {
            m_dwPending &= ~events;
            if (events & EV_RXCHAR) m_bReportReceive = false;
            *mask = events;
            return ERROR_SUCCESS;
        }
        std::optional<ModemTime> deadline = m_modem.NextDeadline();
        if (deadline)
            m_cvChange.wait_until(lock, *deadline);
        else
            m_cvChange.wait(lock);
    }
}

DWORD CModemLine::GetModemStatus(DWORD dwPort, DWORD* status) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    m_modem.Advance(ModemClock::now());
    Collect();
    *status = m_modem.ModemStatus();
    return ERROR_SUCCESS;
}

DWORD CModemLine::Escape(DWORD dwPort, DWORD function) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    for (const EscapeRow& row : kEscapes) {
        if (row.m_dwFunction != function) continue;
        SetLine(row.m_eLine, row.m_bOn, ModemClock::now());
        Collect();
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
}

// The meaning of the vendor code and its input lies with the board's serial driver; the
// virtual board checks its form and accepts it.
DWORD CModemLine::VendorControl(DWORD dwPort, DWORD code, DWORD inLength, DWORD outLength) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsCurrent(dwPort)) return ERROR_INVALID_HANDLE;
    if (code != kVirtualVendorCode) return ERROR_NOT_SUPPORTED;
    if (inLength != kVendorInputBytes || outLength != 0) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

void CModemLine::SetPowered(bool bOn) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_modem.SetPowered(bOn, ModemClock::now());
    Collect();
}

// The radio interface driver speaks to the modem; without power there is nothing to
// switch, and the driver says so.
DWORD CModemLine::SetRadio(bool bOn) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_modem.IsPowered()) return ERROR_DEVICE_NOT_CONNECTED;
    m_modem.SetRadio(bOn, ModemClock::now());
    Collect();
    return ERROR_SUCCESS;
}

void CModemLine::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    ModemTime now = ModemClock::now();
    m_modem = CModemCore();
    m_modem.SetDtr(m_bDtr, now);
    m_modem.SetRts(m_bRts, now);
    m_modem.SetBreak(m_bBreak, now);
    Collect();
}

void CModemLine::SetLine(ELine eLine, bool bOn, ModemTime now) {
    switch (eLine) {
    case ELine::Dtr:
        m_bDtr = bOn;
        m_modem.SetDtr(bOn, now);
        break;
    case ELine::Rts:
        m_bRts = bOn;
        m_modem.SetRts(bOn, now);
        break;
    case ELine::Break:
        m_bBreak = bOn;
        m_modem.SetBreak(bOn, now);
        break;
    case ELine::Infrared:
        m_bInfrared = bOn;
        break;
    }
}

// Moves what the modem sent and its line changes into the UART. While no port is open
// they reach no one and are dropped; events outside the mask are not recorded.
void CModemLine::Collect() {
    std::string output = m_modem.TakeOutput();
    DWORD events = m_modem.TakeLineEvents();
    if (!m_bOpen) return;
    if (output.empty() && events == 0) {
        // Nothing yet, but the modem may have something on its way (the answer to a
        // raised DTR or RTS): a pending wait looks at its deadline again.
        m_cvChange.notify_all();
        return;
    }
    BYTE keep = static_cast<BYTE>(0xFFu >> (8 - m_dcb.ByteSize));
    for (char c : output) {
        if (m_rx.size() >= kReceiveBufferBytes) {
            events |= EV_ERR;
            break;
        }
        m_rx.push_back(static_cast<BYTE>(c) & keep);
    }
    if (!output.empty()) m_bReportReceive = true;
    m_dwPending |= events & m_dwMask;
    m_cvChange.notify_all();
}

// ---------------------------------------------------------------------------------------
// Devices and drivers.

class CVirtualComPort final : public IDevice {
public:
    CVirtualComPort(std::shared_ptr<CModemLine> line, DWORD dwPort) : m_pLine(std::move(line)), m_dwPort(dwPort) {}
    DWORD Read(void* buffer, DWORD length, DWORD* got) override { return m_pLine->Read(m_dwPort, buffer, length, got); }
    DWORD Write(const void* buffer, DWORD length, DWORD* put) override {
        return m_pLine->Write(m_dwPort, buffer, length, put);
    }
    DWORD IoControl(DWORD code, const void*, DWORD inLength, void*, DWORD outLength, DWORD*) override {
        return m_pLine->VendorControl(m_dwPort, code, inLength, outLength);
    }
    DWORD GetState(DCB* dcb) override { return m_pLine->GetState(m_dwPort, dcb); }
    DWORD SetState(const DCB& dcb) override { return m_pLine->SetState(m_dwPort, dcb); }
    DWORD SetMask(DWORD mask) override { return m_pLine->SetMask(m_dwPort, mask); }
    DWORD WaitEvent(DWORD* mask) override { return m_pLine->WaitEvent(m_dwPort, mask); }
    DWORD WakeWait() override { return m_pLine->WakeWait(m_dwPort); }
    DWORD GetModemStatus(DWORD* status) override { return m_pLine->GetModemStatus(m_dwPort, status); }
    DWORD Escape(DWORD function) override { return m_pLine->Escape(m_dwPort, function); }
    void Close() override { m_pLine->Close(m_dwPort); }

private:
    std::shared_ptr<CModemLine> m_pLine;
    DWORD m_dwPort;
};

class CVirtualModemDriver final : public IDriver {
public:
    explicit CVirtualModemDriver(std::shared_ptr<CModemLine> line) : m_pLine(std::move(line)) {}
    // A serial port is exclusive whatever share mode the caller asks for.
    DWORD Open(DWORD, DWORD, std::shared_ptr<IDevice>* device) override {
        DWORD port = 0;
        DWORD code = m_pLine->Open(&port);
        if (code != ERROR_SUCCESS) return code;
        *device = std::make_shared<CVirtualComPort>(m_pLine, port);
        return ERROR_SUCCESS;
    }
    std::wstring Description() const override { return L"virtual modem"; }

private:
    std::shared_ptr<CModemLine> m_pLine;
};

// The radio interface driver: any number of handles, each sending the two codes. The
// 4-byte output receives the driver's result word, 0.
class CVirtualRilDevice final : public IDevice {
public:
    explicit CVirtualRilDevice(std::shared_ptr<CModemLine> line) : m_pLine(std::move(line)) {}
    DWORD IoControl(DWORD code, const void*, DWORD inLength, void* out, DWORD outLength, DWORD* returned) override {
        for (const RilRow& row : kRilCodes) {
            if (row.m_dwCode != code) continue;
            if (inLength != 0 || out == nullptr || outLength < kRilOutputBytes) return ERROR_INVALID_PARAMETER;
            DWORD result = m_pLine->SetRadio(row.m_bRadioOn);
            if (result != ERROR_SUCCESS) return result;
            DWORD word = 0;
            std::memcpy(out, &word, kRilOutputBytes);
            *returned = kRilOutputBytes;
            return ERROR_SUCCESS;
        }
        return ERROR_NOT_SUPPORTED;
    }

private:
    std::shared_ptr<CModemLine> m_pLine;
};

class CVirtualRilDriver final : public IDriver {
public:
    explicit CVirtualRilDriver(std::shared_ptr<CModemLine> line) : m_pLine(std::move(line)) {}
    DWORD Open(DWORD, DWORD, std::shared_ptr<IDevice>* device) override {
        *device = std::make_shared<CVirtualRilDevice>(m_pLine);
        return ERROR_SUCCESS;
    }
    std::wstring Description() const override { return L"virtual radio interface"; }

private:
    std::shared_ptr<CModemLine> m_pLine;
};

// ---------------------------------------------------------------------------------------
// Registers.

struct RegisterRow {
    DWORD m_dwAddress;
    DWORD m_dwReset;
};

constexpr RegisterRow kRegisterMap[] = {
    {kVirtualBank1Level, kResetBank1Level}, {kVirtualBank1Dir, kResetBank1Dir},
    {kVirtualBank2Dir, kResetBank2Dir},     {kVirtualBank2Level, kResetBank2Level},
    {kVirtualMem, kResetMem},
};
constexpr std::size_t kRegisterCount = sizeof kRegisterMap / sizeof kRegisterMap[0];

// Each register keeps all 32 bits as written. The write of bank 2's level register also
// drives the modem's power line from the GSM bit; the modem line is told under the file's
// lock, so two writes reach it in the order they were made.
class CVirtualRegisterFile final : public IRegisterFile {
public:
    explicit CVirtualRegisterFile(std::shared_ptr<CModemLine> line) : m_pLine(std::move(line)) { Reset(); }

    DWORD Read32(DWORD address) override {
        std::lock_guard<std::mutex> guard(m_lock);
        int index = IndexOf(address);
        return index < 0 ? 0 : m_dwValues[index];
    }

    void Write32(DWORD address, DWORD value) override {
        std::lock_guard<std::mutex> guard(m_lock);
        int index = IndexOf(address);
        if (index < 0) return;
        m_dwValues[index] = value;
        if (address == kVirtualBank2Level) m_pLine->SetPowered((value & kVirtualGsmPowerBit) != 0);
    }

    void Reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        for (std::size_t i = 0; i < kRegisterCount; ++i) m_dwValues[i] = kRegisterMap[i].m_dwReset;
    }

private:
    static int IndexOf(DWORD address) {
        for (std::size_t i = 0; i < kRegisterCount; ++i)
            if (kRegisterMap[i].m_dwAddress == address) return static_cast<int>(i);
        return -1;
    }

    std::mutex m_lock;
    std::shared_ptr<CModemLine> m_pLine;
    DWORD m_dwValues[kRegisterCount] = {};
};

// ---------------------------------------------------------------------------------------
// The one board of the process. Like the kernel's tables it is never destroyed: a
// detached thread may still be in a call on its modem line while the program exits.

struct VirtualBoard {
    std::shared_ptr<CModemLine> m_pLine = std::make_shared<CModemLine>();
    std::shared_ptr<CVirtualRegisterFile> m_pRegisters = std::make_shared<CVirtualRegisterFile>(m_pLine);
    std::shared_ptr<IDriver> m_pModemDriver = std::make_shared<CVirtualModemDriver>(m_pLine);
    std::shared_ptr<IDriver> m_pRilDriver = std::make_shared<CVirtualRilDriver>(m_pLine);
};

VirtualBoard& Board() {
    static auto* board = new VirtualBoard;
    return *board;
}

}  // namespace

std::shared_ptr<IRegisterFile> VirtualBoardRegisters() { return Board().m_pRegisters; }
std::shared_ptr<IDriver> VirtualModemDriver() { return Board().m_pModemDriver; }
std::shared_ptr<IDriver> VirtualRilDriver() { return Board().m_pRilDriver; }

void ResetVirtualBoard() {
    VirtualBoard& board = Board();
    board.m_pRegisters->Reset();
    board.m_pLine->Reset();
}

}  // namespace wl
