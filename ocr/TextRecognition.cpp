// TextRecognition: Tesseract's C++ API over a page image, one engine per caller.
#include "ocr/TextRecognition.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <system_error>

#ifndef VARDALE_TESSDATA_DIR
#define VARDALE_TESSDATA_DIR "/usr/share/tesseract-ocr/5/tessdata"
#endif

namespace {

constexpr const char* kDataSuffix = ".traineddata";

// A page prepared for Tesseract: rows top first, either one bit per pixel (1 is
// white, as Tesseract takes binary images) or eight bits of grey.
struct PreparedPage {
    std::vector<uint8_t> Pixels;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BytesPerPixel = 0;  // 0 for one bit per pixel
    int32_t BytesPerLine = 0;
};

int32_t Luminance(TRgb colour)
{
    const int32_t red = (colour >> 16) & 0xFF, green = (colour >> 8) & 0xFF, blue = colour & 0xFF;
    return (red * 299 + green * 587 + blue * 114) / 1000;
}

// The page's rows, each written repeat times; every source row goes through rowOut.
template <class RowOut>
void RepeatRows(PreparedPage& out, const TDibGraphic& page, int32_t repeat, RowOut rowOut)
{
    out.Height = page.GetHeight() * repeat;
    out.Pixels.resize(static_cast<size_t>(out.BytesPerLine) * static_cast<size_t>(out.Height));
    for (int32_t row = 0; row < page.GetHeight(); ++row) {
        uint8_t* first = out.Pixels.data() + static_cast<size_t>(row) * repeat * out.BytesPerLine;
        rowOut(row, first);
        for (int32_t copy = 1; copy < repeat; ++copy)
            std::copy_n(first, out.BytesPerLine, first + static_cast<size_t>(copy) * out.BytesPerLine);
    }
}

// A black-and-white page keeps its bits, turned over when its palette makes index 1 the dark one.
PreparedPage PrepareBilevel(const TDibGraphic& page, int32_t repeat)
{
    PreparedPage out;
    out.Width = page.GetWidth();
    out.BytesPerLine = (out.Width + 7) / 8;
    const TPaletteEntry* entries = const_cast<TDibGraphic&>(page).GetPalettePtr()->palPalEntry;
    const auto grey = [](const TPaletteEntry& e) { return Luminance(MakeRgb(e.peRed, e.peGreen, e.peBlue)); };
    const uint8_t flip = grey(entries[1]) >= grey(entries[0]) ? 0x00 : 0xFF;
    // Bits past the last pixel of a row are white, so that no speck stands at the edge.
    const int32_t spare = out.BytesPerLine * 8 - out.Width;
    const uint8_t padding = static_cast<uint8_t>((1u << spare) - 1);
    RepeatRows(out, page, repeat, [&](int32_t row, uint8_t* line) {
        const uint8_t* bits = page.GetScanLine(row);
        for (int32_t i = 0; i < out.BytesPerLine; ++i)
            line[i] = bits[i] ^ flip;
        line[out.BytesPerLine - 1] |= padding;
    });
    return out;
}

// A black-and-white page whose rows are repeated becomes grey: the rows put in
// between are blended from the rows above and below, so that the recognition's
// line images (scaled to a fixed height from the grey image) show the strokes a
// coarse scan cut through as half tones rather than as steps.
PreparedPage PrepareBilevelBlended(const TDibGraphic& page, int32_t repeat)
{
    PreparedPage bits = PrepareBilevel(page, 1);
    PreparedPage out;
    out.Width = bits.Width;
    out.BytesPerPixel = 1;
    out.BytesPerLine = out.Width;
    std::vector<uint8_t> above(static_cast<size_t>(out.Width)), below(above.size());
    const auto expand = [&](int32_t row, std::vector<uint8_t>& grey) {
        const uint8_t* line = bits.Pixels.data() + static_cast<size_t>(row) * bits.BytesPerLine;
        for (int32_t x = 0; x < out.Width; ++x)
            grey[x] = (line[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    };
    out.Height = page.GetHeight() * repeat;
    out.Pixels.resize(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height));
    expand(0, below);
    for (int32_t row = 0; row < page.GetHeight(); ++row) {
        above.swap(below);
        expand(std::min(row + 1, page.GetHeight() - 1), below);
        for (int32_t step = 0; step < repeat; ++step) {
            uint8_t* line = out.Pixels.data() + (static_cast<size_t>(row) * repeat + step) * out.BytesPerLine;
            for (int32_t x = 0; x < out.Width; ++x)
                line[x] = static_cast<uint8_t>((above[x] * (repeat - step) + below[x] * step) / repeat);
        }
    }
    return out;
}

PreparedPage PrepareGrey(const TDibGraphic& page, int32_t repeat)
{
    PreparedPage out;
    out.Width = page.GetWidth();
    out.BytesPerPixel = 1;
    out.BytesPerLine = out.Width;
    RepeatRows(out, page, repeat, [&](int32_t row, uint8_t* line) {
        for (int32_t x = 0; x < out.Width; ++x)
            line[x] = static_cast<uint8_t>(Luminance(page.GetRGB(x, row)));
    });
    return out;
}

TRecognisedWord WordAt(tesseract::ResultIterator& words, int32_t repeat, int32_t line)
{
    TRecognisedWord word;
    const std::unique_ptr<char[]> text(words.GetUTF8Text(tesseract::RIL_WORD));
    if (text)
        word.Text = text.get();
    int left = 0, top = 0, right = 0, bottom = 0;
    words.BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
    word.Left = left;
    word.Right = right;
    word.Top = top / repeat;
    word.Bottom = (bottom + repeat - 1) / repeat;
    word.Line = line;
    word.Confidence = words.Confidence(tesseract::RIL_WORD);
    return word;
}

// A folder under the temporary folder that this call made and only this user may
// enter, so that nobody can put a link where the renderer writes; removed with
// what it holds when it goes.
class PrivateFolder {
public:
    PrivateFolder()
    {
        namespace fs = std::filesystem;
        std::random_device random;
        const fs::path parent = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const fs::path candidate = parent / ("vardale-ocr-" + std::to_string(random()) + std::to_string(random()));
            std::error_code error;
            // create_directory answers false for a name that exists: another's, never reused.
            if (fs::create_directory(candidate, error) && !error) {
                m_path = candidate;
                fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::replace, error);
                if (error)
                    throw ERecognitionError("Text recognition cannot protect its work folder " + m_path.string());
            }
        }
        if (m_path.empty())
            throw ERecognitionError("Text recognition cannot make a work folder in " + parent.string());
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Debian's Tesseract runs parts of the line recogniser in OpenMP teams of four.
// Pages are recognised one per core already, so those teams would only crowd the
// cores and spin while they wait: the thread that recognises keeps them to itself.
// The setting belongs to the calling thread alone in GCC's OpenMP (a thread's own
// data environment), so it is made where recognition runs. A user who sets
// OMP_THREAD_LIMIT chooses for himself, and that is left as it is.
void KeepOpenMpToThisThread()
{
    static const bool userChose = std::getenv("OMP_THREAD_LIMIT") != nullptr;
    if (!userChose)
        omp_set_max_active_levels(0);
}

// The text-only PDF of the page the engine has just recognised.
std::string RenderTextLayer(tesseract::TessBaseAPI& api, const std::string& dataPath)
{
    const PrivateFolder folder;
    const std::string base = (folder.Path() / "page").string();
    {
        tesseract::TessPDFRenderer renderer(base.c_str(), dataPath.c_str(), true);
        if (!renderer.BeginDocument("") || !renderer.AddImage(&api) || !renderer.EndDocument() || !renderer.happy())
            throw ERecognitionError("Text recognition could not write the page's text layer");
    }
    std::ifstream in(base + ".pdf", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw ERecognitionError("Text recognition could not read the page's text layer back");
    return bytes;
}

}  // namespace

std::string DefaultOcrDataPath()
{
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    return prefix != nullptr && *prefix != '\0' ? prefix : VARDALE_TESSDATA_DIR;
}

std::vector<std::string> SplitOcrLanguages(const std::string& languages)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= languages.size()) {
        const size_t end = std::min(languages.find('+', start), languages.size());
        std::string part = languages.substr(start, end - start);
        // "deu + eng" as a person may type it.
        const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
        part.erase(std::find_if_not(part.rbegin(), part.rend(), space).base(), part.end());
        part.erase(part.begin(), std::find_if_not(part.begin(), part.end(), space));
        if (!part.empty() && std::find(result.begin(), result.end(), part) == result.end())
            result.push_back(std::move(part));
        start = end + 1;
    }
    return result;
}

