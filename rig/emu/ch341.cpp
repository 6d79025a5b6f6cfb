// The ch341 family: not written yet; MakeFamily("ch341") finds no family.
#include "rig/emu/emu.h"

namespace rig {

std::unique_ptr<Family> MakeCh341() { return nullptr; }

}  // namespace rig
