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

FolderState stateOf(const std::string& path, platform::FolderUse use)
{
    if (path.empty() || !platform::FolderExists(path))
        return FolderState::Missing;
    return platform::MayUseFolder(path, use) ? FolderState::Usable : FolderState::Inaccessible;
}

}  // namespace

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

FolderStates CheckFolders(const ConverterSettings& settings)
{
    FolderStates states;
    states.collectionPath = settings.TiffInputDir;
    states.collection = stateOf(settings.TiffInputDir, platform::FolderUse::Read);
    states.destinationPath = settings.TiffOutputDir;
    states.destination = stateOf(settings.TiffOutputDir, platform::FolderUse::Write);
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

namespace {

const char* compressionName(long code)
{
    switch (code) {
    case 1:
        return "none";
    case 2:
        return "CCITT modified Huffman";
    case 3:
        return "CCITT Group 3 fax";
    case 4:
        return "CCITT Group 4 fax";
    case 5:
        return "LZW";
    case 6:
        return "old-style JPEG";
    case 7:
        return "JPEG";
    case 8:
        return "Adobe Deflate";
    case 9:
        return "JBIG black and white";
    case 10:
        return "JBIG colour";
    case 32766:
        return "NeXT 2-bit";
    case 32771:
        return "CCITT modified Huffman, word-aligned";
    case 32773:
        return "PackBits";
    case 32809:
        return "ThunderScan";
    case 32946:
        return "Deflate";
    case 34661:
        return "JBIG";
    case 34676:
        return "SGI LogLuv";
    case 34677:
        return "SGI LogLuv 24-bit";
    case 34712:
        return "JPEG 2000";
    case 34887:
        return "LERC";
    case 34925:
        return "LZMA";
    case 50000:
        return "Zstandard";
    case 50001:
        return "WebP";
    case 50002:
        return "JPEG XL";
    default:
        return nullptr;
    }
}

const char* tagName(long tag)
{
    switch (tag) {
    case 256:
        return "ImageWidth";
    case 257:
        return "ImageLength";
    case 258:
        return "BitsPerSample";
    case 259:
        return "Compression";
    case 262:
        return "PhotometricInterpretation";
    case 273:
        return "StripOffsets";
    case 277:
        return "SamplesPerPixel";
    case 278:
        return "RowsPerStrip";
    case 279:
        return "StripByteCounts";
    case 282:
        return "XResolution";
    case 283:
        return "YResolution";
    case 296:
        return "ResolutionUnit";
    case 320:
        return "ColorMap";
    default:
        return nullptr;
    }
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The number after prefix at the start of text, or -1.
long numberAfter(const std::string& text, const std::string& prefix)
{
    if (!startsWith(text, prefix))
        return -1;
    const auto n = platform::ParseWholeNumber(std::string_view(text).substr(prefix.size()));
    return n && *n >= 0 && *n <= 1000000 ? static_cast<long>(*n) : -1;
}

// What a failure's own text, and libtiff's message about it, mean for a person;
// empty where the text already says it plainly.
std::string plainCause(const JobOutcome& o)
{
    const std::string& r = o.reason;
    const std::string& d = o.detail;
    const std::string page = std::to_string(o.page);
    if (r == "ETiffError TIFFOpen")
        return "not a TIFF file";
    if (r == "LZW compression not supported")
        return "compression 5 (LZW) is not read by this program";
    if (const long code = numberAfter(r, "Unsupported compression tag, "); code >= 0) {
        const char* name = compressionName(code);
        return "compression " + std::to_string(code) + (name ? std::string(" (") + name + ")" : std::string()) +
               " is not read by this program";
    }
    if (r == "ETiffError TIFFGetField: Tag = 292" || r == "ETiffError TIFFGetField3: Tag = 292")
        return "a Group 3 fax without its options tag (T4Options)";
    for (const char* accessor : {"ETiffError TIFFGetField: Tag = ", "ETiffError TIFFGetField3: Tag = "}) {
        if (const long tag = numberAfter(r, accessor); tag >= 0) {
            const char* name = tagName(tag);
            return (o.page > 0 ? "page " + page : std::string("a page")) + " lacks the tag " + std::to_string(tag) +
                   (name ? std::string(" (") + name + ")" : std::string()) + " that it needs";
        }
    }
    if (const long bits = numberAfter(r, "ETiffError Unsupported bit count: "); bits >= 0)
        return std::to_string(bits) + "-bit samples are not supported";
    if (r == "ETiffError TIFFReadScanline" || r == "ETiffError TIFFReadEncodedStrip" ||
        r == "ETiffError TIFFReadRGBAImage") {
        if (contains(d, "Read error") || contains(d, "Premature") || contains(d, "end of") || contains(d, "short"))
            return "the file ends inside page " + page;
        return "page " + page + " cannot be decoded";
    }
    if (startsWith(r, "ETiffError Invalid image size"))
        return "page " + page + " has no pixels";
    if (contains(r, "No space left on device") || contains(d, "No space left on device"))
        return "the destination disk is full";
    if (r == "std::bad_alloc" || r == "Out of memory")
        return "out of memory";
    if (r == "CreateDibSection failed")
        return "page " + page + " is too large to be held in memory";
    return {};
}

}  // namespace

std::string DescribeFailure(const JobOutcome& o)
{
    const std::string cause = plainCause(o);
    std::string exact = o.reason;
    // libtiff's message explains the library's failures, not the job's own plain texts.
    std::string detail = o.detail;
    detail.erase(0, detail.find_first_not_of(": "));
    if (!detail.empty() && (!cause.empty() || startsWith(o.reason, "ETiffError ")))
        exact += ": " + detail;
    if (cause.empty())
        return printable(exact);
    return printable(cause + " (" + exact + ")");
}

std::string DescribeRepair(const std::string& fileName, const RepairedPage& repaired)
{
    return "repaired " + printable(fileName) + ": page " + std::to_string(repaired.page) + " had " +
           std::to_string(repaired.rows) + (repaired.rows == 1 ? " damaged row" : " damaged rows") +
           " that libtiff filled in";
}

std::string DescribeOutcome(const JobOutcome& o)
{
    const std::string name = printable(o.fileName);
    if (o.result == 0) {
        std::string line = "converted " + name + ": " + std::to_string(o.pages) + (o.pages == 1 ? " page" : " pages") +
                           " into " + printable(o.firstOutput);
        if (o.lastOutput != o.firstOutput)
            line += " to " + printable(o.lastOutput);
        return line + " in " + std::to_string(o.elapsedMs) + " ms";
    }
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
    for (auto& [name, passed] : m_passed)
        passed.seen = false;
    m_failures.clear();
    m_folderProblems.clear();
    folderChanged("collection", folders.collectionPath, folders.collection, m_collectionPath, m_collection);
    folderChanged("destination", folders.destinationPath, folders.destination, m_destinationPath, m_destination);
    lastingProblem(m_outputsAsSources, folders.outputsTakenAsSources ? DescribeOutputsTakenAsSources(folders) : "",
                   "outputs are no longer taken as sources; conversion goes on");
}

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
    // A destination folder that is missing or cannot be written is told as such.
    if (outcome.lasting) {
        if (m_destination == FolderState::Usable)
            lastingProblem(m_workFiles, printable(outcome.reason), "");
        return;
    }
    if (outcome.workFilesUsable)
        lastingProblem(m_workFiles, "", "the destination folder's lock and work files are usable again");

    if (outcome.result == 0) {
        m_told.erase(outcome.fileName);
        Write(LogLevel::Info, DescribeOutcome(outcome));
        std::vector<RepairedPage> repaired = outcome.repairedPages;
        std::sort(repaired.begin(), repaired.end(),
                  [](const RepairedPage& a, const RepairedPage& b) { return a.page < b.page; });
        for (const RepairedPage& page : repaired)
            Write(LogLevel::Warning, DescribeRepair(outcome.fileName, page));
        return;
    }
    const int64_t nowMs = m_clock();
    const Told now{outcome.result, outcome.reason, outcome.source, true, nowMs};
    if (const auto it = m_told.find(outcome.fileName); it != m_told.end()) {
        Told& before = it->second;
        before.seen = true;
        if (before.result == now.result && before.reason == now.reason && before.source == now.source) {
            // A wait that does not end is no longer a short wait.
            if (now.result == -2 && !before.longWaitTold && nowMs - before.sinceMs >= kLongWaitMs) {
                before.longWaitTold = true;
                Write(LogLevel::Warning, "still waiting after " + std::to_string((nowMs - before.sinceMs) / 60000) +
                                             " minutes: " + printable(outcome.fileName) + ": " +
                                             printable(outcome.reason));
            }
            return;
        }
    }
    m_told[outcome.fileName] = now;
    if (outcome.result == -2) {
        Write(LogLevel::Info, DescribeOutcome(outcome));
        return;
    }
    Write(LogLevel::Error, DescribeOutcome(outcome));
    m_failures.push_back(printable(outcome.fileName) + " could not be converted: " + DescribeFailure(outcome));
}

void ConversionLog::PassedOver(const std::string& name, const char* what, const FileStamp& stamp)
{
    if (const auto it = m_passed.find(name); it != m_passed.end() && it->second.stamp == stamp) {
        it->second.seen = true;
        return;
    }
    m_passed[name] = Passed{stamp, true};
    const std::string kind = what;
    const std::string why = kind == "a hidden file" ? "; names that begin with a dot are not converted"
                            : kind == "a file marked hidden" || kind == "a system file"
                                ? "; files marked hidden or system are not converted"
                                : "; only regular files are converted";
    Write(LogLevel::Info, "passed over " + printable(name) + ": " + what + why);
}

void ConversionLog::PollEnds()
{
    for (auto it = m_told.begin(); it != m_told.end();)
        it = it->second.seen ? std::next(it) : m_told.erase(it);
    for (auto it = m_passed.begin(); it != m_passed.end();)
        it = it->second.seen ? std::next(it) : m_passed.erase(it);

    const int64_t nowMs = m_clock();
    if (!m_lastSummaryMs || nowMs - *m_lastSummaryMs >= kSummaryEveryMs) {
        m_lastSummaryMs = nowMs;
        constexpr size_t kNamed = 5;
        std::vector<std::string> failing;
        size_t count = 0;
        for (const auto& [name, told] : m_told) {
            if (told.result != -1)
                continue;
            if (++count <= kNamed)
                failing.push_back(printable(name));
        }
        if (count > 0) {
            std::string line = std::to_string(count) + (count == 1 ? " source still fails" : " sources still fail") +
                               " and stays in the collection folder: ";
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
    if (events == 0 || !m_notices)
        return;
    std::string text;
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
        text += m_logFile.empty() ? "Details are in the log." : "Details are in the log: " + m_logFile;
    }
    m_failures.clear();
    m_folderProblems.clear();
    try {
        m_notices(Notice{kProductName, text});
    } catch (...) {
        // A tray that cannot show the notice changes nothing of the poll.
    }
}
