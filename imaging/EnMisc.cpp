// EnMisc: the imaging error raisers, locale-independent date and time text, bounding and progress.
#include "imaging/EnMisc.h"

#include "platform/Clock.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace {

// Fills the buffer from the right and writes exactly width digits, so 7 with width 2 becomes "07"
// and digits beyond the width are dropped. The width must fit the 8-byte buffer; the calls here
// use 2 and 4.
void appendDigits(std::string& out, int value, int width)
{
    char buffer[8];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buffer, static_cast<size_t>(width));
}

// The tokens are matched exactly as written, lower case; anything else is copied.
std::string formatStamp(const platform::DateTimeParts& s, const std::string& format)
{
    std::string out;
    out.reserve(format.size() + 4);
    size_t i = 0;
    while (i < format.size()) {
        // Near the end of the pattern compare sees fewer than four characters and simply fails to
        // match.
        if (format.compare(i, 4, "yyyy") == 0) {
            appendDigits(out, s.year, 4);
            i += 4;
            continue;
        }
        // Cut to what is left, so a last single character forms a one-letter pair that matches no
        // token.
        const std::string_view pair(format.data() + i, std::min<size_t>(2, format.size() - i));
        // -1 means no token matched; 0 cannot serve, since hour, minute and second may be 0.
        int value = -1;
        if (pair == "mm")
            value = s.month;
        else if (pair == "dd")
            value = s.day;
        else if (pair == "hh")
            value = s.hour;
        else if (pair == "nn")
            value = s.minute;
        else if (pair == "ss")
            value = s.second;
        // Both letters are used up at once, so in May "mmm" gives "05m".
        if (value >= 0) {
            appendDigits(out, value, 2);
            i += 2;
        } else {
            out.push_back(format[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

void RaiseTiffError(const std::string& text, FailureInfo failure)
{
    throw ETiffError("ETiffError " + text, std::move(failure));
}

void RaiseLZWCompressionNotSupported()
{
    throw EReviriduError("LZW compression not supported", FailureOfKind(FailureKind::LzwCompression, 5));
}

// The result points into the exception itself, or to the static entry for std::bad_alloc, so an
// error's own failure must not be used after that error is gone.
const FailureInfo* FailureOf(const std::exception& error) noexcept
{
    static const FailureInfo outOfMemory = FailureOfKind(FailureKind::OutOfMemory);
    if (const auto* e = dynamic_cast<const ETiffError*>(&error))
        return &e->Failure();
    if (const auto* e = dynamic_cast<const EReviriduError*>(&error))
        return &e->Failure();
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return &outOfMemory;
    // Callers must test for null before reading the failure.
    return nullptr;
}

std::string DateToDateStr(TDateTime value, const std::string& format)
{
    return formatStamp(platform::DecodeDateTime(value), format);
}

std::string TimeToTimeStr(TDateTime value, const std::string& format)
{
    return formatStamp(platform::DecodeDateTime(value), format);
}

int32_t BoundInteger(int32_t value, int32_t min, int32_t max)
{
    if (value < min)
        value = min;
    if (value > max)
        value = max;
    return value;
}

// Keeps no state: the caller passes the returned percentage back as lastPercent, or the event
// fires again for the same value.
uint8_t DoProgress(const void* sender, const TReviriduProgressEvent& progressEvent, int32_t current, int32_t min,
                   int32_t max, uint8_t lastPercent)
{
    if (!progressEvent)
        return 0;
    // 64-bit arithmetic: (current - min) * 100 overflows 32 bits for large ranges.
    const int64_t range = static_cast<int64_t>(max) - min;
    int64_t quotient;
    if (range == 0)
        quotient = 100;  // an empty range is complete; never divide by zero
    else
        quotient = (static_cast<int64_t>(current) - min) * 100 / range;
    // Bounded before the narrowing cast: current 100000000 in a range of 0 to 1 gives 10000000000,
    // which would not fit 32 bits.
    quotient = std::clamp<int64_t>(quotient, INT32_MIN, INT32_MAX);
    const auto percent = static_cast<uint8_t>(BoundInteger(static_cast<int32_t>(quotient), 0, 100));
    // In a range of 0 to 300 the positions 3, 4 and 5 all give 1, and only the first of them calls
    // the event.
    if (percent != lastPercent)
        progressEvent(sender, percent);
    return percent;
}
