// How tests print the platform's file results: the status by name, and the system's reason.
#pragma once

#include "platform/FileResult.h"

#include <ostream>

namespace platform {

inline const char* StatusName(FileStatus status)
{
    switch (status) {
    case FileStatus::Done:
        return "Done";
    case FileStatus::Absent:
        return "Absent";
    case FileStatus::Taken:
        return "Taken";
    case FileStatus::Busy:
        return "Busy";
    case FileStatus::Denied:
        return "Denied";
    case FileStatus::Failed:
        return "Failed";
    }
    return "?";
}

inline void PrintTo(FileStatus status, std::ostream* out)
{
    *out << StatusName(status);
}

inline void PrintTo(const FileResult& result, std::ostream* out)
{
    *out << StatusName(result.Status());
    if (result.Error())
        *out << " (" << result.Reason() << ")";
}

}  // namespace platform
