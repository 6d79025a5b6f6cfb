// The board switches: GSM and Mode (line 6 of bank 2, level and direction) and the "mem"
// word, as the main dialog reads and sets them.
//
// The registers hold all of the state; the object keeps none and reads the hardware anew
// on every call. Every call runs on the user-interface thread and makes exactly the
// register accesses its comment names, in that order. A register access cannot fail, so
// nothing here has an error path.
#pragma once

#include "platform/core/wintypes.h"

class CBoardSwitches {
public:
    // One read of REG_BANK2_LEVEL; true when the GSM bit is set.
    bool GetGsm() const;
    // Logs the change, then one read and one write of REG_BANK2_LEVEL with the GSM bit
    // set or cleared and the other 31 bits as read. The write is made also when the bit
    // already holds the value asked for.
    void SetGsm(bool bOn);
    // One read of REG_BANK2_DIR; true when the Mode bit is set.
    bool GetMode() const;
    // Logs the change, then one read and one write of REG_BANK2_DIR, as SetGsm.
    void SetMode(bool bOn);
    // One read of REG_MEM: the whole word.
    DWORD GetMem() const;
    // One write of the whole word to REG_MEM; no read, no log line.
    void SetMem(DWORD dwValue);
};
