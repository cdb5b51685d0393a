// LocaleLanguages: a table from ISO 639-1 to Tesseract's codes for the languages Debian packages data for.
#include "ocr/LocaleLanguages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace {

// Turns a POSIX locale name into a Tesseract language and picks default languages from those
// installed. The name is cut into language, territory and modifier; a two-letter language is found
// by binary search in a sorted constant table, and the code found may then be swapped for a script
// variant. The defaults build on that lookup and fall back to English. Apart from the constant
// tables nothing is shared, so the functions can be called in any order.
struct LanguageCode {
    std::string_view iso;        // ISO 639-1, as a locale begins
    std::string_view tesseract;  // the name of the language data
};

// Sorted by the ISO code. Older codes that glibc still knows (iw, in) are kept.
constexpr LanguageCode kLanguages[] = {
    {"af", "afr"}, {"am", "amh"}, {"ar", "ara"}, {"as", "asm"},     {"az", "aze"}, {"be", "bel"}, {"bg", "bul"},
    {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"},     {"ca", "cat"}, {"co", "cos"}, {"cs", "ces"},
    {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"dv", "div"},     {"dz", "dzo"}, {"el", "ell"}, {"en", "eng"},
    {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"},     {"fa", "fas"}, {"fi", "fin"}, {"fo", "fao"},
    {"fr", "fra"}, {"fy", "fry"}, {"ga", "gle"}, {"gd", "gla"},     {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"},
    {"hi", "hin"}, {"hr", "hrv"}, {"ht", "hat"}, {"hu", "hun"},     {"hy", "hye"}, {"id", "ind"}, {"in", "ind"},
    {"is", "isl"}, {"it", "ita"}, {"iu", "iku"}, {"iw", "heb"},     {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"},
    {"kk", "kaz"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"},     {"ku", "kmr"}, {"ky", "kir"}, {"la", "lat"},
    {"lb", "ltz"}, {"lo", "lao"}, {"lt", "lit"}, {"lv", "lav"},     {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"},
    {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"},     {"my", "mya"}, {"nb", "nor"}, {"ne", "nep"},
    {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"oc", "oci"},     {"or", "ori"}, {"pa", "pan"}, {"pl", "pol"},
    {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"ro", "ron"},     {"ru", "rus"}, {"sa", "san"}, {"sd", "snd"},
    {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"},     {"sr", "srp"}, {"su", "sun"}, {"sv", "swe"},
    {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"},     {"th", "tha"}, {"ti", "tir"}, {"tl", "fil"},
    {"to", "ton"}, {"tr", "tur"}, {"tt", "tat"}, {"ug", "uig"},     {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"},
    {"vi", "vie"}, {"yi", "yid"}, {"yo", "yor"}, {"zh", "chi_sim"},
};

// An entry out of order stops the build here; at run time the search would silently miss codes.
// Equal neighbours pass, and the lookup would then take the first.
static_assert(std::is_sorted(std::begin(kLanguages), std::end(kLanguages),
                             [](const LanguageCode& a, const LanguageCode& b) { return a.iso < b.iso; }),
              "the table is searched by halves");

// Languages whose data Debian packages under their own three-letter name, with no
// two-letter code of their own.
constexpr std::string_view kThreeLetter[] = {"ceb", "chr", "fil", "kmr"};

// The cast to unsigned char matters: tolower is undefined for negative char values, which bytes
// above 127 can be.
std::string lower(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Chinese, Serbian and Uzbek come in two scripts, each with its own data.
std::string withScript(const std::string& language, const std::string& territory, const std::string& modifier)
{
    // Compares Tesseract's code, not the ISO one, since the table lookup has already run: "zh_TW"
    // arrives as "chi_sim" with "tw" and leaves as "chi_tra". Territory and modifier must come in
    // lower case.
    if (language == "chi_sim" && (territory == "tw" || territory == "hk" || territory == "mo"))
        return "chi_tra";
    if (language == "srp" && modifier == "latin")
        return "srp_latn";
    if (language == "uzb" && modifier == "cyrillic")
        return "uzb_cyrl";
    return language;
}

}  // namespace

std::string OcrLanguageOfLocale(const std::string& locale)
{
    // language[_territory][.codeset][@modifier]
    const size_t at = locale.find('@');
    // Without the npos test, at + 1 would wrap to 0 and the whole name would pass for the
    // modifier.
    const std::string modifier = at == std::string::npos ? "" : lower(std::string_view(locale).substr(at + 1));
    // npos is the largest size_t, so the smaller position is whichever mark comes first, or the
    // whole name when there is neither: "de_DE.UTF-8" gives "de_DE".
    const std::string name = locale.substr(0, std::min(at, locale.find('.')));
    const size_t underscore = name.find('_');
    const std::string language = lower(std::string_view(name).substr(0, underscore));
    const std::string territory =
        underscore == std::string::npos ? "" : lower(std::string_view(name).substr(underscore + 1));
    // Three-letter names skip both the table and the script choice, so "fil_PH" gives "fil", while
    // "deu" gives an empty string.
    if (language.size() == 3) {
        const bool known =
            std::find(std::begin(kThreeLetter), std::end(kThreeLetter), language) != std::end(kThreeLetter);
        return known ? language : std::string();
    }
    const auto found =
        std::lower_bound(std::begin(kLanguages), std::end(kLanguages), language,
                         [](const LanguageCode& entry, const std::string& key) { return entry.iso < key; });
    // lower_bound stops at the first entry not below the key, so a match must still be checked:
    // "eb" lands on "el". "posix" fails here too.
    if (found == std::end(kLanguages) || found->iso != language)
        return {};
    return withScript(std::string(found->tesseract), territory, modifier);
}

std::string DefaultOcrLanguages(const std::string& locale, const std::vector<std::string>& installed)
{
    const auto isInstalled = [&](const std::string& language) {
        return std::find(installed.begin(), installed.end(), language) != installed.end();
    };
    const std::string own = OcrLanguageOfLocale(locale);
    // Leaving early for "eng" keeps the line below from building "eng+eng".
    if (own.empty() || own == "eng" || !isInstalled(own))
        return "eng";
    return isInstalled("eng") ? own + "+eng" : own;
}

std::string UserLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to nothing counts as unset, so an empty LC_ALL does not hide LANG.
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}
