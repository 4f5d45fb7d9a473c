// The JSON text of `djnl view`'s data (docs/view.md, "DATA_JSON"), written
// to sit inside a <script> element of the page: no '<', '>' or '&', no line
// or paragraph separator, no "http:" or "https:" anywhere in it.
#pragma once

#include "view/ViewData.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Djnl::Tool {

// A JSON string literal, quotes included, that is safe in the page: '"',
// '\' and control characters escaped as JSON demands; '<', '>', '&', U+2028
// and U+2029 as \u escapes; the ':' of a scheme "http:" or "https:" (any
// case) as \u003a; a byte that is no well-formed UTF-8 as U+FFFD.
std::string ViewJsonString(std::string_view str);

// The shortest decimal text that reads back as the same double; null for
// NaN and the infinities (JSON has no number for them).
std::string ViewJsonNumber(double d);

// Standard base64 (RFC 4648, '+' and '/', with '=' padding).
std::string Base64(const std::vector<uint8_t>& anBytes);

// The bytes of little-endian typed arrays, written byte by byte whatever the
// host's order. A Float32 holds the nearest float; a finite value beyond the
// float range becomes the largest float of its sign rather than an infinity,
// which would read as a gap.
std::vector<uint8_t> LittleEndianBytes(const std::vector<uint8_t>& an);
std::vector<uint8_t> LittleEndianBytes(const std::vector<uint16_t>& an);
std::vector<uint8_t> LittleEndianBytes(const std::vector<uint32_t>& an);
std::vector<uint8_t> LittleEndianBytes(const std::vector<int32_t>& an);
std::vector<uint8_t> LittleEndianBytes(const std::vector<double>& ad);  // Float64
std::vector<uint8_t> Float32Bytes(const std::vector<double>& ad);
float Float32Of(double d);

// The whole data object, version 1.
std::string ViewDataJson(const ViewData& data);

}  // namespace Djnl::Tool
