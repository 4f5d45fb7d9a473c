/*
 * Renders a ViewData as one JSON text for embedding in a page. ViewDataJson is the entry: it
 * renders lanes and levels to strings first, then joins them with the info, status, window,
 * omitted and raw objects. Texts pass through ViewJsonString and single doubles through
 * ViewJsonNumber, while the long columns become little-endian bytes in base64. JsonObject and
 * Array only glue together pieces that are already JSON, so escaping has to happen before a piece
 * reaches them.
 */
#include "view/ViewJson.h"

#include "plot/DrawnEvent.h"
#include "text/IsoTime.h"
#include "LogSchema.h"
#include "text/TextFormat.h"
#include "text/ValueKind.h"

#include <QVClaTypeTraits.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Djnl::Tool {

namespace {
constexpr char g_achBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view g_strLineSeparator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view g_strParagraphSeparator = "\xE2\x80\xA9";  // U+2029
constexpr std::string_view g_strReplacement = "\xEF\xBF\xBD";         // U+FFFD, for a byte that is no UTF-8

std::string Escape(unsigned u) {
    char aEscape[8];
    std::snprintf(aEscape, sizeof aEscape, "\\u%04x", u);
    return aEscape;
}

std::string Count(uint64_t n) { return std::to_string(n); }

// "key":value pairs of one JSON object; keys are this file's own ASCII names.
class JsonObject {
public:
    // strValue must be finished JSON, quotes included for a string, as it goes in untouched. An
    // empty m_str means no pair has been added yet, which is how the first call knows to write the
    // opening brace instead of a comma.
    JsonObject& Add(const char* pszKey, const std::string& strValue) {
        m_str += m_str.empty() ? "{\"" : ",\"";
        m_str += pszKey;
        m_str += "\":";
        m_str += strValue;
        return *this;
    }
    // The closing brace goes on the returned copy, not on m_str, so pairs can still be added
    // afterwards.
    std::string Text() const { return m_str.empty() ? "{}" : m_str + "}"; }

private:
    std::string m_str;
};

std::string Array(const std::vector<std::string>& astrItems) {
    std::string str = "[";
    for (size_t i = 0; i < astrItems.size(); ++i) str += (i == 0 ? "" : ",") + astrItems[i];
    return str + "]";
}

// The element type picks the LittleEndianBytes overload, and with it the byte width the reader
// must assume. Base64 text has no character that JSON needs escaped, so plain quotes suffice.
template <class T>
std::string Column(const std::vector<T>& a) {
    return "\"" + Base64(LittleEndianBytes(a)) + "\"";
}

// Column would pick the Float64 overload for a vector of doubles; this takes four bytes a value
// instead of eight.
std::string Float32Column(const std::vector<double>& ad) { return "\"" + Base64(Float32Bytes(ad)) + "\""; }

std::string OptionalNumber(const std::optional<double>& d) { return d ? ViewJsonNumber(*d) : "null"; }

// Nanosecond counts are quoted because a reader that parses numbers as doubles loses whole numbers
// above 2^53, about 104 days in nanoseconds. An absent start or duration gives null in each of its
// keys rather than leaving them out, so the set of keys is fixed.
std::string InfoJson(const ViewData& data) {
    std::vector<std::string> astrDevices;
    for (size_t i = 0; i < data.m_aDevices.size(); ++i) {
        const QVDjnlDeviceInfo& device = data.m_aDevices[i];
        astrDevices.push_back(JsonObject()
                                  .Add("entry", Count(i))
                                  .Add("values", "[" + std::to_string(device.m_nValue1) + "," +
                                                     std::to_string(device.m_nValue2) + "," +
                                                     std::to_string(device.m_nValue3) + "]")
                                  .Text());
    }
    return JsonObject()
        .Add("events", std::to_string(data.m_llEvents))
        .Add("content", ViewJsonString(ContentText(data.m_ContentInfo)))
        .Add("sampleRate", ViewJsonNumber(data.m_dSampleRate))
        // The texts djnl info prints: the rate's shortest decimal (or NaN,
        // Infinity), the duration's exact seconds and its count as a string,
        // neither of which every double holds.
        .Add("sampleRateText", ViewJsonString(FormatDouble(data.m_dSampleRate)))
        .Add("startUtc", data.m_llStartNs ? ViewJsonString(FormatIsoUtc(*data.m_llStartNs)) : "null")
        .Add("startNs", data.m_llStartNs ? "\"" + std::to_string(*data.m_llStartNs) + "\"" : "null")
        .Add("durationS", data.m_llDurationNs
                              ? ViewJsonNumber(static_cast<double>(*data.m_llDurationNs) / g_dNanosecondsPerSecond)
                              : "null")
        .Add("durationText", data.m_llDurationNs ? ViewJsonString(FormatSeconds(*data.m_llDurationNs)) : "null")
        .Add("durationNs", data.m_llDurationNs ? "\"" + std::to_string(*data.m_llDurationNs) + "\"" : "null")
        .Add("devices", Array(astrDevices))
        .Add("untimed", Count(data.m_nUntimed))
        .Text();
}

std::string LaneJson(const ViewLane& lane) {
    std::vector<std::string> astrSeries;
    for (const ViewSeries& series : lane.m_aSeries) {
        // Without one value that is not NaN there is no minimum or maximum: count 5 with nan 5, or
        // count 0, writes null for both, and m_dMin and m_dMax are not read.
        const bool bFinite = series.m_nCount > series.m_nNan;
        astrSeries.push_back(JsonObject()
                                 .Add("signal", std::to_string(series.m_nSignal))
                                 .Add("kind", ViewJsonString(ValueKindName(series.m_nKind)))
                                 .Add("count", Count(series.m_nCount))
                                 .Add("invalid", Count(series.m_nInvalid))
                                 .Add("nan", Count(series.m_nNan))
                                 .Add("min", bFinite ? ViewJsonNumber(series.m_dMin) : "null")
                                 .Add("max", bFinite ? ViewJsonNumber(series.m_dMax) : "null")
                                 .Text());
    }
    return JsonObject()
        .Add("device", std::to_string(lane.m_nDevice))
        .Add("events", Count(lane.m_nEvents))
        .Add("commands", Count(lane.m_nCommands))
        .Add("signals", Count(lane.m_nSignals))
        .Add("invalid", Count(lane.m_nInvalid))
        .Add("series", Array(astrSeries))
        .Text();
}

std::string LevelJson(const ViewLevel& level) {
    std::vector<std::string> astrMarks;
    // Marks are written as parallel columns. n comes from the index column alone, so the other
    // columns must have its length.
    for (const ViewMarks& marks : level.m_aMarks) {
        astrMarks.push_back(JsonObject()
                                .Add("lane", Count(marks.m_nLane))
                                .Add("n", Count(marks.m_anIndex.size()))
                                .Add("idx", Column(marks.m_anIndex))
                                .Add("commands", Column(marks.m_anCommands))
                                .Add("signals", Column(marks.m_anSignals))
                                .Add("invalid", Column(marks.m_anInvalid))
                                .Text());
    }
    std::vector<std::string> astrValues;
    // The min, max, first and last columns shrink to Float32 here, so a reader may see rounded
    // numbers.
    for (const ViewValues& values : level.m_aValues) {
        astrValues.push_back(JsonObject()
                                 .Add("lane", Count(values.m_nLane))
                                 .Add("signal", std::to_string(values.m_nSignal))
                                 .Add("n", Count(values.m_anIndex.size()))
                                 .Add("idx", Column(values.m_anIndex))
                                 .Add("min", Float32Column(values.m_adMin))
                                 .Add("max", Float32Column(values.m_adMax))
                                 .Add("first", Float32Column(values.m_adFirst))
                                 .Add("last", Float32Column(values.m_adLast))
                                 .Add("count", Column(values.m_anCount))
                                 .Add("gap", Column(values.m_anGap))
                                 .Text());
    }
    return JsonObject()
        .Add("bucket", ViewJsonNumber(level.m_dBucket))
        .Add("buckets", Count(level.m_nBuckets))
        .Add("marks", Array(astrMarks))
        .Add("values", Array(astrValues))
        .Text();
}

// Unlike the levels, t and value keep all 64 bits of each double. NaN and infinities in these
// columns travel as bit patterns, whereas in from and to they turn into null.
std::string RawJson(const ViewRaw& raw) {
    return JsonObject()
        .Add("complete", raw.m_bComplete ? "true" : "false")
        .Add("from", OptionalNumber(raw.m_dFrom))
        .Add("to", OptionalNumber(raw.m_dTo))
        .Add("first", std::to_string(raw.m_llFirst))
        .Add("n", Count(raw.m_anIndex.size()))
        .Add("index", Column(raw.m_anIndex))
        .Add("t", Column(raw.m_adTime))
        .Add("lane", Column(raw.m_anLane))
        .Add("flags", Column(raw.m_anFlags))
        .Add("id", Column(raw.m_anId))
        .Add("value", Column(raw.m_adValue))
        .Text();
}

std::string ServedJson(const ViewServed& served) {
    return JsonObject()
        .Add("from", ViewJsonNumber(served.m_dFrom))
        .Add("to", ViewJsonNumber(served.m_dTo))
        .Add("width", Count(served.m_nWidth))
        .Add("indexed", std::to_string(served.m_llIndexed))
        .Add("writer", served.m_bWriter ? "true" : "false")
        .Add("closed", served.m_bClosed ? "true" : "false")
        .Text();
}
}  // namespace

