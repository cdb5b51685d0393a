// The size of TFileStream's buffer, shared by its common part and the system's calls that open a stream.
#pragma once

#include <cstdint>

namespace platform::detail {

inline constexpr int64_t kFileBufferSize = 64 * 1024;

}  // namespace platform::detail
