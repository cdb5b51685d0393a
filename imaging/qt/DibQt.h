// DibQt: a page image drawn with QPainter and exchanged with QImage, other drawables and the clipboard; the Qt services of the page image core.
#pragma once

#include "imaging/EnDiGrph.h"

#include <QImage>

#include <functional>
#include <memory>

class QClipboard;
class QIcon;
class QMimeData;
class QPainter;
class QPicture;
class QRect;

// Installs the Qt side of the page image core: the display's dots per inch (the
// primary screen's logical DPI), QTimer-driven animation timers, handling of
// pending events during a frame switch, and bitmap-file decoding for compressed
// packed bitmaps. Call once the QGuiApplication exists; RemoveDibQtServices
// before it goes (timers already made keep working until their images go).
void InstallDibQtServices();
void RemoveDibQtServices();

// Paints the image into rect: unscaled at rect's top left when rect has the
// image's size, else the whole image stretched into it (smoothly for paletted
// formats, nearest pixel for true colour). Uses the colour table the image was
// made with. Then calls image.OnAfterDraw when set, also for an empty image,
// which paints nothing. The painter's state is left as it was.
void Draw(TDibGraphic& image, QPainter& painter, const QRect& rect);

// The image as a QImage of its own kind, top row first: Format_Mono (1 bit) or
// Format_Indexed8 (4 and 8 bits) with the colour table, padded with black to
// every index the depth has; Format_BGR888 for true colour. The resolution goes
// along when it is not 0. A null QImage for an empty image or when memory is short.
QImage ToQImage(const TDibGraphic& image);

// The image as a 24-bit bitmap: destination becomes a Format_RGB888 QImage of the
// image's size (null for an empty image) with the image drawn into it by Draw,
// and the image's resolution. Throws std::bad_alloc when it cannot be made.
void AssignTo(TDibGraphic& image, QImage& destination);
// There is no icon image class in the imaging layer to write an icon with: raises
// EReviriduError "Cannot assign a TDibGraphic to a QIcon".
void AssignTo(TDibGraphic& image, QIcon& destination);

// Makes the image from a bitmap. 1-bit formats become ifBlackWhite and
// Format_Indexed8 ifColor256, each with the colour table as palette (the
// format's default when it is empty); Format_Grayscale8 becomes ifColor256 with a
// grey ramp; every other format of 8, 16, 24 or 32 bits becomes ifTrueColor.
// A resolution outside 1..65535 dots per inch becomes the display's. Raises
// EInvalidGraphic "Invalid bitmap" for a null QImage and EReviriduError
// "Unsupported bit count" for other depths; the image is unchanged then.
void AssignFromQImage(TDibGraphic& image, const QImage& source);

// Makes the image a black true-colour page of width x height at the display's
// resolution, on which draw paints into QRect(0, 0, width, height). Raises what
// NewImage raises.
void AssignFromDrawable(TDibGraphic& image, int32_t width, int32_t height,
                        const std::function<void(QPainter& painter, const QRect& rect)>& draw);
// AssignFromDrawable with the picture's bounding rectangle as page.
void AssignFromPicture(TDibGraphic& image, const QPicture& picture);

// Clipboard exchange. LoadFromClipboardFormat takes an image from clipboard data
// of format CF_BITMAP; any other format, or data without an image, raises
// EInvalidGraphic "Unknown clipboard format, %d" with the format number.
void LoadFromClipboardFormat(TDibGraphic& image, uint16_t format, const QMimeData* data);
// Sets format to CF_BITMAP and returns clipboard data holding the image: 1-bit
// monochrome for ifBlackWhite, 32-bit otherwise; the caller owns it. Raises
// EReviriduError "CopyBitmap: CreateBitmap failed" for an empty image or when
// memory is short.
std::unique_ptr<QMimeData> SaveToClipboardFormat(const TDibGraphic& image, uint16_t& format);
// The image from the clipboard's bitmap (LoadFromClipboardFormat with CF_BITMAP).
void AssignFromClipboard(TDibGraphic& image, const QClipboard& clipboard);
// Puts the image on the clipboard (SaveToClipboardFormat).
void CopyToClipboard(const TDibGraphic& image, QClipboard& clipboard);