std::string ViewJsonString(std::string_view str) {
    // Well-formed UTF-8 first, then JSON's own escapes, then what the page
    // needs on top: JsonString passes '<', '>', '&', DEL, U+2028, U+2029
    // and "http:" through as they are, so they stand in its text only where
    // the input had them.
    std::string strUtf8;
    for (size_t i = 0; i < str.size();) {
        // A length of 0 marks a byte that starts no well-formed sequence. Only that one byte is
        // replaced and skipped, so the loop always advances and resumes at the next byte: 0xFF
        // followed by A gives U+FFFD and then A.
        const size_t nLength = static_cast<unsigned char>(str[i]) < 0x80 ? 1 : Utf8SequenceLength(str.substr(i));
        strUtf8.append(nLength == 0 ? g_strReplacement : str.substr(i, nLength));
        i += nLength == 0 ? 1 : nLength;
    }
    const std::string strJson = JsonString(strUtf8);
    std::string strOut;
    strOut.reserve(strJson.size());
    for (size_t i = 0; i < strJson.size(); ++i) {
        const std::string_view strRest = std::string_view(strJson).substr(i);
        const char c = strJson[i];
        // None of these is JSON syntax within a string literal, so an escape in its place leaves
        // the decoded text unchanged. A colon is replaced only after a scheme name, so 12:30 stays
        // as it is.
        if (c == '<' || c == '>' || c == '&' || c == '\x7f' || (c == ':' && EndsInWebScheme(strJson, i))) {
            strOut += Escape(static_cast<unsigned char>(c));
        } else if (strRest.substr(0, 3) == g_strLineSeparator || strRest.substr(0, 3) == g_strParagraphSeparator) {
            strOut += Escape(strRest.substr(0, 3) == g_strLineSeparator ? 0x2028 : 0x2029);
            // With the loop's own increment this steps over all three bytes of the separator.
            i += 2;
        } else {
            strOut += c;
        }
    }
    return strOut;
}

