// vardale-poll-once: one poll of the conversion job over a collection folder, with settings from the command line.
#include "app/ConversionLog.h"
#include "app/Poller.h"
#include "app/ProgramLog.h"
#include "app/SettingsRecord.h"
#include "app/Version.h"
#include "imaging/EnDiGrph.h"
#include "platform/Text.h"
#include "tiff/EnTifGr.h"
#include "tiff/Enclib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Turns the command line into a settings record, runs one poll with it and reduces what happened
// to printed lines and an exit status. While the poll runs, a hook prints each source's result and
// gathers failures in locals of main; afterwards the poller's folder states are weighed together
// with them. Usage errors, help and version return before the imaging libraries are started, so
// those paths have nothing to shut down.
const char* const kUsage =
    "usage: vardale-poll-once IN_DIR OUT_DIR [--in-suffix S] [--out-suffix S] [--type NAME]\n"
    "                         [--split Yes|No] [--sep TEXT] [--verbose]\n"
    "       vardale-poll-once --help | --version\n"
    "Runs one poll of IN_DIR into OUT_DIR and prints \"<file name> <result>\" for every source\n"
    "(0 converted, -1 failed, -2 not taken yet). NAME: None, Packbits, Group3_1d, Group3_2d or\n"
    "Group4. --verbose writes the conversion log to standard error. Exit status: 0 when no\n"
    "source failed, 1 when one failed or a folder is missing or unusable, 2 for a usage error.\n";

// The names --type accepts, compared without regard to ASCII case. The usage text spells them out
// separately, so a change here needs one there too.
const char* const kOutputTypes[] = {"None", "Packbits", "Group3_1d", "Group3_2d", "Group4"};

// Gives back the exit status 2, so that main can print and leave in one return statement.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "vardale-poll-once: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The defaults come first and options overwrite single fields, so whatever the command line
    // leaves out keeps its default.
    ConverterSettings settings = DefaultSettings();
    int folders = 0;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("vardale-poll-once %s\n", kVardaleVersion);
            return 0;
        }
        if (arg == "--verbose") {
            verbose = true;
            continue;
        }
        // A bare "--" and anything with a single dash other than -h fall through to the folder
        // branches: "-x" is taken as a folder name.
        if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            std::string option = arg, value;
            bool haveValue = false;
            // Split at the first equals sign: "--sep=a=b" gives the value "a=b". "--sep=" gives an
            // empty value that still counts as given, which is why haveValue is kept apart from
            // the text.
            if (const size_t eq = arg.find('='); eq != std::string::npos) {
                option = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                haveValue = true;
            }
            // Points at the setting to fill, which is written only after the value has passed its
            // checks.
            std::string* field = nullptr;
            if (option == "--in-suffix")
                field = &settings.TiffInputSuffix;
            else if (option == "--out-suffix")
                field = &settings.OutputSuffix;
            else if (option == "--type")
                field = &settings.TiffOutputType;
            else if (option == "--split")
                field = &settings.MultiPages;
            else if (option == "--sep")
                field = &settings.SinglePageSep;
            else
                return usageError("unknown option " + option);
            if (!haveValue) {
                if (i + 1 >= argc)
                    return usageError(option + " needs a value");
                // Takes the next argument whatever it looks like and steps past it: "--sep
                // --verbose" sets the separator to "--verbose" and leaves verbose off.
                value = argv[++i];
            }
            if (option == "--split" && !platform::SameTextIgnoringAsciiCase(value, "Yes") &&
                !platform::SameTextIgnoringAsciiCase(value, "No"))
                return usageError("--split takes Yes or No");
            // Checked without case but stored as typed: "group4" passes and stays in lower case in
            // the settings.
            if (option == "--type" &&
                std::none_of(std::begin(kOutputTypes), std::end(kOutputTypes),
                             [&](const char* t) { return platform::SameTextIgnoringAsciiCase(value, t); }))
                return usageError("unknown output type " + value);
            *field = value;
        } else if (folders == 0) {
            settings.TiffInputDir = arg;
            ++folders;
        } else if (folders == 1) {
            settings.TiffOutputDir = arg;
            ++folders;
        } else {
            return usageError("unexpected argument " + arg);
        }
    }
    if (folders != 2)
        return usageError("IN_DIR and OUT_DIR are required");
    // Comes after the loop, when the record holds every option, and before the job and the poller
    // are given it.
    DeriveSettings(settings);

    // Both startups precede the job and the poll; the shutdowns follow the poll in reverse order.
    Enclib::SilenceLibrary();
    EnDiGrphStartup();
    EnTifGrStartup();
    PlatformFileOperations files;
    ConversionJob job(settings, files, {});
    // Only standard error: a single poll run by a script or a benchmark keeps out of
    // the tray program's log file.
    std::unique_ptr<ProgramLog> programLog;
    if (verbose)
        programLog = std::make_unique<ProgramLog>("vardale-poll-once", true, std::string());
    ConversionLog log(programLog ? programLog->Writer() : LogWriter());
    bool failed = false;
    std::string lasting;  // a lasting problem of the destination folder, as the first job met it
    PollHooks hooks;
    // Runs inside Poll, while the captured locals and the job are still alive. LastOutcome is read
    // here, at the end of each job, because the poll may go on to another source.
    hooks.jobDone = [&failed, &lasting, &job](const std::string& fileName, int result) {
        // One line per source, flushed at once, so a watcher sees every result as
        // it comes; a name cannot break the line or reach the terminal as an escape.
        std::printf("%s %d\n", platform::PrintableText(fileName).c_str(), result);
        std::fflush(stdout);
        // Once set it stays set. A result of -2 does not count, so a poll that only left sources
        // waiting can still exit with 0.
        failed = failed || result == -1;
        if (job.LastOutcome().lasting && lasting.empty())
            lasting = job.LastOutcome().reason;
    };
    Poller poller(settings, job, std::move(hooks), &log);
    poller.Poll();
    EnTifGrShutdown();
    EnDiGrphShutdown();

    const FolderStates& states = poller.Folders();
    bool folderProblem = false;
    // The leading flag tells DescribeFolderProblem whether the collection or the destination
    // folder is meant.
    for (const auto& [collection, path, state] : {std::tuple{true, states.collectionPath, states.collection},
                                                  std::tuple{false, states.destinationPath, states.destination}}) {
        if (state == FolderState::Usable)
            continue;
        // Set even when verbose suppresses the message, so the exit status does not depend on that
        // option.
        folderProblem = true;
        if (!verbose)
            std::fprintf(stderr, "vardale-poll-once: %s\n", DescribeFolderProblem(collection, path, state).c_str());
    }
    std::vector<std::string> problems;
    if (states.outputsTakenAsSources)
        problems.push_back(DescribeOutputsTakenAsSources(states));
    // Counts as a folder problem too, and is made printable because its text goes to the terminal.
    if (!lasting.empty())
        problems.push_back(platform::PrintableText(lasting));
    for (const std::string& problem : problems) {
        folderProblem = true;
        if (!verbose)
            std::fprintf(stderr, "vardale-poll-once: %s\n", problem.c_str());
    }
    return failed || folderProblem ? 1 : 0;
}
