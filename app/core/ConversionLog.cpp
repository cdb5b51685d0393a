// ConversionLog: the log lines of job outcomes and folder problems, told once, and the poll's one notice.
#include "app/core/ConversionLog.h"

#include "app/core/Identity.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Names come from the folder and reasons from libraries: neither may break a line.
std::string printable(const std::string& text)
{
    return platform::PrintableText(text);
}

// File names also escape their backslashes, so a shown name maps back to one name.
std::string printableName(const std::string& name)
{
    return platform::PrintableName(name);
}

// Existence is asked before permission, so a folder that is not there is told as missing and not
// as one without access. An empty path counts as missing without a call to MayUseFolder.
FolderState stateOf(const std::string& path, platform::FolderUse use)
{
    if (path.empty() || !platform::FolderExists(path))
        return FolderState::Missing;
    return platform::MayUseFolder(path, use) ? FolderState::Usable : FolderState::Inaccessible;
}

}  // namespace

std::string DescribeFolderProblem(bool collection, const std::string& path, FolderState state)
{
    // The path is escaped here, so callers can log the result as it is. Any state but Missing gets
    // the wording for no access, so a caller must not pass Usable.
    std::string text = std::string("the ") + (collection ? "collection" : "destination") + " folder " + printable(path);
    if (state == FolderState::Missing)
        text += " is missing";
    else
        text += collection ? " cannot be read" : " is not writable";
    text += collection ? "; nothing is converted until it can be read" : "; sources wait in the collection folder";
    return text;
}

