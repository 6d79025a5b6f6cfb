// The speed and frame texts as the link applies them: a CSerialLink opened once on a small
// device of this program's own, then SetSpeed and SetFrame with any texts. The state the
// device receives must carry wcstol(speed, base 0) as the baud rate and the three frame
// positions decoded as the frame table says, keep every other field as the device gave
// it, and the log must name each invalid position, and nothing else.
#include "fuzz_input.h"
#include "link/serial_link.h"
#include "platform/core/device.h"
#include "platform/core/kernel.h"

#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <mutex>

namespace {

// Holds one state; its event wait blocks until the mask is cleared, so that the monitor
// the link starts at open sits still while the fuzzer runs.
class CStateDevice : public wl::IDevice {
public:
    DCB m_state{};
    DCB m_written{};
    int m_nWrites = 0;

    DWORD GetState(DCB* dcb) override {
        *dcb = m_state;
        return ERROR_SUCCESS;
    }
    DWORD SetState(const DCB& dcb) override {
        m_written = dcb;
        ++m_nWrites;
        return ERROR_SUCCESS;
    }
    DWORD SetMask(DWORD mask) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_mask = mask;
        m_changed.notify_all();
        return ERROR_SUCCESS;
    }
    DWORD WaitEvent(DWORD* mask) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_mask == 0 || m_bClosed; });
        *mask = 0;
        return ERROR_SUCCESS;
    }
    void Close() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bClosed = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    DWORD m_mask = 0;
    bool m_bClosed = false;
};

class CStateDriver : public wl::IDriver {
public:
    std::shared_ptr<CStateDevice> m_device = std::make_shared<CStateDevice>();
    DWORD Open(DWORD, DWORD, std::shared_ptr<wl::IDevice>* device) override {
        *device = m_device;
        return ERROR_SUCCESS;
    }
};

struct SFixture {
    std::shared_ptr<CStateDriver> driver = std::make_shared<CStateDriver>();
    CSerialLink link;
    std::wstring log;
};

// Built once and never destroyed: the monitor thread stays in its wait until the process
// ends, and the log sink stays valid for it.
SFixture& Fixture() {
    static SFixture* fixture = [] {
        // Nothing under the root folder can be created, so "\x.log" is never written.
        setenv("WRENLINE_ROOT", "/dev/null", 1);
        auto* f = new SFixture;
        wl::SetDebugOutputSink([f](const wchar_t* text) { f->log += text; });
        wl::RegisterDriver(L"FUZZ1:", f->driver);
        f->link.SetPort(L"FUZZ1:");
        FUZZ_CHECK(f->link.Open());
        return f;
    }();
    return *fixture;
}

std::wstring Hex2(wchar_t c) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%02x", static_cast<unsigned>(c));
    return text;
}

// The frame table, written out apart from the decoder's.
struct SFrame {
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
    std::wstring log;
};

SFrame ModelFrame(const std::wstring& frame) {
    auto at = [&](std::size_t i) { return i < frame.size() ? frame[i] : L'\0'; };
    SFrame f{};
    f.byteSize = static_cast<BYTE>(static_cast<unsigned>(at(0)) - static_cast<unsigned>(L'0'));
    switch (at(1)) {
        case L'n': case L'N': f.parity = NOPARITY; break;
        case L'o': case L'O': f.parity = ODDPARITY; break;
        case L'e': case L'E': f.parity = EVENPARITY; break;
        case L'm': case L'M': f.parity = MARKPARITY; break;
        case L's': case L'S': f.parity = SPACEPARITY; break;
        default:
            f.parity = NOPARITY;
            f.log += L"invalid parity spec " + Hex2(at(1)) + L"\n";
    }
    switch (at(2)) {
        case L'1': f.stopBits = ONESTOPBIT; break;
        case L'2': f.stopBits = TWOSTOPBITS; break;
        default:
            f.stopBits = ONESTOPBIT;
            f.log += L"invalid stopbiots spec " + Hex2(at(2)) + L"\n";
    }
    return f;
}

// Every field but the four the settings decide.
bool SameOtherFields(const DCB& a, const DCB& b) {
    return a.DCBlength == b.DCBlength && a.fBinary == b.fBinary && a.fParity == b.fParity &&
           a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutxDsrFlow == b.fOutxDsrFlow && a.fDtrControl == b.fDtrControl &&
           a.fDsrSensitivity == b.fDsrSensitivity && a.fTXContinueOnXoff == b.fTXContinueOnXoff && a.fOutX == b.fOutX &&
           a.fInX == b.fInX && a.fErrorChar == b.fErrorChar && a.fNull == b.fNull && a.fRtsControl == b.fRtsControl &&
           a.fAbortOnError == b.fAbortOnError && a.fDummy2 == b.fDummy2 && a.wReserved == b.wReserved &&
           a.XonLim == b.XonLim && a.XoffLim == b.XoffLim && a.XonChar == b.XonChar && a.XoffChar == b.XoffChar &&
           a.ErrorChar == b.ErrorChar && a.EofChar == b.EofChar && a.EvtChar == b.EvtChar &&
           a.wReserved1 == b.wReserved1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SFixture& f = Fixture();
    FuzzedDataProvider in(data, size);

    CStateDevice& device = *f.driver->m_device;
    device.m_state = DCB{};
    device.m_state.DCBlength = sizeof(DCB);
    device.m_state.fDtrControl = in.ConsumeIntegralInRange<DWORD>(0, 3);
    device.m_state.fRtsControl = in.ConsumeIntegralInRange<DWORD>(0, 3);
    device.m_state.XonLim = in.ConsumeIntegral<WORD>();
    device.m_state.XonChar = 0x11;
    device.m_state.XoffChar = 0x13;
    device.m_state.BaudRate = 1234;

    std::wstring speed = wlfuzz::TakeWideText(in, 40);
    std::wstring frame = wlfuzz::TakeWideText(in, 6);
    bool speedFirst = in.ConsumeBool();

    // A speed set first is applied with the frame of the run before.
    std::wstring firstFrame = speedFirst ? f.link.Frame().Str() : frame;
    f.log.clear();
    int writes = device.m_nWrites;
    FUZZ_CHECK(speedFirst ? f.link.SetSpeed(speed) : f.link.SetFrame(frame));
    FUZZ_CHECK(speedFirst ? f.link.SetFrame(frame) : f.link.SetSpeed(speed));
    FUZZ_CHECK(device.m_nWrites == writes + 2);
    FUZZ_CHECK(f.link.Speed().Str() == speed);
    FUZZ_CHECK(f.link.Frame().Str() == frame);

    const DCB& got = device.m_written;
    SFrame model = ModelFrame(frame);
    // Base 0: decimal, octal after a leading 0, hex after 0x; the text ends at its first
    // zero character, as the C string the link hands over does.
    FUZZ_CHECK(got.BaudRate == static_cast<DWORD>(std::wcstol(speed.c_str(), nullptr, 0)));
    FUZZ_CHECK(got.ByteSize == model.byteSize);
    FUZZ_CHECK(got.Parity == model.parity);
    FUZZ_CHECK(got.StopBits == model.stopBits);
    FUZZ_CHECK(SameOtherFields(got, device.m_state));

    std::wstring controls = L"dtr: " + std::to_wstring(device.m_state.fDtrControl) +
                            L"  rts: " + std::to_wstring(device.m_state.fRtsControl) + L"\n";
    FUZZ_CHECK(f.log == ModelFrame(firstFrame).log + controls + model.log + controls);
    return 0;
}
