/*
 * Turns numbers into text and escapes strings for CSV, JSON and XML. The functions keep no state
 * and can be called in any order; JsonDouble builds on FormatDouble, and XmlEscape on
 * Utf8SequenceLength. XmlEscape replaces malformed UTF-8, while CsvField and JsonString pass bytes
 * from 0x80 up through unchanged.
 */
#include "text/TextFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace Djnl::Tool {

namespace {
// Longest shortest-round-trip form of a double: sign, 17 digits, point,
// "e-308" and slack.
constexpr size_t g_nDoubleChars = 32;
constexpr int64_t g_llNanosecondsPerSecond = 1000000000;
}  // namespace

size_t Utf8SequenceLength(std::string_view str) {
    if (str.empty()) return 0;
    const auto Byte = [&](size_t i) { return static_cast<unsigned char>(str[i]); };
    const unsigned char uLead = Byte(0);
    size_t nLength = 0;
    // The second byte alone has a range that depends on the lead: the raised lower limits for E0
    // and F0 shut out overlong forms, the reduced upper limits for ED and F4 surrogates and code
    // points above U+10FFFF. ED A0 80, which would be U+D800, thus gives 0.
    unsigned char uLow = 0x80;   // range of the second byte
    unsigned char uHigh = 0xBF;
    if (uLead >= 0xC2 && uLead <= 0xDF) {
        nLength = 2;
    } else if (uLead >= 0xE0 && uLead <= 0xEF) {
        nLength = 3;
        if (uLead == 0xE0) uLow = 0xA0;
        if (uLead == 0xED) uHigh = 0x9F;
    } else if (uLead >= 0xF0 && uLead <= 0xF4) {
        nLength = 4;
        if (uLead == 0xF0) uLow = 0x90;
        if (uLead == 0xF4) uHigh = 0x8F;
    } else {
        // ASCII bytes end up here too, so a caller has to deal with those below 0x80 first.
        return 0;
    }
    // Must come before the reads below; a sequence cut off by the end of str counts as none.
    if (str.size() < nLength) return 0;
    if (Byte(1) < uLow || Byte(1) > uHigh) return 0;
    for (size_t i = 2; i < nLength; ++i) {
        if (Byte(i) < 0x80 || Byte(i) > 0xBF) return 0;
    }
    return nLength;
}

std::string FormatDouble(double d) {
    // Handled ahead of to_chars, which would spell these values "nan" and "inf".
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char aBuffer[g_nDoubleChars];
    const std::to_chars_result result = std::to_chars(aBuffer, aBuffer + sizeof aBuffer, d);
    if (result.ec != std::errc()) {
        // Cannot happen with g_nDoubleChars bytes; printf's 17 digits round-trip as well.
        std::snprintf(aBuffer, sizeof aBuffer, "%.17g", d);
        return aBuffer;
    }
    // to_chars writes no terminating zero, so the end comes from result.ptr.
    return std::string(aBuffer, result.ptr);
}

std::string JsonDouble(double d) {
    if (!std::isfinite(d)) return "\"" + FormatDouble(d) + "\"";
    std::string str = FormatDouble(d);
    // "3" becomes "3.0" and "-0" becomes "-0.0", while "1e+300" already reads as a float and
    // stays.
    if (str.find_first_of(".e") == std::string::npos) str += ".0";
    return str;
}

std::string FormatSeconds(int64_t llNanoseconds) {
    // The magnitude in unsigned arithmetic, so that INT64_MIN has one too.
    const uint64_t nMagnitude = llNanoseconds < 0 ? 0 - static_cast<uint64_t>(llNanoseconds)
                                                  : static_cast<uint64_t>(llNanoseconds);
    const uint64_t nPerSecond = static_cast<uint64_t>(g_llNanosecondsPerSecond);
    char aBuffer[48];
    // The sign is written on its own because a whole part of 0 would lose it: -500000000 gives 0
    // and 500000000, hence "-0.500000000".
    std::snprintf(aBuffer, sizeof aBuffer, "%s%llu.%09llu", llNanoseconds < 0 ? "-" : "",
                  static_cast<unsigned long long>(nMagnitude / nPerSecond),
                  static_cast<unsigned long long>(nMagnitude % nPerSecond));
    return aBuffer;
}

std::string CsvField(std::string_view str) {
    if (str.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(str);
    std::string strOut = "\"";
    for (const char c : str) {
        // Doubles an inner quote: a"b becomes "a""b".
        if (c == '"') strOut += '"';
        strOut += c;
    }
    strOut += '"';
    return strOut;
}

std::string JsonString(std::string_view str) {
    std::string strOut = "\"";
    for (const char c : str) {
        // Where char is signed, UTF-8 bytes are negative and would pass the test for control
        // characters below.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': strOut += "\\\""; break;
            case '\\': strOut += "\\\\"; break;
            case '\n': strOut += "\\n"; break;
            case '\r': strOut += "\\r"; break;
            case '\t': strOut += "\\t"; break;
            default:
                if (u < 0x20) {
                    char aEscape[8];
                    std::snprintf(aEscape, sizeof aEscape, "\\u%04x", u);
                    strOut += aEscape;
                } else {
                    strOut += c;
                }
        }
    }
    strOut += '"';
    return strOut;
}

// Looks at the characters just before nEnd without asking for a word border, so "xhttp" matches as
// well. For "see HTTPS" with nEnd 9, "http" fails against "TTPS" and "https" then matches.
bool EndsInWebScheme(std::string_view str, size_t nEnd) {
    for (const std::string_view strName : {std::string_view("http"), std::string_view("https")}) {
        // The first test keeps the subtraction below from wrapping, the second keeps the index
        // inside str.
        if (nEnd < strName.size() || nEnd > str.size()) continue;
        bool bSame = true;
        for (size_t k = 0; k < strName.size() && bSame; ++k) {
            const char c = str[nEnd - strName.size() + k];
            bSame = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == strName[k];
        }
        if (bSame) return true;
    }
    return false;
}

std::string XmlEscape(std::string_view str) {
    std::string strOut;
    strOut.reserve(str.size());
    // The step is left to the body, since a whole UTF-8 sequence is consumed at once.
    for (size_t i = 0; i < str.size();) {
        const char c = str[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // Bytes that are not well-formed UTF-8 would make the document
            // unreadable; each such byte becomes '?'.
            const size_t nLength = Utf8SequenceLength(str.substr(i));
            if (nLength == 0) {
                strOut += '?';
                ++i;
            } else {
                strOut.append(str.substr(i, nLength));
                i += nLength;
            }
            continue;
        }
        switch (c) {
            case '&': strOut += "&amp;"; break;
            case '<': strOut += "&lt;"; break;
            case '>': strOut += "&gt;"; break;
            // With both kinds of quote escaped, the result fits an attribute value in either.
            case '"': strOut += "&quot;"; break;
            case '\'': strOut += "&apos;"; break;
            default:
                // XML 1.0 allows no control characters but tab, LF and CR.
                if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    strOut += '?';
                } else {
                    strOut += c;
                }
        }
        ++i;
    }
    return strOut;
}

}  // namespace Djnl::Tool
