// The modem control lines and the serial driver's vendor code.
#include "link/serial_link.h"

#include "diag/diag.h"
#include "platform/core/files.h"

namespace {

struct SLineOp {
    DWORD dwSetCode;
    DWORD dwClearCode;
    const char* pszFailure;
    const char* pszLog;
    ELinkControl line;
};

// Each box drives the line it is named after and logs under that line's name.
constexpr SLineOp kDtr{SETDTR, CLRDTR, "EscapeCommFunction(%hsDTR)", "set dtr to %d\n", ELinkControl::Dtr};
constexpr SLineOp kBreak{SETBREAK, CLRBREAK, "EscapeCommFunction(%hsBREAK)", "set break to %d\n", ELinkControl::Break};
constexpr SLineOp kRts{SETRTS, CLRRTS, "EscapeCommFunction(%hsRTS)", "set rts to %d\n", ELinkControl::Rts};
constexpr SLineOp kIr{SETIR, CLRIR, "EscapeCommFunction(%hsIR)", "set ir to %d\n", ELinkControl::Ir};

// The call is made even on a closed link (a null handle): it fails, and the failure is
// what the operator gets to read.
void DriveLine(HANDLE port, ILinkObserver* observer, const SLineOp& op, bool on) {
    bool ok = EscapeCommFunction(port, on ? op.dwSetCode : op.dwClearCode) != FALSE;
    if (observer) observer->OnLinkControl(op.line, on, ok);
    if (!ok) DbgError(op.pszFailure, on ? "SET" : "CLR");
    DbgPrintf(op.pszLog, on ? 1 : 0);
}

}  // namespace

void CSerialLink::SetDtr(bool on) { DriveLine(m_hPort, m_pObserver, kDtr, on); }
void CSerialLink::SetBreak(bool on) { DriveLine(m_hPort, m_pObserver, kBreak, on); }
void CSerialLink::SetRts(bool on) { DriveLine(m_hPort, m_pObserver, kRts, on); }
void CSerialLink::SetIr(bool on) { DriveLine(m_hPort, m_pObserver, kIr, on); }

bool CSerialLink::SendVendorCode() {
    BYTE input[2] = {0x84, 0x00};
    if (DeviceIoControl(m_hPort, kVendorCode, input, 2, nullptr, 0, nullptr, nullptr)) return true;
    DbgError("DeviceIoControl com 0xEFDB0292L");
    return false;
}
