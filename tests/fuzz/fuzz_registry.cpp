// The registry calls over any "Drivers\Active" content, with any key names, indices,
// buffer sizes and handles, against a model of the tree: each call returns the code the
// model expects, writes only inside the buffer it was given (each buffer is a heap block
// of exactly the size passed, so AddressSanitizer sees any write past it), and a key shows
// the content as it was when the key was opened.
#include "fuzz_input.h"
#include "platform/core/kernel.h"
#include "platform/core/registry.h"

#include <cstring>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<wl::ActiveDriverEntry>;

// A key as the model sees it.
struct SKey {
    // Kept after the key is closed, so that TakeHandle can pass a stale handle to a later call.
    // The model then expects a refusal, which holds only while a closed value is not given out
    // again.
    HKEY m_hKey = nullptr;
    bool m_bOpen = false;
    bool m_bActive = false;     // "Drivers\Active", else one of its subkeys
    // A copy, since the last case of the loop replaces the shared content while keys are open. It
    // stays empty for a subkey, so enumerating one ends at index 0.
    Entries m_entries;          // the content when an active key was opened
    // Unset also for an active key, and then a query finds no value. An empty string is different:
    // it is a value whose data is just the terminator.
    std::optional<std::wstring> m_strName;  // a subkey's "Name"
};

// Names from a few characters that differ in case only, so that case-blind lookups meet,
// now and then a character from anywhere.
wchar_t TakeNameChar(FuzzedDataProvider& in) {
    // Eight characters, matching the modulus below; the terminator at index 8 is out of its reach.
    static constexpr wchar_t kAlphabet[] = L"01aAbB\u00c5\u00e5";
    std::uint8_t lead = in.ConsumeIntegral<std::uint8_t>();
    // 240 of the 256 lead values land here, 30 for each of the eight characters; the other 16 take
    // a character from anywhere.
    if (lead < 0xF0) return kAlphabet[lead % 8];
    wchar_t c = wlfuzz::TakeWideChar(in);
    // Names reach the calls through c_str(), where a zero would cut them short while the model
    // still compared the whole string.
    return c == 0 ? L'x' : c;
}

std::wstring TakeName(FuzzedDataProvider& in, std::size_t maxChars) {
    std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, maxChars);
    std::wstring name;
    while (name.size() < length && in.remaining_bytes() > 0) name += TakeNameChar(in);
    return name;
}

// A known name with its case changed here and there, or a new one.
std::wstring TakeLookup(FuzzedDataProvider& in, const std::wstring& known) {
    // At most six characters, so a new name can never equal the 14 characters of
    // "Drivers\\Active"; that path is reached through the other branch. When the input runs out,
    // ConsumeBool gives false and the known name comes back unchanged.
    if (in.ConsumeBool()) return TakeName(in, 6);
    std::wstring name = known;
    for (wchar_t& c : name) {
        if (in.ConsumeBool())
            c = static_cast<wchar_t>(in.ConsumeBool() ? std::towupper(static_cast<wint_t>(c))
                                                      : std::towlower(static_cast<wint_t>(c)));
    }
    return name;
}

// Folds one character to one, so different lengths never match. Two empty names do, so an empty
// lookup finds an entry whose subkey is empty.
bool CaseBlindEqual(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

Entries TakeEntries(FuzzedDataProvider& in) {
    Entries entries;
    std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t i = 0; i < n; ++i) {
        wl::ActiveDriverEntry entry;
        entry.m_strSubkey = TakeName(in, 4);
        // With a four-byte wchar_t, 24 characters and the terminator take 100 bytes, more than the
        // 60 a query offers at most, so the too-small buffer is reached as well as the fitting
        // one.
        if (in.ConsumeBool()) entry.m_strName = TakeName(in, 24);
        entries.push_back(std::move(entry));
    }
    return entries;
}

HANDLE OtherKindOfHandle() {
    // Made once and shared by all inputs in the process. RegCloseKey is expected to refuse it, so
    // it has to outlive such calls.
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

// A handle for a call: one of the keys (open or closed), or none, the root, another kind
// of object, a made-up value.
HKEY TakeHandle(FuzzedDataProvider& in, const std::vector<SKey>& keys, const SKey** model) {
    *model = nullptr;
    // The range includes its upper end, which leaves four picks past the keys. With two keys, 0
    // and 1 are keys, 2 is null, 3 the root, 4 the event and 5 a made-up value.
    std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, keys.size() + 3);
    if (pick < keys.size()) {
        *model = &keys[pick];
        return keys[pick].m_hKey;
    }
    switch (pick - keys.size()) {
        case 0: return nullptr;
        case 1: return HKEY_LOCAL_MACHINE;
        case 2: return reinterpret_cast<HKEY>(OtherKindOfHandle());
        // The low bit keeps the value from being null. The model knows no key for it and expects a
        // refusal, so a real key must not have an odd handle.
        default: return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(in.ConsumeIntegral<std::uint32_t>() | 1u));
    }
}

