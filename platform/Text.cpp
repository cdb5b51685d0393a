// ASCII case folding and the reading of whole numbers.
#include "platform/Text.h"

#include <limits>

namespace platform {

namespace {

// Handles text byte by byte, without the locale: it folds ASCII letters, reads whole numbers and
// escapes text for display. Both display functions share one loop, which treats ASCII bytes
// itself, asks the UTF-8 check for the length of anything longer, and then copies that sequence or
// escapes its bytes.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiUpperCase(std::string text)
{
    for (char& c : text)
        c = AsciiUpper(c);
    return text;
}

bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // Folding never changes a length, so unequal sizes settle the answer, and the loop may index b
    // by the size of a.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

std::optional<int64_t> ParseWholeNumber(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
    int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // The test comes before the multiplication, so nothing overflows. After 922337203685477580
        // a digit 7 gives exactly INT64_MAX, while a digit 8 lowers the limit to
        // 922337203685477579 and saturates. A saturated value stays there, yet later characters
        // are still checked.
        magnitude = magnitude > (kLargest - digit) / 10 ? kLargest : magnitude * 10 + digit;
    }
    // The magnitude is at most INT64_MAX, so negating it cannot overflow; the text of INT64_MIN
    // gives -INT64_MAX.
    return negative ? -magnitude : magnitude;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when the bytes there are none
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t utf8Length(std::string_view text, size_t i)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length = 0;
    // Four lead bytes narrow this range: E0 and F0 raise low to shut out overlong forms, ED lowers
    // high to shut out surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length test must come first, since it keeps at(i + 1) and the loop below inside the
    // text.
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    }
    return length;
}

void appendEscaped(std::string& out, unsigned char byte)
{
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

}  // namespace

namespace {

std::string printable(std::string_view text, bool escapeBackslash)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F || (escapeBackslash && byte == '\\'))
                appendEscaped(out, byte);
            else
                out += text[i];
            ++i;
            continue;
        }
        const size_t length = utf8Length(text, i);
        // U+0080 to U+009F are C1 controls, encoded as C2 80 to C2 9F.
        if (length == 0 || (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            // A bad byte is escaped alone, so the next one gets its own chance: E2 41 becomes \xe2
            // followed by A. A C1 control is a valid pair, and both its bytes are escaped.
            const size_t bytes = length == 0 ? 1 : length;
            for (size_t k = 0; k < bytes; ++k)
                appendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += bytes;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace

std::string PrintableText(std::string_view text)
{
    return printable(text, false);
}

std::string PrintableName(std::string_view name)
{
    return printable(name, true);
}

// A count of 0 gives true unless from lies beyond the end.
bool LowerHexAt(std::string_view text, size_t from, size_t count)
{
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace platform
