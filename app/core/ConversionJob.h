// The conversion job (ConvertFile) on small replaceable interfaces, and the output names it composes.
#pragma once

#include "app/core/FileOperations.h"
#include "app/core/SettingsRecord.h"
#include "app/core/SourceClaim.h"
#include "platform/WriterWatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// The fixed work files of earlier versions, which every poller shared one at a
// time; this version never makes, opens or removes them.
inline constexpr const char* kInputHotFile = "a.hot";
inline constexpr const char* kOutputHotFile = "b.hot";

// The pair of work files of one job in the destination folder, made and removed
// together: the input work file (the copy of the source being converted) and
// the output work file (the output being written). Their names carry the job's
// tag (".vardale-work.<tag>.in", ".out"), so that no other job, of this host or
// another, ever opens, renames or removes them.
class WorkFiles {
public:
    WorkFiles(const std::string& folder, const JobTag& tag);

    // Whether a bare name is one of the fixed work files of earlier versions.
    static bool IsWorkFileName(const std::string& name);

    const std::string& Input() const { return m_input; }
    const std::string& Output() const { return m_output; }
    // Deletes both, the input work file first, passing over deletions that fail
    // (nothing there, not allowed).
    void Delete(FileOperations& files) const;
    // Whether the file of that stamp is one of the two.
    bool IsOne(FileOperations& files, const FileStamp& stamp) const;

private:
    std::string m_input, m_output;
};

// A source modified less than this many milliseconds ago may still be being
// written, so the job leaves it for a later poll (the default of the settings'
// SettleSeconds).
inline constexpr int64_t kSettleMs = int64_t{kDefaultSettleSeconds} * 1000;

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

// Removes what jobs of this host that are gone left behind: their work files in
// settings.TiffOutputDir, their claims and other private files in
// settings.TiffInputDir. Jobs of this process count as gone: for the program's
// close and the start of a poll, while none of its jobs runs. The files of jobs
// of other hosts, and of living processes, are never touched. Never throws.
void DeleteWorkFiles(const ConverterSettings& settings, FileOperations& files);

// The output work file of a job, TIFF or PDF (ConversionJob.cpp).
class OutputFile;

// A page whose damaged codes libtiff mended: the page (from 1) and the rows it filled in.
struct RepairedPage {
    int32_t page = 0;
    uint32_t rows = 0;
};

// What the last job did, told in words for the conversion log and the notices.
struct JobOutcome {
    int result = 0;                       // as ConvertFile returned it
    std::string fileName;                 // the source, a bare name
    std::string reason;                   // -1: the failure's own text; -2: why the source was not taken
    FailureInfo failure;                  // -1: what failed, as the place that raised it knew it
    int32_t page = 0;                     // the page being converted when the job ended, 0 before any
    int32_t pages = 0;                    // pages written under their final names (result 0)
    std::string firstOutput, lastOutput;  // bare final names; the same in whole mode
    int64_t elapsedMs = 0;
    std::optional<FileStamp> source;  // the source's version as the job found it
    // -1 only: the system's reason when a stream of a file failed (a full disk,
    // an error on writing); empty for every other failure.
    std::error_code systemError;
    // -2 only: the reason is a lasting problem of the destination folder (a work
    // file that cannot be removed, a lock file that cannot be used), the same for
    // every source until it is mended.
    bool lasting = false;
    // The job had the destination folder's work files to itself: no lasting
    // problem of the folder stood in its way.
    bool workFilesUsable = false;
    // 0 only: the source was converted but stays, and why it could not be
    // deleted (the system's reason); empty when it was deleted.
    std::string notDeleted;
    // The pages written whose rows libtiff had to fill in, in the order written.
    std::vector<RepairedPage> repairedPages;
};

