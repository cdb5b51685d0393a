// ConvertFile and Poll: one source into one or more output files, and one pass over the collection folder.
#include "app/ConversionJob.h"

#include "tiff/EnTifGr.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

platform::CopyResult PlatformFileOperations::CopyNoReplace(const std::string& source,
                                                           const std::string& target,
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
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

std::unique_ptr<TStream> PlatformFileOperations::OpenInput(const std::string& path)
{
    return std::make_unique<TFileStream>(path, fmOpenRead, fmShareExclusive);
}

std::unique_ptr<TStream> PlatformFileOperations::CreateOutput(const std::string& path)
{
    return std::make_unique<TFileStream>(path, fmCreate, fmShareExclusive);
}

void PlatformFileOperations::CommitOutput(TStream& output)
{
    if (auto* file = dynamic_cast<TFileStream*>(&output))
        file->Sync();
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

std::string PageOutputName(const std::string& baseName, const std::string& separator,
                           int32_t pageIndex, const std::string& outputSuffix)
{
    char number[16];
    std::snprintf(number, sizeof number, "%03d", static_cast<int>(pageIndex));
    return baseName + separator + number + "." + outputSuffix;
}

void DeleteWorkFiles(const ConverterSettings& settings, FileOperations& files)
{
    files.Delete(platform::JoinPath(settings.TiffOutputDir, kInputHotFile));
    files.Delete(platform::JoinPath(settings.TiffOutputDir, kOutputHotFile));
}

namespace {

// Whether the source is itself one of the work files (collection and destination
// folder being the same folder): the job would delete it before copying it.
bool isWorkFile(FileOperations& files, const std::string& inputDir, const std::string& outputDir,
                const std::string& fileName)
{
    if (fileName != kInputHotFile && fileName != kOutputHotFile)
        return false;
    const auto in = files.Stamp(inputDir);
    const auto out = files.Stamp(outputDir);
    return in && out && in->device == out->device && in->inode == out->inode;
}

}  // namespace

ConversionJob::ConversionJob(const ConverterSettings& settings, FileOperations& files,
                             std::function<void()> beep, int64_t settleMs)
    : m_settings(settings), m_files(files), m_beep(std::move(beep)), m_settleMs(settleMs)
{
}

int ConversionJob::ConvertFile(const std::string& fileName)
{
    try {
        const int result = convert(fileName);
        if (result == -1)
            beep();
        return result;
    } catch (...) {
        beep();
        return -1;
    }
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
        return -2;

    m_files.Delete(inputHot);
    m_files.Delete(outputHot);
    const std::optional<FileStamp> copied = m_files.Stamp(source);
    if (m_files.CopyNoReplace(source, inputHot, m_settleMs) != platform::CopyResult::Copied)
        return -2;

    TTiffGraphic graphic;
    std::unique_ptr<TStream> input = m_files.OpenInput(inputHot);
    const int32_t pageCount = graphic.GetImageCount(*input);
    if (pageCount < 1)
        return -1;
    const std::string base = BaseName(fileName);
    std::unique_ptr<TStream> output;

    auto convertPage = [&](int32_t page) {
        if (!output)
            output = m_files.CreateOutput(outputHot);
        input->SetPosition(0);
        graphic.SingleLoadFromStream(*input, page);
        graphic.SetCompression(s.Compression);
        graphic.AppendToStream(*output);
    };

    // An output file reaches disk before its final name does, so a crash never
    // leaves an incomplete file under that name; the rename never replaces a file,
    // and a rename that fails leaves the source where it is.
    if (!s.SplitPages) {
        for (int32_t page = 1; page <= pageCount; ++page)
            convertPage(page);
        m_files.CommitOutput(*output);
        output.reset();
        input.reset();
        if (!m_files.RenameNoReplace(outputHot,
                                     platform::JoinPath(outputDir, WholeOutputName(base, s.OutputSuffix))))
            return -1;
    } else {
        for (int32_t page = pageCount; page >= 1; --page) {
            convertPage(page);
            m_files.CommitOutput(*output);
            output.reset();
            const std::string target =
                platform::JoinPath(outputDir, PageOutputName(base, s.SinglePageSep, page - 1, s.OutputSuffix));
            if (!m_files.RenameNoReplace(outputHot, target))
                return -1;
        }
        input.reset();
    }
    // The names must be durable before the source goes.
    if (!m_files.SyncFolder(outputDir))
        return -1;

    m_files.Delete(inputHot);
    m_files.Delete(outputHot);
    // Only the version of the source that was copied is deleted: a file put in its
    // place since then is left for the next poll.
    if (copied && m_files.Stamp(source) == copied)
        m_files.Delete(source);
    return 0;
}

Poller::Poller(const ConverterSettings& settings, ConversionJob& job, PollHooks hooks)
    : m_settings(settings), m_job(job), m_hooks(std::move(hooks))
{
}

bool Poller::Poll()
{
    if (m_polling)
        return false;
    m_polling = true;

    // On the way out by an exception the poll ends and the timer starts all the same.
    struct PollEnd {
        Poller& poller;
        bool dismissed = false;
        ~PollEnd()
        {
            if (dismissed)
                return;
            poller.m_polling = false;
            try {
                if (poller.m_hooks.startTimer)
                    poller.m_hooks.startTimer();
            } catch (...) {
                // A second exception while the first passes would end the program.
            }
        }
    } pollEnd{*this};

    if (m_hooks.stopTimer)
        m_hooks.stopTimer();
    platform::DirectorySearch search(m_settings.TiffInputDir, "*." + m_settings.TiffInputSuffix);
    std::string name;
    while (search.Next(name)) {
        const int result = m_job.ConvertFile(name);
        if (m_hooks.jobDone)
            m_hooks.jobDone(name, result);
        if (m_hooks.processMessages)
            m_hooks.processMessages();
    }
    search.Close();

    pollEnd.dismissed = true;
    m_polling = false;
    if (m_hooks.startTimer)
        m_hooks.startTimer();
    return true;
}
