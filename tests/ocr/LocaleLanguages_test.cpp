// Tests of the default recognition languages: locales of every shape against the languages installed.
#include "ocr/LocaleLanguages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs two tables of cases: one turns a locale name and a list of installed languages into a
// language string joined by plus signs, the other picks the locale name from environment
// variables. The installed list is passed in, so the first table does not ask which languages the
// machine has. The second writes the environment of the test process itself, so its cases share
// that state.
TEST(LocaleLanguages, TheLocalesLanguageWithEnglishWhenBothAreInstalled)
{
    const std::vector<std::string> many = {"chi_sim", "chi_tra", "deu", "eng", "fil",      "heb",
                                           "nor",     "por",     "spa", "srp", "srp_latn", "uzb_cyrl"};
    // The whole string is compared, order included: the locale's language first, then eng. English
    // is not doubled (en_GB gives eng) and is the answer even when nothing is installed (en_US).
    // zh_HK with only chi_sim gives eng, not the other script.
    const struct {
        const char* locale;
        std::vector<std::string> installed;
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", many, "deu+eng"},
        {"de_AT", {"eng"}, "eng"},
        {"de_CH.UTF-8", {"deu"}, "deu"},
        {"de", many, "deu+eng"},
        {"DE_de.utf8", many, "deu+eng"},
        {"de_DE@euro", many, "deu+eng"},
        {"en_GB.UTF-8", many, "eng"},
        {"en_US", {}, "eng"},
        {"pt_BR.UTF-8", many, "por+eng"},
        {"nb_NO.UTF-8", many, "nor+eng"},
        {"iw_IL", many, "heb+eng"},
        // The script by territory or modifier.
        {"zh_CN.UTF-8", many, "chi_sim+eng"},
        {"zh_TW.UTF-8", many, "chi_tra+eng"},
        {"zh_HK", {"chi_sim", "eng"}, "eng"},
        {"sr_RS", many, "srp+eng"},
        {"sr_RS.UTF-8@latin", many, "srp_latn+eng"},
        {"uz_UZ.UTF-8@cyrillic", many, "uzb_cyrl+eng"},
        // Three letters: as they stand when Tesseract knows them.
        {"fil_PH.UTF-8", many, "fil+eng"},
        {"ast_ES.UTF-8", many, "eng"},
        // No language at all.
        {"C", many, "eng"},
        {"C.UTF-8", many, "eng"},
        {"POSIX", many, "eng"},
        {"", many, "eng"},
        {"xx_YY", many, "eng"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(DefaultOcrLanguages(c.locale, c.installed), c.expected);
    }
}

// The variables a user sets his language with, the first that is set and not empty.
TEST(LocaleLanguages, TheUsersLocaleFromTheEnvironment)
{
    struct Case {
        std::optional<std::string> all, messages, lang;
        const char* expected;
    };
    // In the third row LC_ALL and LC_MESSAGES are set but empty, so LANG decides.
    const Case cases[] = {
        {"fr_FR.UTF-8", "de_DE.UTF-8", "it_IT", "fr_FR.UTF-8"},
        {std::nullopt, "de_DE.UTF-8", "it_IT", "de_DE.UTF-8"},
        {"", "", "it_IT", "it_IT"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    // An empty optional removes the variable, while an empty string sets it to nothing; the 1 lets
    // setenv replace the previous case's value.
    const auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    // All three are written for each case, or LC_ALL from the first row would still win in the
    // second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        EXPECT_EQ(UserLocaleName(), c.expected);
    }
}

}  // namespace
