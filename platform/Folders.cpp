// Folders: made level by level, each new one flushed into its parent.
#include "platform/Folders.h"

#include "platform/FileOps.h"

#include <filesystem>
#include <vector>

namespace platform {

// Climbs from path to the nearest folder that exists, noting the missing levels, then creates them
// from the top down, flushing each one's parent before going a level deeper.
FileResult MakeFolders(const std::string& path)
{
    namespace fs = std::filesystem;
    try {
        // The missing levels, the deepest first.
        std::vector<fs::path> missing;
        for (fs::path level = fs::path(path); !level.empty() && !FolderExists(level.string());
             level = level.parent_path()) {
            missing.push_back(level);
            // A root is its own parent, so without this a missing root would loop forever.
            if (level == level.parent_path())
                break;
        }
        for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
            std::error_code error;
            // False without an error means the folder already exists: another process made it
            // meanwhile, or "a/b/" listed "a/b" twice.
            if (!fs::create_directory(*level, error) && error)
                return FileResult::Failed(error);
            fs::path parent = level->parent_path();
            // A bare relative name such as "out" has an empty parent, meaning the current folder.
            if (parent.empty())
                parent = ".";
            if (const FileResult synced = SyncFolder(parent.string()); !synced)
                return synced;
        }
        return FolderExists(path) ? FileResult::Done()
                                  : FileResult::Failed(std::make_error_code(std::errc::not_a_directory));
    } catch (const std::exception&) {
        return FileResult::Failed(std::make_error_code(std::errc::not_enough_memory));
    }
}

}  // namespace platform
