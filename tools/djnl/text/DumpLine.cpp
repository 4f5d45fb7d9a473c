/*
 * Turns one event into one line of text, as a table row, a CSV record or a JSON object. Line picks
 * the layout by m_eFormat, and all three layouts get the value from ValueText, so the type code is
 * read the same way everywhere. An empty string from the helpers means "nothing to show": the
 * table prints "-", CSV leaves the field empty and JSON Lines writes null. The format is the sole
 * state, so Header and Line may be called in any order.
 */
#include "text/DumpLine.h"

#include "text/TextFormat.h"
#include "text/ValueKind.h"

#include <cstdio>
#include <string_view>

namespace Djnl::Tool {

namespace {
// Compared before formatting, since the count would otherwise come out as "-0.000000001" seconds.
constexpr int64_t g_llTimeUnset = -1;  // the count of an unset time difference
constexpr int32_t g_nIdUnset = -1;

const char* Bool(bool b) { return b ? "true" : "false"; }

// The value by its type code, in the text of one format; empty when the
// value is not marked valid or its code names no slot.
std::string ValueText(const QVDjnlSignalValue& value, DumpFormat eFormat) {
    // The name check also guards the cast below: just the codes 0 to 3 get through. A kind added
    // to ValueKindName needs a case here as well, or its value comes out empty.
    if (!value.m_bValid || ValueKindName(value.m_nType) == nullptr) return std::string();
    switch (static_cast<ValueKind>(value.m_nType)) {
        case ValueKind::eBoolean: return Bool(value.m_bValue);
        case ValueKind::eInteger: return std::to_string(value.m_llValue);
        // 2.0 becomes "2.0" in JSON Lines but "2" in the table and CSV.
        case ValueKind::eDouble:
            return eFormat == DumpFormat::eJsonLines ? JsonDouble(value.m_dValue) : FormatDouble(value.m_dValue);
        // A count of 1500000000 gives "1.500000000", with " s" after it in the table alone; JSON
        // Lines writes the text unquoted, so a unit would break the number. A count of -1 is an
        // ordinary duration here, not an unset one.
        case ValueKind::eDuration: {
            const std::string str = FormatSeconds(value.m_tdValue.GetTimeDiff());
            return eFormat == DumpFormat::eTable ? str + " s" : str;
        }
    }
    return std::string();
}

// FormatSeconds always writes digits, so an empty result can mean nothing but unset.
std::string TimeSeconds(const QVDjnlEvent& event) {
    const int64_t llCount = event.m_tdTime.GetTimeDiff();
    return llCount == g_llTimeUnset ? std::string() : FormatSeconds(llCount);
}

std::string TableLine(int64_t llIndex, const QVDjnlEvent& event) {
    const QVDjnlSignalValue& value = event.m_SignalValue;
    std::string strTime = TimeSeconds(event);
    if (strTime.empty()) strTime = "-";
    const std::string strDevice = event.m_nDeviceId == g_nIdUnset ? "-" : std::to_string(event.m_nDeviceId);
    std::string strId = "-";
    // Command 7 with signal 12 shows "7/12"; a single id stands alone, and the kind column tells
    // which of the two it is.
    if (event.m_nCommandId != g_nIdUnset && event.m_nSignalId != g_nIdUnset) {
        strId = std::to_string(event.m_nCommandId) + "/" + std::to_string(event.m_nSignalId);
    } else if (event.m_nCommandId != g_nIdUnset) {
        strId = std::to_string(event.m_nCommandId);
    } else if (event.m_nSignalId != g_nIdUnset) {
        strId = std::to_string(event.m_nSignalId);
    }
    std::string strType = "-";
    // A code without a name is shown as its number, so a type of 9 prints "9" beside the value
    // "-".
    if (value.m_nType != -1) {
        const char* pszName = ValueKindName(value.m_nType);
        strType = pszName != nullptr ? pszName : std::to_string(value.m_nType);
    }
    std::string strValue = ValueText(value, DumpFormat::eTable);
    if (strValue.empty()) strValue = "-";
    char aBuffer[256];
    // The widths are minimums: a longer field pushes the rest of its row to the right and is not
    // cut. The longest possible fields add up to about 150 characters, well within the buffer.
    std::snprintf(aBuffer, sizeof aBuffer, "%8lld %13s %6s  %-7s %7s  %-8s %s%s\n", static_cast<long long>(llIndex),
                  strTime.c_str(), strDevice.c_str(), EventKindName(event), strId.c_str(), strType.c_str(),
                  strValue.c_str(), event.IsValid() ? "" : "  (not a valid event)");
    return aBuffer;
}
}  // namespace

// Goes by the ids alone, not by IsValid. The results are string literals, so callers may keep the
// pointer.
const char* EventKindName(const QVDjnlEvent& event) {
    const bool bCommand = event.m_nCommandId != g_nIdUnset;
    const bool bSignal = event.m_nSignalId != g_nIdUnset;
    if (bCommand && bSignal) return "both";
    if (bCommand) return "command";
    if (bSignal) return "signal";
    return "neither";
}

std::string DumpLine::Header() const {
    switch (m_eFormat) {
        case DumpFormat::eTable: {
            char aBuffer[256];
            // The widths must stay the same as in TableLine, or the headings no longer stand over
            // their columns.
            std::snprintf(aBuffer, sizeof aBuffer, "%8s %13s %6s  %-7s %7s  %-8s %s\n", "index", "time [s]", "device",
                          "kind", "id", "type", "value");
            return aBuffer;
        }
        case DumpFormat::eCsv:
            // These 15 names must keep the order of the Field calls in Line.
            return "index,time_s,time_ns,device,kind,valid,command,signal,value,value_valid,value_type,"
                   "value_bool,value_int,value_double,value_duration_ns\n";
        case DumpFormat::eJsonLines: return std::string();
    }
    return std::string();
}

std::string DumpLine::Line(int64_t llIndex, const QVDjnlEvent& event) const {
    const QVDjnlSignalValue& value = event.m_SignalValue;
    switch (m_eFormat) {
        case DumpFormat::eTable: return TableLine(llIndex, event);
        case DumpFormat::eCsv: {
            std::string str;
            str.reserve(160);
            // Ends each field with its separator, so exactly the final call must pass bLast.
            const auto Field = [&str](std::string_view strField, bool bLast = false) {
                str += CsvField(strField);
                str += bLast ? '\n' : ',';
            };
            Field(std::to_string(llIndex));
            Field(TimeSeconds(event));
            Field(std::to_string(event.m_tdTime.GetTimeDiff()));
            Field(std::to_string(event.m_nDeviceId));
            Field(EventKindName(event));
            Field(Bool(event.IsValid()));
            Field(std::to_string(event.m_nCommandId));
            Field(std::to_string(event.m_nSignalId));
            Field(ValueText(value, DumpFormat::eCsv));
            Field(Bool(value.m_bValid));
            Field(std::to_string(value.m_nType));
            // All four slots are written whatever the type code says, so a value with an unknown
            // code can still be found in the record.
            Field(Bool(value.m_bValue));
            Field(std::to_string(value.m_llValue));
            Field(FormatDouble(value.m_dValue));
            Field(std::to_string(value.m_tdValue.GetTimeDiff()), true);
            return str;
        }
        case DumpFormat::eJsonLines: {
            std::string str;
            str.reserve(320);
            bool bFirst = true;
            // Adds no quotes or escapes to strJson: the caller must pass finished JSON. The first
            // member opens the brace; the closing one is appended after the last.
            const auto Member = [&str, &bFirst](const char* pszName, std::string_view strJson) {
                str += bFirst ? "{\"" : ",\"";
                bFirst = false;
                str += pszName;
                str += "\":";
                str += strJson;
            };
            const std::string strTime = TimeSeconds(event);
            const std::string strValue = ValueText(value, DumpFormat::eJsonLines);
            Member("index", std::to_string(llIndex));
            Member("time_s", strTime.empty() ? "null" : strTime);
            Member("time_ns", std::to_string(event.m_tdTime.GetTimeDiff()));
            Member("device", std::to_string(event.m_nDeviceId));
            Member("kind", JsonString(EventKindName(event)));
            Member("valid", Bool(event.IsValid()));
            Member("command", std::to_string(event.m_nCommandId));
            Member("signal", std::to_string(event.m_nSignalId));
            Member("value", strValue.empty() ? "null" : strValue);
            Member("value_valid", Bool(value.m_bValid));
            Member("value_type", std::to_string(value.m_nType));
            Member("value_bool", Bool(value.m_bValue));
            Member("value_int", std::to_string(value.m_llValue));
            Member("value_double", JsonDouble(value.m_dValue));
            Member("value_duration_ns", std::to_string(value.m_tdValue.GetTimeDiff()));
            str += "}\n";
            return str;
        }
    }
    return std::string();
}

}  // namespace Djnl::Tool
