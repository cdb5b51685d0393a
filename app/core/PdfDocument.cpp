// PdfDocument: image pages and the document's file structure through qpdf's object model and writer.
#include "app/core/PdfDocument.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <zlib.h>

namespace {

using Object = QPDFObjectHandle;

// Decimals of a page's size in points: far below what any device resolves.
constexpr int kPointDecimals = 4;
// The longest side a page may have in units of its user space (200 inches at
// the default unit of one point).
constexpr double kMaxPageSide = 14400.0;

// Hands qpdf's output to a TStream in large pieces: the writer sends every token
// on its own. qpdf finishes its pipelines from destructors too, where an
// exception would end the program, so a failure of the stream is kept, nothing
// more is written after it, and Rethrow raises it once the writer has returned.
class StreamPipeline : public Pipeline {
public:
    explicit StreamPipeline(TStream& stream) : Pipeline("vardale output", nullptr), m_stream(stream)
    {
        m_buffer.reserve(kBufferBytes);
    }
    void write(unsigned char const* data, size_t len) override
    {
        if (m_buffer.size() + len > kBufferBytes)
            flush();
        if (len >= kBufferBytes)
            put(data, len);
        else
            m_buffer.insert(m_buffer.end(), data, data + len);
    }
    void finish() override { flush(); }
    void Rethrow()
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    static constexpr size_t kBufferBytes = 256 * 1024;
    void flush()
    {
        if (!m_buffer.empty())
            put(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    void put(unsigned char const* data, size_t len) noexcept
    {
        if (m_error)
            return;
        try {
            m_stream.WriteBuffer(data, static_cast<int64_t>(len));
        } catch (...) {
            m_error = std::current_exception();
        }
    }
    TStream& m_stream;
    std::vector<unsigned char> m_buffer;
    std::exception_ptr m_error;
};

// The CRC-32 of bytes, continued from crc.
uint32_t crcOf(uint32_t crc, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const auto n = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, data, n));
        data += n;
        length -= n;
    }
    return crc;
}

// Hands qpdf, while it writes, every Group 4 strip: one that lies in a source
// stream is read from there, so that it is never held in memory, and a coded
// one is handed over piece by piece, so that it is never gathered into one
// block. Like the pipeline, it keeps a failure of a stream (and gives qpdf zeros
// of the strip's length instead) for Rethrow.
class StripProvider : public QPDFObjectHandle::StreamDataProvider {
public:
    void Add(QPDFObjGen id, TGroup4Strip strip) { m_strips[id] = std::move(strip); }
    void provideStreamData(QPDFObjGen const& id, Pipeline* pipeline) override
    {
        TGroup4Strip& strip = m_strips.at(id);
        if (!strip.Source) {
            for (std::vector<uint8_t>& piece : strip.Pieces)
                pipeline->write(piece.data(), piece.size());
            return;
        }
        uint64_t left = strip.Length;
        if (!m_error) {
            try {
                read(strip, [&](const uint8_t* data, size_t n) {
                    pipeline->write(data, n);
                    left -= n;
                });
            } catch (...) {
                m_error = std::current_exception();
            }
        }
        if (left > 0)
            std::fill(m_buffer.begin(), m_buffer.end(), uint8_t{0});
        while (left > 0) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(left, m_buffer.size()));
            pipeline->write(m_buffer.data(), n);
            left -= n;
        }
    }
    // The CRC-32 of every strip that lies in a source, in the order the strips
    // were added; throws what the streams throw.
    std::vector<uint32_t> StoredCrcs()
    {
        std::vector<uint32_t> crcs;
        for (const auto& [id, strip] : m_strips) {
            if (!strip.Source)
                continue;
            uint32_t crc = crcOf(0, nullptr, 0);
            read(strip, [&](const uint8_t* data, size_t n) { crc = crcOf(crc, data, n); });
            crcs.push_back(crc);
        }
        return crcs;
    }
    void Rethrow()
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    // Reads a strip from its source a buffer at a time, handing each piece to use.
    template <class Use>
    void read(const TGroup4Strip& strip, Use use)
    {
        strip.Source->SetPosition(static_cast<int64_t>(strip.Offset));
        for (uint64_t left = strip.Length; left > 0;) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(left, m_buffer.size()));
            strip.Source->ReadBuffer(m_buffer.data(), static_cast<int64_t>(n));
            use(m_buffer.data(), n);
            left -= n;
        }
    }

    // Ordered by object number, which is the order the pages were added in.
    std::map<QPDFObjGen, TGroup4Strip> m_strips;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(64 * 1024);
    std::exception_ptr m_error;
};

