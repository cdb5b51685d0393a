// ConverterSettings, the converter's in-memory settings record, with its defaults and derivations.
#pragma once

#include "tiff/EnTifGr.h"

#include <cstdint>
#include <string>

// The one settings record of the program. The poll and the conversion job read it
// at every use, so a change made between two jobs applies to the next job.
// Compression, PdfOutput and SplitPages are derived from TiffOutputType and
// MultiPages; whoever changes those two texts calls DeriveSettings.
struct ConverterSettings {
    std::string TiffInputDir;     // collection folder
    std::string TiffInputSuffix;  // extension of the sources, without dot
    std::string TiffOutputDir;    // destination folder, also home of the work files
    std::string OutputSuffix;     // extension of every output file, without dot
    std::string TiffOutputType;   // name of the output compression
    int32_t PollInterval = 10;    // seconds from the end of one poll to the next
    std::string SinglePageSep;    // between base name and page number in split mode
    std::string MultiPages;       // "Yes" or "No" as the dialog offers them
    TTiffCompression Compression = tcGroup4;
    bool PdfOutput = false;  // the output type is "PDF": PDF files instead of TIFF files
    bool SplitPages = false;
};

// Smallest and largest poll interval in seconds (one second to four weeks).
inline constexpr int32_t kMinPollInterval = 1;
inline constexpr int32_t kMaxPollInterval = 2419200;
// Poll interval used when none is stored or the stored text is no whole number.
inline constexpr int32_t kDefaultPollInterval = 10;

// Default collection and destination folders: "~/tifs/in" and "~/tifs/out" with the
// home folder written out in full ($HOME, else the password database's entry).
std::string DefaultInputDir();
std::string DefaultOutputDir();

// The record as it stands before anything is stored: the defaults of every stored
// field, with Compression and SplitPages derived from them.
ConverterSettings DefaultSettings();

// Sets Compression and PdfOutput from TiffOutputType and SplitPages from MultiPages.
void DeriveSettings(ConverterSettings& settings);

// The output type that writes PDF files rather than TIFF files.
inline constexpr const char* kPdfOutputType = "PDF";
// The output suffixes the dialog and the driver switch between with the output type.
inline constexpr const char* kTiffOutputSuffix = "tif";
inline constexpr const char* kPdfOutputSuffix = "pdf";

// True when the output type is "PDF", compared without regard to ASCII case.
bool OutputTypeIsPdf(const std::string& outputType);

// The compression named by an output type, compared without regard to ASCII case:
// "Packbits", "Group3_1d", "Group3_2d", "Group4"; any other text, "None" and "PDF"
// included, gives tcNone.
TTiffCompression OutputTypeToCompression(const std::string& outputType);

// True when the text upper-cased is exactly "YES" ("Yes", "yes", "YES"); "Y", " Yes"
// and the empty text give false. The text is UTF-8; upper-casing follows Unicode.
bool MultiPagesToSplitPages(const std::string& multiPages);

// A poll interval from its stored text: an optional sign and decimal digits, with
// blanks around them allowed. Text that is no whole number gives
// kDefaultPollInterval; a whole number outside kMinPollInterval..kMaxPollInterval is
// brought to the nearer bound (0 would stop the poll timer for good).
int32_t PollIntervalFromText(const std::string& text);
