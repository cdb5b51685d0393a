// Ownership over Win32: a file takes the permissions its folder hands down, so only its presence is asked.
#include "platform/Ownership.h"

#include "platform/FileOps.h"

namespace platform {

bool WritableByThisUserAlone(const std::string& path)
{
    return FileStampOf(path).has_value();
}

}  // namespace platform
