// Text recognition tests: faxes drawn with known text at fine and normal resolution, recognised words counted in order.
#include "ocr/TextRecognition.h"

#include "tests/ocr/FaxText.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <thread>

namespace {

using namespace faxtext;

// Joins the words in the engine's order, so a word recognised out of place counts against the
// rate, and hands the text to the string version. An empty list gives an empty text.
double WordRate(const std::vector<TRecognisedWord>& recognised)
{
    std::string joined;
    for (const TRecognisedWord& word : recognised)
        joined += word.Text + " ";
    // The qualifier is needed: this overload hides the one that the using-directive brings in, and
    // a string does not fit its parameter.
    return faxtext::WordRate(joined);
}

// One fax to draw and the least share of its words to be found, as a fraction: 0.97 is 97 %. A
// YDotsPerInch of 196 takes the fine drawing as it is; any other value sends it through NormalScan
// first.
struct RateCase {
    const char* Name;
    const char* Family;
    int32_t PointSize;
    int32_t YDotsPerInch;
    bool Bilevel;
    double MinimumRate;
};

class RecognitionRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(RecognitionRate, FindsTheWordsInOrderWhereTheyWereDrawn)
{
    const RateCase& c = GetParam();
    const QImage fine = FineScan(c.Family, c.PointSize);
    TDibGraphic page;
    MakePage(page, c.YDotsPerInch == 196 ? fine : NormalScan(fine), c.Bilevel, c.YDotsPerInch);
    TTextRecogniser recogniser("eng");
    const std::vector<TRecognisedWord> words = recogniser.Recognise(page);
    const double rate = WordRate(words);
    RecordProperty("word_rate", std::to_string(rate));
    std::cout << c.Name << ": " << rate * 100 << " % of the words\n";
    EXPECT_GE(rate, c.MinimumRate);
    // Fatal, unlike the checks around it: front() and back() below are undefined on an empty list.
    ASSERT_FALSE(words.empty());
    // The boxes are the page's own pixels, also when recognition repeated the rows.
    const int32_t top = kTextTop * c.YDotsPerInch / 196;
    // kTextTop counts rows at 196 an inch, so position and tolerance both shrink with the
    // resolution: at 98 rows an inch the top is halved and 12 rows of slack become 6. Boxes left
    // in doubled rows would land about twice as far down.
    EXPECT_NEAR(words.front().Top, top, 12 * c.YDotsPerInch / 196);
    // Columns are not scaled, since both resolutions share the same horizontal one.
    EXPECT_NEAR(words.front().Left, kMargin, 12);
    for (const TRecognisedWord& word : words) {
        EXPECT_LT(word.Left, word.Right);
        EXPECT_LT(word.Top, word.Bottom);
        EXPECT_LE(word.Bottom, page.GetHeight());
        EXPECT_LE(word.Right, page.GetWidth());
    }
    // The rate ignores line numbers, so this catches an engine that puts all the words on the
    // first lines.
    EXPECT_GE(words.back().Line, 4);
}

INSTANTIATE_TEST_SUITE_P(Faxes, RecognitionRate,
                         ::testing::Values(RateCase{"serif11_fine", "DejaVu Serif", 11, 196, true, 0.97},
                                           RateCase{"sans10_fine", "DejaVu Sans", 10, 196, true, 0.97},
                                           RateCase{"serif12_normal", "DejaVu Serif", 12, 98, true, 0.90},
                                           // Short of the 90 % the others reach: 11 pt serif letters lose
                                           // the thin strokes of "t" and "i" at 98 rows an inch.
                                           RateCase{"serif11_normal", "DejaVu Serif", 11, 98, true, 0.84},
                                           RateCase{"sans10_normal", "DejaVu Sans", 10, 98, true, 0.90},
                                           RateCase{"serif11_grey_fine", "DejaVu Serif", 11, 196, false, 0.97}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Compares text, box and line. With both ends given, std::equal answers false for lists of
// different length instead of reading past the shorter one.
bool SameWords(const std::vector<TRecognisedWord>& a, const std::vector<TRecognisedWord>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TRecognisedWord& x, const TRecognisedWord& y) {
        return x.Text == y.Text && x.Left == y.Left && x.Top == y.Top && x.Right == y.Right && x.Bottom == y.Bottom &&
               x.Line == y.Line;
    });
}

// A black-and-white page whose palette makes index 0 white reads as the same text:
// the bits are taken by their colour, not by their value.
TEST(Recognition, BitsAreReadByTheirPaletteColours)
{
    const QImage mono = FineScan("DejaVu Serif", 11).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    QImage swapped = mono;
    // Flipping the bits and swapping the two colours cancel out: a pixel of index 0 becomes index
    // 1, and entry 1 of the new table holds the old colour 0. Both images look alike while every
    // stored bit differs.
    swapped.invertPixels();
    swapped.setColorTable({mono.color(1), mono.color(0)});
    TDibGraphic a, b;
    AssignFromQImage(a, mono);
    AssignFromQImage(b, swapped);
    for (TDibGraphic* page : {&a, &b}) {
        page->SetXDotsPerInch(204);
        page->SetYDotsPerInch(196);
    }
    TTextRecogniser recogniser("eng");
    const std::vector<TRecognisedWord> first = recogniser.Recognise(a);
    // Checked before the comparison, because two equally empty or garbled results would also
    // agree.
    EXPECT_GE(WordRate(first), 0.97);
    EXPECT_TRUE(SameWords(first, recogniser.Recognise(b)));
}

// Every worker thread with its own engine gets the words and boxes one engine gets
// alone, and an engine gives the same answer twice.
TEST(Recognition, EnginesOnThreadsAgreeWordForWord)
{
    TDibGraphic page;
    MakePage(page, NormalScan(FineScan("DejaVu Sans", 11)), true, 98);
    TTextRecogniser alone("eng");
    const std::vector<TRecognisedWord> expected = alone.Recognise(page);
    // The same engine reads the page again, so state kept from the first run must not change the
    // second.
    EXPECT_TRUE(SameWords(expected, alone.Recognise(page)));
    // Sized before the threads start: each one writes its own element through a reference, which
    // growing the vector would leave dangling.
    std::vector<std::vector<TRecognisedWord>> results(2);
    std::vector<std::thread> workers;
    for (auto& result : results)
        workers.emplace_back([&page, &result] { result = TTextRecogniser("eng").Recognise(page); });
    // Joined before the results are read; the threads also hold references to the page and to the
    // results.
    for (std::thread& worker : workers)
        worker.join();
    for (const auto& result : results)
        EXPECT_TRUE(SameWords(expected, result));
}

// Linux lists one entry per thread of the process in this folder; a default-made
// directory_iterator is the end of the walk.
std::ptrdiff_t threadCount()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// Pages are recognised one per core already: an engine that started Tesseract's
// OpenMP team (threads that stay once made) would crowd every core four times over.
TEST(Recognition, KeepsToTheCallingThread)
{
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr)
        GTEST_SKIP() << "OMP_THREAD_LIMIT is set: the user's choice";
    TDibGraphic page;
    MakePage(page, FineScan("DejaVu Sans", 11), true, 196);
    TTextRecogniser recogniser("eng");
    // Counted once the engine exists, so the comparison covers the Recognise call alone. The rate
    // check in between proves that the call did real work.
    const std::ptrdiff_t before = threadCount();
    EXPECT_GE(WordRate(recogniser.Recognise(page)), 0.97);
    EXPECT_EQ(threadCount(), before);
}

