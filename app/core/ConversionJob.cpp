// ConvertFile: one source into one or more output files.
#include "app/core/ConversionJob.h"

#include "app/core/PdfDocument.h"
#include "app/core/SamePages.h"
#include "app/core/TextLayers.h"
#include "platform/Clock.h"
#include "tiff/EnTifGr.h"
#include "tiff/Enclib.h"
#include "tiff/TiffPages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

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

// The stamp found, or nothing.
std::optional<FileStamp> stampOf(Found<FileStamp> found)
{
    return std::move(found).Value();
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
    if (!sameFile(stampOf(platform::FileStampOf(settings.TiffInputDir)),
                  stampOf(platform::FileStampOf(settings.TiffOutputDir))))
        return false;
    const std::string pattern = "*." + settings.TiffInputSuffix;
    for (const std::string& source : probeSources(settings.TiffInputSuffix)) {
        const std::string base = BaseName(source);
        const std::string output = settings.SplitPages
                                       ? PageOutputName(base, settings.SinglePageSep, 0, settings.OutputSuffix)
                                       : WholeOutputName(base, settings.OutputSuffix);
        if (platform::MatchesSearchPattern(output, pattern))
            return true;
    }
    return false;
}

WorkFiles::WorkFiles(const std::string& folder, const JobTag& tag)
    : m_input(platform::JoinPath(folder, kWorkPrefix + tag.Text() + ".in")),
      m_output(platform::JoinPath(folder, kWorkPrefix + tag.Text() + ".out"))
{}

bool WorkFiles::IsWorkFileName(const std::string& name)
{
    return name == kInputHotFile || name == kOutputHotFile;
}

void WorkFiles::Delete(FileOperations& files) const
{
    files.Delete(m_input);
    files.Delete(m_output);
}

bool WorkFiles::IsOne(FileOperations& files, const FileStamp& stamp) const
{
    return sameFile(stampOf(files.Stamp(m_input)), stamp) || sameFile(stampOf(files.Stamp(m_output)), stamp);
}

namespace {

// The tag of a private name "<prefix><tag>..." when it is one, or nothing.
std::optional<JobTag> tagOf(const std::string& name, const std::string& prefix)
{
    return name.compare(0, prefix.size(), prefix) == 0 ? JobTag::Parse(name.substr(prefix.size())) : std::nullopt;
}

// Removes the files among the program's own names in folder that a job of this
// host that is gone left: those whose name carries its tag after one of the
// prefixes, and the claims that name it in their first line.
void removeLeftByThisHost(FileOperations& files, const std::string& folder,
                          std::initializer_list<const char*> taggedPrefixes, bool claims)
{
    for (const std::string& name : files.NamesWithPrefix(folder, platform::kPrivatePrefix)) {
        const std::string path = platform::JoinPath(folder, name);
        std::optional<JobTag> owner;
        for (const char* prefix : taggedPrefixes) {
            if (!owner)
                owner = tagOf(name, prefix);
        }
        if (!owner && claims && name.rfind(kClaimPrefix, 0) == 0)
            owner = OwnerOfClaim(files, path);
        if (owner && owner->LeftByThisHost())
            files.Delete(path);
    }
}

}  // namespace

void DeleteWorkFiles(const ConverterSettings& settings, FileOperations& files)
{
    try {
        removeLeftByThisHost(files, settings.TiffOutputDir, {kWorkPrefix}, false);
        removeLeftByThisHost(files, settings.TiffInputDir, {kProbePrefix, kStalePrefix, kMakingPrefix}, true);
    } catch (const std::exception&) {
        // Out of memory: what is left waits for the next poll.
    }
}