// Converts one source of the collection folder into the destination folder with
// the settings as they are at the moment of the call (the record is read, never
// copied, so the settings dialog may change it between two jobs).
class ConversionJob {
public:
    // settings and files must outlive the job. beep sounds on every result -1 and
    // may be empty. settleMs is the busy-source guard's minimum age of a source;
    // without it the settings' SettleMs at each job.
    ConversionJob(const ConverterSettings& settings, FileOperations& files, std::function<void()> beep,
                  std::optional<int64_t> settleMs = std::nullopt);

    // A watch of the collection folder that sees writers the copy cannot (a
    // poller that runs for long keeps one); it must outlive the job, and may be
    // null. A source it saw written and not yet closed and settled is not taken.
    void SetWriterWatch(platform::WriterWatch* watch) { m_watch = watch; }

    // Converts fileName (a bare name in settings.TiffInputDir). The job first
    // claims the source (see SourceClaim), so that no other job, of this poller
    // or another on any host or mount, converts it at the same time: a source
    // claimed by a living job is not taken yet. It works in work files of its
    // own, removed on every way out. It holds the destination folder's lock
    // shared, which keeps out pollers of earlier versions on the same view. An
    // output name that is already taken by a file holding the same pages as the
    // job just wrote (same count, sizes, format, resolution, palette and pixels;
    // compression and time stamp aside; for a PDF, the same pages compared as
    // SamePages does) counts as written, by an earlier attempt that was
    // interrupted, so a retry finishes that attempt. With the output type "PDF"
    // every output file is a PDF document (see PdfDocument) instead of a TIFF.
    // Returns
    //   0  converted: every output file is on disk under its final name, and only
    //      then the source was deleted, and its deletion flushed;
    //  -2  not taken yet: another job converts the source, a poller of an earlier
    //      version works in the destination folder, or the source could not be
    //      copied to the input work file (gone, locked by its writer, held open by
    //      a writer, still changing or modified too recently, larger than the
    //      destination's free space, destination folder missing or not writable),
    //      or a language of the text layer cannot be recognised; no beep, the
    //      source stays;
    //  -1  any other failure (no readable TIFF, a torn one, a page that cannot be
    //      read or written with the compression, an output name that is invalid
    //      or taken by anything but the same pages, or by the source itself, a
    //      flush to disk that fails); beeps, the source stays, and a taken name is
    //      never replaced.
    // A problem of the destination folder that holds up every source (its lock
    // file unusable, the folder not writable) gives -2 with LastOutcome().lasting
    // set; nothing is written then.
    // The source is never deleted when it is the same file as one of its outputs.
    // Never throws.
    int ConvertFile(const std::string& fileName);

    // The outcome of the last ConvertFile.
    const JobOutcome& LastOutcome() const { return m_outcome; }

    // A source that a job set aside under a private name to delete it (see
    // platform::SetAsideName), given its name back.
    struct GivenBack {
        std::string privateName;
        std::string name;  // its own name, or a free one beside it ("fax (2).FAX") when that was taken
        // Empty when given back; otherwise why it could not be (then name is
        // the name it had, when known), and the version that waits.
        std::string notGivenBack;
        std::optional<FileStamp> stamp;
    };
    // Gives every source of the collection folder that a job set aside and left
    // there, ended before it deleted it (killed, crashed), its name back, so the
    // next search takes it again; the files of living jobs are left alone.
    // Never throws.
    std::vector<GivenBack> GiveBackSetAside();
    // Removes what this host's jobs that are gone left (see DeleteWorkFiles).
    void RemoveLeftWork() { DeleteWorkFiles(m_settings, m_files); }

private:
    struct WorkPaths;

    // How a step of the job ended: on to the next step, or the job ends with
    // NotTaken (-2) or Failed (-1) for the reason given.
    enum class StepOutcome { GoOn, NotTaken, Failed };
    struct Step {
        StepOutcome outcome = StepOutcome::GoOn;
        std::string reason;  // why the job ends here
    };
    // A step that makes something the next step needs.
    template <typename T>
    struct StepWith : Step {
        T data{};
    };
    static Step goOn() { return {}; }
    // The job ends with the reason, and nothing written counts as its output.
    Step stop(StepOutcome outcome, std::string reason);
    // The result ConvertFile returns for how the last step ended: 0 when all went on.
    static int resultOf(StepOutcome outcome);

