// vardale-poll-once: one poll of the conversion job over a collection folder, with settings from the command line.
#include "app/core/ConversionLog.h"
#include "app/core/Identity.h"
#include "app/core/Poller.h"
#include "app/core/SettingsRecord.h"
#include "app/programs/ProgramLog.h"
#include "platform/Arguments.h"
#include "platform/Text.h"
#include "tiff/ImagingLibrary.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The driver's run as the command line asks for it.
struct DriverRun {
    ConverterSettings settings = DefaultSettings();
    bool verbose = false;
    bool outSuffixGiven = false;  // else the output type's own suffix (tif or pdf)
};

// An option that takes a value: the field of the settings it sets, and the check
// of its value (none: any text), with the usage error for a value it refuses.
struct ValueOption {
    const char* name;
    std::string ConverterSettings::*field;
    bool (*accepts)(const std::string& value);
    std::string (*refusal)(const std::string& value);
};

bool isOutputType(const std::string& value)
{
    return FindOutputType(value) != nullptr;
}

bool isYesOrNo(const std::string& value)
{
    return platform::SameTextIgnoringAsciiCase(value, kMultiPagesYes) ||
           platform::SameTextIgnoringAsciiCase(value, kMultiPagesNo);
}

bool isSettleSeconds(const std::string& value)
{
    const std::optional<int64_t> seconds = platform::ParseWholeNumber(value);
    return seconds && *seconds >= kMinSettleSeconds && *seconds <= kMaxSettleSeconds;
}

const ValueOption kValueOptions[] = {
    {"--in-suffix", &ConverterSettings::TiffInputSuffix, nullptr, nullptr},
    {"--out-suffix", &ConverterSettings::OutputSuffix, nullptr, nullptr},
    {"--type", &ConverterSettings::TiffOutputType, isOutputType,
     [](const std::string& value) { return "unknown output type " + value; }},
    {"--split", &ConverterSettings::MultiPages, isYesOrNo,
     [](const std::string&) { return std::string("--split takes ") + kMultiPagesYes + " or " + kMultiPagesNo; }},
    {"--sep", &ConverterSettings::SinglePageSep, nullptr, nullptr},
    {"--ocr-languages", &ConverterSettings::OcrLanguages, nullptr, nullptr},
    {"--settle", &ConverterSettings::SettleSeconds, isSettleSeconds,
     [](const std::string&) {
         return "--settle takes whole seconds from " + std::to_string(kMinSettleSeconds) + " to " +
                std::to_string(kMaxSettleSeconds);
     }},
};

// The text wrapped at the column, words kept whole.
std::string wrapped(const std::string& text, size_t column)
{
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > column) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line + "\n";
}

std::string usage()
{
    return std::string("usage: vardale-poll-once IN_DIR OUT_DIR [--in-suffix S] [--out-suffix S] [--type NAME]\n"
                       "                         [--split ") +
           kMultiPagesYes + "|" + kMultiPagesNo +
           "] [--sep TEXT] [--settle SECONDS] [--ocr-languages L] [--verbose]\n"
           "       vardale-poll-once --help | --version\n" +
           wrapped("Runs one poll of IN_DIR into OUT_DIR and prints \"<file name> <result>\" for every source "
                   "(0 converted, -1 failed, -2 not taken yet). NAME: " +
                       OutputTypeNames() + "; PDF writes PDF files, SearchablePDF PDF files with the recognised " +
                       "text laid invisibly over each page (--ocr-languages: Tesseract's languages, for example " +
                       "deu+eng; by default those of the locale that are installed, with eng, else eng), the " +
                       "others TIFF files. Without --out-suffix " + "the output suffix is " + kTiffOutputSuffix +
                       ", or " + kPdfOutputSuffix +
                       " for PDF and SearchablePDF. --settle: how long a source must have been left alone before it is "
                       "taken (default " +
                       std::to_string(kDefaultSettleSeconds) +
                       " s). Standard error tells why a source failed, waits or is passed over; --verbose writes the whole "
                       "conversion log there instead. Exit status: 0 when no source "
                       "failed, 1 when one failed or a folder is missing or unusable, 2 for a usage error.",
                   89);
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "vardale-poll-once: %s\n%s", message.c_str(), usage().c_str());
    return 2;
}

