// Small text helpers shared by every layer: ASCII case folding and reading a whole number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The letters a to z become A to Z; every other byte, those of UTF-8 sequences
// included, stays as it is.
char AsciiUpper(char c);
std::string AsciiUpperCase(std::string text);

// Whether a and b are the same text once their ASCII letters are upper-cased.
bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b);

// A whole number written as an optional sign and decimal digits, with ASCII blanks
// (space, tab, line feed, carriage return, form feed, vertical tab) around them
// allowed. Nothing for any other text, "", "+" and "-" included. Digits beyond
// what 64 bits hold saturate at +-INT64_MAX instead of overflowing, so a caller
// that brings the value into its own range gets the nearer bound.
std::optional<int64_t> ParseWholeNumber(std::string_view text);

// Whether text holds count lower-case hex digits from position from on.
bool LowerHexAt(std::string_view text, size_t from, size_t count);

// The text made safe for one line of a log or a report: control characters (C0,
// DEL and the C1 range U+0080 to U+009F) and every byte that is not part of
// valid UTF-8 are written as \xNN, one escape per byte, so that no file name or
// reason can begin a line of its own or reach a terminal as an escape sequence.
// Everything else, valid UTF-8 included, stays as it is.
std::string PrintableText(std::string_view text);

// A file name made safe the same way, its backslashes also written as \x5c, so
// that every shown name maps back to one name: "a\x0ab" is then a line feed,
// and a name that holds those four characters shows as "a\x5cx0ab".
std::string PrintableName(std::string_view name);

}  // namespace platform
