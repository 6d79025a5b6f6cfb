// The pl2303 family: not written yet; MakeFamily("pl2303") finds no family.
#include "rig/emu/emu.h"

namespace rig {

std::unique_ptr<Family> MakePl2303() { return nullptr; }

}  // namespace rig
