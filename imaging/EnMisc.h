// EnMisc: pixel format enumeration, the imaging error classes, and small helpers.
#pragma once

#include "platform/Clock.h"
#include "platform/Exception.h"

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

// Pixel formats of a page image (bits per pixel 1, 4, 8, 4, 8, 24; the first five paletted).
enum TImageFormat : uint8_t {
    ifBlackWhite = 0,
    ifGray16 = 1,
    ifGray256 = 2,
    ifColor16 = 3,
    ifColor256 = 4,
    ifTrueColor = 5,
};

// What kind of failure an imaging error is, for whoever tells a person why; the
// message text stays the one raised.
enum class FailureKind : uint8_t {
    Unknown,                 // the message says all that is known
    NotTiff,                 // the stream holds nothing the library opens as a TIFF
    LzwCompression,          // a page coded with LZW, which this reader refuses
    UnsupportedCompression,  // value: the page's compression code
    MissingTag,              // tag: what the page lacks that it needs
    UnsupportedBitCount,     // value: the bits per pixel (or sample) refused
    NoPixels,                // a page of width or height 0
    Undecodable,             // the page's coded data cannot be decoded
    DataBeyondEnd,           // the page's coded data reaches beyond the end of the file
    OutOfMemory,
    PageTooLargeForMemory,   // no page image of that size can be made
};

// A failure as the place that saw it knows it: the kind, the page (from 1; 0
// where the raising code does not know it), the tag or value the kind names, the
// TIFF library's own message about it (empty when it said nothing), and the
// library's name for the tag or compression (empty when it has none).
struct FailureInfo {
    FailureKind kind = FailureKind::Unknown;
    int32_t page = 0;
    uint32_t tag = 0;
    uint32_t value = 0;
    std::string libraryText;
    std::string name;
    // The system's reason when the stream under the library failed to write
    // (a full disk, say); empty otherwise.
    std::error_code systemError;
};

// A failure of kind with value (the compression code or bit count the kind names).
inline FailureInfo FailureOfKind(FailureKind kind, uint32_t value = 0)
{
    FailureInfo failure;
    failure.kind = kind;
    failure.value = value;
    return failure;
}

// The error class of the imaging layer. Its message is exactly the text given.
class EReviriduError : public Exception {
public:
    explicit EReviriduError(std::string message, FailureInfo failure = {})
        : Exception(std::move(message)), m_failure(std::move(failure))
    {}
    const FailureInfo& Failure() const noexcept { return m_failure; }
    FailureInfo& Failure() noexcept { return m_failure; }

private:
    FailureInfo m_failure;
};

// Failures of the TIFF library and of TIFF decoding. Derives from Exception, not
// from EReviriduError, so a handler for one never catches the other.
class ETiffError : public Exception {
public:
    explicit ETiffError(std::string message, FailureInfo failure = {})
        : Exception(std::move(message)), m_failure(std::move(failure))
    {}
    const FailureInfo& Failure() const noexcept { return m_failure; }
    FailureInfo& Failure() noexcept { return m_failure; }

private:
    FailureInfo m_failure;
};

// The failure an exception carries: an imaging error's own; OutOfMemory for
// std::bad_alloc; Unknown for anything else. Null for an exception of another
// kind, so that the caller may fill in what it knows.
const FailureInfo* FailureOf(const std::exception& error) noexcept;

// Raises ETiffError with the message "ETiffError " followed by text.
[[noreturn]] void RaiseTiffError(const std::string& text, FailureInfo failure = {});

// Raises EReviriduError "LZW compression not supported".
[[noreturn]] void RaiseLZWCompressionNotSupported();

// Write value by a pattern in which "yyyy" is the four-digit year, "mm" the month,
// "dd" the day, "hh" the hour (00-23), "nn" the minute and "ss" the second (both
// routines know all six); every other character is copied. Independent of the
// locale. DateToDateStr is meant for date patterns, TimeToTimeStr for time patterns.
// Throw Exception for a value that is not a date from year 1 to 9999.
std::string DateToDateStr(TDateTime value, const std::string& format);
std::string TimeToTimeStr(TDateTime value, const std::string& format);

// value raised to min if below it, then lowered to max if above it (so min > max gives max).
int32_t BoundInteger(int32_t value, int32_t min, int32_t max);

// Progress callback of the imaging layer: the reporting object and 0..100.
using TReviriduProgressEvent = std::function<void(const void* sender, uint8_t percentProgress)>;

// Percentage (current - min) * 100 / (max - min), truncated and bounded to 0..100.
// Without an event returns 0 and computes nothing. Calls the event only when the
// percentage differs from lastPercent; returns the percentage either way.
uint8_t DoProgress(const void* sender, const TReviriduProgressEvent& progressEvent, int32_t current, int32_t min,
                   int32_t max, uint8_t lastPercent);
