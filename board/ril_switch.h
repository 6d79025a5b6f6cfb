// The radio interface switch: opens the radio interface driver "RIL1:" and sends it one
// of its two control codes, as the "Ril" box of the main dialog asks.
//
// Principles of operation: the switch owns one handle, m_hRil, null while no device is
// open. The box's tick calls Open then SendOnCode; its untick calls SendOffCode then
// Close, so a switch that starts closed meets its first untick with nothing to send. The
// switch keeps no record of the code it sent and reads nothing back. User-interface
// thread only. Failures are logged and the switch goes on; nothing is retried.
#pragma once

#include "platform/core/wintypes.h"

class CRilSwitch {
public:
    CRilSwitch() = default;
    // Releases a handle still open without sending a code: the driver keeps the state of
    // the last box change.
    ~CRilSwitch();
    CRilSwitch(const CRilSwitch&) = delete;
    CRilSwitch& operator=(const CRilSwitch&) = delete;

    // Opens "RIL1:" into m_hRil; logs "CreateFile('RIL1:')" and stays closed on failure.
    void Open();
    // Sends 0x03000318 (on) or 0x03000314 (off) with no input and a 4-byte output; does
    // nothing while closed; a refused code is logged and changes no state.
    void SendOnCode();
    void SendOffCode();
    // Closes the device, if one is open.
    void Close();

private:
    void SendCode(DWORD dwCode, const char* pszFailure);

    HANDLE m_hRil = nullptr;
};
