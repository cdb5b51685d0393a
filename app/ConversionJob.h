// The conversion job (ConvertFile) on small replaceable interfaces, and the output names it composes.
#pragma once

#include "app/SettingsRecord.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using platform::FileStamp;

// The file operations the job performs, so tests can make any one of them fail.
// PlatformFileOperations is the real thing.
class FileOperations {
public:
    virtual ~FileOperations() = default;

    // Copies source to a new target (never following or replacing an existing
    // one); the source counts as busy when it was modified less than minAgeMs ago,
    // is locked by another process, or changes during the copy.
    virtual platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target,
                                               int64_t minAgeMs) = 0;
    // Renames without ever replacing an existing target; false on any failure.
    virtual bool RenameNoReplace(const std::string& source, const std::string& target) = 0;
    // Deletes a file; false when it is absent or cannot be deleted.
    virtual bool Delete(const std::string& path) = 0;
    // Makes renames and deletions in the folder durable; false on failure.
    virtual bool SyncFolder(const std::string& folder) = 0;
    // The stamp of a path (symbolic links followed), or nothing when it cannot be read.
    virtual std::optional<FileStamp> Stamp(const std::string& path) = 0;
    // Whether anything is at the path (a dangling symbolic link included).
    virtual bool Exists(const std::string& path) = 0;

    // Opens the input work file for reading with exclusive sharing. Throws
    // EFOpenError. The caller owns the stream.
    virtual std::unique_ptr<TStream> OpenInput(const std::string& path) = 0;
    // Creates the output work file anew for reading and writing with exclusive
    // sharing, readable by its owner alone; anything already at the path (a file,
    // a symbolic link) makes it fail, so a file planted there is never written.
    // Throws EFOpenError.
    virtual std::unique_ptr<TFileStream> CreateOutput(const std::string& path) = 0;
    // Puts everything written to an output stream on disk. Throws EStreamError.
    virtual void CommitOutput(TFileStream& output) = 0;

    // Tries once, without waiting, to take the exclusive lock over the work files
    // of folder (see platform::FolderLock), which lock then holds.
    virtual platform::LockResult LockFolder(const std::string& folder, platform::FolderLock& lock) = 0;
    // Opens an existing file for reading, without sharing restrictions, only when
    // it is a regular file: a symbolic link or anything else at the path is never
    // opened. Returns nullptr then, and when it is absent or cannot be opened.
    virtual std::unique_ptr<TFileStream> OpenExisting(const std::string& path) = 0;
};

// FileOperations over platform/FileOps.h and TFileStream.
class PlatformFileOperations : public FileOperations {
public:
    platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs) override;
    bool RenameNoReplace(const std::string& source, const std::string& target) override;
    bool Delete(const std::string& path) override;
    bool SyncFolder(const std::string& folder) override;
    std::optional<FileStamp> Stamp(const std::string& path) override;
    bool Exists(const std::string& path) override;
    std::unique_ptr<TStream> OpenInput(const std::string& path) override;
    std::unique_ptr<TFileStream> CreateOutput(const std::string& path) override;
    void CommitOutput(TFileStream& output) override;
    platform::LockResult LockFolder(const std::string& folder, platform::FolderLock& lock) override;
    std::unique_ptr<TFileStream> OpenExisting(const std::string& path) override;
};

// Names of the two work files in the destination folder.
inline constexpr const char* kInputHotFile = "a.hot";
inline constexpr const char* kOutputHotFile = "b.hot";

// A source modified less than this many milliseconds ago may still be being
// written, so the job leaves it for a later poll.
inline constexpr int64_t kSettleMs = 2000;

// Everything before the last dot of a file name ("memo.draft.FAX" gives
// "memo.draft"); a name without a dot is its own base name.
std::string BaseName(const std::string& fileName);

// Output names, without folder: "<base>.<suffix>" for a whole document, and
// "<base><sep><nnn>.<suffix>" for a page, nnn being pageIndex zero-padded to at
// least three digits (pageIndex counts from 0).
std::string WholeOutputName(const std::string& baseName, const std::string& outputSuffix);
std::string PageOutputName(const std::string& baseName, const std::string& separator, int32_t pageIndex,
                           const std::string& outputSuffix);

