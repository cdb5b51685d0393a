// The settings store: ConverterSettings loaded from and written to the user's registry key or settings file.
#pragma once

#include "app/core/SettingsRecord.h"
#include "app/store/SettingsError.h"

#include <string>
#include <vector>

// The ten stored values, each in its section: TiffOutputType and OcrLanguages in
// "Format", every other one in "Settings".
enum class SettingId {
    TiffInputDir,
    TiffInputSuffix,
    TiffOutputDir,
    OutputSuffix,
    TiffOutputType,
    PollInterval,
    SinglePageSep,
    MultiPages,
    SettleSeconds,
    OcrLanguages,
};

// The value name of a stored value.
const char* SettingName(SettingId id);

// Where the settings live: the registry key HKEY_CURRENT_USER\Vardale on Windows (every
// value of the registry's text type); on Linux QSettings(NativeFormat, UserScope,
// "Vardale"), the file $XDG_CONFIG_HOME/Vardale.conf (normally ~/.config/Vardale.conf),
// or under the path QSettings::setPath gave.
std::string SettingsLocation();

// Fills every stored field of settings from the store, each with its default when
// its section or value is missing; an empty stored text stays empty. PollInterval
// is read by PollIntervalFromText. Compression and SplitPages are then derived.
// Creates the store, empty, when it does not exist yet. Throws ESettingsError when
// a value holds another type than text (a list, an invalid or a binary value);
// settings may then be partly filled. When adjusted is given, it receives a
// sentence for a stored value that was brought into its range (a PollInterval
// beyond 1 to 2,419,200 or no number), and stays empty otherwise.
void LoadSettings(ConverterSettings& settings, std::string* adjusted = nullptr);

// Writes one value as text into its section (created when missing) and flushes
// the store. Throws ESettingsError when the store cannot be written.
void WriteSetting(SettingId id, const std::string& text);

// What a person should be told about settings the converter takes as they are: an
// output type it does not know (its outputs are then uncompressed TIFF images), and
// an output suffix that names the other format (PDF documents under .tif or .tiff
// names, TIFF images under .pdf names). One sentence each; empty when all is well.
std::vector<std::string> SettingsWarnings(const ConverterSettings& settings);

// One line with the values the converter now works with, for the log when they change:
// "settings changed: collection folder ... (suffix FAX), destination folder ... (suffix
// tif), output type Group4, one file per page No (separator "."), poll every 10 s";
// a type with recognised text names its languages: "output type SearchablePDF
// (languages deu+eng), ...".
std::string SettingsChangeLine(const ConverterSettings& settings);
