#include "board/ril_switch.h"

#include "diag/diag.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"

namespace {

constexpr DWORD kRilOnCode = 0x03000318u;
constexpr DWORD kRilOffCode = 0x03000314u;

}  // namespace

CRilSwitch::~CRilSwitch() { Close(); }

void CRilSwitch::Open() {
    // The box handler opens only a closed switch; a handle already held is kept rather
    // than lost.
    if (m_hRil != nullptr) return;
    m_hRil = CreateFileW(L"RIL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (m_hRil == nullptr || m_hRil == INVALID_HANDLE_VALUE) {
        DbgError("CreateFile('RIL1:')");
        m_hRil = nullptr;
    }
}

void CRilSwitch::SendOnCode() { SendCode(kRilOnCode, "DeviceIoControl ril 0x03000318L"); }

void CRilSwitch::SendOffCode() { SendCode(kRilOffCode, "DeviceIoControl ril 0x03000314L"); }

void CRilSwitch::SendCode(DWORD dwCode, const char* pszFailure) {
    if (m_hRil == nullptr) return;
    // The driver's output and its count are not read: only the outcome matters here.
    BYTE output[4] = {};
    DWORD dwReturned = 0;
    if (!DeviceIoControl(m_hRil, dwCode, nullptr, 0, output, sizeof output, &dwReturned, nullptr))
        DbgError(pszFailure);
}

void CRilSwitch::Close() {
    if (m_hRil == nullptr) return;
    CloseHandle(m_hRil);
    m_hRil = nullptr;
}
