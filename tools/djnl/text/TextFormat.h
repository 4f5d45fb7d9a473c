// Text forms of values shared by every output format of the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Djnl::Tool {

// Shortest decimal text that reads back as the same double ("0.1", "1e+300",
// "-0"); "NaN", "Infinity" or "-Infinity" for the values without a number.
std::string FormatDouble(double d);

// A JSON value for a double: a number that always reads back as a float
// (an integral value gets ".0"), or for NaN and the infinities one of the
// strings "NaN", "Infinity", "-Infinity" (JSON has no number for them).
std::string JsonDouble(double d);

// A count of nanoseconds as exact decimal seconds with nine fractional
// digits ("-0.000000001", "12.500000000"); every int64_t is exact.
std::string FormatSeconds(int64_t llNanoseconds);

// One CSV field (RFC 4180): quoted, with quotes doubled, when it holds a
// comma, a quote, a CR or an LF; otherwise as it is.
std::string CsvField(std::string_view str);

// A JSON string literal, quotes included; control characters as \u00XX.
std::string JsonString(std::string_view str);

// Length of the well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) at the start of str, 0 if there is none.
size_t Utf8SequenceLength(std::string_view str);

// True when str[0, nEnd) ends in the scheme name "http" or "https" (any
// case): a ':' at nEnd would spell a web address's scheme.
bool EndsInWebScheme(std::string_view str, size_t nEnd);

// Text for SVG and XML character data and attribute values.
std::string XmlEscape(std::string_view str);

}  // namespace Djnl::Tool