namespace {

constexpr const char* kBeingWritten = "the source is still being written by another program";

// Why a copy to the input work file did not happen, in the log's words.
std::string notCopiedReason(platform::CopyResult result, int64_t settleMs)
{
    switch (result) {
    case platform::CopyResult::SourceMissing:
        return "the source is gone or is no regular file";
    case platform::CopyResult::SourceUnreadable:
        return "the source may not be read by this user";
    case platform::CopyResult::SourceLocked:
        return "the source is held by another process";
    case platform::CopyResult::SourceChanging:
        return "the source is still changing";
    case platform::CopyResult::SourceBeingWritten:
        return kBeingWritten;
    case platform::CopyResult::NoSpace:
        return "the source is larger than the free space in the destination folder";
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

// Whether the file system refuses locks altogether (no lock service).
bool isLockRefused(const FileResult& locked)
{
    const std::error_code& error = locked.Error();
    return locked == FileStatus::Failed &&
           (error == std::errc::no_lock_available || error == std::errc::operation_not_supported ||
            error == std::errc::function_not_supported);
}

// Why the destination folder's lock could not be had.
std::string notLockedReason(const FileResult& locked)
{
    const std::string lockFile = platform::kFolderLockName;
    switch (locked.Status()) {
    case FileStatus::Busy:
        return "the destination folder is in use by another job";
    case FileStatus::Absent:
        return "the destination folder is missing or not writable";
    case FileStatus::Denied:
        return "the destination folder or its lock file " + lockFile + " is not writable";
    default:
        break;
    }
    return "the destination folder's lock file " + lockFile + " cannot be used: " + locked.Reason();
}

// How many names a source set aside may try when it gets its name back: its
// own, then "name (2).FAX" to "name (100).FAX".
constexpr int kFreeNamesTried = 100;

// "fax (2).FAX" for copy 2 of "fax.FAX"; a name without a dot takes the number at its end.
std::string nameBeside(const std::string& name, int copy)
{
    const size_t dot = name.rfind('.');
    const std::string number = " (" + std::to_string(copy) + ")";
    return dot == std::string::npos || dot == 0 ? name + number : name.substr(0, dot) + number + name.substr(dot);
}

// A refused rename, with the system's reason ("File exists" when the name is taken).
std::string renameRefused(const std::string& name, const FileResult& rename)
{
    return "the output name " + name + " could not be given: " + rename.Reason();
}

// Seconds since 1970 of a time in nanoseconds, rounded down.
int64_t secondsOf(int64_t nanoseconds)
{
    constexpr int64_t kNs = 1000000000;
    return nanoseconds / kNs - (nanoseconds % kNs < 0 ? 1 : 0);
}

}  // namespace

// The output work file while pages go into it: made anew, for its owner alone,
// and closed onto the disk with the access any new file of the user would have.
class OutputFile {
public:
    OutputFile(FileOperations& files, std::string path) : m_files(files), m_path(std::move(path)) {}
    virtual ~OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Adds page number page of the reader, loaded into graphic when it is decoded.
    virtual void Append(TTiffPageReader& pages, int32_t page, TTiffGraphic& graphic) = 0;
    // The pages that will be appended, in this order, each into a file of its
    // own: an output that works on its pages ahead of the writing may start on
    // the next ones while the present one is written.
    virtual void WillAppend(std::deque<int32_t> /*pages*/) {}
    // Gives every file of this output no permission that source lacks.
    void LimitAccessTo(std::string source) { m_source = std::move(source); }
    // Ends the file: everything in it, the access granted, on disk, the stream
    // closed. The next Append begins a new file.
    virtual void Close() = 0;
    // Whether taken, a file found under the output's final name, holds what the
    // closed work file written holds: an earlier attempt's output.
    virtual PagesCompared CompareTaken(TStream& written, TStream& taken) const = 0;

protected:
    // Gives the finished stream the default access, no wider than the source's,
    // and puts it on disk.
    void commit(std::unique_ptr<TFileStream> stream)
    {
        stream->GrantDefaultAccess(m_source);
        m_files.CommitOutput(*stream);
    }

    FileOperations& m_files;
    const std::string m_path;
    std::string m_source;  // whose permissions bound the output's, when set
};

namespace {

// A TIFF output file: made at its first page, one handle writing every page.
class TiffOutputFile final : public OutputFile {
public:
    TiffOutputFile(FileOperations& files, std::string path, TTiffCompression compression)
        : OutputFile(files, std::move(path)), m_compression(compression)
    {}

    // Loads the page and appends it with the compression.
    void Append(TTiffPageReader& pages, int32_t page, TTiffGraphic& graphic) override
    {
        if (!m_stream) {
            m_stream = m_files.CreateOutput(m_path);
            m_writer = std::make_unique<TTiffPageWriter>(*m_stream);
        }
        pages.LoadPage(graphic, page);
        graphic.SetCompression(m_compression);
        m_writer->Append(graphic);
    }

    // Writes the last directory first.
    void Close() override
    {
        m_writer.reset();
        commit(std::move(m_stream));
    }

    // A TIFF carries the time of its writing: the same pages count, not the bytes.
    PagesCompared CompareTaken(TStream& written, TStream& taken) const override { return ComparePages(written, taken); }

private:
    TTiffCompression m_compression;
    std::unique_ptr<TFileStream> m_stream;
    std::unique_ptr<TTiffPageWriter> m_writer;
};

// A PDF output file: the document gathered in memory (a stored Group 4 strip
// stays in the source, which the reader keeps open until Close), the file made
// and written whole at Close. Its date is the source's modification time, never
// the clock: the same source always gives the same bytes. Given languages, every
// page is also decoded and recognised on the worker threads while the next pages
// are read, and its text laid over it at Close; with a page to a file, the pages
// still to come are recognised ahead, so that every core has one.
class PdfOutputFile final : public OutputFile {
public:
    PdfOutputFile(FileOperations& files, std::string path, int64_t documentDate,
                  std::optional<std::string> ocrLanguages = std::nullopt)
        : OutputFile(files, std::move(path)), m_documentDate(documentDate), m_ocrLanguages(std::move(ocrLanguages))
    {}

    void WillAppend(std::deque<int32_t> pages) override { m_coming = std::move(pages); }

    void Append(TTiffPageReader& pages, int32_t page, TTiffGraphic& graphic) override
    {
        if (!m_document)
            m_document = std::make_unique<PdfDocument>(m_documentDate);
        if (m_ocrLanguages) {
            if (!m_layers)
                m_layers = std::make_unique<TextLayers>(*m_ocrLanguages);
            recogniseAhead(pages, page);
        }
        // The page is located or loaded last, so that the reader's damaged rows are its own.
        m_document->AddSourcePage(pages, page, graphic);
    }

    void Close() override
    {
        if (m_layers) {
            for (int32_t page = 0; page < m_document->PageCount(); ++page) {
                m_document->AddTextLayer(page, m_layers->Next());
                m_recognising.pop_front();
            }
            // Kept for the next file while pages are recognised ahead for it.
            if (m_recognising.empty() && m_coming.empty())
                m_layers.reset();
        }
        std::unique_ptr<TFileStream> stream = m_files.CreateOutput(m_path);
        m_document->Write(*stream);
        m_document.reset();
        commit(std::move(stream));
    }

    // A PDF carries the source's time and an ID made from it: the same pages
    // count, not the bytes.
    PagesCompared CompareTaken(TStream& written, TStream& taken) const override
    {
        return ComparePdfPages(written, taken);
    }

private:
    // Hands the page to recognition unless it went ahead of its turn, then as many
    // of the coming pages as keep the workers busy.
    void recogniseAhead(TTiffPageReader& pages, int32_t page)
    {
        // Pages go ahead only with a page to a file: one that went is the first in hand.
        const bool wentAhead = m_document->PageCount() == 0 && !m_recognising.empty() && m_recognising.front() == page;
        if (!wentAhead) {
            recognise(pages, page);
            if (!m_coming.empty() && m_coming.front() == page)
                m_coming.pop_front();
        }
        while (!m_coming.empty() && std::ssize(m_recognising) < m_layers->PagesAhead()) {
            const int32_t next = m_coming.front();
            try {
                recognise(pages, next);
            } catch (const std::exception&) {
                // A page that cannot be read ahead fails at its own turn, after
                // the pages before it are written, as it would without reading ahead.
                m_coming.clear();
                break;
            }
            m_coming.pop_front();
        }
    }

    void recognise(TTiffPageReader& pages, int32_t page)
    {
        auto image = std::make_unique<TTiffGraphic>();
        pages.LoadPage(*image, page);
        m_layers->Add(std::move(image));
        m_recognising.push_back(page);
    }

    int64_t m_documentDate;
    std::optional<std::string> m_ocrLanguages;
    std::unique_ptr<PdfDocument> m_document;
    std::unique_ptr<TextLayers> m_layers;
    std::deque<int32_t> m_recognising;  // pages handed to recognition whose text is not laid yet, in order
    std::deque<int32_t> m_coming;       // pages announced and not handed to recognition yet
};

// Whether the source is itself one of the work files (collection and destination
// folder being the same folder): the job would delete it before copying it.
bool isWorkFile(FileOperations& files, const std::string& inputDir, const std::string& outputDir,
                const std::string& fileName)
{
    return WorkFiles::IsWorkFileName(fileName) &&
           sameFile(stampOf(files.Stamp(inputDir)), stampOf(files.Stamp(outputDir)));
}

}  // namespace

ConversionJob::ConversionJob(const ConverterSettings& settings, FileOperations& files, std::function<void()> beep,
                             std::optional<int64_t> settleMs)
    : m_settings(settings), m_files(files), m_beep(std::move(beep)), m_settleMs(settleMs)
{}

int ConversionJob::ConvertFile(const std::string& fileName)
{
    m_outcome = JobOutcome{};
    m_outcome.fileName = fileName;
    m_written.clear();
    m_numbersByName = false;
    const int64_t startMs = platform::MonotonicMs();
    Step step;
    try {
        step = convert(fileName);
    } catch (const std::exception& e) {
        step = stop(StepOutcome::Failed, e.what());
        if (const FailureInfo* failure = FailureOf(e)) {
            m_outcome.failure = *failure;
            m_outcome.systemError = failure->systemError;
        }
        if (const auto* system = dynamic_cast<const ESystemError*>(&e))
            m_outcome.systemError = system->Code();
    } catch (...) {
        step = stop(StepOutcome::Failed, "unknown failure");
    }
    const int result = resultOf(step.outcome);
    m_outcome.result = result;
    m_outcome.elapsedMs = platform::MonotonicMs() - startMs;
    if (result == -1)
        beep();
    return result;
}

ConversionJob::Step ConversionJob::stop(StepOutcome outcome, std::string reason)
{
    m_outcome.reason = reason;
    m_outcome.pages = 0;
    m_outcome.firstOutput.clear();
    m_outcome.lastOutput.clear();
    return {outcome, std::move(reason)};
}

int ConversionJob::resultOf(StepOutcome outcome)
{
    switch (outcome) {
    case StepOutcome::GoOn:
        return 0;
    case StepOutcome::NotTaken:
        return -2;
    case StepOutcome::Failed:
        break;
    }
    return -1;
}

void ConversionJob::noteRepairs(uint32_t damagedRows)
{
    if (damagedRows > 0)
        m_outcome.repairedPages.push_back({m_outcome.page, damagedRows});
}

void ConversionJob::beep() noexcept
{
    try {
        if (m_beep)
            m_beep();
    } catch (...) {
    }
}

// The source and the work files of one job.
struct ConversionJob::WorkPaths {
    std::string fileName;   // the source's bare name
    std::string inputDir;   // the collection folder
    std::string outputDir;  // the destination folder, home of the work files
    std::string source;
    WorkFiles work;
};

ConversionJob::Step ConversionJob::convert(const std::string& fileName)
{
    // No message is handled within a job, so the settings cannot change before it ends.
    const ConverterSettings& s = m_settings;
    m_tag = JobTag::Next();
    const WorkPaths paths{fileName, s.TiffInputDir, s.TiffOutputDir, platform::JoinPath(s.TiffInputDir, fileName),
                          WorkFiles(s.TiffOutputDir, m_tag)};
    // Sources never become searchable PDFs without their text: while the languages
    // cannot be recognised, no source is taken, and that is told once.
    if (s.TextLayer) {
        if (std::string problem = TextLayerProblem(s.OcrLanguages); !problem.empty()) {
            m_outcome.lasting = true;
            return stop(StepOutcome::NotTaken, std::move(problem));
        }
    }
    // Held from before the first work file is touched to the job's end; the
    // work files go on every way out, once the job's streams are closed, and the
    // claim after them.
    platform::FolderLock lock;
    SourceClaim claim(m_files);
    if (Step taken = takeSource(paths, lock, claim); taken.outcome != StepOutcome::GoOn)
        return taken;
    // A job that fails leaves nothing in the destination folder but what it
    // named: its copy of the source never waits there for a later poll.
    // The copy stays until the source is deleted: where a view gives a file no
    // lasting identity, its bytes are what the source is checked against.
    struct WorkFilesRemoved {
        FileOperations& files;
        const WorkFiles& work;
        ~WorkFilesRemoved() { work.Delete(files); }
    } removed{m_files, paths.work};
    StepWith<int32_t> written = writeOutputs(paths);
    if (written.outcome != StepOutcome::GoOn)
        return written;
    return finish(paths, written.data, claim);
}

ConversionJob::Step ConversionJob::takeSource(const WorkPaths& paths, platform::FolderLock& lock, SourceClaim& claim)
{
    if (isWorkFile(m_files, m_settings.TiffInputDir, paths.outputDir, paths.fileName))
        return stop(StepOutcome::NotTaken, "it is a work file of the destination folder");

    // Shared with the jobs of this version; a poller of an earlier version, which
    // works in the fixed work files, holds it alone. A file system without locks
    // has no such poller to keep out.
    if (const FileResult locked = m_files.LockFolderShared(paths.outputDir, lock); !locked && !isLockRefused(locked)) {
        // A lock file that cannot be used (a folder, a fifo, another user's file)
        // holds up every source until it is mended.
        m_outcome.lasting = locked != FileStatus::Busy && locked != FileStatus::Absent;
        return stop(StepOutcome::NotTaken, notLockedReason(locked));
    }
    m_outcome.workFilesUsable = true;

    // A collection folder this user may not write gets no claim: its sources
    // cannot be deleted either, and a second poller that converts one finds the
    // same pages under the output names.
    if (const FileResult claimed = claim.Take(paths.inputDir, paths.fileName, m_tag);
        !claimed && claimed != FileStatus::Denied) {
        if (claimed == FileStatus::Busy)
            return stop(StepOutcome::NotTaken, "the source is being converted by another job");
        return stop(StepOutcome::NotTaken,
                    "the source cannot be claimed in the collection folder: " + claimed.Reason());
    }

    m_outcome.source = stampOf(m_files.Stamp(paths.source));
    const int64_t settleMs = m_settleMs.value_or(m_settings.SettleMs);
    if (settleMs > 0 && m_watch && m_watch->Follow(m_settings.TiffInputDir) &&
        m_watch->BeingWritten(paths.fileName, settleMs))
        return stop(StepOutcome::NotTaken, kBeingWritten);
    if (const auto copy = m_files.CopyNoReplace(paths.source, paths.work.Input(), settleMs);
        copy != platform::CopyResult::Copied)
        return stop(StepOutcome::NotTaken, notCopiedReason(copy, settleMs));
    return goOn();
}

ConversionJob::StepWith<int32_t> ConversionJob::writeOutputs(const WorkPaths& paths)
{
    const ConverterSettings& s = m_settings;
    TTiffGraphic graphic;
    std::unique_ptr<TStream> input = m_files.OpenInput(paths.work.Input());
    // One handle reads every page, so that no chain of directories is walked more than once.
    auto pages = std::make_unique<TTiffPageReader>(*input);
    const int32_t pageCount = pages->PageCount();
    if (pageCount < 1)
        return {stop(StepOutcome::Failed, "the source holds no page")};
    const std::string base = BaseName(paths.fileName);
    // An output type without a TIFF compression writes PDF documents.
    std::unique_ptr<OutputFile> output;
    if (s.Compression)
        output = std::make_unique<TiffOutputFile>(m_files, paths.work.Output(), *s.Compression);
    else
        output = std::make_unique<PdfOutputFile>(m_files, paths.work.Output(),
                                                 m_outcome.source ? secondsOf(m_outcome.source->modifiedNs) : 0,
                                                 s.TextLayer ? std::optional(s.OcrLanguages) : std::nullopt);
    output->LimitAccessTo(paths.source);

    // An output file reaches disk before its final name does, so a crash never
    // leaves an incomplete file under that name; the rename never replaces a file,
    // and a rename that fails leaves the source where it is.
    if (!s.SplitPages) {
        for (int32_t page = 1; page <= pageCount; ++page) {
            m_outcome.page = page;
            output->Append(*pages, page, graphic);
            noteRepairs(pages->DamagedRows());
        }
        output->Close();
        pages.reset();
        input.reset();
        const std::string name = WholeOutputName(base, s.OutputSuffix);
        if (Named named = giveName(*output, paths, name); named.how == Named::How::Refused)
            return {stop(StepOutcome::Failed, std::move(named.refused))};
        m_outcome.firstOutput = m_outcome.lastOutput = name;
        return {goOn(), pageCount};
    }
    std::deque<int32_t> order;
    for (int32_t page = pageCount; page >= 1; --page)
        order.push_back(page);
    output->WillAppend(std::move(order));
    for (int32_t page = pageCount; page >= 1; --page) {
        m_outcome.page = page;
        output->Append(*pages, page, graphic);
        noteRepairs(pages->DamagedRows());
        output->Close();
        const std::string name = PageOutputName(base, s.SinglePageSep, page - 1, s.OutputSuffix);
        if (Named named = giveName(*output, paths, name); named.how == Named::How::Refused)
            return {stop(StepOutcome::Failed, std::move(named.refused))};
        // Pages are written last first: the first rename names the last page.
        if (m_outcome.lastOutput.empty())
            m_outcome.lastOutput = name;
        m_outcome.firstOutput = name;
    }
    return {goOn(), pageCount};
}

ConversionJob::Step ConversionJob::finish(const WorkPaths& paths, int32_t pageCount, SourceClaim& claim)
{
    // The names must be durable before the source goes.
    if (!m_files.SyncFolder(paths.outputDir))
        return stop(StepOutcome::Failed, "the destination folder could not be flushed to disk");
    // A job that stalled past its claim's lease finds another at work on the
    // source: that one finishes it (the outputs named here count as its own).
    if (claim.Held() && !claim.StillOurs())
        return stop(StepOutcome::NotTaken, "another job took the source over");

    // Only the version of the source that was copied is deleted: a file put in its
    // place since then is left for the next poll, and so is a source that is
    // itself one of the outputs.
    const std::optional<FileStamp>& copied = m_outcome.source;
    if (copied && stampOf(m_files.Stamp(paths.source)) == copied) {
        for (const std::string& name : {m_outcome.firstOutput, m_outcome.lastOutput}) {
            if (sameFile(copied, stampOf(m_files.Stamp(platform::JoinPath(paths.outputDir, name)))))
                return stop(StepOutcome::Failed, "the output " + name + " is the source itself");
        }
        if (Step deleted = deleteSource(paths); deleted.outcome != StepOutcome::GoOn)
            return deleted;
        // A deletion lost in a power cut would bring the source back beside its
        // outputs, to be delivered again once they were taken away.
        if (m_outcome.notDeleted.empty())
            m_files.SyncFolder(paths.inputDir);
    }
    m_outcome.pages = pageCount;
    return goOn();
}

ConversionJob::Step ConversionJob::deleteSource(const WorkPaths& paths)
{
    // Held from before the rename to the end: a poll that looks for the files of
    // jobs that died sees that this one lives and leaves its file alone.
    platform::FileHold hold;
    const FileResult held = m_files.Hold(paths.source, hold);
    switch (held.Status()) {
    case FileStatus::Done:
        break;
    case FileStatus::Busy:
        m_outcome.notDeleted = "it is held by another process";
        return goOn();
    case FileStatus::Absent:
        // Gone meanwhile (another poller's job deleted it): nothing to delete.
        return goOn();
    default:
        m_outcome.notDeleted = held.Reason();
        return goOn();
    }
    // A new version put in its place since the check is left for the next poll.
    if (hold.Stamp() != m_outcome.source)
        return goOn();
    const std::string privateName = platform::SetAsideName(paths.fileName);
    const std::string aside = platform::JoinPath(paths.inputDir, privateName);
    // A name too long to go into the private name is kept in a file beside it,
    // on disk before the rename, so that it can always be given back.
    std::string nameFile;
    if (platform::IsSetAsideWithoutName(privateName)) {
        nameFile = platform::JoinPath(paths.inputDir, platform::NameFileOfSetAside(privateName));
        if (const FileResult kept = keepName(nameFile, paths.fileName, paths.inputDir); !kept) {
            m_outcome.notDeleted = kept.Reason();
            return goOn();
        }
    }
    // The kept name goes with the private name: once the source is deleted or has
    // its name back; while it waits hidden, the next poll needs it.
    auto forgetName = [&](bool privateNameGone) {
        if (!nameFile.empty() && privateNameGone)
            m_files.Delete(nameFile);
    };
    if (const FileResult renamed = m_files.RenameNoReplace(paths.source, aside); !renamed) {
        forgetName(true);
        m_outcome.notDeleted = renamed.Reason();
        return goOn();
    }
    if (std::string why = whyNotDelete(aside, hold, paths.work.Input()); !why.empty()) {
        forgetName(!giveNameBack(paths.inputDir, privateName, paths.fileName).empty());
        return stop(StepOutcome::Failed, std::move(why));
    }
    if (const FileResult deleted = m_files.Delete(aside); !deleted) {
        forgetName(!giveNameBack(paths.inputDir, privateName, paths.fileName).empty());
        m_outcome.notDeleted = deleted.Reason();
        return goOn();
    }
    forgetName(true);
    return goOn();
}

FileResult ConversionJob::keepName(const std::string& nameFile, const std::string& name, const std::string& folder)
{
    Found<std::unique_ptr<TFileStream>> made = m_files.CreateNew(nameFile);
    if (!made)
        return static_cast<const FileResult&>(made);
    try {
        const std::unique_ptr<TFileStream> stream = *std::move(made).Value();
        stream->Write(name.data(), static_cast<int64_t>(name.size()));
        m_files.CommitOutput(*stream);
    } catch (const EStreamError& e) {
        m_files.Delete(nameFile);
        return FileResult::Failed(e.Code());
    }
    if (const FileResult synced = m_files.SyncFolder(folder); !synced) {
        m_files.Delete(nameFile);
        return synced;
    }
    return FileResult::Done();
}

std::string ConversionJob::whyNotDelete(const std::string& asidePath, const platform::FileHold& hold,
                                        const std::string& copyPath) const
{
    // The file renamed is the one held, and still the version that was copied:
    // a new version renamed over the source just before would fail here.
    // A rename never leaves its device, and Wine's handles forget their volume's
    // serial number once the file is renamed: the held file is compared without it.
    const auto aside = stampOf(m_files.Stamp(asidePath));
    const auto held = hold.Stamp();
    const std::optional<FileStamp>& copied = m_outcome.source;
    const bool sameVersion = aside && copied && aside->size == copied->size && aside->modifiedNs == copied->modifiedNs;
    const bool sameIdentity = sameVersion && aside == copied && held && held->inode == aside->inode &&
                              held->size == aside->size && held->modifiedNs == aside->modifiedNs;
    // A view that numbers its files by name (sshfs) gives the file renamed
    // another number: it is the version converted when it holds its very bytes.
    if (!sameIdentity && !(sameVersion && sameBytes(asidePath, copyPath)))
        return "the source " + m_outcome.fileName + " changed before it could be deleted";
    // An output that went with the source, or changed, was the source itself seen
    // another way (the destination folder is the collection folder through
    // another mount, a network share, a link), or someone took it meanwhile. It
    // is opened: a view's cache of names may still show a file that went.
    for (const WrittenOutput& output : m_written) {
        const auto now = stampOf(m_files.OpenedStamp(platform::JoinPath(m_settings.TiffOutputDir, output.name)));
        if (!now)
            return "the output " + output.name +
                   " is gone once the source was set aside: it may be the source itself, seen through another path";
        const bool sameOutput =
            sameFile(now, output.stamp) || (m_numbersByName && output.stamp && now->size == output.stamp->size &&
                                            now->modifiedNs == output.stamp->modifiedNs);
        if (!sameOutput)
            return "the output " + output.name + " changed before the source could be deleted";
    }
    return {};
}

bool ConversionJob::sameBytes(const std::string& a, const std::string& b) const
{
    Found<std::unique_ptr<TFileStream>> first = m_files.OpenExisting(a);
    Found<std::unique_ptr<TFileStream>> second = m_files.OpenExisting(b);
    if (!first || !second)
        return false;
    constexpr int64_t kChunk = 1 << 16;
    std::vector<char> x(kChunk), y(kChunk);
    for (;;) {
        const int64_t n = (*first)->Read(x.data(), kChunk);
        const int64_t m = (*second)->Read(y.data(), kChunk);
        if (n != m || std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0)
            return false;
        if (n < kChunk)
            return true;
    }
}

std::string ConversionJob::giveNameBack(const std::string& folder, const std::string& privateName,
                                        const std::string& name)
{
    const std::string from = platform::JoinPath(folder, privateName);
    for (int copy = 1; copy <= kFreeNamesTried; ++copy) {
        const std::string candidate = copy == 1 ? name : nameBeside(name, copy);
        const FileResult renamed = m_files.RenameNoReplace(from, platform::JoinPath(folder, candidate));
        if (renamed)
            return candidate;
        // Only a taken name is worth another; anything else leaves the file under
        // its private name for a later poll to give back.
        if (renamed != FileStatus::Taken)
            break;
    }
    return {};
}

std::optional<std::string> ConversionJob::nameOfSetAside(const std::string& folder, const std::string& privateName)
{
    if (auto name = platform::NameBeforeSetAside(privateName))
        return name;
    Found<std::unique_ptr<TFileStream>> kept =
        m_files.OpenExisting(platform::JoinPath(folder, platform::NameFileOfSetAside(privateName)));
    if (!kept)
        return std::nullopt;
    std::string name(platform::kMaxNameBytes + 1, '\0');
    name.resize(static_cast<size_t>(std::max<int64_t>(0, (*kept)->Read(name.data(), std::ssize(name)))));
    if (name.empty() || name.size() > platform::kMaxNameBytes || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    return name;
}

std::optional<ConversionJob::GivenBack> ConversionJob::giveBackOne(const std::string& folder,
                                                                   const std::string& privateName)
{
    GivenBack given{privateName, {}, {}, {}};
    const std::string path = platform::JoinPath(folder, privateName);
    given.stamp = stampOf(m_files.Stamp(path));
    const auto name = nameOfSetAside(folder, privateName);
    if (!name) {
        given.notGivenBack = "the file that kept its name is gone or unreadable";
        return given;
    }
    given.name = *name;
    // A job at work on the source holds its claim: where its hold cannot be seen
    // (a view that passes no lock through), the claim still tells it lives.
    SourceClaim claim(m_files);
    if (claim.Take(folder, *name, JobTag::Next()) == FileStatus::Busy)
        return std::nullopt;
    // A rename without replacing, done by a hard link and an unlink, that was cut
    // short between the two leaves one file under both names: the private one goes.
    if (sameFile(given.stamp, stampOf(m_files.Stamp(platform::JoinPath(folder, *name))))) {
        m_files.Delete(path);
    } else {
        given.name = giveNameBack(folder, privateName, *name);
        if (given.name.empty()) {
            given.name = *name;
            given.notGivenBack = "neither its name nor a free one beside it could be given to it";
            return given;
        }
    }
    if (platform::IsSetAsideWithoutName(privateName))
        m_files.Delete(platform::JoinPath(folder, platform::NameFileOfSetAside(privateName)));
    return given;
}

std::vector<ConversionJob::GivenBack> ConversionJob::GiveBackSetAside()
{
    std::vector<GivenBack> givenBack;
    try {
        const std::string folder = m_settings.TiffInputDir;
        for (const std::string& privateName : platform::SetAsideNames(folder)) {
            platform::FileHold hold;
            if (!m_files.Hold(platform::JoinPath(folder, privateName), hold))
                continue;
            if (auto given = giveBackOne(folder, privateName))
                givenBack.push_back(std::move(*given));
        }
    } catch (const std::exception&) {
        // Out of memory: the rest waits for the next poll.
    }
    return givenBack;
}

ConversionJob::Named ConversionJob::giveName(const OutputFile& output, const WorkPaths& paths, const std::string& name)
{
    const std::string target = platform::JoinPath(paths.outputDir, name);
    // The identity of what the job wrote, looked at while the work file is its own.
    const auto written = stampOf(m_files.Stamp(paths.work.Output()));
    const FileResult rename = m_files.RenameNoReplace(paths.work.Output(), target);
    if (rename) {
        // A view that numbers its files by name (sshfs) shows the same version
        // under another number once renamed: its outputs are known by size and time.
        const auto named = stampOf(m_files.Stamp(target));
        if (named && written && named->inode != written->inode && named->size == written->size &&
            named->modifiedNs == written->modifiedNs)
            m_numbersByName = true;
        const auto stamp = named ? named : written;
        m_written.push_back({name, stamp});
        return {Named::How::Renamed, {}, stamp};
    }
    const std::string refused = renameRefused(name, rename);
    // A name already taken may hold what an earlier attempt at this source wrote
    // before it was interrupted (killed, a full disk, a page that failed).
    Found<std::unique_ptr<TFileStream>> taken = m_files.OpenExisting(target);
    if (!taken)
        return {Named::How::Refused, refused, {}};
    Named named = compareTaken(output, paths, name, *std::move(taken).Value());
    if (named.how == Named::How::Refused && named.refused.empty())
        named.refused = refused;
    return named;
}

ConversionJob::Named ConversionJob::compareTaken(const OutputFile& output, const WorkPaths& paths,
                                                 const std::string& name, std::unique_ptr<TFileStream> taken)
{
    auto refuse = [](std::string why) { return Named{Named::How::Refused, std::move(why), {}}; };
    const std::string target = platform::JoinPath(paths.outputDir, name);
    // A work file under that name (an output suffix of "hot") is the job's own
    // copy, never a finished output.
    const auto takenStamp = stampOf(m_files.Stamp(target));
    // The source itself under the output's name (collection and destination
    // folder the same): counting it as done would delete the only copy.
    if (sameFile(takenStamp, m_outcome.source))
        return refuse("the output name " + name + " is the source itself");
    if (!takenStamp || paths.work.IsOne(m_files, *takenStamp))
        return refuse({});
    std::unique_ptr<TStream> writtenStream = m_files.OpenInput(paths.work.Output());
    switch (output.CompareTaken(*writtenStream, *taken)) {
    case PagesCompared::Same:
        // Another user's file with the same pages would count as done, and that
        // user could change or remove it once the source is gone.
        if (const Found<bool> alone = m_files.WritableByThisUserAlone(target); !alone || !*alone)
            return refuse("the output name " + name + " is taken by another user's file");
        break;
    case PagesCompared::Different:
        return refuse("the output name " + name + " is taken by a file that holds other pages");
    case PagesCompared::SecondUnreadable:
        return refuse("the output name " + name + " is taken by a file that this program cannot read");
    }
    // Whoever wrote it, it is on disk before the source may go.
    m_files.CommitOutput(*taken);
    writtenStream.reset();
    taken.reset();
    m_files.Delete(paths.work.Output());
    m_written.push_back({name, takenStamp});
    return {Named::How::FoundThere, {}, takenStamp};
}
