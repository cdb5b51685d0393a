// Faxes drawn with a known English text for the recognition tests, and the share of its words a text holds in order.
#pragma once

#include "imaging/EnDiGrph.h"
#include "imaging/qt/DibQt.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace faxtext {

const char* const kText =
    "The quarterly report was sent to the regional office on Monday morning. Please check the "
    "enclosed figures against your own records and reply before the end of the month. Our "
    "warehouse in the north will close for inventory during the second week of April, so any "
    "orders placed after the first should be expected with some delay. The new price list takes "
    "effect on the first of May and replaces every earlier offer. If you have questions about "
    "delivery, invoices or the terms of payment, call our customer service between nine and five. "
    "We thank you for your business and look forward to working with you again.";

constexpr int32_t kFaxWidth = 1728;  // 8.5 inches at 204 dots per inch
constexpr int32_t kMargin = 120;
constexpr int32_t kTextTop = 200;

// The words of a text, lower case, letters and digits only.
inline std::vector<std::string> WordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        std::string kept;
        for (const char c : word)
            if (std::isalnum(static_cast<unsigned char>(c)))
                kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!kept.empty())
            words.push_back(kept);
    }
    return words;
}

// The share of the expected words found in the same order (longest common subsequence).
inline double WordRate(const std::string& text)
{
    const std::vector<std::string> expected = WordsOf(kText), found = WordsOf(text);
    std::vector<std::vector<int32_t>> common(expected.size() + 1, std::vector<int32_t>(found.size() + 1, 0));
    for (size_t i = 1; i <= expected.size(); ++i)
        for (size_t j = 1; j <= found.size(); ++j)
            common[i][j] = expected[i - 1] == found[j - 1] ? common[i - 1][j - 1] + 1
                                                           : std::max(common[i - 1][j], common[i][j - 1]);
    return static_cast<double>(common[expected.size()][found.size()]) / static_cast<double>(expected.size());
}

// The text drawn in grey on white at 204 x 196 dpi, pointSize points high, as a fax's
// fine-mode scan sees it (the 4 % between the two resolutions left aside).
inline QImage FineScan(const QString& family, int32_t pointSize, const char* text = kText)
{
    QImage image(kFaxWidth, 1100, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(pointSize * 196 / 72);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(kMargin, kTextTop, kFaxWidth - 2 * kMargin, 900), Qt::TextWordWrap, QString::fromUtf8(text));
    return image;
}

// Normal mode: every two rows of the fine scan averaged into one, as a scanner
// moving twice the distance per line sees them.
inline QImage NormalScan(const QImage& fine)
{
    QImage image(fine.width(), fine.height() / 2, QImage::Format_Grayscale8);
    for (int32_t y = 0; y < image.height(); ++y) {
        const uchar* a = fine.constScanLine(2 * y);
        const uchar* b = fine.constScanLine(2 * y + 1);
        uchar* out = image.scanLine(y);
        for (int32_t x = 0; x < image.width(); ++x)
            out[x] = static_cast<uchar>((a[x] + b[x] + 1) / 2);
    }
    return image;
}

// The page as the job holds it: one bit per pixel (or the grey values) and the fax's resolution.
inline void MakePage(TDibGraphic& page, const QImage& grey, bool bilevel, int32_t yDotsPerInch)
{
    AssignFromQImage(page, bilevel ? grey.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither) : grey);
    page.SetXDotsPerInch(204);
    page.SetYDotsPerInch(static_cast<uint16_t>(yDotsPerInch));
}

}  // namespace faxtext
