// vardale-make-text-fax: writes a multi-page Group 4 fax of English text set in DejaVu, for the searchable PDF benchmark.
#include "imaging/qt/DibQt.h"
#include "platform/Stream.h"
#include "tiff/EnTifGr.h"
#include "tiff/ImagingLibrary.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Sets pages of running text with Qt, turns them black and white and appends each to one stream as
// a Group 4 TIFF page. textPage draws at 196 dots per inch down the page and, for the coarser
// mode, merges pairs of rows before the threshold. main then gives the graphic the matching
// resolution and the compression, both before AppendToStream writes it.
const char* const kSentences[] = {
    "The quarterly report was sent to the regional office on Monday morning.",
    "Please check the enclosed figures against your own records and reply before the end of the month.",
    "Our warehouse in the north will close for inventory during the second week of April.",
    "Orders placed after the first should be expected with some delay.",
    "The new price list takes effect on the first of May and replaces every earlier offer.",
    "If you have questions about delivery, invoices or the terms of payment, call our customer service.",
    "We thank you for your business and look forward to working with you again.",
    "The meeting of the board has been moved to Thursday afternoon at three.",
};

// A letter-sized page of paragraphs, the sentences taken from a different start on each page.
QImage textPage(int page, int yDotsPerInch)
{
    QImage fine(1728, 2200, QImage::Format_Grayscale8);
    fine.fill(Qt::white);
    QPainter painter(&fine);
    QFont font(page % 2 == 0 ? "DejaVu Serif" : "DejaVu Sans");
    // 11 points at 196 dots per inch: 2156 / 72, cut to 29 pixels.
    font.setPixelSize(11 * 196 / 72);
    painter.setFont(font);
    QString text;
    // Forty sentences in paragraphs of five. Both the starting sentence and the typeface repeat
    // after 8 pages, so page 8 looks like page 0.
    for (int i = 0; i < 40; ++i)
        text += QString::fromUtf8(kSentences[(page + i) % std::size(kSentences)]) + (i % 5 == 4 ? "\n\n" : " ");
    painter.drawText(QRect(120, 160, 1728 - 240, 2200 - 320), Qt::TextWordWrap, text);
    painter.end();
    if (yDotsPerInch == 196)
        return fine.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // Only the vertical resolution halves, so the width stays 1728. Averaging grey rows lets thin
    // horizontal strokes count in the result, where dropping every other row could lose them; the
    // 1 added rounds halves up.
    QImage normal(1728, 1100, QImage::Format_Grayscale8);
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x)
            normal.scanLine(y)[x] = static_cast<uchar>((fine.constScanLine(2 * y)[x] + fine.constScanLine(2 * y + 1)[x] + 1) / 2);
    return normal.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vardale-make-text-fax OUT.tif PAGES fine|normal\n");
        return 2;
    }
    // QGuiApplication picks its platform plugin when constructed, so the default for running
    // without a display must be set before it. A value already in the environment wins.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const ImagingLibrary imaging;
    const int pages = std::atoi(argv[2]);
    // Any word other than "normal" selects fine.
    const int yDotsPerInch = std::string(argv[3]) == "normal" ? 98 : 196;
    TFileStream out(argv[1], fmCreate, fmShareExclusive);
    for (int page = 0; page < pages; ++page) {
        TTiffGraphic graphic;
        AssignFromQImage(graphic, textPage(page, yDotsPerInch));
        graphic.SetXDotsPerInch(204);
        graphic.SetYDotsPerInch(static_cast<uint16_t>(yDotsPerInch));
        graphic.SetCompression(tcGroup4);
        graphic.AppendToStream(out);
    }
    return 0;
}