namespace {

std::string sentence(std::string text)
{
    if (text.empty() || text.back() != '.')
        text += '.';
    return text;
}

// Folder problems begin with "the"; file names stay as they are.
std::string capitalised(std::string text)
{
    // Only the ASCII letters a to z are raised, without the locale, so a text that begins with any
    // other byte stays unchanged.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

FolderStates CheckFolders(const ConverterSettings& settings)
{
    FolderStates states;
    states.collectionPath = settings.TiffInputDir;
    states.collection = stateOf(settings.TiffInputDir, platform::FolderUse::Read);
    // A collection folder that is missing or unreadable counts as writable here, so PollBegins
    // does not report it as read-only on top of its real problem.
    states.collectionWritable = states.collection != FolderState::Usable ||
                                platform::MayUseFolder(settings.TiffInputDir, platform::FolderUse::Write);
    states.destinationPath = settings.TiffOutputDir;
    states.destination = stateOf(settings.TiffOutputDir, platform::FolderUse::Write);
    states.outputsTakenAsSources = OutputsTakenAsSources(settings);
    // The suffixes travel with the states because DescribeOutputsTakenAsSources gets no settings,
    // only this struct.
    states.inputSuffix = settings.TiffInputSuffix;
    states.outputSuffix = settings.OutputSuffix;
    return states;
}

std::string DescribeOutputsTakenAsSources(const FolderStates& folders)
{
    return "the destination folder " + printable(folders.destinationPath) +
           " is the collection folder, and its outputs (*." + printable(folders.outputSuffix) +
           ") would be taken as sources (*." + printable(folders.inputSuffix) +
           "); nothing is converted until the settings give another destination folder or suffix";
}

namespace {

// What a failure means for a person, chosen by its kind; empty where the
// failure's own text already says it plainly.
std::string plainCause(const JobOutcome& o)
{
    const FailureInfo& f = o.failure;
    // The page recorded with the failure wins; zero or less there means none was recorded, and the
    // job's own page is used. With f.page 0 and o.page 3 the text speaks of page 3.
    const int32_t pageNumber = f.page > 0 ? f.page : o.page;
    const std::string page = std::to_string(pageNumber);
    // The leading space and the brackets are part of the piece, so it can be appended whether or
    // not there is a name: value 5 with the name LZW gives "compression 5 (LZW) is not read by
    // this program".
    const std::string named = f.name.empty() ? std::string() : " (" + f.name + ")";
    switch (f.kind) {
    case FailureKind::NotTiff:
        return "not a TIFF file";
    case FailureKind::LzwCompression:
    case FailureKind::UnsupportedCompression:
        return "compression " + std::to_string(f.value) + named + " is not read by this program";
    case FailureKind::MissingTag:
        if (f.tag == 292)  // Group3Options, which every Group 3 page needs
            return "a Group 3 fax without its options tag (T4Options)";
        return (pageNumber > 0 ? "page " + page : std::string("a page")) + " lacks the tag " + std::to_string(f.tag) +
               named + " that it needs";
    case FailureKind::UnsupportedBitCount:
        return std::to_string(f.value) + "-bit samples are not supported";
    case FailureKind::NoPixels:
        return "page " + page + " has no pixels";
    case FailureKind::Undecodable:
        return "page " + page + " cannot be decoded";
    case FailureKind::DataBeyondEnd:
        return "the file ends inside page " + page;
    case FailureKind::OutOfMemory:
        return "out of memory";
    case FailureKind::PageTooLargeForMemory:
        return "page " + page + " is too large to be held in memory";
    // This is the one kind that leaves the switch; the others have returned by now. A full disk is
    // therefore reported only when the failure has no more exact kind.
    case FailureKind::Unknown:
        break;
    }
    // A full disk comes from the stream with the system's reason.
    if (platform::IsDiskFull(o.systemError))
        return "the destination disk is full";
    // The empty string tells DescribeFailure and DescribeFailureBriefly to fall back on the
    // failure's own reason.
    return {};
}

}  // namespace

std::string DescribeFailure(const JobOutcome& o)
{
    const std::string cause = plainCause(o);
    std::string exact = o.reason;
    // libtiff's message explains the library's failures, not the job's own plain texts.
    std::string detail = o.failure.libraryText;
    // Leading colons and spaces go, since a ": " is put in front below. If the text holds nothing
    // else, find_first_not_of gives npos and the erase empties it, so no bare colon is appended.
    detail.erase(0, detail.find_first_not_of(": "));
    // The library's text is added when the cause is known or the reason starts with "ETiffError ";
    // rfind from position 0 tests just that prefix. A plain reason of an unknown kind thus stays
    // alone.
    if (!detail.empty() && (!cause.empty() || o.reason.rfind("ETiffError ", 0) == 0))
        exact += ": " + detail;
    if (cause.empty())
        return printable(exact);
    // Escaping happens once, over the joined text, because the reason, the library's message and
    // the tag name come in raw. DescribeOutcome relies on this and does not escape the result
    // again.
    return printable(cause + " (" + exact + ")");
}

std::string DescribeFailureBriefly(const JobOutcome& o)
{
    const std::string cause = plainCause(o);
    return printable(cause.empty() ? o.reason : cause);
}

std::string DescribeRepair(const std::string& fileName, const RepairedPage& repaired)
{
    return "repaired " + printableName(fileName) + ": page " + std::to_string(repaired.page) + " had " +
           std::to_string(repaired.rows) + (repaired.rows == 1 ? " damaged row" : " damaged rows") +
           " that libtiff filled in";
}

std::string DescribeOutcome(const JobOutcome& o)
{
    const std::string name = printableName(o.fileName);
    if (o.result == 0) {
        std::string line = "converted " + name + ": " + std::to_string(o.pages) + (o.pages == 1 ? " page" : " pages") +
                           " into " + printableName(o.firstOutput);
        // A job with one output has the same first and last name, and the line then ends at "into
        // a.tif" instead of naming a range.
        if (o.lastOutput != o.firstOutput)
            line += " to " + printableName(o.lastOutput);
        return line + " in " + std::to_string(o.elapsedMs) + " ms";
    }
    // Results other than 0 and -2 fall through to the failure wording below.
    if (o.result == -2)
        return "not taken yet " + name + ": " + printable(o.reason);
    return "failed " + name + ": " + DescribeFailure(o) + "; it stays in the collection folder";
}

ConversionLog::ConversionLog(LogWriter writer, NoticeSink notices, std::string logFile)
    : m_writer(std::move(writer)), m_notices(std::move(notices)), m_logFile(std::move(logFile)),
      m_clock(platform::MonotonicMs)
{}

void ConversionLog::Write(LogLevel level, const std::string& line) const
{
    // Without a writer the line is dropped. Since exceptions of the writer stop here too, callers
    // can update their records around this call without a handler; a line that could not be
    // written still counts as told.
    if (!m_writer)
        return;
    try {
        m_writer(level, line);
    } catch (...) {
        // A log that cannot be written must not stop the conversion.
    }
}

void ConversionLog::PollBegins(const FolderStates& folders)
{
    // Only sources told of are remembered, so a poll over many good sources costs nothing.
    for (auto& [name, told] : m_told)
        told.seen = false;
    // Clearing the marks here is what lets PollEnds drop the names that no call of this poll has
    // marked again.
    for (auto& [name, passed] : m_passed)
        passed.seen = false;
    // PollEnds leaves these lists filled when there is no notice sink, so they are emptied here as
    // well. It must happen before the folder checks below, which may add this poll's first
    // problems.
    m_failures.clear();
    m_folderProblems.clear();
    folderChanged("collection", folders.collectionPath, folders.collection, m_collectionPath, m_collection);
    // JobDone reads m_destination to decide whether a lasting work-file problem needs telling, so
    // the state must be up to date before the first job reports.
    folderChanged("destination", folders.destinationPath, folders.destination, m_destinationPath, m_destination);
    // The whole text serves as the remembered state, with an empty one for no problem. A changed
    // path or suffix therefore changes the text and is told as a new problem.
    lastingProblem(m_outputsAsSources, folders.outputsTakenAsSources ? DescribeOutputsTakenAsSources(folders) : "",
                   "outputs are no longer taken as sources; conversion goes on");
    const std::string collection = "the collection folder " + printable(folders.collectionPath);
    lastingProblem(m_collectionReadOnly,
                   folders.collectionWritable
                       ? ""
                       : collection + " is not writable; sources are converted but stay there, and are converted "
                                      "again at every poll",
                   collection + " is writable again; converted sources are deleted");
}

void ConversionLog::lastingProblem(std::string& told, const std::string& now, const std::string& ended)
{
    // Callers may pass the present state at every poll; nothing is written until it differs. Two
    // empty strings are equal too, so a problem that never began is not reported as ended.
    if (now == told)
        return;
    if (now.empty()) {
        Write(LogLevel::Info, ended);
    } else {
        Write(LogLevel::Warning, now);
        // Beginnings and changes reach the tray as well as the log; an ending is written to the
        // log alone.
        m_folderProblems.push_back(now);
    }
    told = now;
}

void ConversionLog::folderChanged(const char* which, const std::string& path, FolderState state, std::string& toldPath,
                                  FolderState& toldState)
{
    // Between two usable states a changed path is silent, but a problem that moves from one path
    // to another is told again, as is a change from Missing to Inaccessible. Both remembered
    // states start as Usable, so good folders give no line at the first poll.
    if (state == toldState && (state == FolderState::Usable || path == toldPath))
        return;
    if (state == FolderState::Usable) {
        Write(LogLevel::Info, std::string("the ") + which + " folder " + printable(path) + " is usable again");
    } else {
        // The word passed in also selects the wording: anything but exactly "collection" is
        // described as the destination folder.
        const std::string problem = DescribeFolderProblem(std::string(which) == "collection", path, state);
        Write(LogLevel::Warning, problem);
        m_folderProblems.push_back(problem);
    }
    toldPath = path;
    toldState = state;
}

void ConversionLog::JobDone(const JobOutcome& outcome)
{
    // A lasting problem of the destination folder is told by itself, not for
    // every source that waits because of it.
    // A destination folder that is missing or cannot be written is told as such.
    if (outcome.lasting) {
        // With an unusable destination, PollBegins has already told the cause. Either way the
        // method returns before m_told is touched, so a lasting outcome leaves no record under its
        // source.
        if (m_destination == FolderState::Usable)
            lastingProblem(m_workFiles, printable(outcome.reason), "");
        return;
    }
    // This is a no-op unless a work-file problem was told earlier, because m_workFiles is then
    // empty already.
    if (outcome.workFilesUsable)
        lastingProblem(m_workFiles, "", "the destination folder's lock and work files are usable again");

    if (outcome.result == 0) {
        Write(LogLevel::Info, DescribeOutcome(outcome));
        // The pages are sorted in a copy, since the outcome is const and its order is not relied
        // on.
        std::vector<RepairedPage> repaired = outcome.repairedPages;
        std::sort(repaired.begin(), repaired.end(),
                  [](const RepairedPage& a, const RepairedPage& b) { return a.page < b.page; });
        for (const RepairedPage& page : repaired)
            Write(LogLevel::Warning, DescribeRepair(outcome.fileName, page));
        // Called for every success, because it also removes or replaces what an earlier failure or
        // wait left in m_told under this name.
        notDeleted(outcome);
        return;
    }
    const int64_t nowMs = m_clock();
    // sinceMs starts at this moment and longWaitTold at false; both matter only if this record is
    // stored below.
    const Told now{outcome.result, outcome.reason, outcome.source, true, nowMs};
    if (const auto it = m_told.find(outcome.fileName); it != m_told.end()) {
        Told& before = it->second;
        before.seen = true;
        // When result, reason and version all match, the old record stays, and with it the time of
        // the first telling. That is how a wait adds up over many polls.
        if (before.result == now.result && before.reason == now.reason && before.source == now.source) {
            // A wait that does not end is no longer a short wait.
            if (now.result == -2 && !before.longWaitTold && nowMs - before.sinceMs >= kLongWaitMs) {
                before.longWaitTold = true;
                // The division drops part minutes: a wait of 659000 ms is told as 10 minutes.
                Write(LogLevel::Warning, "still waiting after " + std::to_string((nowMs - before.sinceMs) / 60000) +
                                             " minutes: " + printableName(outcome.fileName) + ": " +
                                             printable(outcome.reason));
            }
            return;
        }
    }
    // A new reason or version replaces the record, so its wait is counted from zero and may be
    // told as long once more.
    m_told[outcome.fileName] = now;
    if (outcome.result == -2) {
        Write(LogLevel::Info, DescribeOutcome(outcome));
        return;
    }
    Write(LogLevel::Error, DescribeOutcome(outcome));
    // The notice gets the brief cause while the log line above carries the exact text. PollEnds
    // adds the remark that the file stays.
    m_failures.push_back(printableName(outcome.fileName) + " could not be converted: " + DescribeFailureBriefly(outcome));
}

void ConversionLog::notDeleted(const JobOutcome& outcome)
{
    // An empty reason means there is no deletion problem to tell, so the name is forgotten and a
    // later failure under it counts as new.
    if (outcome.notDeleted.empty()) {
        m_told.erase(outcome.fileName);
        return;
    }
    const auto it = m_told.find(outcome.fileName);
    // For converted sources the record's reason field holds why the deletion failed. Checking for
    // result 0 keeps it from matching a failure or a wait that happens to have the same text.
    if (it != m_told.end() && it->second.result == 0 && it->second.reason == outcome.notDeleted &&
        it->second.source == outcome.source) {
        it->second.seen = true;
        return;
    }
    m_told[outcome.fileName] = Told{0, outcome.notDeleted, outcome.source, true, m_clock()};
    Write(LogLevel::Warning, "not deleted " + printableName(outcome.fileName) + ": " + printable(outcome.notDeleted) +
                                 "; it was converted and stays in the collection folder");
}

void ConversionLog::SetAsideGivenBack(const std::string& privateName, const std::string& name)
{
    Write(LogLevel::Warning, "gave " + printableName(privateName) + " back its name " + printableName(name) +
                                 ": a job ended before it deleted that source; it is converted again");
}

void ConversionLog::SetAsideNotGivenBack(const std::string& privateName, const std::string& name,
                                         const std::string& reason, const std::optional<FileStamp>& stamp)
{
    const auto told = m_notGivenBack.find(privateName);
    // The reason is not compared, so another reason for the same version stays silent. Two absent
    // stamps are equal, so a source whose version is unknown is also told once. PollEnds does not
    // prune this map.
    if (told != m_notGivenBack.end() && told->second == stamp)
        return;
    m_notGivenBack[privateName] = stamp;
    const std::string what = name.empty() ? "a source" : "the source " + printableName(name);
    const std::string line = what + " waits hidden in the collection folder as " + printableName(privateName) +
                             ": a job ended before it deleted it, and it cannot get its name back: " + reason +
                             "; rename it to have it converted";
    Write(LogLevel::Warning, line);
    // Sharing m_failures with JobDone means that this source is counted among the files that could
    // not be converted when the notice sums up several events.
    m_failures.push_back(printableName(privateName) + ": " + reason);
}

namespace {

// What a name passed over is, and why such names are not converted.
struct PassedOverWords {
    // Both pointers must refer to string literals, since the struct owns nothing and outlives
    // wordsOf. The second text brings its own "; ", as PassedOver simply joins the two.
    const char* what;
    const char* why;
};

PassedOverWords wordsOf(platform::PassedOverKind kind)
{
    using K = platform::PassedOverKind;
    constexpr const char* kRegularOnly = "; only regular files are converted";
    constexpr const char* kMarked = "; files marked hidden or system are not converted";
    constexpr const char* kUnreachable =
        "; no program can open a file under it by its name, so it is not converted: rename it to have it converted";
    switch (kind) {
    case K::HiddenName:
        return {"a hidden file", "; names that begin with a dot are not converted"};
    case K::SymbolicLink:
        return {"a symbolic link", kRegularOnly};
    case K::Folder:
        return {"a folder", kRegularOnly};
    case K::Fifo:
        return {"a FIFO", kRegularOnly};
    case K::Socket:
        return {"a socket", kRegularOnly};
    case K::Device:
        return {"a device", kRegularOnly};
    // Leaves the switch for the general wording at the end, which also serves a value that matches
    // no case.
    case K::NotRegular:
        break;
    case K::SystemFile:
        return {"a system file", kMarked};
    case K::MarkedHidden:
        return {"a file marked hidden", kMarked};
    case K::ReservedName:
        return {"a name the system reserves for a device", kUnreachable};
    case K::TrailingDotOrSpace:
        return {"a name that ends in a dot or a space", kUnreachable};
    case K::OtherUsersFile:
        return {"another user's file",
                "; in this shared folder only its owner may delete it, so it is left to its owner's poller"};
    }
    return {"no regular file", kRegularOnly};
}

}  // namespace

void ConversionLog::PassedOver(const std::string& name, platform::PassedOverKind kind, const FileStamp& stamp)
{
    // Only the name and stamp decide whether this was told; the kind is not compared. Marking the
    // entry as seen keeps PollEnds from dropping it, which would make the next poll tell it again.
    if (const auto it = m_passed.find(name); it != m_passed.end() && it->second.stamp == stamp) {
        it->second.seen = true;
        return;
    }
    m_passed[name] = Passed{stamp, true};
    const PassedOverWords words = wordsOf(kind);
    Write(LogLevel::Info, "passed over " + printableName(name) + ": " + words.what + words.why);
}

void ConversionLog::PollEnds()
{
    // Erasing returns the following iterator, so the loop advances in either branch. It runs
    // before the summary so that sources that have gone are not counted, and a source that comes
    // back later is told afresh.
    for (auto it = m_told.begin(); it != m_told.end();)
        it = it->second.seen ? std::next(it) : m_told.erase(it);
    for (auto it = m_passed.begin(); it != m_passed.end();)
        it = it->second.seen ? std::next(it) : m_passed.erase(it);

    const int64_t nowMs = m_clock();
    // An empty m_lastSummaryMs marks the first poll. The time is set even when nothing fails, so
    // the next summary is due a full interval later in that case too.
    if (!m_lastSummaryMs || nowMs - *m_lastSummaryMs >= kSummaryEveryMs) {
        m_lastSummaryMs = nowMs;
        constexpr size_t kNamed = 5;
        std::vector<std::string> failing;
        size_t count = 0;
        for (const auto& [name, told] : m_told) {
            // Waiting sources (-2) and converted ones that could not be deleted (0) share this map
            // but are not failures.
            if (told.result != -1)
                continue;
            // Counting goes on past the limit while the naming stops. Seven failing sources give
            // five names, in the map's order, and then "and 2 more".
            if (++count <= kNamed)
                failing.push_back(printableName(name));
        }
        if (count > 0) {
            std::string line = std::to_string(count) + (count == 1 ? " source still fails" : " sources still fail") +
                               " and stays in the collection folder: ";
            // The replacement is made while the line holds fixed words alone. Once file names are
            // appended, a search could no longer be sure to hit the verb.
            if (count > 1)
                line.replace(line.find(" stays"), 6, " stay");
            for (size_t i = 0; i < failing.size(); ++i)
                line += (i == 0 ? "" : ", ") + failing[i];
            if (count > failing.size())
                line += " and " + std::to_string(count - failing.size()) + " more";
            Write(LogLevel::Warning, line);
        }
    }

    const size_t events = m_failures.size() + m_folderProblems.size();
    // With no sink the lists keep their entries until the next PollBegins empties them.
    if (events == 0 || !m_notices)
        return;
    std::string text;
    // A lone failure is quoted in full, a lone folder problem likewise below. With several events
    // the folder problems are still spelled out, but the failures are only counted.
    if (events == 1 && m_failures.size() == 1) {
        text = sentence(m_failures[0]) + " It stays in the collection folder.";
    } else if (events == 1) {
        text = sentence(capitalised(m_folderProblems[0]));
    } else {
        for (const std::string& problem : m_folderProblems)
            text += sentence(capitalised(problem)) + " ";
        if (m_failures.size() == 1)
            text += "1 file could not be converted and stays in the collection folder. ";
        else if (!m_failures.empty())
            text +=
                std::to_string(m_failures.size()) + " files could not be converted and stay in the collection folder. ";
        // No full stop follows the log file's path, so it cannot be mistaken for part of the name.
        text += m_logFile.empty() ? "Details are in the log." : "Details are in the log: " + m_logFile;
    }
    // The lists are emptied before the sink is called, so a notice that fails to show is not sent
    // again later.
    m_failures.clear();
    m_folderProblems.clear();
    try {
        m_notices(Notice{kProductName, text});
    } catch (...) {
        // A tray that cannot show the notice changes nothing of the poll.
    }
}
