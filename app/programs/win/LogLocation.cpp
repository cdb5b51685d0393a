// DefaultLogFilePath on Windows: the user's local application data folder.
#include "app/programs/ProgramLog.h"

#include "platform/win/Win32.h"

#include <shlobj.h>

#include <string>

std::string DefaultLogFilePath()
{
    PWSTR folder = nullptr;
    std::string path;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK && folder != nullptr)
        path = platform::win::Narrow(folder) + "\\Vardale\\vardale.log";
    ::CoTaskMemFree(folder);
    return path;
}