// The names and integers of one document, each made once and shared by every
// dictionary that holds it: qpdf keeps each object it is given until the
// document is written, and a long fax repeats the same few values on every page.
class Scalars {
public:
    Object name(const char* text)
    {
        auto [it, added] = m_names.try_emplace(text);
        if (added)
            it->second = Object::newName(text);
        return it->second;
    }
    Object integer(long long value)
    {
        auto [it, added] = m_integers.try_emplace(value);
        if (added)
            it->second = Object::newInteger(value);
        return it->second;
    }

private:
    std::map<std::string, Object, std::less<>> m_names;
    std::map<long long, Object> m_integers;
};

// Points of a side of pixels at a resolution; 0 dpi is the page image's default.
double points(uint32_t pixels, int32_t dpi, bool horizontal)
{
    if (dpi <= 0) {
        int32_t x = 0, y = 0;
        GetDisplayDpi(x, y);
        dpi = horizontal ? x : y;
        if (dpi <= 0)
            dpi = 96;
    }
    return static_cast<double>(pixels) * 72.0 / static_cast<double>(dpi);
}

// The colour space and bits of a page image's format as a PDF image holds them.
struct ImageKind {
    Object colorSpace;
    int bits = 8;
};

ImageKind imageKindOf(TDibGraphic& page, Scalars& scalars)
{
    const TImageFormat format = page.GetImageFormat();
    switch (format) {
    case ifGray16:
        return {scalars.name("/DeviceGray"), 4};
    case ifGray256:
        return {scalars.name("/DeviceGray"), 8};
    case ifColor16:
    case ifColor256: {
        const int bits = format == ifColor16 ? 4 : 8;
        const TMaxLogPalette& palette = *page.GetPalettePtr();
        const int entries = std::min<int>(palette.palNumEntries, 1 << bits);
        // Indices beyond the palette show as its last entry; an empty palette is one black.
        std::string lookup;
        for (int i = 0; i < entries; ++i) {
            lookup += static_cast<char>(palette.palPalEntry[i].peRed);
            lookup += static_cast<char>(palette.palPalEntry[i].peGreen);
            lookup += static_cast<char>(palette.palPalEntry[i].peBlue);
        }
        if (lookup.empty())
            lookup.assign(3, '\0');
        Object space = Object::newArray();
        space.appendItem(scalars.name("/Indexed"));
        space.appendItem(scalars.name("/DeviceRGB"));
        space.appendItem(Object::newInteger(static_cast<long long>(lookup.size() / 3 - 1)));
        space.appendItem(Object::newString(lookup));
        return {space, bits};
    }
    case ifTrueColor:
    default:
        return {scalars.name("/DeviceRGB"), 8};
    }
}

