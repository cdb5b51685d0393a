// Folders: making a folder so that it outlives a power cut.
#pragma once

#include "platform/FileResult.h"

#include <string>

namespace platform {

// Makes path and every missing folder above it, and flushes each new folder's
// entry into its parent, so that what is later written into it and flushed
// cannot vanish with a folder that never reached the disk. Done when the folder
// exists (made now or before); the system's reason when it cannot be made or
// flushed. Never throws.
FileResult MakeFolders(const std::string& path);

}  // namespace platform
