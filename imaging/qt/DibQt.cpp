// DibQt: drawing and exchange of page images through QPainter, QImage and QClipboard; the Qt services of the core.
#include "imaging/qt/DibQt.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPicture>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

// QTimer as the page image's animation timer.
class QtAnimationTimer : public TAnimationTimer {
public:
    // The callback lives in the lambda connected to m_timer, so it goes when the timer is
    // destroyed and cannot be called afterwards.
    explicit QtAnimationTimer(std::function<void()> onTimer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [onTimer = std::move(onTimer)] {
            // No exception may leave a Qt slot. A frame that cannot be shown leaves
            // the image as it was; the timer has been armed again already.
            try {
                onTimer();
            } catch (...) {
            }
        });
    }
    // A negative interval counts as 0, which fires as soon as the event loop gets to it. The timer
    // repeats until Stop, and starting it while it runs begins the interval anew.
    void Start(int32_t intervalMs) override { m_timer.start(std::max(intervalMs, 0)); }
    void Stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

// The colour table as the image's depth indexes it; entries beyond the used
// ones are black, as the page image reads them.
QList<QRgb> colourTable(const TBitmapInfo& info)
{
    // Meant for paletted depths only: 1, 4 and 8 bits give 2, 16 and 256 entries.
    const int size = 1 << info.bmiHeader.biBitCount;
    QList<QRgb> table(size, qRgb(0, 0, 0));
    // The used count is capped at the table size, so a larger count in the header cannot write
    // past the end.
    const int used = std::min<int>(static_cast<int>(info.bmiHeader.biClrUsed), size);
    for (int i = 0; i < used; ++i) {
        const TRgbQuad& q = info.bmiColors[i];
        table[i] = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    return table;
}

void setResolution(QImage& target, const TDibGraphic& image)
{
    // QImage ignores 0 and keeps its default: it cannot say "unknown".
    target.setDotsPerMeterX(image.GetBitmapInfo().bmiHeader.biXPelsPerMeter);
    target.setDotsPerMeterY(image.GetBitmapInfo().bmiHeader.biYPelsPerMeter);
}

// Copies rows of the same layout from a top-first QImage into the image.
void copyRowsIn(TDibGraphic& image, const QImage& rows)
{
    // The shorter of the two line lengths, so neither buffer is overrun if their padding differs.
    // The height is taken from the image, so rows must have at least as many lines.
    const auto length = static_cast<size_t>(std::min<qsizetype>(image.GetBytesPerLine(), rows.bytesPerLine()));
    for (int32_t y = 0; y < image.GetHeight(); ++y)
        std::memcpy(image.GetScanLine(y), rows.constScanLine(y), length);
}

// A top-first true-colour bitmap of the image's size, black, painted by draw.
QImage paintedPage(int32_t width, int32_t height, const std::function<void(QPainter&, const QRect&)>& draw)
{
    QImage page(width, height, QImage::Format_RGB32);
    // QImage reports a failed allocation, or a width or height of 0, by being null rather than by
    // throwing.
    if (page.isNull())
        throw std::bad_alloc();
    page.fill(Qt::black);
    {
        // The painter lives in its own block so that it has finished with the page before the page
        // is converted.
        QPainter painter(&page);
        draw(painter, QRect(0, 0, width, height));
    }
    // Painting is done in 32 bits; the conversion gives the 24-bit blue, green, red order that
    // copyRowsIn can copy byte for byte.
    return page.convertToFormat(QImage::Format_BGR888);
}

}  // namespace

void InstallDibQtServices()
{
    SetDisplayDpiProvider([](int32_t& xDpi, int32_t& yDpi) {
        // Without a GUI application or a screen both values stay as the caller set them.
        if (qGuiApp == nullptr)
            return;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            xDpi = static_cast<int32_t>(std::lround(screen->logicalDotsPerInchX()));
            yDpi = static_cast<int32_t>(std::lround(screen->logicalDotsPerInchY()));
        }
    });
    SetAnimationTimerFactory([](std::function<void()> onTimer) -> std::unique_ptr<TAnimationTimer> {
        return std::make_unique<QtAnimationTimer>(std::move(onTimer));
    });
    SetProcessMessagesHandler([] {
        // Pending events are handled inside this call, so other handlers may run before the core
        // gets control back.
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents();
    });
    SetBitmapFileLoader([](TDibGraphic& image, TMemoryStream& file) {
        QImage decoded;
        // Decoding is finished before the image is touched, so a file that cannot be read leaves
        // it unchanged.
        if (!decoded.loadFromData(file.Memory(), static_cast<int>(file.GetSize()), "BMP"))
            throw EInvalidGraphic("Invalid bitmap");
        AssignFromQImage(image, decoded);
    });
}