// The test comes first because FormatDouble writes NaN and Infinity as words, which are not JSON.
std::string ViewJsonNumber(double d) { return std::isfinite(d) ? FormatDouble(d) : "null"; }

std::string Base64(const std::vector<uint8_t>& anBytes) {
    std::string str;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    str.reserve((anBytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < anBytes.size(); i += 3) {
        // Only the last group can be short. Bytes it lacks stay zero in nGroup, and '=' replaces
        // the characters that would hold none of its bits: the single byte 0x4D gives nGroup
        // 0x4D0000, indices 19 and 16, and so TQ==.
        const size_t nHere = std::min<size_t>(3, anBytes.size() - i);
        uint32_t nGroup = static_cast<uint32_t>(anBytes[i]) << 16;
        if (nHere > 1) nGroup |= static_cast<uint32_t>(anBytes[i + 1]) << 8;
        if (nHere > 2) nGroup |= anBytes[i + 2];
        str += g_achBase64[(nGroup >> 18) & 0x3F];
        str += g_achBase64[(nGroup >> 12) & 0x3F];
        str += nHere > 1 ? g_achBase64[(nGroup >> 6) & 0x3F] : '=';
        str += nHere > 2 ? g_achBase64[nGroup & 0x3F] : '=';
    }
    return str;
}

// Single bytes have no order to fix; this overload lets Column treat them like the wider types.
std::vector<uint8_t> LittleEndianBytes(const std::vector<uint8_t>& an) { return an; }

std::vector<uint8_t> LittleEndianBytes(const std::vector<uint16_t>& an) {
    std::vector<uint8_t> anBytes(an.size() * 2);
    for (size_t i = 0; i < an.size(); ++i) {
        anBytes[2 * i] = static_cast<uint8_t>(an[i]);
        anBytes[2 * i + 1] = static_cast<uint8_t>(an[i] >> 8);
    }
    return anBytes;
}

std::vector<uint8_t> LittleEndianBytes(const std::vector<uint32_t>& an) {
    std::vector<uint8_t> anBytes(an.size() * 4);
    for (size_t i = 0; i < an.size(); ++i) Cla::PutLe32(&anBytes[4 * i], an[i]);
    return anBytes;
}

std::vector<uint8_t> LittleEndianBytes(const std::vector<int32_t>& an) {
    std::vector<uint8_t> anBytes(an.size() * 4);
    // The conversion to unsigned is modulo 2^32 and keeps the two's complement pattern: -1 becomes
    // FF FF FF FF.
    for (size_t i = 0; i < an.size(); ++i) Cla::PutLe32(&anBytes[4 * i], static_cast<uint32_t>(an[i]));
    return anBytes;
}

std::vector<uint8_t> LittleEndianBytes(const std::vector<double>& ad) {
    static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == sizeof(uint64_t));
    std::vector<uint8_t> anBytes(ad.size() * 8);
    for (size_t i = 0; i < ad.size(); ++i) {
        uint64_t nBits = 0;
        // Copies the bit pattern, since reading a double through an integer pointer would be
        // undefined behaviour.
        std::memcpy(&nBits, &ad[i], sizeof nBits);
        Cla::PutLe64(&anBytes[8 * i], nBits);
    }
    return anBytes;
}