// A page never given an image must raise an error, not come back as a page without words.
TEST(Recognition, EmptyPageIsRefused)
{
    TDibGraphic page;
    TTextRecogniser recogniser("eng");
    EXPECT_THROW(recogniser.Recognise(page), ERecognitionError);
}

// A data folder holding English alone.
class LanguageData : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path eng = std::filesystem::path(DefaultOcrDataPath()) / "eng.traineddata";
        // A fatal failure in SetUp keeps the test body from running, and stops here before a link
        // to nothing is made.
        ASSERT_TRUE(std::filesystem::exists(eng)) << eng;
        std::filesystem::create_symlink(eng, std::filesystem::path(m_dir.path()) / "eng.traineddata");
    }
    std::string Path() const { return m_dir.path(); }

private:
    testsupport::TempDir m_dir;
};

TEST_F(LanguageData, MissingLanguagesAreNamedWithTheirPackages)
{
    struct Case {
        const char* Languages;
        const char* Problem;  // empty when the setting is fine
    };
    // Spaces around a name and repeated names are accepted. Only the missing languages are
    // reported, in the order asked, and an underscore turns into a hyphen in the package name:
    // chi_sim gives tesseract-ocr-chi-sim. A lone "+" holds no name and counts as empty.
    const Case cases[] = {
        {"eng", ""},
        {"eng+eng", ""},
        {" eng ", ""},
        {"deu + eng", "Text recognition language not installed: deu (install tesseract-ocr-deu)"},
        {"deu+eng", "Text recognition language not installed: deu (install tesseract-ocr-deu)"},
        {"deu+chi_sim+eng",
         "Text recognition languages not installed: deu, chi_sim (install tesseract-ocr-deu tesseract-ocr-chi-sim)"},
        {"osd", "Text recognition language not installed: osd (install tesseract-ocr-osd)"},
        {"", "No text recognition language is set"},
        {"+", "No text recognition language is set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Languages);
        EXPECT_EQ(OcrLanguageProblem(c.Languages, Path()), c.Problem);
    }
    EXPECT_EQ(InstalledOcrLanguages(Path()), std::vector<std::string>{"eng"});
    // A folder that does not exist yields an empty list, not an exception.
    EXPECT_TRUE(InstalledOcrLanguages(Path() + "/missing").empty());
}

TEST_F(LanguageData, EngineRefusesAMissingLanguageByName)
{
    // Caught by hand because the message matters too: it must name the package to install. FAIL()
    // leaves the test if the constructor returns normally.
    try {
        TTextRecogniser recogniser("deu+eng", Path());
        FAIL() << "an engine without German data was made";
    } catch (const ERecognitionError& error) {
        EXPECT_NE(std::string(error.what()).find("tesseract-ocr-deu"), std::string::npos) << error.what();
    }
    // The same folder serves English alone, so the refusal above came from the language and not
    // from the folder.
    EXPECT_NO_THROW(TTextRecogniser("eng", Path()));
}

// Rows are repeated to bring the vertical resolution near the horizontal one: 204 / 98 is about
// 2.1 and gives 2, 204 / 196 is about 1.04 and gives 1. Rows finer than the columns, as at 391,
// still give 1, never 0.
TEST(RowRepeat, NormalModeRowsAreDoubled)
{
    EXPECT_EQ(OcrRowRepeat(204, 98), 2);
    EXPECT_EQ(OcrRowRepeat(200, 100), 2);
    EXPECT_EQ(OcrRowRepeat(204, 196), 1);
    EXPECT_EQ(OcrRowRepeat(300, 300), 1);
    EXPECT_EQ(OcrRowRepeat(204, 391), 1);
    // An unknown resolution, given as 0 on either axis, leaves the rows as they are.
    EXPECT_EQ(OcrRowRepeat(0, 98), 1);
    EXPECT_EQ(OcrRowRepeat(204, 0), 1);
}

}  // namespace
