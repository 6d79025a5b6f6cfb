/*
 * Serves a small read-only key tree from memory. Opening a key builds a snapshot object and puts
 * it in the kernel's handle table; enumerating, querying and closing find that object again
 * through KeyOf. The root opens only to the active-drivers key, which carries the subkey list, and
 * a subkey opened from there carries one optional name. Tests can replace the list or make an open
 * fail through one shared state behind a lock, which affects later opens but not keys already
 * open.
 */
#include "platform/core/registry.h"

#include "platform/core/device.h"
#include "platform/core/kernel.h"
#include "platform/core/kobject.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <mutex>

namespace wl {
namespace {

constexpr const wchar_t* kActivePath = L"Drivers\\Active";

struct Override {
    std::mutex lock;
    std::optional<std::vector<ActiveDriverEntry>> entries;
    std::wstring failedKey;  // the key a test makes unopenable, with its code
    LONG failure = ERROR_SUCCESS;
};

Override& TestOverride() {
    static auto* o = new Override;
    return *o;
}

// A key of the tree: "Drivers\Active" holds subkeys; a subkey holds its values.
class KeyObject final : public KernelObject {
public:
    std::vector<ActiveDriverEntry> m_subkeys;   // for "Drivers\Active"
    std::optional<std::wstring> m_strName;      // for a subkey
    // Set only on the key opened from the root. Subkeys open under such a key alone, so the tree
    // is two levels deep.
    bool m_bActive = false;
};

std::vector<ActiveDriverEntry> ActiveDrivers() {
    {
        Override& o = TestOverride();
        std::lock_guard<std::mutex> guard(o.lock);
        // A present but empty list still overrides: the key then shows no subkeys.
        if (o.entries) return *o.entries;
    }
    std::vector<ActiveDriverEntry> entries;
    std::vector<std::wstring> names = RegisteredDevices();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The name is the position counted from 1, with at least two digits: index 0 gives "01",
        // index 9 gives "10", index 99 gives "100".
        wchar_t subkey[16];
        (void)std::swprintf(subkey, 16, L"%02u", static_cast<unsigned>(i + 1));  // any unsigned fits
        entries.push_back(ActiveDriverEntry{subkey, names[i]});
    }
    return entries;
}

bool SamePath(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
    // One string has ended here. Equality now means both have, so a mere prefix such as "Drivers"
    // does not match "Drivers\Active".
    return *a == *b;
}

std::shared_ptr<KeyObject> KeyOf(HKEY key) { return LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key)); }

// The failure a test asked for when opening the key name, ERROR_SUCCESS otherwise.
LONG FailureFor(const wchar_t* name) {
    Override& o = TestOverride();
    std::lock_guard<std::mutex> guard(o.lock);
    if (o.failure == ERROR_SUCCESS || !SamePath(name, o.failedKey.c_str())) return ERROR_SUCCESS;
    return o.failure;
}

}  // namespace

void FailKeyOpenForTest(std::wstring name, LONG code) {
    Override& o = TestOverride();
    std::lock_guard<std::mutex> guard(o.lock);
    // Tests name before the move below empties it.
    o.failure = name.empty() ? LONG{ERROR_SUCCESS} : code;
    o.failedKey = std::move(name);
}

void SetActiveDriversForTest(std::optional<std::vector<ActiveDriverEntry>> entries) {
    Override& o = TestOverride();
    std::lock_guard<std::mutex> guard(o.lock);
    o.entries = std::move(entries);
}

}  // namespace wl

using namespace wl;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, DWORD, HKEY* result) {
    if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Asked before the parent key is looked at, so a test's failure comes back whatever key is
    // passed.
    if (LONG failure = FailureFor(subKey); failure != ERROR_SUCCESS) return failure;
    auto object = std::make_shared<KeyObject>();
    if (key == HKEY_LOCAL_MACHINE) {
        if (!SamePath(subKey, kActivePath)) return ERROR_FILE_NOT_FOUND;
        object->m_bActive = true;
        object->m_subkeys = ActiveDrivers();
    } else {
        auto parent = KeyOf(key);
        if (!parent) return ERROR_INVALID_HANDLE;
        if (!parent->m_bActive) return ERROR_FILE_NOT_FOUND;
        bool found = false;
        for (const ActiveDriverEntry& entry : parent->m_subkeys) {
            if (SamePath(subKey, entry.m_strSubkey.c_str())) {
                object->m_strName = entry.m_strName;
                found = true;
                break;
            }
        }
        if (!found) return ERROR_FILE_NOT_FOUND;
    }
    *result = reinterpret_cast<HKEY>(InsertHandle(object));
    return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR, LPDWORD,
                   FILETIME* lastWrite) {
    auto object = KeyOf(key);
    if (!object) return ERROR_INVALID_HANDLE;
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    if (index >= object->m_subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const std::wstring& text = object->m_subkeys[index].m_strSubkey;
    // The count includes the terminator on the way in but not on the way out: "01" needs room for
    // 3 and reports 2. When the room is short the count stays unchanged, unlike in
    // RegQueryValueExW.
    if (text.size() + 1 > *nameChars) return ERROR_MORE_DATA;
    std::wmemcpy(name, text.c_str(), text.size() + 1);
    *nameChars = static_cast<DWORD>(text.size());
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, BYTE* data, LPDWORD dataBytes) {
    auto object = KeyOf(key);
    if (!object) return ERROR_INVALID_HANDLE;
    // The active-drivers key itself has no name, so every query on it ends here.
    if (valueName == nullptr || !SamePath(valueName, L"Name") || !object->m_strName) return ERROR_FILE_NOT_FOUND;
    const std::wstring& text = *object->m_strName;
    // Bytes with the terminator: where wchar_t has 4 bytes, "COM2:" needs (5 + 1) * 4 = 24.
    DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (type) *type = REG_SZ;
    // Without a size pointer only the type can be asked for; a buffer of unknown room is refused.
    if (dataBytes == nullptr) return data ? LONG{ERROR_INVALID_PARAMETER} : LONG{ERROR_SUCCESS};
    if (data == nullptr) {
        *dataBytes = needed;
        return ERROR_SUCCESS;
    }
    if (*dataBytes < needed) {
        *dataBytes = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, text.c_str(), needed);
    *dataBytes = needed;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (!KeyOf(key)) return ERROR_INVALID_HANDLE;
    CloseHandle(reinterpret_cast<HANDLE>(key));
    return ERROR_SUCCESS;
}
