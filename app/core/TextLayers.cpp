// TextLayers on the ocr library's parallel page recognition.
#include "app/core/TextLayers.h"

#include "ocr/LocaleLanguages.h"
#include "ocr/PageRecognition.h"

// Thin layer over the ocr library: each call is passed straight on, and the page recognition sits
// behind Impl, so that users of the header need none of the ocr types. Pages go in through Add and
// their layers come out of Next.
std::string TextLayerProblem(const std::string& languages)
{
    return OcrLanguageProblem(languages, DefaultOcrDataPath());
}

std::string DefaultTextLayerLanguages()
{
    return DefaultOcrLanguages(UserLocaleName(), InstalledOcrLanguages(DefaultOcrDataPath()));
}

struct TextLayers::Impl {
    explicit Impl(const std::string& languages) : Recognition(languages) {}
    TPageRecognition Recognition;
};

TextLayers::TextLayers(const std::string& languages) : m_impl(std::make_unique<Impl>(languages))
{}

TextLayers::~TextLayers() = default;

void TextLayers::Add(std::unique_ptr<TDibGraphic> page)
{
    m_impl->Recognition.Add(std::move(page));
}

std::string TextLayers::Next()
{
    return m_impl->Recognition.Next().TextLayer;
}

// Twice the number of workers: with 4 of them 8 pages, so that one finishing its page finds
// another waiting.
int32_t TextLayers::PagesAhead() const
{
    return 2 * m_impl->Recognition.Workers();
}