const ValueOption* findValueOption(const std::string& name)
{
    for (const ValueOption& option : kValueOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

// Reads the command line into run. Returns the exit status when the program ends
// here (an answer to --help or --version, or a usage error), nothing when it polls.
std::optional<int> readCommandLine(int argc, char** argv, DriverRun& run)
{
    int folders = 0;
    const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("vardale-poll-once %s\n", kVardaleVersion);
            return 0;
        }
        if (arg == "--verbose") {
            run.verbose = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0 || arg.size() <= 2) {
            if (folders == 2)
                return usageError("unexpected argument " + arg);
            (folders++ == 0 ? run.settings.TiffInputDir : run.settings.TiffOutputDir) = arg;
            continue;
        }
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const ValueOption* option = findValueOption(name);
        if (option == nullptr)
            return usageError("unknown option " + name);
        std::string value;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            return usageError(name + " needs a value");
        if (option->accepts != nullptr && !option->accepts(value))
            return usageError(option->refusal(value));
        run.settings.*option->field = value;
        run.outSuffixGiven = run.outSuffixGiven || option->field == &ConverterSettings::OutputSuffix;
    }
    if (folders != 2)
        return usageError("IN_DIR and OUT_DIR are required");
    DeriveSettings(run.settings);
    if (const OutputType* type = FindOutputType(run.settings.TiffOutputType); type != nullptr && !run.outSuffixGiven)
        run.settings.OutputSuffix = OutputSuffixOf(*type);
    return std::nullopt;
}

// What one poll did: whether a source failed, and a lasting problem of the
// destination folder as the first job met it.
struct PollResult {
    bool failed = false;
    std::string lasting;
    FolderStates folders;
    std::vector<std::string> warnings;  // converted sources that stay, and why
};

// Without --verbose, standard error still tells why: a failure's and a wait's
// reason, and a name passed over, each once, in the log's words; the folders'
// problems are told at the end (report).
LogWriter reasonsOnly()
{
    return [](LogLevel, const std::string& line) {
        for (const char* told : {"failed ", "not taken yet ", "passed over "}) {
            if (line.rfind(told, 0) == 0) {
                std::fprintf(stderr, "vardale-poll-once: %s\n", line.c_str());
                return;
            }
        }
    };
}

// One poll over the folders, every source's line on standard output as its job ends.
PollResult pollOnce(const DriverRun& run)
{
    PlatformFileOperations files;
    ConversionJob job(run.settings, files, {});
    // Only standard error: a single poll run by a script or a benchmark keeps out of
    // the tray program's log file.
    std::unique_ptr<ProgramLog> programLog;
    if (run.verbose)
        programLog = std::make_unique<ProgramLog>("vardale-poll-once", true, std::string());
    ConversionLog log(programLog ? programLog->Writer() : reasonsOnly());
    PollResult result;
    PollHooks hooks;
    hooks.jobDone = [&result, &job](const std::string& fileName, int jobResult) {
        // One line per source, flushed at once, so a watcher sees every result as
        // it comes; a name cannot break the line or reach the terminal as an escape.
        std::printf("%s %d\n", platform::PrintableName(fileName).c_str(), jobResult);
        std::fflush(stdout);
        result.failed = result.failed || jobResult == -1;
        if (job.LastOutcome().lasting && result.lasting.empty())
            result.lasting = job.LastOutcome().reason;
        if (const std::string& why = job.LastOutcome().notDeleted; jobResult == 0 && !why.empty())
            result.warnings.push_back("not deleted " + platform::PrintableName(fileName) + ": " +
                                      platform::PrintableText(why) +
                                      "; it was converted and stays in the collection folder");
    };
    Poller poller(run.settings, job, std::move(hooks), &log);
    poller.Poll();
    result.folders = poller.Folders();
    return result;
}

// The folder problems on standard error (the log has told them when verbose), and
// the exit status: 1 when a source failed or the folders stand in the way, else 0.
int report(const DriverRun& run, const PollResult& poll)
{
    const FolderStates& states = poll.folders;
    std::vector<std::string> problems;
    for (const auto& [collection, path, state] : {std::tuple{true, states.collectionPath, states.collection},
                                                  std::tuple{false, states.destinationPath, states.destination}}) {
        if (state != FolderState::Usable)
            problems.push_back(DescribeFolderProblem(collection, path, state));
    }
    if (states.outputsTakenAsSources)
        problems.push_back(DescribeOutputsTakenAsSources(states));
    if (!poll.lasting.empty())
        problems.push_back(platform::PrintableText(poll.lasting));
    if (!run.verbose) {
        for (const std::string& problem : problems)
            std::fprintf(stderr, "vardale-poll-once: %s\n", problem.c_str());
        // Converted all the same: told, without changing the exit status.
        for (const std::string& warning : poll.warnings)
            std::fprintf(stderr, "vardale-poll-once: %s\n", warning.c_str());
    }
    return poll.failed || !problems.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    DriverRun run;
    if (const std::optional<int> ended = readCommandLine(argc, argv, run))
        return *ended;
    PollResult poll;
    {
        const ImagingLibrary imaging;
        poll = pollOnce(run);
    }
    return report(run, poll);
}
