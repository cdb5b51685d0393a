// ConvertFile: one source into one or more output files.
#include "app/ConversionJob.h"

#include "app/SamePages.h"
#include "platform/Clock.h"
#include "tiff/EnTifGr.h"
#include "tiff/TiffPages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

platform::CopyResult PlatformFileOperations::CopyNoReplace(const std::string& source, const std::string& target,
                                                           int64_t minAgeMs)
{
    return platform::CopyFileNoReplace(source, target, minAgeMs);
}

bool PlatformFileOperations::RenameNoReplace(const std::string& source, const std::string& target)
{
    return platform::RenameNoReplace(source, target);
}

bool PlatformFileOperations::Delete(const std::string& path)
{
    return platform::DeleteFile(path);
}

bool PlatformFileOperations::SyncFolder(const std::string& folder)
{
    return platform::SyncFolder(folder);
}

std::optional<FileStamp> PlatformFileOperations::Stamp(const std::string& path)
{
    return platform::FileStampOf(path);
}

bool PlatformFileOperations::Exists(const std::string& path)
{
    return platform::PathExists(path);
}

std::unique_ptr<TStream> PlatformFileOperations::OpenInput(const std::string& path)
{
    return std::make_unique<TFileStream>(path, fmOpenRead, fmShareExclusive);
}

std::unique_ptr<TFileStream> PlatformFileOperations::CreateOutput(const std::string& path)
{
    return std::make_unique<TFileStream>(path, fmCreateNew, fmShareExclusive);
}

void PlatformFileOperations::CommitOutput(TFileStream& output)
{
    output.Sync();
}

platform::LockResult PlatformFileOperations::LockFolder(const std::string& folder, platform::FolderLock& lock)
{
    return lock.TryLock(folder);
}

std::unique_ptr<TFileStream> PlatformFileOperations::OpenExisting(const std::string& path)
{
    return platform::OpenRegularFile(path);
}

std::string BaseName(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string WholeOutputName(const std::string& baseName, const std::string& outputSuffix)
{
    return baseName + "." + outputSuffix;
}

std::string PageOutputName(const std::string& baseName, const std::string& separator, int32_t pageIndex,
                           const std::string& outputSuffix)
{
    char number[16];
    std::snprintf(number, sizeof number, "%03d", static_cast<int>(pageIndex));
    return baseName + separator + number + "." + outputSuffix;
}

namespace {

bool sameFile(const std::optional<FileStamp>& a, const std::optional<FileStamp>& b)
{
    return a && b && a->device == b->device && a->inode == b->inode;
}

// A name with the input suffix, from which "*" and "?" are made concrete in
// two ways, so that suffixes with wildcards or dots are probed as well.
std::vector<std::string> probeSources(const std::string& inputSuffix)
{
    std::vector<std::string> names;
    for (const char* star : {"", "x"}) {
        std::string suffix;
        for (const char c : inputSuffix) {
            if (c == '*')
                suffix += star;
            else if (c == '?')
                suffix += 'x';
            else
                suffix += c;
        }
        names.push_back("x." + suffix);
    }
    return names;
}

}  // namespace

bool OutputsTakenAsSources(const ConverterSettings& settings)
{
    if (!sameFile(platform::FileStampOf(settings.TiffInputDir), platform::FileStampOf(settings.TiffOutputDir)))
        return false;
    const std::string pattern = "*." + settings.TiffInputSuffix;
    for (const std::string& source : probeSources(settings.TiffInputSuffix)) {
        const std::string base = BaseName(source);
        const std::string output = settings.SplitPages
                                       ? PageOutputName(base, settings.SinglePageSep, 0, settings.OutputSuffix)
                                       : WholeOutputName(base, settings.OutputSuffix);
        if (platform::MatchesWildcard(output, pattern))
            return true;
    }
    return false;
}

void DeleteWorkFiles(const ConverterSettings& settings, FileOperations& files)
{
    platform::FolderLock lock;
    if (files.LockFolder(settings.TiffOutputDir, lock) != platform::LockResult::Locked)
        return;
    files.Delete(platform::JoinPath(settings.TiffOutputDir, kInputHotFile));
    files.Delete(platform::JoinPath(settings.TiffOutputDir, kOutputHotFile));
}

namespace {

// Why a copy to the input work file did not happen, in the log's words.
std::string notCopiedReason(platform::CopyResult result, int64_t settleMs)
{
    switch (result) {
    case platform::CopyResult::SourceMissing:
        return "the source is gone or is no regular file";
    case platform::CopyResult::SourceLocked:
        return "the source is held by another process";
    case platform::CopyResult::SourceChanging:
        return "the source is still changing";
    case platform::CopyResult::SourceTooRecent:
        return settleMs % 1000 == 0 ? "the source was modified less than " + std::to_string(settleMs / 1000) + " s ago"
                                    : "the source was modified less than " + std::to_string(settleMs) + " ms ago";
    case platform::CopyResult::TargetExists:
        return "a work file is in the way";
    case platform::CopyResult::Failed:
    case platform::CopyResult::Copied:
        break;
    }
    return "the destination folder is missing or not writable";
}

// Why the destination folder's lock could not be had.
std::string notLockedReason(platform::LockResult result, int error)
{
    if (result == platform::LockResult::Busy)
        return "the destination folder is in use by another job";
    const std::string lockFile = platform::kFolderLockName;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "the destination folder is missing or not writable";
    case EACCES:
    case EPERM:
    case EROFS:
        return "the destination folder or its lock file " + lockFile + " is not writable";
    default:
        break;
    }
    return "the destination folder's lock file " + lockFile + " cannot be locked: " + std::strerror(error);
}

// A refused rename, with the system's reason ("File exists" when the name is taken).
std::string renameRefused(const std::string& name)
{
    const int error = errno;
    return "the output name " + name + " could not be given: " + std::strerror(error);
}

// Whether the source is itself one of the work files (collection and destination
// folder being the same folder): the job would delete it before copying it.
bool isWorkFile(FileOperations& files, const std::string& inputDir, const std::string& outputDir,
                const std::string& fileName)
{
    if (fileName != kInputHotFile && fileName != kOutputHotFile)
        return false;
    const auto in = files.Stamp(inputDir);
    const auto out = files.Stamp(outputDir);
    return sameFile(in, out);
}

}  // namespace

