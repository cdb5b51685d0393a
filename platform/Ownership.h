// Ownership: whether a file is this user's alone to change, as a finished job's output must be.
#pragma once

#include "platform/FileResult.h"

#include <string>

namespace platform {

// Whether the file at path (symbolic links followed) belongs to this process's
// user and nobody else may write it: others have no write permission, and the
// group only when it is this process's own group; why not, when it cannot be
// looked at. On Windows, where a file takes the permissions its folder hands
// down, every file that can be looked at counts as the user's. Never throws.
Found<bool> WritableByThisUserAlone(const std::string& path);

}  // namespace platform