// Folds "no such key" and "closed key" into null, since the calls must answer both with the same
// invalid-handle code.
const SKey* Usable(const SKey* key) { return key && key->m_bOpen ? key : nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Entries content = TakeEntries(in);
    // The model's content and the table behind the calls are set as a pair, here and in the last
    // case; changing one alone would make later opens disagree with the model.
    wl::SetActiveDriversForTest(content);
    std::vector<SKey> keys;

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: {  // the root's "Drivers\Active", or some other path
                std::wstring path = TakeLookup(in, L"Drivers\\Active");
                bool noResult = in.ConsumeIntegralInRange<int>(0, 15) == 0;
                // Starts non-null, so that finding null after a failed open proves the call
                // cleared it.
                HKEY key = reinterpret_cast<HKEY>(1);
                LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, noResult ? nullptr : &key);
                if (noResult) {
                    FUZZ_CHECK(result == ERROR_INVALID_PARAMETER);
                } else if (CaseBlindEqual(path, L"Drivers\\Active")) {
                    FUZZ_CHECK(result == ERROR_SUCCESS && key != nullptr);
                    keys.push_back(SKey{key, true, true, content, std::nullopt});
                } else {
                    FUZZ_CHECK(result == ERROR_FILE_NOT_FOUND && key == nullptr);
                }
                break;
            }
            case 1: {  // a subkey under any handle
                const SKey* parent = nullptr;
                HKEY handle = TakeHandle(in, keys, &parent);
                if (handle == HKEY_LOCAL_MACHINE) break;  // the root's one path is case 0
                parent = Usable(parent);
                std::wstring known;
                // An empty list must be kept out, because size() - 1 would wrap around to a huge
                // index.
                if (parent && !parent->m_entries.empty())
                    known = parent->m_entries[in.ConsumeIntegralInRange<std::size_t>(0, parent->m_entries.size() - 1)]
                                .m_strSubkey;
                std::wstring name = TakeLookup(in, known);
                HKEY key = reinterpret_cast<HKEY>(1);
                LONG result = RegOpenKeyExW(handle, name.c_str(), 0, 0, &key);
                if (!parent) {
                    FUZZ_CHECK(result == ERROR_INVALID_HANDLE && key == nullptr);
                    break;
                }
                const wl::ActiveDriverEntry* found = nullptr;
                if (parent->m_bActive) {
                    // Stops at the first match, so with subkeys "a" and "A" either lookup must
                    // open the first and show its "Name".
                    for (const wl::ActiveDriverEntry& entry : parent->m_entries) {
                        if (CaseBlindEqual(name, entry.m_strSubkey)) {
                            found = &entry;
                            break;
                        }
                    }
                }
                if (!found) {
                    FUZZ_CHECK(result == ERROR_FILE_NOT_FOUND && key == nullptr);
                    break;
                }
                FUZZ_CHECK(result == ERROR_SUCCESS && key != nullptr);
                // Copied before push_back, which may move the array that parent points into;
                // nothing reads parent or found after that.
                std::optional<std::wstring> value = found->m_strName;
                keys.push_back(SKey{key, true, false, {}, value});
                break;
            }
            case 2: {  // enumerate the subkeys
                const SKey* model = nullptr;
                HKEY handle = TakeHandle(in, keys, &model);
                model = Usable(model);
                std::size_t count = model ? model->m_entries.size() : 0;
                // Half the time the index stays near the end of the list: with three subkeys it
                // runs from 0 to 4, two of them past the end.
                DWORD index = in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, static_cast<DWORD>(count + 1))
                                               : in.ConsumeIntegral<DWORD>();
                DWORD chars = in.ConsumeIntegralInRange<DWORD>(0, 8);
                bool noName = in.ConsumeIntegralInRange<int>(0, 15) == 0;
                bool noChars = in.ConsumeIntegralInRange<int>(0, 15) == 0;
                bool withTime = in.ConsumeBool();
                // For zero characters this is still a non-null pointer, so the call sees an empty
                // buffer and not a missing one.
                auto name = std::make_unique<wchar_t[]>(chars);
                DWORD given = chars;
                FILETIME written{7, 7};
                LONG result = RegEnumKeyExW(handle, index, noName ? nullptr : name.get(), noChars ? nullptr : &given,
                                            nullptr, nullptr, nullptr, withTime ? &written : nullptr);
                // The order of these tests is the order of precedence expected from the call:
                // handle, then pointers, then index, then room.
                if (!model) {
                    FUZZ_CHECK(result == ERROR_INVALID_HANDLE);
                } else if (noName || noChars) {
                    FUZZ_CHECK(result == ERROR_INVALID_PARAMETER);
                } else if (index >= count) {
                    FUZZ_CHECK(result == ERROR_NO_MORE_ITEMS);
                } else {
                    const std::wstring& subkey = model->m_entries[index].m_strSubkey;
                    // The room has to include the terminator, but the length returned leaves it
                    // out: "01a" needs 4 characters and reports 3.
                    if (subkey.size() + 1 > chars) {
                        FUZZ_CHECK(result == ERROR_MORE_DATA);
                    } else {
                        FUZZ_CHECK(result == ERROR_SUCCESS);
                        FUZZ_CHECK(given == subkey.size());
                        FUZZ_CHECK(std::wstring(name.get(), given) == subkey && name[given] == L'\0');
                        if (withTime) FUZZ_CHECK(written.dwLowDateTime == 0 && written.dwHighDateTime == 0);
                    }
                }
                break;
            }
            case 3: {  // read "Name"
                const SKey* model = nullptr;
                HKEY handle = TakeHandle(in, keys, &model);
                model = Usable(model);
                bool noValueName = in.ConsumeIntegralInRange<int>(0, 15) == 0;
                std::wstring valueName = TakeLookup(in, L"Name");
                bool withType = in.ConsumeBool();
                bool noData = in.ConsumeIntegralInRange<int>(0, 7) == 0;
                bool noBytes = in.ConsumeIntegralInRange<int>(0, 7) == 0;
                DWORD bytes = in.ConsumeIntegralInRange<DWORD>(0, 60);
                auto block = std::make_unique<BYTE[]>(bytes);
                DWORD given = bytes;
                // A marker other than the expected type, so the check below shows that the call
                // wrote it.
                DWORD type = 99;
                LONG result = RegQueryValueExW(handle, noValueName ? nullptr : valueName.c_str(), nullptr,
                                               withType ? &type : nullptr, noData ? nullptr : block.get(),
                                               noBytes ? nullptr : &given);
                if (!model) {
                    FUZZ_CHECK(result == ERROR_INVALID_HANDLE);
                    break;
                }
                if (noValueName || !CaseBlindEqual(valueName, L"Name") || !model->m_strName) {
                    FUZZ_CHECK(result == ERROR_FILE_NOT_FOUND);
                    break;
                }
                const std::wstring& text = *model->m_strName;
                // Counted in bytes with the terminator, unlike the character count of the
                // enumeration: "aA" needs 12 bytes when wchar_t has four.
                DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
                // Tested before the size cases because the type is due even when the data does not
                // fit or the size pointer is missing.
                if (withType) FUZZ_CHECK(type == REG_SZ);
                if (noBytes) {
                    // With neither data nor size asked for, the query only confirms that the value
                    // exists; data without a size is refused, as its room is unknown.
                    FUZZ_CHECK(result == (noData ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER));
                } else if (noData) {
                    FUZZ_CHECK(result == ERROR_SUCCESS && given == needed);
                } else if (bytes < needed) {
                    FUZZ_CHECK(result == ERROR_MORE_DATA && given == needed);
                } else {
                    FUZZ_CHECK(result == ERROR_SUCCESS && given == needed);
                    FUZZ_CHECK(std::memcmp(block.get(), text.c_str(), needed) == 0);
                }
                break;
            }
            case 4: {  // close any handle
                const SKey* model = nullptr;
                HKEY handle = TakeHandle(in, keys, &model);
                LONG result = RegCloseKey(handle);
                if (Usable(model)) {
                    FUZZ_CHECK(result == ERROR_SUCCESS);
                    // The cast is legal because keys itself is not const. The entry stays in the
                    // list, so a later round can close the same handle again and expect a refusal.
                    const_cast<SKey*>(model)->m_bOpen = false;
                } else {
                    FUZZ_CHECK(result == ERROR_INVALID_HANDLE);
                }
                break;
            }
            default:  // the device table changes; keys open now keep what they saw
                content = TakeEntries(in);
                wl::SetActiveDriversForTest(content);
        }
    }
    // Keys opened before a change of the table must still close, and closing them leaves none open
    // for the next input in this process.
    for (SKey& key : keys)
        if (key.m_bOpen) FUZZ_CHECK(RegCloseKey(key.m_hKey) == ERROR_SUCCESS);
    wl::SetActiveDriversForTest(std::nullopt);
    return 0;
}
