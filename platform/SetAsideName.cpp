// SetAsideName: composing and reading the private names of sources that wait for their deletion, the same on every system.
#include "platform/SetAside.h"

#include "platform/Text.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace platform {

namespace {

constexpr size_t kTagDigits = 16;
constexpr const char* kNameFilePrefix = ".vardale-name.";

}  // namespace

std::string SetAsideName(const std::string& name)
{
    // random_device alone may repeat across processes on some systems; the
    // clock's nanoseconds keep two jobs that start together apart.
    static std::mt19937_64 generator = [] {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return std::mt19937_64((static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(now));
    }();
    char tag[kTagDigits + 1];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(generator()));
    const std::string withoutName = kSetAsidePrefix + std::string(tag);
    if (withoutName.size() + 1 + name.size() > kMaxNameBytes)
        return withoutName;
    return withoutName + "." + name;
}

std::optional<std::string> NameBeforeSetAside(const std::string& privateName)
{
    const size_t prefix = std::strlen(kSetAsidePrefix);
    const size_t dot = prefix + kTagDigits;
    if (privateName.compare(0, prefix, kSetAsidePrefix) != 0 || !LowerHexAt(privateName, prefix, kTagDigits) ||
        privateName.size() < dot + 2 || privateName[dot] != '.')
        return std::nullopt;
    return privateName.substr(dot + 1);
}

bool IsSetAsideWithoutName(const std::string& privateName)
{
    const size_t prefix = std::strlen(kSetAsidePrefix);
    return privateName.size() == prefix + kTagDigits && privateName.compare(0, prefix, kSetAsidePrefix) == 0 &&
           LowerHexAt(privateName, prefix, kTagDigits);
}

bool IsSetAsideName(const std::string& name)
{
    return IsSetAsideWithoutName(name) || NameBeforeSetAside(name).has_value();
}

std::string NameFileOfSetAside(const std::string& privateName)
{
    return kNameFilePrefix + privateName.substr(std::strlen(kSetAsidePrefix), kTagDigits);
}

std::vector<std::string> SetAsideNames(const std::string& folder)
{
    std::vector<std::string> names;
    try {
        for (std::string& name : NamesWithPrefix(folder, kSetAsidePrefix)) {
            if (IsSetAsideName(name))
                names.push_back(std::move(name));
        }
    } catch (const std::exception&) {
        // Out of memory: the rest waits for a later look.
    }
    return names;
}

}  // namespace platform
