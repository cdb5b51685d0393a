// What TFileStream's common part and the system's calls that open a stream share: the buffer's size and the meaning of a mode.
#pragma once

#include "platform/Stream.h"

#include <cstdint>
#include <optional>

namespace platform::detail {

inline constexpr int64_t kFileBufferSize = 64 * 1024;

// What a TFileMode asks of an open.
struct OpenMode {
    enum class Creation {
        Existing,  // the file must exist
        Create,    // made when absent, emptied when present (fmCreate)
        CreateNew  // made anew; anything at the name makes the open fail (fmCreateNew)
    };
    Creation creation = Creation::Existing;
    bool read = true;
    bool write = false;
};

// A mode decoded: its creation part (the high byte), and for an existing file
// its access part (the low two bits: 0 read, 1 write, 2 read and write). The
// creating modes read and write. Nothing for an access part no mode has (3).
inline std::optional<OpenMode> DecodeMode(TFileMode mode)
{
    const int creation = mode & 0xFF00;
    if (creation == fmCreateNew)
        return OpenMode{OpenMode::Creation::CreateNew, true, true};
    if (creation == fmCreate)
        return OpenMode{OpenMode::Creation::Create, true, true};
    switch (mode & 3) {
    case fmOpenRead:
        return OpenMode{OpenMode::Creation::Existing, true, false};
    case fmOpenWrite:
        return OpenMode{OpenMode::Creation::Existing, false, true};
    case fmOpenReadWrite:
        return OpenMode{OpenMode::Creation::Existing, true, true};
    default:
        return std::nullopt;
    }
}

}  // namespace platform::detail
