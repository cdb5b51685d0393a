// ConverterSettings, the converter's in-memory settings record, with its defaults and derivations.
#pragma once

#include "tiff/EnTifGr.h"

#include <cstdint>
#include <optional>
#include <string>

// Poll interval used when none is stored or the stored text is no whole number.
inline constexpr int32_t kDefaultPollInterval = 10;

// How long a source must have been left alone (not modified, its writer gone)
// before it is taken, in seconds: the default, and the range a stored value is
// brought into.
inline constexpr int32_t kDefaultSettleSeconds = 2;
inline constexpr int32_t kMinSettleSeconds = 1;
inline constexpr int32_t kMaxSettleSeconds = 86400;

// The one settings record of the program. The poll and the conversion job read it
// at every use, so a change made between two jobs applies to the next job.
// Compression and SplitPages are derived from TiffOutputType and MultiPages; whoever
// changes those two texts calls DeriveSettings.
struct ConverterSettings {
    std::string TiffInputDir;                     // collection folder
    std::string TiffInputSuffix;                  // extension of the sources, without dot
    std::string TiffOutputDir;                    // destination folder, also home of the work files
    std::string OutputSuffix;                     // extension of every output file, without dot
    std::string TiffOutputType;                   // name of the output compression
    int32_t PollInterval = kDefaultPollInterval;  // seconds from the end of one poll to the next
    std::string SinglePageSep;                    // between base name and page number in split mode
    std::string MultiPages;                       // "Yes" or "No" as the dialog offers them
    std::string SettleSeconds;                    // the settle time as stored, whole seconds
    // Text recognition's languages in Tesseract's form ("eng", "deu+eng"); by default
    // those of the user's locale that are installed (DefaultTextLayerLanguages).
    std::string OcrLanguages = "eng";
    // The output type's TIFF compression; none for a type that writes PDF documents.
    std::optional<TTiffCompression> Compression = tcGroup4;
    // Whether the PDF documents carry the pages' recognised text (SearchablePDF).
    bool TextLayer = false;
    bool SplitPages = false;
    // The settle time from SettleSeconds, in milliseconds.
    int64_t SettleMs = int64_t{kDefaultSettleSeconds} * 1000;
};

// Smallest and largest poll interval in seconds (one second to four weeks).
inline constexpr int32_t kMinPollInterval = 1;
inline constexpr int32_t kMaxPollInterval = 2419200;

// One output type: its name, as the dialog offers it, the store keeps it and the
// one-poll driver takes it, and the TIFF compression the job writes its pages with.
struct OutputType {
    const char* name;
    std::optional<TTiffCompression> compression;  // none: the type writes PDF documents
    bool textLayer = false;                       // the PDF pages carry their recognised text
};

// Every output type, in the order the dialog lists them: the five TIFF types, then
// PDF, then PDF with the recognised text laid invisibly over every page.
inline constexpr OutputType kOutputTypes[] = {
    {"None", tcNone},           {"Packbits", tcPackbits}, {"Group3_1d", tcGroup3_1d},
    {"Group3_2d", tcGroup3_2d}, {"Group4", tcGroup4},     {"PDF", std::nullopt},
    {"SearchablePDF", std::nullopt, true},
};

// The output suffix that goes with a type, the driver's default and the one the
// dialog switches to from the other one: "tif" for a TIFF type, "pdf" for PDF.
inline constexpr const char* kTiffOutputSuffix = "tif";
inline constexpr const char* kPdfOutputSuffix = "pdf";
inline constexpr const char* OutputSuffixOf(const OutputType& type)
{
    return type.compression ? kTiffOutputSuffix : kPdfOutputSuffix;
}

// The output type of that name, compared without regard to ASCII case; null for
// any other text.
const OutputType* FindOutputType(const std::string& name);

// The names of the output types in the table's order, joined by ", " and the last
// two by " or ": "None, Packbits, Group3_1d, Group3_2d, Group4, PDF or
// SearchablePDF".
std::string OutputTypeNames();

// The two values of MultiPages as the dialog offers them, "No" first.
inline constexpr const char* kMultiPagesNo = "No";
inline constexpr const char* kMultiPagesYes = "Yes";

// Default collection and destination folders: "~/tifs/in" and "~/tifs/out" with the
// home folder written out in full ($HOME, else the password database's entry).
std::string DefaultInputDir();
std::string DefaultOutputDir();

// The record as it stands before anything is stored: the defaults of every stored
// field, with Compression and SplitPages derived from them.
ConverterSettings DefaultSettings();

// Sets Compression and TextLayer from TiffOutputType, SplitPages from MultiPages and SettleMs
// from SettleSeconds.
void DeriveSettings(ConverterSettings& settings);

// The compression of the output type of that name (see FindOutputType): none for
// a type that writes PDF documents, tcNone for a name that is none of them.
std::optional<TTiffCompression> OutputTypeToCompression(const std::string& outputType);

// True when the text upper-cased is exactly "YES" ("Yes", "yes", "YES"); "Y", " Yes"
// and the empty text give false. The text is UTF-8; upper-casing follows Unicode.
bool MultiPagesToSplitPages(const std::string& multiPages);

// A poll interval from its stored text: an optional sign and decimal digits, with
// blanks around them allowed. Text that is no whole number gives
// kDefaultPollInterval; a whole number outside kMinPollInterval..kMaxPollInterval is
// brought to the nearer bound (0 would stop the poll timer for good).
int32_t PollIntervalFromText(const std::string& text);

// A settle time in seconds from its stored text, read as PollIntervalFromText
// reads its own: kDefaultSettleSeconds for text that is no whole number, and a
// whole number brought into kMinSettleSeconds..kMaxSettleSeconds (no settle at
// all would take a file its writer has only paused).
int32_t SettleSecondsFromText(const std::string& text);