// Clears the same four hooks that InstallDibQtServices sets; a hook added there needs its
// counterpart here.
void RemoveDibQtServices()
{
    SetDisplayDpiProvider(nullptr);
    SetAnimationTimerFactory(nullptr);
    SetProcessMessagesHandler(nullptr);
    SetBitmapFileLoader(nullptr);
}

// Returns an independent copy of the pixels. The result is null for an empty image and also when
// no memory can be had, so callers test isNull.
QImage ToQImage(const TDibGraphic& image)
{
    if (image.GetEmpty())
        return QImage();
    const TBitmapInfo& info = image.GetBitmapInfo();
    const int32_t width = image.GetWidth();
    const int32_t height = image.GetHeight();
    const int bits = info.bmiHeader.biBitCount;
    // Both 4 and 8 bits become Indexed8; 1 and 24 bits have a Qt format with the same row layout.
    const QImage::Format format =
        bits == 1 ? QImage::Format_Mono : (bits == 24 ? QImage::Format_BGR888 : QImage::Format_Indexed8);
    QImage result(width, height, format);
    if (result.isNull())
        return result;
    // True colour has no table, and colourTable would build one of 2^24 entries for it.
    if (bits != 24)
        result.setColorTable(colourTable(info));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* source = image.GetScanLine(y);
        uchar* target = result.scanLine(y);
        // The left pixel of each pair sits in the high half of the byte: 0x3A gives index 3 for x
        // = 0 and index 10 for x = 1.
        if (bits == 4) {
            // Qt has no 4-bit format: one index per byte.
            for (int32_t x = 0; x < width; ++x)
                target[x] = static_cast<uchar>((x & 1) ? (source[x >> 1] & 0x0F) : (source[x >> 1] >> 4));
        } else {
            std::memcpy(target, source,
                        static_cast<size_t>(std::min<qsizetype>(image.GetBytesPerLine(), result.bytesPerLine())));
        }
    }
    setResolution(result, image);
    return result;
}

// Converts the whole page on each call, whatever the size of rect.
void Draw(TDibGraphic& image, QPainter& painter, const QRect& rect)
{
    const QImage view = ToQImage(image);
    if (!view.isNull()) {
        // Saved and restored so that the rendering hint set here does not stay on the caller's
        // painter.
        painter.save();
        // Halftone for paletted pages, colour-on-colour for true colour: Qt's
        // nearest counterparts are smooth filtering and none. Qt paints on no
        // palette-based device, so no halftone palette is needed.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, image.GetImageFormat() != ifTrueColor);
        // At equal size only the corner is passed, so no scaling is requested.
        if (rect.width() == image.GetWidth() && rect.height() == image.GetHeight())
            painter.drawImage(rect.topLeft(), view);
        else
            painter.drawImage(rect, view);
        painter.restore();
    }
    // Runs even when nothing was drawn, and also when AssignTo paints through Draw.
    if (image.OnAfterDraw)
        image.OnAfterDraw(image);
}

// The page is painted into a separate bitmap and moved to destination last, so an exception leaves
// destination as it was. An empty image returns early, without calling OnAfterDraw.
void AssignTo(TDibGraphic& image, QImage& destination)
{
    if (image.GetEmpty()) {
        destination = QImage();
        return;
    }
    QImage bitmap(image.GetWidth(), image.GetHeight(), QImage::Format_RGB888);
    if (bitmap.isNull())
        throw std::bad_alloc();
    bitmap.fill(Qt::black);
    {
        QPainter painter(&bitmap);
        Draw(image, painter, QRect(0, 0, image.GetWidth(), image.GetHeight()));
    }
    setResolution(bitmap, image);
    destination = std::move(bitmap);
}

void AssignTo(TDibGraphic& /*image*/, QIcon& /*destination*/)
{
    TDibGraphic::RaiseCannotAssign("QIcon");
}

