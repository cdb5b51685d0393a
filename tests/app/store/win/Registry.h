// Registry: the test's own reading and writing of HKEY_CURRENT_USER keys, beside the store's, with the types as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regtest {

// The registry's value types that the tests store.
enum Type : uint32_t { kText = 1, kExpandText = 2, kBinary = 3, kDword = 4, kMultiText = 7, kQword = 11 };

// Deletes HKEY_CURRENT_USER\path with everything below it; a missing key is fine.
void DeleteTree(const std::wstring& path);
bool KeyExists(const std::wstring& path);
// The names and types of the key's values, as "Name:type", sorted.
std::vector<std::string> ValuesOf(const std::wstring& path);
// Stores the value with its type and bytes, making the key when it is missing.
bool Put(const std::wstring& path, const std::wstring& name, uint32_t type, const std::vector<uint8_t>& data);

}  // namespace regtest
