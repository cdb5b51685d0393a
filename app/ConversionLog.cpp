// ConversionLog: the log lines of job outcomes and folder problems, told once, and the poll's one notice.
#include "app/ConversionLog.h"

#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

// Names come from the folder and reasons from libraries: neither may break a line.
std::string printable(const std::string& text)
{
    return platform::PrintableText(text);
}

// An empty path and any failure of stat, a parent folder that may not be searched included, count
// as Missing. Inaccessible is kept for a folder that exists but lacks one of the rights asked for.
FolderState stateOf(const std::string& path, int access)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return FolderState::Missing;
    return ::access(path.c_str(), access) == 0 ? FolderState::Usable : FolderState::Inaccessible;
}

}  // namespace

// Meant for Missing and Inaccessible only: any state but Missing gets the wording for a folder
// without the needed access. The text starts in lower case and has no full stop, as the log takes
// it as it is and the notice passes it through capitalised and sentence.
std::string DescribeFolderProblem(bool collection, const std::string& path, FolderState state)
{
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
    // A reason taken from an exception may already end in a full stop, which must not be doubled.
    if (text.empty() || text.back() != '.')
        text += '.';
    return text;
}

// Folder problems begin with "the"; file names stay as they are.
std::string capitalised(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

// Takes the paths and suffixes along with the states, so that the log can word a problem later
// without the settings. Listing the collection folder and reaching its files needs read and search
// rights, while creating and renaming files in the destination needs write and search rights.
FolderStates CheckFolders(const ConverterSettings& settings)
{
    FolderStates states;
    states.collectionPath = settings.TiffInputDir;
    states.collection = stateOf(settings.TiffInputDir, R_OK | X_OK);
    states.destinationPath = settings.TiffOutputDir;
    states.destination = stateOf(settings.TiffOutputDir, W_OK | X_OK);
    states.outputsTakenAsSources = OutputsTakenAsSources(settings);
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

std::string DescribeOutcome(const JobOutcome& o)
{
    const std::string name = printable(o.fileName);
    if (o.result == 0) {
        std::string line = "converted " + name + ": " + std::to_string(o.pages) + (o.pages == 1 ? " page" : " pages") +
                           " into " + printable(o.firstOutput);
        // In whole mode both names are the same and one is enough. Three split pages of "memo"
        // with separator "-" and suffix "tif" read "3 pages into memo-000.tif to memo-002.tif".
        if (o.lastOutput != o.firstOutput)
            line += " to " + printable(o.lastOutput);
        return line + " in " + std::to_string(o.elapsedMs) + " ms";
    }
    if (o.result == -2)
        return "not taken yet " + name + ": " + printable(o.reason);
    return "failed " + name + ": " + printable(o.reason) + "; it stays in the collection folder";
}

ConversionLog::ConversionLog(LogWriter writer, NoticeSink notices, std::string logFile)
    : m_writer(std::move(writer)), m_notices(std::move(notices)), m_logFile(std::move(logFile))
{}

void ConversionLog::Write(LogLevel level, const std::string& line) const
{
    if (!m_writer)
        return;
    try {
        m_writer(level, line);
    } catch (...) {
        // A log that cannot be written must not stop the conversion.
    }
}

// Starts a round that goes on with JobDone for the sources and ends with PollEnds. Clearing the
// seen marks here lets PollEnds tell which remembered sources did not come up again.
void ConversionLog::PollBegins(const FolderStates& folders)
{
    // Only sources told of are remembered, so a poll over many good sources costs nothing.
    for (auto& [name, told] : m_told)
        told.seen = false;
    // Both lists must be emptied before the folder checks below, which add to the second one.
    // PollEnds leaves them filled when there is no notice sink.
    m_failures.clear();
    m_folderProblems.clear();
    folderChanged("collection", folders.collectionPath, folders.collection, m_collectionPath, m_collection);
    folderChanged("destination", folders.destinationPath, folders.destination, m_destinationPath, m_destination);
    lastingProblem(m_outputsAsSources, folders.outputsTakenAsSources ? DescribeOutputsTakenAsSources(folders) : "",
                   "outputs are no longer taken as sources; conversion goes on");
}

// told holds the text last reported, empty for no problem. The same text again is silent, a
// different one is a new warning, and an empty one writes the ended line once. Since the text
// itself is compared, a problem whose path or suffix changes is told anew.
void ConversionLog::lastingProblem(std::string& told, const std::string& now, const std::string& ended)
{
    if (now == told)
        return;
    if (now.empty()) {
        Write(LogLevel::Info, ended);
    } else {
        Write(LogLevel::Warning, now);
        m_folderProblems.push_back(now);
    }
    told = now;
}

void ConversionLog::folderChanged(const char* which, const std::string& path, FolderState state, std::string& toldPath,
                                  FolderState& toldState)
{
    // A usable folder replaced by another usable one is not news. A bad folder is told again when
    // its path changes or when it goes from Missing to Inaccessible, as the remedy differs.
    if (state == toldState && (state == FolderState::Usable || path == toldPath))
        return;
    if (state == FolderState::Usable) {
        Write(LogLevel::Info, std::string("the ") + which + " folder " + printable(path) + " is usable again");
    } else {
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
    if (outcome.lasting) {
        // The reason is the same for each source waiting on the work file, so only the first one
        // is logged. The source itself is not marked as seen, so PollEnds forgets what was told of
        // it earlier.
        lastingProblem(m_workFiles, printable(outcome.reason), "");
        return;
    }
    // A job that ended before it could check the work files, for instance because another job held
    // the folder's lock, proves nothing about them, so a problem already told stays open.
    if (outcome.workFilesUsable)
        lastingProblem(m_workFiles, "", "the work files of the destination folder are usable again");

    if (outcome.result == 0) {
        // Forgotten on success, so that a later file of the same name that fails is reported from
        // scratch.
        m_told.erase(outcome.fileName);
        Write(LogLevel::Info, DescribeOutcome(outcome));
        return;
    }
    const Told now{outcome.result, outcome.reason, outcome.source};
    if (const auto it = m_told.find(outcome.fileName); it != m_told.end()) {
        Told& before = it->second;
        before.seen = true;
        // The source's stamp is part of the comparison: a new version of the file that fails for
        // the same reason is reported again, while an unchanged one is logged once however many
        // polls retry it.
        if (before.result == now.result && before.reason == now.reason && before.source == now.source)
            return;
    }
    m_told[outcome.fileName] = now;
    // Waiting is routine, so it gets an Info line and never reaches m_failures or the notice.
    if (outcome.result == -2) {
        Write(LogLevel::Info, DescribeOutcome(outcome));
        return;
    }
    Write(LogLevel::Error, DescribeOutcome(outcome));
    m_failures.push_back(printable(outcome.fileName) + " could not be converted: " + printable(outcome.reason));
}

void ConversionLog::PollEnds()
{
    // Drops the sources that no job reported in this poll, such as files removed by hand. This
    // keeps the map from growing, and a name that comes back is told as new.
    for (auto it = m_told.begin(); it != m_told.end();)
        it = it->second.seen ? std::next(it) : m_told.erase(it);

    // Only what was newly told in this poll counts, so a failure that merely repeats raises no
    // second notice.
    const size_t events = m_failures.size() + m_folderProblems.size();
    if (events == 0 || !m_notices)
        return;
    std::string text;
    if (events == 1 && m_failures.size() == 1) {
        text = sentence(m_failures[0]) + " It stays in the collection folder.";
    } else if (events == 1) {
        text = sentence(capitalised(m_folderProblems[0]));
    } else {
        // With several events the folder problems are spelled out and the failures only counted:
        // one missing folder and three failed files give the folder's sentence, "3 files could not
        // be converted and stay in the collection folder." and the pointer to the log.
        for (const std::string& problem : m_folderProblems)
            text += sentence(capitalised(problem)) + " ";
        if (m_failures.size() == 1)
            text += "1 file could not be converted and stays in the collection folder. ";
        else if (!m_failures.empty())
            text +=
                std::to_string(m_failures.size()) + " files could not be converted and stay in the collection folder. ";
        text += m_logFile.empty() ? "Details are in the log." : "Details are in the log: " + m_logFile;
    }
    m_failures.clear();
    m_folderProblems.clear();
    try {
        m_notices(Notice{"Vardale", text});
    } catch (...) {
        // A tray that cannot show the notice changes nothing of the poll.
    }
}
