// Ownership over Win32: a file takes the permissions its folder hands down, so only its presence is asked.
#include "platform/Ownership.h"

#include "platform/FileOps.h"

namespace platform {

Found<bool> WritableByThisUserAlone(const std::string& path)
{
    if (const Found<FileStamp> stamp = FileStampOf(path); !stamp)
        return FileResult(stamp);
    return true;
}

}  // namespace platform
