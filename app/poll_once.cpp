// vardale-poll-once: one poll of the conversion job over a collection folder, with settings from the command line.
#include "app/Poller.h"
#include "app/SettingsRecord.h"
#include "imaging/EnDiGrph.h"
#include "platform/Text.h"
#include "tiff/EnTifGr.h"
#include "tiff/Enclib.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

const char* const kUsage =
    "usage: vardale-poll-once IN_DIR OUT_DIR [--in-suffix S] [--out-suffix S] [--type NAME]\n"
    "                         [--split Yes|No] [--sep TEXT]\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "vardale-poll-once: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    ConverterSettings settings = DefaultSettings();
    int folders = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            std::string option = arg, value;
            bool haveValue = false;
            if (const size_t eq = arg.find('='); eq != std::string::npos) {
                option = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                haveValue = true;
            }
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
                value = argv[++i];
            }
            if (option == "--split" && !platform::SameTextIgnoringAsciiCase(value, "Yes") && !platform::SameTextIgnoringAsciiCase(value, "No"))
                return usageError("--split takes Yes or No");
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
    DeriveSettings(settings);

    Enclib::SilenceLibrary();
    EnDiGrphStartup();
    EnTifGrStartup();
    PlatformFileOperations files;
    ConversionJob job(settings, files, {});
    PollHooks hooks;
    hooks.jobDone = [](const std::string& fileName, int result) {
        // One line per source, flushed at once, so a watcher sees every result as it comes.
        std::printf("%s %d\n", fileName.c_str(), result);
        std::fflush(stdout);
    };
    Poller poller(settings, job, std::move(hooks));
    poller.Poll();
    EnTifGrShutdown();
    EnDiGrphShutdown();
    return 0;
}