std::vector<std::string> InstalledOcrLanguages(const std::string& dataPath)
{
    std::set<std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dataPath, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const size_t suffix = name.size() - std::min(name.size(), std::char_traits<char>::length(kDataSuffix));
        if (suffix > 0 && name.compare(suffix, std::string::npos, kDataSuffix) == 0 && name.substr(0, suffix) != "osd")
            found.insert(name.substr(0, suffix));
    }
    return {found.begin(), found.end()};
}

std::string OcrLanguagePackage(const std::string& language)
{
    std::string package = "tesseract-ocr-";
    for (const char c : language)
        package += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return package;
}

std::string OcrLanguageProblem(const std::string& languages, const std::string& dataPath)
{
    const std::vector<std::string> wanted = SplitOcrLanguages(languages);
    if (wanted.empty())
        return "No text recognition language is set";
    const std::vector<std::string> installed = InstalledOcrLanguages(dataPath);
    std::string names, packages;
    int32_t missing = 0;
    for (const std::string& language : wanted) {
        if (std::binary_search(installed.begin(), installed.end(), language))
            continue;
        names += (missing == 0 ? "" : ", ") + language;
        packages += (missing == 0 ? "" : " ") + OcrLanguagePackage(language);
        ++missing;
    }
    if (missing == 0)
        return {};
    return std::string(missing == 1 ? "Text recognition language not installed: "
                                    : "Text recognition languages not installed: ") +
           names + " (install " + packages + ")";
}

