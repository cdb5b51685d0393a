// LocaleLanguages: the text recognition languages that suit a user's locale, among those installed.
#pragma once

#include <string>
#include <vector>

// Tesseract's language for a locale name as POSIX writes them ("de_DE.UTF-8",
// "sr_RS@latin", "zh_TW", "fil_PH"): the language's ISO 639-1 code turned into
// Tesseract's, with the script the territory or the modifier names where Debian
// packages two (Chinese, Serbian, Uzbek); a three-letter language as it stands.
// Empty for "C", "POSIX", an empty name, or a language Tesseract has no data for.
std::string OcrLanguageOfLocale(const std::string& locale);

// The default languages in Tesseract's form for a locale, given the installed
// ones: the locale's language when it is installed, followed by English when
// that is installed too ("deu+eng"), since letters to any office hold English
// names and phrases; else "eng", which the user is then told to install if it
// is missing.
std::string DefaultOcrLanguages(const std::string& locale, const std::vector<std::string>& installed);

// The locale that names the user's language: LC_ALL, else LC_MESSAGES, else
// LANG, the first that is set and not empty; empty when none is.
std::string UserLocaleName();
