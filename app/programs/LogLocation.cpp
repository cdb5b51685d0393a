// DefaultLogFilePath on Linux: the user's state folder of the base directory conventions.
#include "app/programs/ProgramLog.h"

#include <cstdlib>
#include <string>

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::string DefaultLogFilePath()
{
    std::string state = environment("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') {
        const std::string home = environment("HOME");
        if (home.empty())
            return {};
        state = home + "/.local/state";
    }
    return state + "/vardale/vardale.log";
}
