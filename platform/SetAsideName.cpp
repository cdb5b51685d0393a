// SetAsideName: composing and reading the private names of sources that wait for their deletion, the same on every system.
#include "platform/SetAside.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace platform {

std::string SetAsideName(const std::string& name)
{
    // random_device alone may repeat across processes on some systems; the
    // clock's nanoseconds keep two jobs that start together apart.
    static std::mt19937_64 generator = [] {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return std::mt19937_64((static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(now));
    }();
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(generator()));
    return kSetAsidePrefix + std::string(tag) + "." + name;
}

std::optional<std::string> NameBeforeSetAside(const std::string& privateName)
{
    const size_t prefix = std::strlen(kSetAsidePrefix);
    if (privateName.compare(0, prefix, kSetAsidePrefix) != 0)
        return std::nullopt;
    const size_t dot = privateName.find('.', prefix);
    if (dot == std::string::npos || dot == prefix || dot + 1 >= privateName.size())
        return std::nullopt;
    return privateName.substr(dot + 1);
}

}  // namespace platform
