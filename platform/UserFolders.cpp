// HomeFolder from the environment or the password database.
#include "platform/UserFolders.h"

#include <cstdlib>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace platform {

std::string HomeFolder()
{
#ifdef _WIN32
    return {};
#else
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
#endif
}

}  // namespace platform