    // The job in its steps.
    Step convert(const std::string& fileName);
    // Takes the source: the folder's lock, the work files cleared, the source
    // copied to "a.hot". Every NotTaken of the job comes from here.
    Step takeSource(const WorkPaths& paths, platform::FolderLock& lock, SourceClaim& claim);
    // Writes the pages into the output file or files (whole or split) and gives
    // each its final name; the data is the source's page count.
    StepWith<int32_t> writeOutputs(const WorkPaths& paths);
    // Makes the names durable, then deletes the work files and the copied source.
    Step finish(const WorkPaths& paths, int32_t pageCount, SourceClaim& claim);
    // Deletes the source by identity: held, renamed aside under a private name,
    // and unlinked only while that file is the version copied and every output
    // is still under its name as the job wrote it. On any mismatch the source gets
    // its name back and the job fails; a source that cannot be deleted stays
    // with the reason in m_outcome.notDeleted, and the job goes on.
    Step deleteSource(const WorkPaths& paths);
    // Why the source set aside at asidePath may not be deleted, or empty when it may.
    std::string whyNotDelete(const std::string& asidePath, const platform::FileHold& hold,
                             const std::string& copyPath) const;
    // Whether the files at a and b hold the same bytes.
    bool sameBytes(const std::string& a, const std::string& b) const;
    // Writes the name of a source into nameFile and puts both on disk.
    FileResult keepName(const std::string& nameFile, const std::string& name, const std::string& folder);
    // Renames the file at privateName in folder back to name, or to a free name
    // beside it when that is taken; returns the name it got, empty when none.
    std::string giveNameBack(const std::string& folder, const std::string& privateName, const std::string& name);
    // Gives one source set aside by a job that is gone its name back; nothing
    // when a living job's claim on its name holds it.
    std::optional<GivenBack> giveBackOne(const std::string& folder, const std::string& privateName);
    // The name a source set aside under privateName had; nothing when it is lost.
    std::optional<std::string> nameOfSetAside(const std::string& folder, const std::string& privateName);

    // How an output work file got its final name.
    struct Named {
        enum class How {
            Renamed,     // the work file took the name
            FoundThere,  // the name held what it holds already: the work file is gone
            Refused,     // the name is invalid or holds anything else; both files stay
        } how = How::Refused;
        std::string refused;             // why, when refused
        std::optional<FileStamp> stamp;  // the file under the name, when named
    };
    // Gives the output work file its final name in the destination folder, or
    // deletes it when the name already holds what output wrote into it (as
    // output compares them); a name given is kept in m_written.
    Named giveName(const OutputFile& output, const WorkPaths& paths, const std::string& name);
    // What an output under a taken name holds, against the work file just written.
    Named compareTaken(const OutputFile& output, const WorkPaths& paths, const std::string& name,
                       std::unique_ptr<TFileStream> taken);
    // Keeps the rows libtiff filled in on the page just written, if any.
    void noteRepairs(uint32_t damagedRows);
    void beep() noexcept;

    const ConverterSettings& m_settings;
    FileOperations& m_files;
    JobTag m_tag;  // of the running job
    std::function<void()> m_beep;
    std::optional<int64_t> m_settleMs;
    platform::WriterWatch* m_watch = nullptr;
    JobOutcome m_outcome;
    // Every output of the job under its final name, with the identity of the file
    // it wrote (or found holding the same pages) there.
    struct WrittenOutput {
        std::string name;
        std::optional<FileStamp> stamp;
    };
    std::vector<WrittenOutput> m_written;
    // The destination folder's view numbers its files by name: a rename gives a
    // file another number (sshfs).
    bool m_numbersByName = false;
};
