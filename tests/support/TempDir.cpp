// TempDir: mkdtemp-made folder, removed with its tree when the object goes.
#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Gives every folder of the tree back its permissions, so that the removal
// can enter and empty folders that a test made read-only or unreadable.
int restorePermissions(const char* path, const struct stat* st, int type, FTW*)
{
    if (type == FTW_D || type == FTW_DNR || (st != nullptr && S_ISDIR(st->st_mode)))
        ::chmod(path, 0700);
    return 0;
}

}  // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    while (pattern.size() > 1 && pattern.back() == '/')
        pattern.pop_back();
    pattern += "/vardale-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("Cannot create a temporary folder from " + pattern + ": " + std::strerror(errno));
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    ::chmod(m_path.c_str(), 0700);
    // Pre-order, so a folder is opened up before the walk tries to enter it.
    ::nftw(m_path.c_str(), restorePermissions, 16, FTW_PHYS);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::filePath(const std::string& name) const
{
    return m_path + "/" + name;
}

bool TempDir::exists(const std::string& name) const
{
    struct stat st {};
    return ::lstat(filePath(name).c_str(), &st) == 0;
}

}  // namespace testsupport
