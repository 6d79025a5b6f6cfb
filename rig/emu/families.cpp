// The families this program knows, by name; each family's factory is in its own file.
#include "rig/emu/emu.h"

namespace rig {

std::unique_ptr<Family> MakeFtdi();
std::unique_ptr<Family> MakeCp210x();
std::unique_ptr<Family> MakeCp210xEarly();
std::unique_ptr<Family> MakePl2303();
std::unique_ptr<Family> MakeCh341();
std::unique_ptr<Family> MakeCh341SimBreak();
std::unique_ptr<Family> MakeCdcAcm();
std::unique_ptr<Family> MakeCdcAcmNoBreak();
std::unique_ptr<Family> MakeSerial8250();

std::unique_ptr<Family> MakeFamily(const std::string& name) {
    static const struct {
        const char* name;
        std::unique_ptr<Family> (*make)();
    } kFamilies[] = {
        {"ftdi", MakeFtdi}, {"cp210x", MakeCp210x}, {"pl2303", MakePl2303}, {"ch341", MakeCh341}, {"cdc_acm", MakeCdcAcm},
        {"cp210x-early", MakeCp210xEarly},  // firmware 1.0.4: no flow control; a break as a line status without a byte
        {"ch341-simbreak", MakeCh341SimBreak},  // an early CH340: no break register, so the driver simulates breaks
        {"cdc_acm-nobreak", MakeCdcAcmNoBreak},  // a modem whose ACM descriptor leaves out SEND_BREAK
        {"serial8250", MakeSerial8250},  // QEMU's 16550 on the 8250 driver; the far end another QEMU UART
    };
    for (const auto& family : kFamilies)
        if (name == family.name) return family.make();
    return nullptr;
}

}  // namespace rig
