// PdfDocument and the PDF page comparison where qpdf is not built for the system (the Windows cross build): every page refused with a reason.
#include "app/core/PdfDocument.h"
#include "app/core/SamePages.h"

#include "imaging/EnMisc.h"

namespace {

[[noreturn]] void refuse()
{
    throw EReviriduError("PDF output is not available in this build of Vardale");
}

}  // namespace

struct PdfDocument::Impl {};

PdfDocument::PdfDocument(int64_t) : m_impl(std::make_unique<Impl>())
{}

PdfDocument::~PdfDocument() = default;

void PdfDocument::AddGroup4Page(TGroup4Strip)
{
    refuse();
}

void PdfDocument::AddPage(TDibGraphic&)
{
    refuse();
}

void PdfDocument::AddSourcePage(TTiffPageReader&, int32_t, TTiffGraphic&)
{
    refuse();
}

int32_t PdfDocument::PageCount() const
{
    return 0;
}

void PdfDocument::Write(TStream&)
{
    refuse();
}

// No PDF is written here, so none found under an output's name is one of ours.
PagesCompared ComparePdfPages(TStream&, TStream&)
{
    return PagesCompared::Different;
}
