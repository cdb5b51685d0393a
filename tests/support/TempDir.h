// TempDir: a temporary folder under $TMPDIR that is removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Creates a fresh folder (mkdtemp) under $TMPDIR, or /tmp when that is unset,
// and removes its whole tree on destruction, without following symbolic links
// and also where a test took the permissions away. Throws std::runtime_error
// when the folder cannot be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, absolute, without a trailing separator.
    const std::string& path() const { return m_path; }
    // path() joined with a name.
    std::string filePath(const std::string& name) const;

    // Writes a file under the folder (created or truncated); throws std::runtime_error.
    std::string writeFile(const std::string& name, const std::string& content) const;
    std::string writeFile(const std::string& name, const std::vector<unsigned char>& content) const;
    // The whole content of a file under the folder (name may also be an absolute
    // path); throws std::runtime_error when it cannot be read.
    std::string readFile(const std::string& name) const;
    // Whether the name exists under the folder (a dangling symbolic link counts).
    bool exists(const std::string& name) const;

private:
    std::string m_path;
};

}  // namespace testsupport
