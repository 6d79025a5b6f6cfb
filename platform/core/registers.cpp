// Documented in registers.h.
#include "platform/core/registers.h"

#include "platform/core/kernel.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace wl {

namespace {

struct RegisterFileSlot {
    std::mutex lock;
    std::shared_ptr<IRegisterFile> file;
};

RegisterFileSlot& Slot() {
    static auto* slot = new RegisterFileSlot;
    return *slot;
}

// The file is taken out of the slot for the one access and called outside the slot's
// lock, so a register file may itself reach other parts of the platform.
std::shared_ptr<IRegisterFile> CurrentFile() {
    RegisterFileSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.file;
}

// Without a register file there is no board to reach: a bug in start-up, said once.
void ReportNoFile() {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) OutputDebugStringW(L"wrenline: no register file installed; register accesses ignored\n");
}

bool IsAligned(DWORD address, const char* access) {
    if (address % 4 == 0) return true;
    wchar_t text[96];
    // The longest line, with "write" and eight hex digits, is well inside the buffer.
    (void)std::swprintf(text, sizeof text / sizeof text[0], L"wrenline: unaligned register %hs at %08x ignored\n",
                        access, static_cast<unsigned>(address));
    OutputDebugStringW(text);
    return false;
}

}  // namespace

DWORD ReadRegister32(DWORD address) {
    if (!IsAligned(address, "read")) return 0;
    std::shared_ptr<IRegisterFile> file = CurrentFile();
    if (!file) {
        ReportNoFile();
        return 0;
    }
    return file->Read32(address);
}

void WriteRegister32(DWORD address, DWORD value) {
    if (!IsAligned(address, "write")) return;
    std::shared_ptr<IRegisterFile> file = CurrentFile();
    if (!file) {
        ReportNoFile();
        return;
    }
    file->Write32(address, value);
}

std::shared_ptr<IRegisterFile> InstallRegisterFile(std::shared_ptr<IRegisterFile> file) {
    RegisterFileSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    std::shared_ptr<IRegisterFile> previous = std::move(slot.file);
    slot.file = std::move(file);
    return previous;
}

}  // namespace wl
