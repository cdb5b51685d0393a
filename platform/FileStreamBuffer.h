// What TFileStream's common part and the system's calls that open a stream share: the buffer's size and the meaning of a mode.
#pragma once

#include "platform/FileResult.h"
#include "platform/Stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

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

// The reason the last system call left.
inline std::error_code lastError() noexcept
{
    return platform::LastSystemError();
}

// A reason the stream names itself (a mode no open knows, a count too large).
inline std::error_code named(std::errc reason) noexcept
{
    return std::make_error_code(reason);
}

// "Cannot open file \"f\". <reason>": what failed on which file, then why.
inline std::string fileMessage(const char* what, const std::string& fileName, const std::error_code& error)
{
    return std::string(what) + " \"" + fileName + "\". " + platform::ReasonText(error);
}

// A stream's failure: what failed ("Cannot flush \"f\" to disk."), then the reason.
inline EStreamError streamError(const std::string& what, const std::error_code& error)
{
    return EStreamError(what + " " + platform::ReasonText(error), error);
}

}  // namespace platform::detail
