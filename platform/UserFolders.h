// The user's own folders as the platform knows them.
#pragma once

#include <string>

namespace platform {

// The user's home folder: $HOME when it is set and not empty, else the password
// database's entry, else "/". Empty on Windows, where no default is made from it.
std::string HomeFolder();

}  // namespace platform