// Whether the outputs of these settings would be taken as sources by a later
// poll: the destination folder is the collection folder (also by another path
// or through a link) and an output name matches the input suffix, without
// regard to case. Converting then would take outputs as sources, and a whole
// document's output could land on its own source. Never throws.
bool OutputsTakenAsSources(const ConverterSettings& settings);

// Deletes "a.hot" and "b.hot" in settings.TiffOutputDir, passing over deletions
// that fail. For the program's close, while no job of this program runs; the
// work files of a job of another poller (which holds the folder's lock) are left.
void DeleteWorkFiles(const ConverterSettings& settings, FileOperations& files);

// What the last job did, told in words for the conversion log and the notices.
struct JobOutcome {
    int result = 0;                       // as ConvertFile returned it
    std::string fileName;                 // the source, a bare name
    std::string reason;                   // -1: the failure's own text; -2: why the source was not taken
    int32_t pages = 0;                    // pages written under their final names (result 0)
    std::string firstOutput, lastOutput;  // bare final names; the same in whole mode
    int64_t elapsedMs = 0;
    std::optional<FileStamp> source;  // the source's version as the job found it
    // -2 only: the reason is a lasting problem of the destination folder (a work
    // file that cannot be removed), the same for every source until it is mended.
    bool lasting = false;
    // The job had the destination folder's work files to itself: no lasting
    // problem of the folder stood in its way.
    bool workFilesUsable = false;
};

// Converts one source of the collection folder into the destination folder with
// the settings as they are at the moment of the call (the record is read, never
// copied, so the settings dialog may change it between two jobs).
class ConversionJob {
public:
    // settings and files must outlive the job. beep sounds on every result -1 and
    // may be empty. settleMs is the busy-source guard's minimum age of a source.
    ConversionJob(const ConverterSettings& settings, FileOperations& files, std::function<void()> beep,
                  int64_t settleMs = kSettleMs);

    // Converts fileName (a bare name in settings.TiffInputDir). The job holds the
    // destination folder's lock from before it touches a work file to its end, so
    // jobs of other pollers (processes, users, hosts) on the same folder wait for
    // a later poll. An output name that is already taken by a file holding the
    // same pages as the job just wrote (same count, sizes, format, resolution,
    // palette and pixels; compression and time stamp aside) counts as written, by
    // an earlier attempt that was interrupted, so a retry finishes that attempt.
    // Returns
    //   0  converted: every output file is on disk under its final name, and only
    //      then the source was deleted;
    //  -2  not taken yet: the destination folder is in use by another job, or the
    //      source could not be copied to "a.hot" (gone, locked by its writer, still
    //      changing or modified too recently, destination folder missing or not
    //      writable, "a.hot" in the way); no beep, the source stays;
    //  -1  any other failure (no readable TIFF, a torn one, a page that cannot be
    //      read or written with the compression, an output name that is invalid
    //      or taken by anything but the same pages, or by the source itself, a
    //      flush to disk that fails); beeps, the source stays, and a taken name is
    //      never replaced.
    // A work file in the way that cannot be removed (another user's, in a shared
    // folder) gives -2 with LastOutcome().lasting set; nothing is written then.
    // The source is never deleted when it is the same file as one of its outputs.
    // Never throws.
    int ConvertFile(const std::string& fileName);

    // The outcome of the last ConvertFile.
    const JobOutcome& LastOutcome() const { return m_outcome; }

private:
    int convert(const std::string& fileName);
    // Gives the output work file its final name in outputDir, or deletes it when
    // the name already holds the same pages. False, with why in refused, when the
    // name is invalid or holds anything else; both files are left as they are then.
    bool giveName(const std::string& outputHot, const std::string& outputDir, const std::string& name,
                  const std::optional<FileStamp>& source, std::string& refused);
    // Ends the job with result -1 or -2 and the reason for it.
    int fail(int result, std::string reason);
    void beep() noexcept;

    const ConverterSettings& m_settings;
    FileOperations& m_files;
    std::function<void()> m_beep;
    int64_t m_settleMs;
    JobOutcome m_outcome;
};
