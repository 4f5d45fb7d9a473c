// One event as a line of text in each of dump's formats.
#pragma once

#include <QVDjnlEvent.h>

#include <cstdint>
#include <string>

namespace Djnl::Tool {

enum class DumpFormat { eTable, eCsv, eJsonLines };

// Fields of every format, in this order:
//   index              event index (row), from 0
//   time_s             event time in seconds, exact to the nanosecond; empty
//                      (null) when the time is unset (count -1)
//   time_ns            the stored count, nanoseconds; -1 = unset
//   device             device id; -1 = none
//   kind               "command", "signal", "neither" or "both", by which of
//                      the two ids are set
//   valid              QVDjnlEvent::IsValid
//   command, signal    the ids; -1 = not set
//   value              the signal's value by the type code (ValueKind.h):
//                      a boolean, an integer, a double or a duration in
//                      seconds; empty (null) when the value is not marked
//                      valid or its type code names no slot
//   value_valid, value_type, value_bool, value_int, value_double,
//   value_duration_ns  the six stored fields of the signal value, as they are
//
// CSV: RFC 4180 with a header row, LF line ends, booleans true/false,
// doubles in shortest round-trip form, NaN and the infinities as NaN,
// Infinity, -Infinity. JSON Lines: one object per event, numbers and
// booleans typed, NaN and the infinities as the strings "NaN", "Infinity",
// "-Infinity" (JSON has no number for them), null for an absent value.
// Integers are exact 64-bit values; readers that hold numbers as doubles
// lose digits beyond 2^53.
class DumpLine {
public:
    explicit DumpLine(DumpFormat eFormat) : m_eFormat(eFormat) {}

    // The header line (CSV, table), or an empty string (JSON Lines); ends in LF.
    std::string Header() const;
    // One line for the event at the index; ends in LF.
    std::string Line(int64_t llIndex, const QVDjnlEvent& event) const;

private:
    DumpFormat m_eFormat;
};

// "command", "signal", "neither" or "both".
const char* EventKindName(const QVDjnlEvent& event);

}  // namespace Djnl::Tool
