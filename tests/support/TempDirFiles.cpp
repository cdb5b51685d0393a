// TempDir's files, the same on every system: written, read back whole.
#include "tests/support/FileSystem.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

// Moves whole files between memory and the folder in binary mode, so the bytes pass unchanged on
// every system. Both writers hand back the full path, the vector one by way of the string one, and
// paths go through NativePath before a stream opens them.
std::string TempDir::writeFile(const std::string& name, const std::string& content) const
{
    const std::string path = filePath(name);
    std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a failure that shows only then still sets the state tested
    // below.
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write " + path);
    return path;
}

std::string TempDir::writeFile(const std::string& name, const std::vector<unsigned char>& content) const
{
    return writeFile(name, std::string(content.begin(), content.end()));
}

std::string TempDir::readFile(const std::string& name) const
{
    const std::string path = NativePath(name).is_absolute() ? name : filePath(name);
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
