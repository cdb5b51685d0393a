// TextRecognition: the words on a page image and where they stand, recognised by Tesseract.
#pragma once

#include "imaging/EnDiGrph.h"
#include "platform/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Recognition cannot start or cannot finish: a language that is not installed,
// language data that does not load, a page Tesseract gives up on. The message
// says which, and for a language that is missing the Debian package that brings it.
class ERecognitionError : public Exception {
public:
    using Exception::Exception;
};

// One recognised word. The box is in pixels of the page as given (row 0 at the
// top, right and bottom exclusive), whatever scaling recognition used inside.
struct TRecognisedWord {
    std::string Text;  // UTF-8
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Line = 0;      // the text line's number on the page, from 0, in reading order
    float Confidence = 0;  // Tesseract's, 0..100
};

// The folder the language data is read from: TESSDATA_PREFIX when it is set (as
// Tesseract's own tools take it), else the folder the build was configured with
// (Debian's, where the tesseract-ocr-* packages install).
std::string DefaultOcrDataPath();

// The languages of a setting in Tesseract's form ("eng", "deu+eng"), in order,
// without spaces around them, empty parts and repeats.
std::vector<std::string> SplitOcrLanguages(const std::string& languages);

// The languages whose data lies in dataPath, sorted ("osd", the script detector, left out).
std::vector<std::string> InstalledOcrLanguages(const std::string& dataPath);

// The Debian package that brings a language's data: "deu" -> "tesseract-ocr-deu",
// "chi_sim" -> "tesseract-ocr-chi-sim".
std::string OcrLanguagePackage(const std::string& language);

// Empty when every language of the setting is installed in dataPath; else the text
// that tells which are not, with the packages that bring them. A setting without
// any language counts as a problem as well.
std::string OcrLanguageProblem(const std::string& languages, const std::string& dataPath);

// How many times each row of a page is repeated so that its pixels become about
// square: 2 for a fax in normal mode (204 x 98 dpi), 1 when the vertical
// resolution is not clearly below the horizontal one or either is unknown (0).
int32_t OcrRowRepeat(int32_t xDotsPerInch, int32_t yDotsPerInch);

// One Tesseract engine with its languages loaded. Not shared between threads:
// every worker thread makes its own. Recognition is deterministic: the same page
// and languages give the same words and boxes.
class TTextRecogniser {
public:
    // Loads the languages ("eng", "deu+eng") from dataPath. Raises ERecognitionError
    // with OcrLanguageProblem's text when one is missing, or when Tesseract cannot
    // load them.
    explicit TTextRecogniser(const std::string& languages, const std::string& dataPath = DefaultOcrDataPath());
    ~TTextRecogniser();
    TTextRecogniser(const TTextRecogniser&) = delete;
    TTextRecogniser& operator=(const TTextRecogniser&) = delete;

    // The words of the page in reading order. A black-and-white page is handed to
    // Tesseract as its bits; any other through its grey values. A page whose
    // vertical resolution is about half its horizontal one is recognised with its
    // rows repeated (see OcrRowRepeat); the boxes are the page's own. The work
    // stays on the calling thread: Tesseract's OpenMP teams are turned off for it,
    // unless OMP_THREAD_LIMIT is set in the environment. Raises
    // ERecognitionError for an empty page or when Tesseract fails on it.
    std::vector<TRecognisedWord> Recognise(const TDibGraphic& page);

    // Recognise, and when textLayer is given, the recognised words also as a
    // one-page PDF from Tesseract's text-only renderer: the words in invisible
    // text (render mode 3) on a page of the recognised image's size at the page's
    // horizontal resolution (rows repeated), no image. Its bytes depend only on
    // the words and boxes; the document information the renderer dates is not to
    // be taken from it. The renderer writes a file: it goes into a folder of this
    // user's own under the temporary folder, removed before the call returns.
    // Raises ERecognitionError also when the renderer fails.
    std::vector<TRecognisedWord> Recognise(const TDibGraphic& page, std::string* textLayer);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
