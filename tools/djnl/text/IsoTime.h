// ISO 8601 text of absolute times, always in UTC.
#pragma once

#include <cstdint>
#include <string>

namespace Djnl::Tool {

// "2026-12-23T03:05:00Z" for a count of nanoseconds since 1970-01-01 UTC
// (leap seconds not counted, proleptic Gregorian calendar). A fraction of a
// second is written with 3, 6 or 9 digits, as few as keep it exact
// ("...:00.250Z", "...:00.000001Z"). Every int64_t count is accepted
// (years 1677 to 2262), times before the epoch included.
std::string FormatIsoUtc(int64_t llNanosecondsSinceEpoch);

}  // namespace Djnl::Tool
