// TextLayers where Tesseract is not built for the system (the Windows cross build): the searchable type says it is not available.
#include "app/core/TextLayers.h"

#include "platform/Exception.h"

namespace {

const char* const kUnavailable = "SearchablePDF output is not available in this build of Vardale";

}  // namespace

std::string TextLayerProblem(const std::string&)
{
    return kUnavailable;
}

std::string DefaultTextLayerLanguages()
{
    return "eng";
}

struct TextLayers::Impl {};

TextLayers::TextLayers(const std::string&)
{
    throw Exception(kUnavailable);
}

TextLayers::~TextLayers() = default;

void TextLayers::Add(std::unique_ptr<TDibGraphic>)
{}

std::string TextLayers::Next()
{
    throw Exception(kUnavailable);
}

int32_t TextLayers::PagesAhead() const
{
    return 0;
}