ConversionJob::ConversionJob(const ConverterSettings& settings, FileOperations& files, std::function<void()> beep,
                             int64_t settleMs)
    : m_settings(settings), m_files(files), m_beep(std::move(beep)), m_settleMs(settleMs)
{}

int ConversionJob::ConvertFile(const std::string& fileName)
{
    m_outcome = JobOutcome{};
    m_outcome.fileName = fileName;
    const int64_t startMs = platform::MonotonicMs();
    int result = -1;
    try {
        result = convert(fileName);
    } catch (const std::exception& e) {
        result = fail(-1, e.what());
    } catch (...) {
        result = fail(-1, "unknown failure");
    }
    m_outcome.result = result;
    m_outcome.elapsedMs = platform::MonotonicMs() - startMs;
    if (result == -1)
        beep();
    return result;
}

int ConversionJob::fail(int result, std::string reason)
{
    m_outcome.reason = std::move(reason);
    m_outcome.pages = 0;
    m_outcome.firstOutput.clear();
    m_outcome.lastOutput.clear();
    return result;
}

void ConversionJob::beep() noexcept
{
    try {
        if (m_beep)
            m_beep();
    } catch (...) {
    }
}

int ConversionJob::convert(const std::string& fileName)
{
    // No message is handled within a job, so the settings cannot change before it ends.
    const ConverterSettings& s = m_settings;
    const std::string outputDir = s.TiffOutputDir;
    const std::string source = platform::JoinPath(s.TiffInputDir, fileName);
    const std::string inputHot = platform::JoinPath(outputDir, kInputHotFile);
    const std::string outputHot = platform::JoinPath(outputDir, kOutputHotFile);

    if (isWorkFile(m_files, s.TiffInputDir, outputDir, fileName))
        return fail(-2, "it is a work file of the destination folder");

    // Every poller uses the same two work files: one job at a time may touch them.
    platform::FolderLock lock;
    if (const auto locked = m_files.LockFolder(outputDir, lock); locked != platform::LockResult::Locked)
        return fail(-2, notLockedReason(locked, lock.Error()));

    m_files.Delete(inputHot);
    m_files.Delete(outputHot);
    // A work file that stays (another user's in a shared folder with the sticky
    // bit, a folder) is never opened: it waits, told once, until it is removed.
    for (const char* workFile : {kInputHotFile, kOutputHotFile}) {
        if (m_files.Exists(platform::JoinPath(outputDir, workFile))) {
            m_outcome.lasting = true;
            return fail(-2, std::string("the work file ") + workFile + " in the destination folder " + outputDir +
                                " is in the way and cannot be removed");
        }
    }
    m_outcome.workFilesUsable = true;
    const std::optional<FileStamp> copied = m_files.Stamp(source);
    m_outcome.source = copied;
    if (const auto copy = m_files.CopyNoReplace(source, inputHot, m_settleMs); copy != platform::CopyResult::Copied)
        return fail(-2, notCopiedReason(copy, m_settleMs));

    TTiffGraphic graphic;
    std::unique_ptr<TStream> input = m_files.OpenInput(inputHot);
    // One handle reads every page and one writes every page of an output file, so
    // that no chain of directories is walked more than once.
    auto pages = std::make_unique<TTiffPageReader>(*input);
    const int32_t pageCount = pages->PageCount();
    if (pageCount < 1)
        return fail(-1, "the source holds no page");
    const std::string base = BaseName(fileName);
    std::unique_ptr<TFileStream> output;
    std::unique_ptr<TTiffPageWriter> writer;

    auto convertPage = [&](int32_t page) {
        if (!output) {
            output = m_files.CreateOutput(outputHot);
            writer = std::make_unique<TTiffPageWriter>(*output);
        }
        pages->LoadPage(graphic, page);
        graphic.SetCompression(s.Compression);
        writer->Append(graphic);
    };
    auto closeOutput = [&] {
        writer.reset();
        // Made for its owner alone while written, the finished file gets the
        // access any new file of the user would have.
        output->GrantDefaultAccess();
        m_files.CommitOutput(*output);
        output.reset();
    };

    // An output file reaches disk before its final name does, so a crash never
    // leaves an incomplete file under that name; the rename never replaces a file,
    // and a rename that fails leaves the source where it is.
    if (!s.SplitPages) {
        for (int32_t page = 1; page <= pageCount; ++page)
            convertPage(page);
        closeOutput();
        pages.reset();
        input.reset();
        const std::string name = WholeOutputName(base, s.OutputSuffix);
        if (std::string refused; !giveName(outputHot, outputDir, name, copied, refused))
            return fail(-1, std::move(refused));
        m_outcome.firstOutput = m_outcome.lastOutput = name;
    } else {
        for (int32_t page = pageCount; page >= 1; --page) {
            convertPage(page);
            closeOutput();
            const std::string name = PageOutputName(base, s.SinglePageSep, page - 1, s.OutputSuffix);
            if (std::string refused; !giveName(outputHot, outputDir, name, copied, refused))
                return fail(-1, std::move(refused));
            // Pages are written last first: the first rename names the last page.
            if (m_outcome.lastOutput.empty())
                m_outcome.lastOutput = name;
            m_outcome.firstOutput = name;
        }
        pages.reset();
        input.reset();
    }
    // The names must be durable before the source goes.
    if (!m_files.SyncFolder(outputDir))
        return fail(-1, "the destination folder could not be flushed to disk");

    m_files.Delete(inputHot);
    m_files.Delete(outputHot);
    // Only the version of the source that was copied is deleted: a file put in its
    // place since then is left for the next poll, and so is a source that is
    // itself one of the outputs.
    if (copied && m_files.Stamp(source) == copied) {
        for (const std::string& name : {m_outcome.firstOutput, m_outcome.lastOutput}) {
            if (sameFile(copied, m_files.Stamp(platform::JoinPath(outputDir, name))))
                return fail(-1, "the output " + name + " is the source itself");
        }
        m_files.Delete(source);
    }
    m_outcome.pages = pageCount;
    return 0;
}

