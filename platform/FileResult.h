// FileResult: how a file operation ended, with the system's reason as a std::error_code, and Found for one that finds something.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

// How a file operation ended. Each operation says which of these it gives.
enum class FileStatus {
    Done,
    Absent,  // the file, or a folder on its path, is not there
    Taken,   // the name it was to make is taken (also by a dangling symbolic link)
    Busy,    // another holder has it (a lock, a hold)
    Denied,  // this user may not: permissions, a read-only file system
    Failed,  // anything else
};

// The reason the last failed system call left: errno on POSIX systems,
// GetLastError() on Windows, either in std::system_category().
std::error_code LastSystemError() noexcept;
// What a system's reason means for a file operation: Absent, Taken, Denied, or
// Failed for every other reason. Reasons the layer names itself
// (std::generic_category(), e.g. std::errc::is_a_directory) are read the same
// on every system.
FileStatus StatusOf(const std::error_code& error) noexcept;
// The status an errno value stands for; each system's StatusOf maps its own
// errors onto these.
FileStatus StatusOfErrno(int value) noexcept;
// The reason in the words the log gives it ("No such file or directory");
// "no reason given" for none.
std::string ReasonText(const std::error_code& error);
// Whether a reason says that the file system has no space left (ENOSPC,
// ERROR_DISK_FULL).
bool IsDiskFull(const std::error_code& error) noexcept;

// How a file operation ended, and the system's reason when it did not succeed.
class FileResult {
public:
    FileResult(FileStatus status = FileStatus::Done, std::error_code error = {}) noexcept
        : m_status(status), m_error(error)
    {}
    static FileResult Done() noexcept { return {}; }
    // A failure for the system's reason, its status the one the reason means
    // (StatusOf); without a reason (a test's double), plainly Failed.
    static FileResult Failed(std::error_code error = {}) noexcept
    {
        return {error ? StatusOf(error) : FileStatus::Failed, error};
    }
    // The failure the last system call left (LastSystemError).
    static FileResult FromLastError() noexcept { return Failed(LastSystemError()); }

    explicit operator bool() const noexcept { return m_status == FileStatus::Done; }
    bool operator==(FileStatus status) const noexcept { return m_status == status; }
    FileStatus Status() const noexcept { return m_status; }
    // Empty when done, and for a failure the layer gives no reason for.
    const std::error_code& Error() const noexcept { return m_error; }
    // Why it did not succeed, in words (ReasonText).
    std::string Reason() const { return ReasonText(m_error); }

private:
    FileStatus m_status;
    std::error_code m_error;
};

// The result of a file operation that finds something: Done with what it found,
// or how it failed.
template <typename T>
class Found : public FileResult {
public:
    Found(T value) : m_value(std::move(value)) {}
    Found(const FileResult& failed) : FileResult(failed) {}

    // What was found; nothing unless Done.
    const std::optional<T>& Value() const& noexcept { return m_value; }
    std::optional<T> Value() && { return std::move(m_value); }
    const T* operator->() const noexcept { return &*m_value; }
    const T& operator*() const noexcept { return *m_value; }

private:
    std::optional<T> m_value;
};

}  // namespace platform