int32_t OcrRowRepeat(int32_t xDotsPerInch, int32_t yDotsPerInch)
{
    if (xDotsPerInch <= 0 || yDotsPerInch <= 0)
        return 1;
    // Rounded to the nearest whole factor: 204 x 98 gives 2, 204 x 196 and 200 x 200 give 1.
    return std::max<int32_t>(1, (xDotsPerInch + yDotsPerInch / 2) / yDotsPerInch);
}

struct TTextRecogniser::Impl {
    tesseract::TessBaseAPI Api;
    std::string DataPath;
};

TTextRecogniser::TTextRecogniser(const std::string& languages, const std::string& dataPath)
    : m_impl(std::make_unique<Impl>())
{
    // Checked first, so that a missing language is told by name and Tesseract does
    // not print its own complaint.
    if (const std::string problem = OcrLanguageProblem(languages, dataPath); !problem.empty())
        throw ERecognitionError(problem);
    std::string joined;
    for (const std::string& language : SplitOcrLanguages(languages))
        joined += (joined.empty() ? "" : "+") + language;
    // Tesseract's diagnostics (resolution estimates, diacritics) would go to the
    // standard error of a program that runs unattended; they are not ours to show.
    m_impl->Api.SetVariable("debug_file", "/dev/null");
    if (m_impl->Api.Init(dataPath.c_str(), joined.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw ERecognitionError("Text recognition could not load the languages " + joined + " from " + dataPath);
    m_impl->Api.SetPageSegMode(tesseract::PSM_AUTO);
    m_impl->DataPath = dataPath;
}

TTextRecogniser::~TTextRecogniser() = default;

std::vector<TRecognisedWord> TTextRecogniser::Recognise(const TDibGraphic& page)
{
    return Recognise(page, nullptr);
}

std::vector<TRecognisedWord> TTextRecogniser::Recognise(const TDibGraphic& page, std::string* textLayer)
{
    if (page.IsEmpty())
        throw ERecognitionError("Text recognition: the page has no pixels");
    const int32_t repeat = OcrRowRepeat(page.GetXDotsPerInch(), page.GetYDotsPerInch());
    const PreparedPage prepared = page.GetImageFormat() != ifBlackWhite ? PrepareGrey(page, repeat)
                                  : repeat > 1                          ? PrepareBilevelBlended(page, repeat)
                                                                        : PrepareBilevel(page, 1);
    tesseract::TessBaseAPI& api = m_impl->Api;
    KeepOpenMpToThisThread();
    api.SetImage(prepared.Pixels.data(), prepared.Width, prepared.Height, prepared.BytesPerPixel,
                 prepared.BytesPerLine);
    // Square pixels after the repeat: the horizontal resolution is the page's own.
    api.SetSourceResolution(page.GetXDotsPerInch() > 0 ? page.GetXDotsPerInch() : 200);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw ERecognitionError("Text recognition failed on the page");
    }
    std::vector<TRecognisedWord> words;
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    int32_t line = -1;
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_WORD))
                continue;
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || line < 0)
                ++line;
            TRecognisedWord word = WordAt(*it, repeat, line);
            if (!word.Text.empty())
                words.push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
    }
    if (textLayer != nullptr)
        *textLayer = RenderTextLayer(api, m_impl->DataPath);
    api.Clear();
    return words;
}