// First brings the source into rows that match one of the image's own layouts, with a format and
// colour table to go with them; then NewImage sets up the page and copyRowsIn fills it. A refused
// source throws before the image is changed.
void AssignFromQImage(TDibGraphic& image, const QImage& source)
{
    if (source.isNull())
        throw EInvalidGraphic("Invalid bitmap");

    QImage rows;
    TImageFormat format;
    QList<QRgb> table;
    switch (source.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        // MonoLSB keeps the leftmost pixel in the lowest bit; the conversion moves it to the
        // highest, as the page rows have it.
        rows = source.convertToFormat(QImage::Format_Mono);
        format = ifBlackWhite;
        table = source.colorTable();
        break;
    case QImage::Format_Indexed8:
        rows = source;
        format = ifColor256;
        table = source.colorTable();
        break;
    case QImage::Format_Grayscale8:
        rows = source;
        format = ifColor256;
        // A grayscale QImage carries no table, so one is built in which index i is the grey (i, i,
        // i).
        for (int i = 0; i < 256; ++i)
            table.push_back(qRgb(i, i, i));
        break;
    default:
        // Other formats are judged by depth alone: 16 or 32 bits are converted to 24 and lose any
        // alpha, while 64 bits per pixel are refused.
        switch (source.depth()) {
        case 8:
        case 16:
        case 24:
        case 32:
            rows = source.convertToFormat(QImage::Format_BGR888);
            format = ifTrueColor;
            break;
        default:
            throw EReviriduError("Unsupported bit count");
        }
    }
    if (rows.isNull())
        throw std::bad_alloc();

    // Declared out here because paletteArg points to it and it must last until NewImage is called.
    TMaxLogPalette palette{};
    const TMaxLogPalette* paletteArg = nullptr;
    if (format != ifTrueColor && !table.isEmpty()) {
        // QRgb values lie in memory as a bitmap's colour table does.
        const qsizetype maxEntries = format == ifBlackWhite ? 2 : 256;
        // A shorter table passes only the entries it has: an Indexed8 source with 16 colours gives
        // 16, not 256.
        palette = PaletteFromColourTable(reinterpret_cast<const uint8_t*>(table.constData()),
                                         static_cast<size_t>(std::min(table.size(), maxEntries)));
        paletteArg = &palette;
    }
    // Must come before copyRowsIn, which takes the height and line length from the image. The
    // resolution is converted from dots per metre to dots per inch.
    image.NewImage(rows.width(), rows.height(), format, paletteArg, PelsPerMeterToDpi(source.dotsPerMeterX()),
                   PelsPerMeterToDpi(source.dotsPerMeterY()));
    copyRowsIn(image, rows);
}

void AssignFromDrawable(TDibGraphic& image, int32_t width, int32_t height,
                        const std::function<void(QPainter& painter, const QRect& rect)>& draw)
{
    // The image is set up before draw is called, so draw must not count on its former page. The
    // zeros leave the resolution unknown.
    image.NewImage(width, height, ifTrueColor, nullptr, 0, 0);
    copyRowsIn(image, paintedPage(width, height, draw));
}

void AssignFromPicture(TDibGraphic& image, const QPicture& picture)
{
    const QRect bounds = picture.boundingRect();
    // The shift brings the picture's top left corner to the origin: with bounds starting at (10,
    // 20) it is drawn at (-10, -20).
    AssignFromDrawable(image, bounds.width(), bounds.height(),
                       [&](QPainter& painter, const QRect&) { painter.drawPicture(-bounds.topLeft(), picture); });
}

void LoadFromClipboardFormat(TDibGraphic& image, uint16_t format, const QMimeData* data)
{
    const std::string unknown = "Unknown clipboard format, " + std::to_string(format);
    // The null test comes before hasImage, so a clipboard without data ends in the same error as a
    // wrong format.
    if (format != CF_BITMAP || data == nullptr || !data->hasImage())
        throw EInvalidGraphic(unknown);
    const QImage bitmap = qvariant_cast<QImage>(data->imageData());
    if (bitmap.isNull())
        throw EInvalidGraphic(unknown);
    // No display that Qt drives is palette-based: the bitmap is always taken as it is.
    AssignFromQImage(image, bitmap);
}

std::unique_ptr<QMimeData> SaveToClipboardFormat(const TDibGraphic& image, uint16_t& format)
{
    format = CF_BITMAP;
    QImage bitmap = ToQImage(image);
    // Black and white pages stay at one bit per pixel; the others go out as 32-bit colour. A null
    // bitmap skips this step, so an empty image ends in the error below.
    if (!bitmap.isNull() && image.GetImageFormat() != ifBlackWhite)
        bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    if (bitmap.isNull())
        throw EReviriduError("CopyBitmap: CreateBitmap failed");
    auto data = std::make_unique<QMimeData>();
    data->setImageData(bitmap);
    return data;
}

void AssignFromClipboard(TDibGraphic& image, const QClipboard& clipboard)
{
    LoadFromClipboardFormat(image, CF_BITMAP, clipboard.mimeData());
}

void CopyToClipboard(const TDibGraphic& image, QClipboard& clipboard)
{
    uint16_t format = 0;
    // The clipboard takes ownership, hence release. The data is built first, so if that throws the
    // clipboard keeps its contents.
    clipboard.setMimeData(SaveToClipboardFormat(image, format).release());
}
