// Registry: the Win32 registry calls behind the store tests' own view of the registry.
#include "tests/app/store/win/Registry.h"

#include <windows.h>

#include <algorithm>

namespace regtest {

// Reads, writes and clears keys under HKEY_CURRENT_USER with direct Win32 calls, so a test can
// prepare and inspect the registry without going through the store code it tests. A function that
// opens a key closes it before returning, so no handle outlives a call. Failures come back as
// false or an empty list, while deletion ignores them.
void DeleteTree(const std::wstring& path)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

bool KeyExists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::vector<std::string> ValuesOf(const std::wstring& path)
{
    std::vector<std::string> found;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return found;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Must be set again on each pass: the call takes the buffer size here and overwrites it
        // with the name's length, terminator excluded.
        DWORD length = sizeof name;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        found.push_back(std::string(name, length) + ":" + std::to_string(type));
    }
    RegCloseKey(key);
    std::sort(found.begin(), found.end());
    return found;
}

bool Put(const std::wstring& path, const std::wstring& name, uint32_t type, const std::vector<uint8_t>& data)
{
    HKEY key = nullptr;
    // Opens the key if it exists, else creates it with its missing parents.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool stored =
        RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return stored;
}

}  // namespace regtest
