// Parallel recognition of a document's pages: results in page order and equal to one engine's, a failing page told at its turn.
#include "ocr/PageRecognition.h"

#include "tests/ocr/FaxText.h"

#include <gtest/gtest.h>

namespace {

using namespace faxtext;

// Draws a known text as one-bit fax pages and checks what TPageRecognition reads from them,
// against a single engine or against the drawn words. Pages go in through Add and each Next hands
// back the result of the next page in that order, or throws ERecognitionError if that page failed.
std::unique_ptr<TDibGraphic> faxPage(const char* family, int32_t pointSize, int32_t yDotsPerInch)
{
    auto page = std::make_unique<TDibGraphic>();
    const QImage fine = FineScan(family, pointSize);
    // Any value but 196 takes the halved scan, so 98 goes with 550 rows instead of 1100.
    MakePage(*page, yDotsPerInch == 196 ? fine : NormalScan(fine), true, yDotsPerInch);
    return page;
}

std::string textOf(const std::vector<TRecognisedWord>& words)
{
    std::string text;
    for (const TRecognisedWord& word : words)
        text += word.Text + " ";
    return text;
}

TEST(PageRecognition, PagesComeBackInOrderAsOneEngineReadsThem)
{
    struct Page {
        const char* Family;
        int32_t PointSize;
        int32_t YDotsPerInch;
    };
    const Page pages[] = {{"DejaVu Serif", 11, 196}, {"DejaVu Sans", 10, 98}, {"DejaVu Sans", 12, 196}, {"DejaVu Serif", 12, 98}};
    // The yardstick is what one engine reads, not the drawn text, so a word both misread alike
    // still passes.
    TTextRecogniser alone("eng");
    std::vector<std::string> expected;
    for (const Page& p : pages)
        expected.push_back(textOf(alone.Recognise(*faxPage(p.Family, p.PointSize, p.YDotsPerInch))));

    TPageRecognition recognition("eng", 3);
    for (const Page& p : pages)
        recognition.Add(faxPage(p.Family, p.PointSize, p.YDotsPerInch));
    for (size_t i = 0; i < std::size(pages); ++i) {
        SCOPED_TRACE(i);
        const TRecognisedPage result = recognition.Next();
        EXPECT_EQ(textOf(result.Words), expected[i]);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix check.
        EXPECT_EQ(result.TextLayer.rfind("%PDF-", 0), 0u);
    }
    // All four pages are taken by now; one more call must throw, not wait.
    EXPECT_THROW(recognition.Next(), ERecognitionError);
}

TEST(PageRecognition, AFailingPageIsToldAtItsTurnAndTheOthersStillCome)
{
    TPageRecognition recognition("eng", 2);
    recognition.Add(faxPage("DejaVu Sans", 10, 196));
    // No image is ever assigned to this page, which makes it the one that fails.
    recognition.Add(std::make_unique<TDibGraphic>());
    recognition.Add(faxPage("DejaVu Sans", 10, 98));
    EXPECT_GE(WordRate(textOf(recognition.Next().Words)), 0.97);
    EXPECT_THROW(recognition.Next(), ERecognitionError);
    // The text has 107 words: 0.90 needs 97 of them in order at 98 lines per inch, where 0.97
    // above needs 104.
    EXPECT_GE(WordRate(textOf(recognition.Next().Words)), 0.90);
}

TEST(PageRecognition, AMissingLanguageIsToldBeforeAnyPage)
{
    try {
        TPageRecognition recognition("eng+xyz");
        FAIL() << "a recognition without the language's data was made";
    } catch (const ERecognitionError& error) {
        EXPECT_NE(std::string(error.what()).find("tesseract-ocr-xyz"), std::string::npos) << error.what();
    }
}

// Pages left behind when the recognition goes are dropped without waiting for them all.
TEST(PageRecognition, GoesWithPagesStillWaiting)
{
    // Next is never called, so the destructor meets both pages unclaimed.
    TPageRecognition recognition("eng", 1);
    for (int i = 0; i < 2; ++i)
        recognition.Add(faxPage("DejaVu Sans", 10, 196));
}

}  // namespace
