// The cdc_acm family: not written yet; MakeFamily("cdc_acm") finds no family.
#include "rig/emu/emu.h"

namespace rig {

std::unique_ptr<Family> MakeCdcAcm() { return nullptr; }

}  // namespace rig
