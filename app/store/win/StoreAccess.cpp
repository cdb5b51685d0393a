// StoreAccess over the registry: HKEY_CURRENT_USER\Vardale, a subkey per section, every value of type REG_SZ.
//
// The registry calls themselves rather than QSettings: QSettings reads a binary value
// as text, and writes a text that begins with "@" or holds a zero character otherwise
// than as the plain REG_SZ text that other tools (and the user with regedit) expect.
#include "app/store/StoreAccess.h"

#include "app/core/Identity.h"
#include "app/store/SettingsError.h"
#include "platform/win/Win32.h"

#include <string>
#include <vector>

namespace {

using platform::win::Narrow;
using platform::win::Widen;

std::wstring rootKey()
{
    return Widen(kProductName);
}

std::wstring sectionKey(const char* section)
{
    return rootKey() + L"\\" + Widen(section);
}

// Closes a registry key on every way out of a scope.
class KeyGuard {
public:
    KeyGuard() = default;
    ~KeyGuard()
    {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

[[noreturn]] void invalidType(const char* name)
{
    throw ESettingsError(std::string("Invalid data type for '") + name + "'");
}

}  // namespace

std::string StoreLocation()
{
    return "HKEY_CURRENT_USER\\" + std::string(kProductName);
}

void CreateStoreIfMissing()
{
    KeyGuard key;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, rootKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE,
                      nullptr, key.out(), nullptr);
}

std::optional<std::string> ReadStoredText(const char* section, const char* name)
{
    KeyGuard key;
    const LONG opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, sectionKey(section).c_str(), 0, KEY_QUERY_VALUE, key.out());
    if (opened == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (opened != ERROR_SUCCESS)
        throw ESettingsError(std::string("Failed to get data for '") + name + "'");
    const std::wstring valueName = Widen(name);
    // The value may change between asking its size and reading it: ask again then.
    for (;;) {
        DWORD type = 0;
        DWORD bytes = 0;
        LONG result = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &bytes);
        if (result == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (result != ERROR_SUCCESS)
            throw ESettingsError(std::string("Failed to get data for '") + name + "'");
        // Text is REG_SZ, or REG_EXPAND_SZ taken as it is stored; a number, a list or
        // bytes are values of another type.
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            invalidType(name);
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD room = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        result = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                    &room);
        if (result == ERROR_MORE_DATA)
            continue;
        if (result == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (result != ERROR_SUCCESS)
            throw ESettingsError(std::string("Failed to get data for '") + name + "'");
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            invalidType(name);
        // The stored text ends at its first zero character (the terminating one, or
        // the end of the data when a writer left it out).
        const size_t chars = room / sizeof(wchar_t);
        std::wstring text(data.data(), chars);
        text.resize(std::wstring(text.c_str()).size());
        return Narrow(text);
    }
}

bool WriteStoredText(const char* section, const char* name, const std::string& text)
{
    KeyGuard key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, sectionKey(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, key.out(), nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring data = Widen(text);
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    if (::RegSetValueExW(key.get(), Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         bytes) != ERROR_SUCCESS)
        return false;
    return ::RegFlushKey(key.get()) == ERROR_SUCCESS;
}