float Float32Of(double d) {
    constexpr double dMax = std::numeric_limits<float>::max();
    // Converting a finite double beyond the float range is undefined in C++, so it is clamped
    // first: 1e39 becomes about 3.4e38. NaN and the infinities fail the isfinite test and convert
    // to their float counterparts.
    if (std::isfinite(d) && std::fabs(d) > dMax) return static_cast<float>(d > 0 ? dMax : -dMax);
    return static_cast<float>(d);
}

// Each value is narrowed first and only then taken apart: 1.0 is 0x3F800000 and is stored as 00 00
// 80 3F.
std::vector<uint8_t> Float32Bytes(const std::vector<double>& ad) {
    static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == sizeof(uint32_t));
    std::vector<uint8_t> anBytes(ad.size() * 4);
    for (size_t i = 0; i < ad.size(); ++i) {
        const float f = Float32Of(ad[i]);
        uint32_t nBits = 0;
        std::memcpy(&nBits, &f, sizeof nBits);
        Cla::PutLe32(&anBytes[4 * i], nBits);
    }
    return anBytes;
}

std::string ViewDataJson(const ViewData& data) {
    std::vector<std::string> astrLanes;
    for (const ViewLane& lane : data.m_aLanes) astrLanes.push_back(LaneJson(lane));
    std::vector<std::string> astrLevels;
    for (const ViewLevel& level : data.m_aLevels) astrLevels.push_back(LevelJson(level));
    JsonObject object;
    // Add takes raw JSON, so version comes out as the number 1 while format and file are quoted
    // strings.
    object.Add("format", ViewJsonString("djnl-view"))
        .Add("version", "1")
        .Add("file", ViewJsonString(data.m_strFile))
        .Add("info", InfoJson(data))
        .Add("status", JsonObject()
                           .Add("sound", data.m_bSound ? "true" : "false")
                           .Add("message", ViewJsonString(data.m_strReadProblem))
                           .Add("soundEvents", std::to_string(data.m_llSoundEvents))
                           .Text())
        .Add("window", JsonObject()
                           .Add("from", ViewJsonNumber(data.m_dFrom))
                           .Add("to", ViewJsonNumber(data.m_dTo))
                           .Add("events", Count(data.m_nWindowEvents))
                           .Text())
        .Add("omitted", JsonObject()
                            .Add("events", Count(data.m_nOmittedEvents))
                            .Add("signals", Count(data.m_nOmittedSignals))
                            .Add("signalsUncounted", data.m_bOmittedSignalsUncounted ? "true" : "false")
                            .Add("values", Count(data.m_nOmittedValues))
                            .Text())
        .Add("lanes", Array(astrLanes))
        .Add("levels", Array(astrLevels))
        .Add("raw", RawJson(data.m_Raw));
    // The served key is left out altogether, not set to null, when m_Served is empty.
    if (data.m_Served) object.Add("served", ServedJson(*data.m_Served));
    return object.Text();
}

}  // namespace Djnl::Tool