// The page's rows, top first, without their padding (red, green, blue for true
// colour), through Flate.
std::shared_ptr<Buffer> deflateRows(TDibGraphic& page, int bits)
{
    const bool trueColor = page.GetImageFormat() == ifTrueColor;
    const auto width = static_cast<size_t>(page.GetWidth());
    const size_t rowBytes = trueColor ? width * 3 : (width * static_cast<size_t>(bits) + 7) / 8;
    Pl_Buffer collected("vardale image");
    Pl_Flate deflate("vardale deflate", &collected, Pl_Flate::a_deflate);
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < page.GetHeight(); ++y) {
        const uint8_t* line = page.GetScanLine(y);
        if (trueColor) {
            for (size_t x = 0; x < width; ++x) {
                row[3 * x] = line[3 * x + 2];
                row[3 * x + 1] = line[3 * x + 1];
                row[3 * x + 2] = line[3 * x];
            }
            deflate.write(row.data(), rowBytes);
        } else {
            deflate.write(line, rowBytes);
        }
    }
    deflate.finish();
    return collected.getBufferSharedPointer();
}

}  // namespace

std::string PdfDateOf(int64_t secondsSinceEpoch)
{
    using namespace std::chrono;
    const sys_seconds time{seconds{secondsSinceEpoch}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "D:%04d%02u%02u%02lld%02lld%02lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

struct PdfDocument::Impl {
    QPDF pdf;
    Scalars scalars;
    TGroup4Encoder group4;
    // The Group 4 strips, coded ones in their pieces and stored ones in their
    // source, until qpdf writes them.
    std::shared_ptr<StripProvider> strips = std::make_shared<StripProvider>();
    int64_t date = 0;
    int32_t pages = 0;

    // The document's ID in the making: the pages' image dictionaries,
    // resolutions and coded bytes' lengths and CRC-32s, in page order, go into
    // an MD5 as the pages come. The strips still in their source are read for
    // their CRC-32s only when the document is written; those come last.
    std::shared_ptr<QPDFCryptoImpl> identity = QPDFCryptoProvider::getImpl();

    void identify(const std::string& text)
    {
        identity->MD5_update(reinterpret_cast<const unsigned char*>(text.data()), text.size() + 1);
    }

    // crc: the coded bytes' CRC-32, none for a strip still in its source.
    void identify(Object image, int32_t xDpi, int32_t yDpi, size_t length, std::optional<uint32_t> crc)
    {
        std::string text = image.getDict().unparse() + " " + std::to_string(xDpi) + " " + std::to_string(yDpi) + " " +
                           std::to_string(length);
        if (crc)
            text += " " + std::to_string(*crc);
        identify(text);
    }

    // The ID's lasting word: the MD5 of the date and every page's identity. It
    // stands for the whole content without putting the written file through
    // MD5, which would take longer than the rest of writing a passed-through fax.
    std::string documentId()
    {
        identify(PdfDateOf(date));
        for (const uint32_t crc : strips->StoredCrcs())
            identify(std::to_string(crc));
        identity->MD5_finalize();
        QPDFCryptoImpl::MD5_Digest digest;
        identity->MD5_digest(digest);
        return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
    }

    // What pages of one size share: the media box and the content that draws
    // the page's image over it, and the page's user unit where it has one. A
    // fax holds many pages of one size, and every object qpdf keeps costs
    // memory until the document is written.
    struct PageFrame {
        Object box;
        Object content;
        Object userUnit;  // null for the default unit of one point
    };
    std::map<std::tuple<uint32_t, uint32_t, int32_t, int32_t>, PageFrame> frames;
    // Whether a page needs a user unit, which PDF 1.6 brought.
    bool userUnits = false;

    const PageFrame& frameOf(uint32_t width, uint32_t height, int32_t xDpi, int32_t yDpi)
    {
        auto [it, added] = frames.try_emplace({width, height, xDpi, yDpi});
        if (!added)
            return it->second;
        double sideWidth = points(width, xDpi, true);
        double sideHeight = points(height, yDpi, false);
        // A side of a page may take 14,400 units at most: a longer page (a roll
        // fax 200 inches long or more) is measured in larger units, the
        // smallest whole number of points that brings both sides within the
        // bound, so that it keeps its real size.
        Object userUnit = Object::newNull();
        if (const double longest = std::max(sideWidth, sideHeight); longest > kMaxPageSide) {
            const double unit = std::ceil(longest / kMaxPageSide);
            sideWidth /= unit;
            sideHeight /= unit;
            userUnit = Object::newInteger(static_cast<long long>(unit));
            userUnits = true;
        }
        Object pageWidth = Object::newReal(sideWidth, kPointDecimals);
        Object pageHeight = Object::newReal(sideHeight, kPointDecimals);
        Object box = Object::newArray();
        box.appendItem(Object::newInteger(0));
        box.appendItem(Object::newInteger(0));
        box.appendItem(pageWidth);
        box.appendItem(pageHeight);
        // The content stream is drawing operators, which qpdf does not compose: the
        // image's unit square scaled to the page, numbers as qpdf writes them.
        const std::string content = "q " + pageWidth.unparse() + " 0 0 " + pageHeight.unparse() + " 0 0 cm /Im0 Do Q\n";
        it->second = {pdf.makeIndirectObject(box), pdf.newStream(content), userUnit};
        return it->second;
    }

    // A page that the image fills: its media box in points, its one XObject, and
    // the content that scales the image onto it.
    void addImagePage(Object image, uint32_t width, uint32_t height, int32_t xDpi, int32_t yDpi)
    {
        const PageFrame& frame = frameOf(width, height, xDpi, yDpi);
        Object xobjects = Object::newDictionary();
        xobjects.replaceKey("/Im0", image);
        Object resources = Object::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        Object page = Object::newDictionary();
        page.replaceKey("/Type", scalars.name("/Page"));
        page.replaceKey("/MediaBox", frame.box);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", frame.content);
        if (Object unit = frame.userUnit; !unit.isNull())
            page.replaceKey("/UserUnit", unit);
        pdf.addPage(pdf.makeIndirectObject(page), false);
        ++pages;
    }

    // The decoding parameters of Group 4 strips of one size, shared likewise.
    std::map<std::pair<uint32_t, uint32_t>, Object> group4Parms;

    Object group4ParmsOf(uint32_t width, uint32_t height)
    {
        auto [it, added] = group4Parms.try_emplace({width, height});
        if (added) {
            // Runs coded as black decode to 0, black in DeviceGray: a CCITT page is
            // read as min-is-white whatever its photometric tag says.
            Object parms = Object::newDictionary();
            parms.replaceKey("/K", scalars.integer(-1));
            parms.replaceKey("/Columns", Object::newInteger(width));
            parms.replaceKey("/Rows", Object::newInteger(height));
            parms.replaceKey("/BlackIs1", Object::newBool(false));
            it->second = pdf.makeIndirectObject(parms);
        }
        return it->second;
    }

    Object newImage(uint32_t width, uint32_t height, const Object& colorSpace, int bits)
    {
        Object image = pdf.newStream();
        Object dict = image.getDict();
        dict.replaceKey("/Type", scalars.name("/XObject"));
        dict.replaceKey("/Subtype", scalars.name("/Image"));
        dict.replaceKey("/Width", scalars.integer(width));
        dict.replaceKey("/Height", scalars.integer(height));
        dict.replaceKey("/ColorSpace", colorSpace);
        dict.replaceKey("/BitsPerComponent", scalars.integer(bits));
        return image;
    }
};

PdfDocument::PdfDocument(int64_t documentDate) : m_impl(std::make_unique<Impl>())
{
    m_impl->pdf.setSuppressWarnings(true);
    m_impl->pdf.emptyPDF();
    m_impl->identity->MD5_init();
    m_impl->date = documentDate;
}

PdfDocument::~PdfDocument() = default;

int32_t PdfDocument::PageCount() const
{
    return m_impl->pages;
}

void PdfDocument::AddGroup4Page(TGroup4Strip strip)
{
    Object image = m_impl->newImage(strip.Width, strip.Height, m_impl->scalars.name("/DeviceGray"), 1);
    const Object parms = m_impl->group4ParmsOf(strip.Width, strip.Height);
    const uint32_t width = strip.Width, height = strip.Height;
    const int32_t xDpi = strip.XDotsPerInch, yDpi = strip.YDotsPerInch;
    std::optional<uint32_t> crc;
    uint64_t length = strip.Length;
    if (!strip.Source) {
        crc = crcOf(0, nullptr, 0);
        length = 0;
        for (const std::vector<uint8_t>& piece : strip.Pieces) {
            crc = crcOf(*crc, piece.data(), piece.size());
            length += piece.size();
        }
    }
    m_impl->strips->Add(image.getObjGen(), std::move(strip));
    image.replaceStreamData(m_impl->strips, m_impl->scalars.name("/CCITTFaxDecode"), parms);
    // A coded strip's length goes into its image's dictionary, and so into the
    // document's ID, as it did when qpdf was handed the strip as one block; the
    // writer puts the length it writes in any case.
    if (crc)
        image.getDict().replaceKey("/Length", Object::newInteger(static_cast<long long>(length)));
    m_impl->identify(image, xDpi, yDpi, static_cast<size_t>(length), crc);
    m_impl->addImagePage(image, width, height, xDpi, yDpi);
}

void PdfDocument::AddPage(TDibGraphic& page)
{
    if (page.GetWidth() <= 0 || page.GetHeight() <= 0)
        throw EReviriduError("Cannot write an empty image");
    if (page.GetImageFormat() == ifBlackWhite)
        return AddGroup4Page(m_impl->group4.Encode(page));
    const ImageKind kind = imageKindOf(page, m_impl->scalars);
    const auto width = static_cast<uint32_t>(page.GetWidth());
    const auto height = static_cast<uint32_t>(page.GetHeight());
    Object image = m_impl->newImage(width, height, kind.colorSpace, kind.bits);
    const std::shared_ptr<Buffer> rows = deflateRows(page, kind.bits);
    image.replaceStreamData(rows, m_impl->scalars.name("/FlateDecode"), Object::newNull());
    m_impl->identify(image, page.GetXDotsPerInch(), page.GetYDotsPerInch(), rows->getSize(),
                     crcOf(crcOf(0, nullptr, 0), rows->getBuffer(), rows->getSize()));
    m_impl->addImagePage(image, width, height, page.GetXDotsPerInch(), page.GetYDotsPerInch());
}

void PdfDocument::AddSourcePage(TTiffPageReader& reader, int32_t pageNumber, TTiffGraphic& graphic)
{
    TGroup4Strip strip;
    if (reader.LocateGroup4Strip(pageNumber, strip))
        return AddGroup4Page(std::move(strip));
    reader.LoadPage(graphic, pageNumber);
    AddPage(graphic);
    // Only the page's code is kept: its pixels go before the next page is read
    // and before qpdf gathers each image's code to write it.
    graphic.Clear();
}

void PdfDocument::Write(TStream& output)
{
    QPDF& pdf = m_impl->pdf;
    const std::string date = PdfDateOf(m_impl->date);
    Object info = Object::newDictionary();
    info.replaceKey("/CreationDate", Object::newString(date));
    info.replaceKey("/ModDate", Object::newString(date));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    // qpdf keeps the first word of the ID it is given, the document's lasting
    // identity, and writes its own fixed second word, the one that would change
    // with a revision: these documents are written once and never revised.
    const std::string id = m_impl->documentId();
    Object ids = Object::newArray();
    ids.appendItem(Object::newString(id));
    ids.appendItem(Object::newString(id));
    pdf.getTrailer().replaceKey("/ID", ids);

    StreamPipeline pipeline(output);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipeline);
    // Streams go out exactly as they were added; the ID's first word is the
    // content's, the second qpdf's fixed one.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.setStaticID(true);
    if (m_impl->userUnits)
        writer.setMinimumPDFVersion("1.6");
    writer.write();
    m_impl->strips->Rethrow();
    pipeline.Rethrow();
}
