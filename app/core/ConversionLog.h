// ConversionLog: what the poll and its jobs did, told once per event as log lines and tray notices.
#pragma once

#include "app/core/ConversionJob.h"
#include "app/core/LogWriter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the tray is asked to show: one notice, a title and a text.
struct Notice {
    std::string title;
    std::string text;
};
using NoticeSink = std::function<void(const Notice& notice)>;

// How a folder of the settings stood at the start of a poll.
enum class FolderState {
    Usable,
    Missing,       // absent, or no folder
    Inaccessible,  // collection folder: cannot be read; destination folder: cannot be written
};

struct FolderStates {
    std::string collectionPath;
    FolderState collection = FolderState::Usable;
    // A usable collection folder that this poller cannot write: sources are
    // converted, but stay there.
    bool collectionWritable = true;
    std::string destinationPath;
    FolderState destination = FolderState::Usable;
    // The destination folder is the collection folder and outputs would be taken
    // as sources (see OutputsTakenAsSources): no source is taken then.
    bool outputsTakenAsSources = false;
    std::string inputSuffix, outputSuffix;  // of the settings, to tell that problem
};

// Looks at the two folders of the settings as they are now. Never throws.
FolderStates CheckFolders(const ConverterSettings& settings);

// "the destination folder /x is missing; sources wait in the collection folder", and
// the like for the other problems of the two folders (state not Usable).
std::string DescribeFolderProblem(bool collection, const std::string& path, FolderState state);

// "the destination folder /x is the collection folder and outputs (*.tif) would be
// taken as sources (*.TIF); nothing is converted until ..."
std::string DescribeOutputsTakenAsSources(const FolderStates& folders);

// A failure (result -1) in words: the cause as a person reads it, then the exact
// text in brackets ("not a TIFF file (ETiffError TIFFOpen: Not a TIFF or MDI
// file, bad magic number 28526 (0x6f6e))"); a text that already says it plainly
// stands alone.
std::string DescribeFailure(const JobOutcome& outcome);
// The cause alone, as the tray's notice gives it ("not a TIFF file"); the
// failure's own text where it already says it plainly.
std::string DescribeFailureBriefly(const JobOutcome& outcome);

// The warning about a page of a converted source whose damaged rows libtiff
// filled in: "repaired fax1.FAX: page 2 had 216 damaged rows that libtiff filled in".
std::string DescribeRepair(const std::string& fileName, const RepairedPage& repaired);

// The log line of one job's outcome: "converted ...", "failed ...", "not taken yet ...".
// Control characters of names and reasons are written as \xNN, so that no file
// name can make a line of its own.
std::string DescribeOutcome(const JobOutcome& outcome);

// Tells what the polls do. Lasting things are told once: a source that keeps
// failing, or keeps waiting for the same reason, in the same version (name, size,
// modification time, file) is logged the first time only; a new version, another
// reason or its success is logged again. A folder that is missing or unusable is
// logged when that begins and when it ends, and so is a configuration whose
// outputs would be taken as sources, and a work file of the destination folder
// that stands in the way for every source. Every conversion is logged.
// Notices: at most one per poll, at its end, for the sources that failed for the
// first time in their version and the folder problems that began; one event gives
// its own notice, several one that counts them and points to the log.
class ConversionLog {
public:
    // Both may be empty. logFile is named in the notice that points to the log.
    explicit ConversionLog(LogWriter writer = {}, NoticeSink notices = {}, std::string logFile = {});

    // The clock of long waits and of the daily summary, in milliseconds
    // (platform::MonotonicMs unless a test sets another).
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }

    // A line of the program's own (start, stop, a warning), written as it is.
    void Write(LogLevel level, const std::string& line) const;

    // A poll begins, with its folders as found.
    void PollBegins(const FolderStates& folders);
    // One job of the poll ended. A source that has waited for the same reason
    // for longer than kLongWaitMs is told again, once, as a warning. A converted
    // source's pages whose rows libtiff had to fill in are told after it, one
    // warning each, in page order.
    void JobDone(const JobOutcome& outcome);
    // The search passed over a name with the input suffix (no regular file, a
    // hidden one, another user's): told once per name and version.
    void PassedOver(const std::string& name, platform::PassedOverKind kind, const FileStamp& stamp);
    // A source that a job set aside under privateName to delete it, and left
    // there when it ended, was given its name back: told as a warning.
    void SetAsideGivenBack(const std::string& privateName, const std::string& name);
    // A source set aside under privateName by a job that ended before it deleted
    // it could not get its name back (name, when known) for the reason given: a
    // lasting problem, told once per version (stamp) as a warning and a notice.
    void SetAsideNotGivenBack(const std::string& privateName, const std::string& name, const std::string& reason,
                              const std::optional<FileStamp>& stamp);
    // The poll ended: sources it no longer saw are forgotten, and the notice goes
    // out. After the first poll, and once a day after that, one line counts the
    // sources that still fail and names the first few, so that the log accounts
    // for every stuck source even after older files were rotated away.
    void PollEnds();

    static constexpr int64_t kLongWaitMs = 10 * 60 * 1000;
    static constexpr int64_t kSummaryEveryMs = 24 * 60 * 60 * 1000;

private:
    struct Told {
        int result = 0;
        std::string reason;
        std::optional<FileStamp> source;
        bool seen = true;           // met again in the running poll
        int64_t sinceMs = 0;        // when it was first told with this reason
        bool longWaitTold = false;  // -2: its long wait has been told
    };
    struct Passed {
        FileStamp stamp;
        bool seen = true;
    };

    // A converted source that stays: why it could not be deleted, told once per version.
    void notDeleted(const JobOutcome& outcome);
    // Tells a lasting problem when it begins (or changes) and when it ends.
    void lastingProblem(std::string& told, const std::string& now, const std::string& ended);
    void folderChanged(const char* which, const std::string& path, FolderState state, std::string& toldPath,
                       FolderState& toldState);

    LogWriter m_writer;
    NoticeSink m_notices;
    std::string m_logFile;
    std::map<std::string, Told> m_told;
    std::map<std::string, Passed> m_passed;
    std::map<std::string, std::optional<FileStamp>> m_notGivenBack;  // told, by private name
    std::function<int64_t()> m_clock;
    std::optional<int64_t> m_lastSummaryMs;
    std::string m_collectionPath, m_destinationPath;
    std::string m_outputsAsSources;  // the told problem, empty when there is none
    std::string m_workFiles;         // the told lasting work-file problem, or empty
    std::string m_collectionReadOnly;  // the told problem of a collection folder not writable, or empty
    FolderState m_collection = FolderState::Usable;
    FolderState m_destination = FolderState::Usable;
    // This poll's events for the notice.
    std::vector<std::string> m_failures;  // "<name>: <reason>"
    std::vector<std::string> m_folderProblems;
};
