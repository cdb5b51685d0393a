// SetAside: the private names under which a job keeps a source between its conversion and its deletion, and the hold that tells a living job's file from one left by a job that died.
#pragma once

#include "platform/FileOps.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Every private name begins with this. It begins with a dot, so no directory
// search takes such a file for a source, and it says what the file is to a
// person who lists the folder.
inline constexpr const char* kSetAsidePrefix = ".vardale-deleting.";

// Every name the program keeps for itself in a folder begins with this: sources set
// aside, jobs' claims and work files. The directory search never tells of them.
inline constexpr const char* kPrivatePrefix = ".vardale-";

// The longest file name a folder holds, in bytes of UTF-8 (255 on every file
// system the program meets; Windows counts UTF-16 units, never more than bytes).
inline constexpr size_t kMaxNameBytes = 255;

// A private name for a file called name in the same folder, "<prefix><tag>.<name>",
// the tag being 16 random lower-case hex digits that tell this job's file from
// those of other pollers on this host or another. A name too long to fit beside
// prefix and tag gets "<prefix><tag>" alone, and its name is kept in a file of its
// own, NameFileOfSetAside.
std::string SetAsideName(const std::string& name);
// The name a private name was made from, or nothing when it is no private name of
// exactly the form SetAsideName writes, or one whose name is kept in its own file.
std::optional<std::string> NameBeforeSetAside(const std::string& privateName);
// Whether privateName is of the form "<prefix><tag>", whose name is kept apart.
bool IsSetAsideWithoutName(const std::string& privateName);
// Whether name is a private name of either form SetAsideName writes.
bool IsSetAsideName(const std::string& name);
// The file that keeps the name of a source set aside as "<prefix><tag>":
// ".vardale-name.<tag>", holding the name and nothing else.
std::string NameFileOfSetAside(const std::string& privateName);
// The private names in folder (any kind of entry) of the forms SetAsideName
// writes, in the folder's order; none when it cannot be read. Never throws.
std::vector<std::string> SetAsideNames(const std::string& folder);
// The names in folder (any kind of entry) that begin with prefix, in the
// folder's order; none when it cannot be read. Never throws.
std::vector<std::string> NamesWithPrefix(const std::string& folder, const std::string& prefix);

// The stamp of the regular file at path as an open of it gives it (symbolic
// links not followed): the open reaches the file system itself, where a look
// at the name may be answered from a cache of names (a FUSE or network view
// still shows a file for a while after it went). Absent when nothing is
// there, Failed with std::errc::invalid_argument for no regular file, or the
// system's reason when it cannot be opened. Never throws.
Found<FileStamp> StampOfOpened(const std::string& path);

// A regular file held open for reading by this object, marked with a lock that
// every other FileHold sees, of this process or another (a job, or a poll that
// looks for the files of jobs that died): on POSIX a shared open-file-description
// record lock over the whole file, on Windows an exclusive lock on one byte far
// beyond any file's end, so that readers are never kept out. The system drops
// the mark when the holder closes or its process ends, so a file that nobody
// holds was left by a job that died. A symbolic link is never followed.
class FileHold {
public:
    FileHold() = default;
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // Tries once, without waiting; a file held before is released first. Done:
    // held by this object until Release or destruction; Busy: another holder (a
    // job, a writer's lock) has it; Absent: nothing is there; Failed with
    // std::errc::invalid_argument for no regular file; otherwise the system's
    // reason why it cannot be opened. Never throws.
    FileResult TryHold(const std::string& path);
    // The stamp of the held file as its open handle gives it, whatever its name
    // is now; nothing when none is held or it cannot be read.
    std::optional<FileStamp> Stamp() const;
    void Release() noexcept;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace platform