bool ConversionJob::giveName(const std::string& outputHot, const std::string& outputDir, const std::string& name,
                             const std::optional<FileStamp>& source, std::string& refused)
{
    const std::string target = platform::JoinPath(outputDir, name);
    if (m_files.RenameNoReplace(outputHot, target))
        return true;
    refused = renameRefused(name);
    // A name already taken may hold what an earlier attempt at this source wrote
    // before it was interrupted (killed, a full disk, a page that failed).
    std::unique_ptr<TFileStream> taken = m_files.OpenExisting(target);
    if (!taken)
        return false;
    // A work file under that name (an output suffix of "hot") is the job's own
    // copy, never a finished output.
    const auto takenStamp = m_files.Stamp(target);
    // The source itself under the output's name (collection and destination
    // folder the same): counting it as done would delete the only copy.
    if (sameFile(takenStamp, source)) {
        refused = "the output name " + name + " is the source itself";
        return false;
    }
    for (const char* workFile : {kInputHotFile, kOutputHotFile}) {
        const auto work = m_files.Stamp(platform::JoinPath(outputDir, workFile));
        if (!takenStamp || sameFile(work, takenStamp))
            return false;
    }
    std::unique_ptr<TStream> written = m_files.OpenInput(outputHot);
    if (!SamePages(*written, *taken)) {
        refused = "the output name " + name + " is taken by a file that holds other pages";
        return false;
    }
    // Whoever wrote it, it is on disk before the source may go.
    m_files.CommitOutput(*taken);
    written.reset();
    taken.reset();
    m_files.Delete(outputHot);
    return true;
}
