#if !defined(__linux__)
#error "hostserial_tables.cpp maps Linux's termios and modem bits"
#endif

// Documented in hostserial_internal.h: the host serial driver's tables, each the one place
// where a Linux bit or value becomes the platform's, and the small functions over them.

#include "platform/host/hostserial_internal.h"

#include <linux/serial.h>
#include <linux/serial_core.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdint>

namespace wl::hostserial {


namespace {

struct CounterRow {
    int LineCounters::*counter;
    DWORD event;
};

constexpr CounterRow kCounterRows[] = {
    {&LineCounters::cts, EV_CTS},         {&LineCounters::dsr, EV_DSR},
    {&LineCounters::rng, EV_RING},        {&LineCounters::dcd, EV_RLSD},
    {&LineCounters::overrun, EV_ERR},     {&LineCounters::bufOverrun, EV_ERR},
    {&LineCounters::frame, EV_ERR},       {&LineCounters::parity, EV_ERR},
    {&LineCounters::brk, EV_BREAK},
};

// The lines whose every change is an event; RI is apart, an event on its trailing edge.
constexpr DWORD kChangeLines[][2] = {{MS_CTS_ON, EV_CTS}, {MS_DSR_ON, EV_DSR}, {MS_RLSD_ON, EV_RLSD}};

// The 8250 family's serial-core types that run at baud_base / a whole divisor: PORT_8250
// (1) to PORT_16550A_FSL64 (30). Types from 31 on belong to other drivers (a PL011's
// fractional divisor meets 460800 and 921600 within 0.01%), and three of the 8250's own
// do better than a whole divisor or are no UART: the 16C950's sampling clock, the
// XR17V35x's fractional divisor, the CIR port.
constexpr int kFirstDivisorUart = PORT_8250;
constexpr int kLastDivisorUart = PORT_16550A_FSL64;
constexpr int kFinerThanDivisor[] = {PORT_16C950, PORT_8250_CIR, PORT_XR17V35X};

// Kernel drivers whose error counters move on a notification that wakes no wait: the
// CDC-ACM class driver counts framing, parity and overrun errors from the device's serial
// state notifications, which carry no data and end no TIOCMIWAIT.
constexpr const char* kErrorsWithoutWake[] = {"cdc_acm"};

struct ModemRow {
    int tiocm;
    DWORD status;
};

constexpr ModemRow kModemRows[] = {
    {TIOCM_CTS, MS_CTS_ON},
    {TIOCM_DSR, MS_DSR_ON},
    {TIOCM_RNG, MS_RING_ON},
    {TIOCM_CD, MS_RLSD_ON},
};

struct ByteSizeRow {
    BYTE size;
    tcflag_t flag;
};

constexpr ByteSizeRow kByteSizeRows[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

struct ParityRow {
    BYTE parity;
    tcflag_t flags;
};

constexpr tcflag_t kParityFlags = PARENB | PARODD | CMSPAR;

// Mark and space parity are the "stick" parity bit, odd and even, of CMSPAR.
constexpr ParityRow kParityRows[] = {
    {NOPARITY, 0},
    {ODDPARITY, PARENB | PARODD},
    {EVENPARITY, PARENB},
    {MARKPARITY, PARENB | CMSPAR | PARODD},
    {SPACEPARITY, PARENB | CMSPAR},
};

struct SpeedRow {
    DWORD baud;
    speed_t speed;
};

constexpr SpeedRow kSpeedRows[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

DWORD EventsFromCounters(const LineCounters& before, const LineCounters& now, DWORD status) {
    DWORD events = 0;
    for (const CounterRow& row : kCounterRows)
        if (now.*row.counter != before.*row.counter) events |= row.event;
    // A driver that counts both edges of RI has counted the leading one while RI is still
    // on: the ring is reported once it ends.
    if (status & MS_RING_ON) events &= ~EV_RING;
    return events;
}

DWORD EventsFromStatus(DWORD before, DWORD now) {
    DWORD events = 0;
    for (const auto& line : kChangeLines)
        if ((before ^ now) & line[0]) events |= line[1];
    if ((before & MS_RING_ON) && !(now & MS_RING_ON)) events |= EV_RING;
    return events;
}

namespace {

// The lines whose changes the status and the counters both show, in StatusAhead's order.
struct AheadRow {
    int LineCounters::*counter;
    DWORD event;
};
constexpr AheadRow kAheadRows[] = {
    {&LineCounters::cts, EV_CTS}, {&LineCounters::dsr, EV_DSR}, {&LineCounters::dcd, EV_RLSD}, {&LineCounters::rng, EV_RING}};

}  // namespace

DWORD EventsFromLook(const LineCounters& seen, const LineCounters& counted, DWORD statusBefore, DWORD statusNow,
                     std::uint64_t nowMs, StatusAhead* ahead) {
    DWORD fromStatus = EventsFromStatus(statusBefore, statusNow);
    DWORD fromCounters = EventsFromCounters(seen, counted, statusNow);
    DWORD events = (fromStatus | fromCounters) & ~DWORD{EV_CTS | EV_DSR | EV_RLSD | EV_RING};
    for (std::size_t i = 0; i < std::size(kAheadRows); ++i) {
        const AheadRow& row = kAheadRows[i];
        if (ahead->changes[i] > 0 && nowMs - ahead->sinceMs[i] > kAheadMs) ahead->changes[i] = 0;
        // A ring is one occurrence whatever the counter counts of it (one edge or two).
        int delta = counted.*row.counter - seen.*row.counter;
        int countedNew = row.event == EV_RING ? ((fromCounters & EV_RING) ? 1 : 0) : delta;
        int taken = std::min(ahead->changes[i], countedNew);
        ahead->changes[i] -= taken;
        countedNew -= taken;
        bool shown = (fromStatus & row.event) != 0;
        if (shown && delta == 0) {
            ++ahead->changes[i];
            ahead->sinceMs[i] = nowMs;
        }
        if (shown || countedNew > 0) events |= row.event;
    }
    return events;
}

DWORD Ch341Rate(DWORD asked) {
    // ch341_get_divisor: 48 MHz / (2^(12 - 3 ps - fact) * div), the nearest divisor for the
    // highest prescaler that keeps it under 512, the rate first held within 46..3000000.
    constexpr std::uint32_t kClock = 48000000;
    auto clkDiv = [](int ps, int fact) { return std::uint32_t{1} << (12 - 3 * ps - fact); };
    std::uint32_t speed = std::clamp<std::uint32_t>(asked, (kClock + clkDiv(0, 0) * 256 - 1) / (clkDiv(0, 0) * 256),
                                                    kClock / (clkDiv(3, 0) * 2));
    int ps = 3;
    for (; ps > 0; --ps)
        if (speed > kClock / (clkDiv(ps, 1) * 512)) break;
    std::uint32_t clk = clkDiv(ps, 1);
    std::uint32_t div = kClock / (clk * speed);
    if (div < 9 || div > 255) {
        div /= 2;
        clk *= 2;
    }
    if (div < 2) return 0;
    // The driver's own unsigned comparison, so that the choice is the same divisor.
    if (16 * kClock / (clk * div) - 16 * speed >= 16 * speed - 16 * kClock / (clk * (div + 1))) ++div;
    return kClock / (clk * div);
}

DWORD Ftdi232bmRate(DWORD asked) {
    // ftdi_232bm_baud_base_to_divisor at 48 MHz: a 14-bit divisor of 3 MHz with a fraction
    // in eighths coded above it. Below about 183 baud the whole part no longer fits, and
    // the chip runs at what the bits that do fit say.
    static constexpr unsigned kFracCode[8] = {0, 3, 2, 4, 1, 5, 6, 7};  // eighths to the chip's code
    static constexpr unsigned kCodeEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};  // and back
    if (asked == 0) return 0;
    std::uint32_t divisor3 = (48000000u + asked) / (2 * asked);
    std::uint32_t value = (divisor3 >> 3) | (kFracCode[divisor3 & 7] << 14);
    if (value == 1) return 3000000;
    if (value == 0x4001) return 2000000;
    std::uint32_t eighths = (value & 0x3FFF) * 8 + kCodeEighths[(value >> 14) & 7];
    return eighths == 0 ? 3000000 : static_cast<DWORD>((24000000u + eighths / 2) / eighths);
}

namespace {

// Drivers that write back the rate asked for, whatever their chip makes of it, with what
// the chip really runs at where that can be worked out from the host.
struct RateRow {
    const char* driver;
    DWORD below;  // the formula holds for rates under this (0: for every rate)
    DWORD (*rate)(DWORD asked);
};
// FTDI's high-speed chips have a finer divisor from 1200 baud up; below that all of them
// use the 232BM's.
constexpr RateRow kRateRows[] = {{"ch341-uart", 0, Ch341Rate}, {"ftdi_sio", 1200, Ftdi232bmRate}};

}  // namespace

bool ChipRate(const std::string& kernelDriver, DWORD asked, DWORD* real) {
    for (const RateRow& row : kRateRows) {
        if (kernelDriver != row.driver || (row.below != 0 && asked >= row.below)) continue;
        *real = row.rate(asked);
        return true;
    }
    return false;
}

DWORD DivisorRate(DWORD baudBase, DWORD baud) {
    if (baud == 0) return 0;
    DWORD divisor = std::max<DWORD>(1, (baudBase + baud / 2) / baud);
    // The 8250 driver writes the divisor's low 16 bits to the latch whatever it is (it
    // takes rates down to baud_base / 65535, which rounds to 1 baud): the chip runs at
    // what the latch holds, 0 counting as 65536.
    DWORD latch = divisor & 0xFFFF;
    return baudBase / (latch == 0 ? 0x10000 : latch);
}

bool DivisorUart(int type) {
    if (type < kFirstDivisorUart || type > kLastDivisorUart) return false;
    return std::find(std::begin(kFinerThanDivisor), std::end(kFinerThanDivisor), type) == std::end(kFinerThanDivisor);
}

bool RateWithinTolerance(DWORD wanted, DWORD real) {
    std::uint64_t difference = wanted > real ? wanted - real : real - wanted;
    return difference * 100 <= std::uint64_t{wanted} * 3;
}

bool BaudOfSpeed(speed_t speed, DWORD* baud) {
    for (const SpeedRow& row : kSpeedRows) {
        if (row.speed == speed) {
            *baud = row.baud;
            return true;
        }
    }
    return false;
}

void CountersFromKernel(const serial_icounter_struct& icount, LineCounters* out) {
    out->cts = icount.cts;
    out->dsr = icount.dsr;
    out->rng = icount.rng;
    out->dcd = icount.dcd;
    out->overrun = icount.overrun;
    out->bufOverrun = icount.buf_overrun;
    out->frame = icount.frame;
    out->parity = icount.parity;
    out->brk = icount.brk;
}

namespace {

// What kernel drivers keep in the termios they write back but never give the chip, and
// what the chip runs with instead: ch341 has no hardware flow control at all, and
// ftdi_sio sends no size for CS5 (the FT232's own are 7 and 8; it runs 8).
struct IgnoredRow {
    const char* driver;
    tcflag_t mask;
    tcflag_t asked;
    tcflag_t runs;
};
constexpr IgnoredRow kIgnored[] = {
    {"ch341-uart", CRTSCTS, CRTSCTS, 0},
    {"ftdi_sio", CSIZE, CS5, CS8},
};

// The parts of a frame a driver may leave as they were, with how the log names them.
struct FrameRow {
    tcflag_t termios::*field;
    tcflag_t mask;
    std::wstring (*name)(const termios&, tcflag_t);
};

std::wstring DataBitsName(const termios& t, tcflag_t mask) {
    static constexpr std::pair<tcflag_t, const wchar_t*> kSizes[] = {{CS5, L"5"}, {CS6, L"6"}, {CS7, L"7"}, {CS8, L"8"}};
    for (const auto& [size, text] : kSizes)
        if ((t.c_cflag & mask) == size) return std::wstring(text) + L" data bits";
    return L"data bits";
}
std::wstring ParityName(const termios& t, tcflag_t) {
    if (!(t.c_cflag & PARENB)) return L"no parity";
    bool odd = (t.c_cflag & PARODD) != 0;
    if (t.c_cflag & CMSPAR) return odd ? L"mark parity" : L"space parity";
    return odd ? L"odd parity" : L"even parity";
}
std::wstring StopBitsName(const termios& t, tcflag_t) { return t.c_cflag & CSTOPB ? L"2 stop bits" : L"1 stop bit"; }
std::wstring HardwareFlowName(const termios& t, tcflag_t) {
    return t.c_cflag & CRTSCTS ? L"RTS/CTS flow control" : L"no RTS/CTS flow control";
}
std::wstring SoftwareFlowName(const termios& t, tcflag_t) {
    return t.c_iflag & (IXON | IXOFF) ? L"XON/XOFF flow control" : L"no XON/XOFF flow control";
}

const FrameRow kFrameRows[] = {
    {&termios::c_cflag, CSIZE, DataBitsName},
    {&termios::c_cflag, PARENB | PARODD | CMSPAR, ParityName},
    {&termios::c_cflag, CSTOPB, StopBitsName},
    {&termios::c_cflag, CRTSCTS, HardwareFlowName},
    {&termios::c_iflag, IXON | IXOFF, SoftwareFlowName},
};

}  // namespace

void AsTheChipRuns(const std::string& kernelDriver, termios* t) {
    for (const IgnoredRow& row : kIgnored)
        if (kernelDriver == row.driver && (t->c_cflag & row.mask) == row.asked)
            t->c_cflag = (t->c_cflag & ~row.mask) | row.runs;
}

std::vector<std::wstring> FrameNotTaken(const termios& asked, termios took, const std::string& kernelDriver) {
    AsTheChipRuns(kernelDriver, &took);
    std::vector<std::wstring> notes;
    for (const FrameRow& row : kFrameRows) {
        if (((asked.*row.field) ^ (took.*row.field)) & row.mask)
            notes.push_back(row.name(asked, row.mask) + L" not taken: the adapter has " + row.name(took, row.mask));
    }
    return notes;
}

bool LineStatusFromPackets(const std::string& kernelDriver) { return kernelDriver == "ftdi_sio"; }

bool ErrorsCountedWithoutWake(const std::string& kernelDriver) {
    for (const char* name : kErrorsWithoutWake)
        if (kernelDriver == name) return true;
    return false;
}

DWORD ModemStatusFromBits(int tiocmBits) {
    DWORD status = 0;
    for (const ModemRow& row : kModemRows)
        if (tiocmBits & row.tiocm) status |= row.status;
    return status;
}

std::size_t MarkParser::Parse(const BYTE* in, std::size_t length, BYTE* out, DWORD* events,
                              const std::function<bool()>& isBreak) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        BYTE b = in[i];
        switch (m_state) {
        case State::kData:
            if (b == 0xFF)
                m_state = State::kMark;
            else
                out[n++] = b;
            break;
        case State::kMark:
            if (b == 0x00) {
                m_state = State::kMarkZero;
            } else {
                // "\377\377" is the escaped data byte; any other pair cannot come from
                // the line discipline, so both bytes are passed on rather than dropped.
                out[n++] = 0xFF;
                if (b != 0xFF) out[n++] = b;
                m_state = State::kData;
            }
            break;
        case State::kMarkZero:
            if (b == 0x00 && (!isBreak || isBreak())) {
                *events |= EV_BREAK;
            } else {
                // The byte arrived with a framing or parity error; it is still the byte
                // the line carried, so it stays in the data.
                *events |= EV_ERR;
                out[n++] = b;
            }
            m_state = State::kData;
            break;
        }
    }
    return n;
}


void EncodeFrame(const DCB& dcb, termios* t) {
    t->c_cflag &= ~(CSIZE | kParityFlags | CSTOPB | CRTSCTS);
    for (const ByteSizeRow& row : kByteSizeRows)
        if (row.size == dcb.ByteSize) t->c_cflag |= row.flag;
    for (const ParityRow& row : kParityRows)
        if (row.parity == dcb.Parity) t->c_cflag |= row.flags;
    if (dcb.StopBits == TWOSTOPBITS) t->c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t->c_cflag |= CRTSCTS;
    t->c_cflag |= CLOCAL | CREAD;
    t->c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.fOutX) t->c_iflag |= IXON;
    if (dcb.fInX) t->c_iflag |= IXOFF;
    if (dcb.fOutX || dcb.fInX) {
        t->c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        t->c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    }
}

void DecodeFrame(const termios& t, DCB* dcb) {
    for (const ByteSizeRow& row : kByteSizeRows)
        if (row.flag == (t.c_cflag & CSIZE)) dcb->ByteSize = row.size;
    dcb->Parity = NOPARITY;
    if (t.c_cflag & PARENB)
        for (const ParityRow& row : kParityRows)
            if (row.flags == (t.c_cflag & kParityFlags)) dcb->Parity = row.parity;
    dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb->fBinary = 1;
    dcb->fParity = (t.c_cflag & PARENB) ? 1 : 0;
    bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    dcb->fOutxCtsFlow = hardwareFlow ? 1 : 0;
    dcb->fRtsControl = hardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fOutX = (t.c_iflag & IXON) ? 1 : 0;
    dcb->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    dcb->XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

bool StandardSpeed(DWORD baud, speed_t* speed) {
    for (const SpeedRow& row : kSpeedRows) {
        if (row.baud == baud) {
            *speed = row.speed;
            return true;
        }
    }
    return false;
}

bool SpeedTaken(DWORD wanted, DWORD got) {
    std::uint64_t difference = wanted > got ? wanted - got : got - wanted;
    return difference * 50 <= wanted;
}

}  // namespace wl::hostserial
