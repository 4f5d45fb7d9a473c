/*
 * Compares the features of an open log with the schema and builds the text that describes a log.
 * CompareWithSchema sets up one zeroed entry per schema feature, then passes the global and the
 * sample list through Tally, which counts each feature as known or extra. Names of listed extras
 * go through WideToUtf8, which joins surrogate pairs where needed and leaves the encoding to
 * AppendUtf8.
 */
#include "LogSchema.h"

#include <QVDjnlDeviceJournalCreator.h>

namespace Djnl::Tool {

namespace {
void AppendUtf8(std::string* pstr, uint32_t nCode) {
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form; the replacement character
    // keeps the output well formed.
    if (nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) nCode = 0xFFFD;
    if (nCode < 0x80) {
        *pstr += static_cast<char>(nCode);
    } else if (nCode < 0x800) {
        *pstr += static_cast<char>(0xC0 | (nCode >> 6));
        *pstr += static_cast<char>(0x80 | (nCode & 0x3F));
    } else if (nCode < 0x10000) {
        *pstr += static_cast<char>(0xE0 | (nCode >> 12));
        *pstr += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        *pstr += static_cast<char>(0x80 | (nCode & 0x3F));
    } else {
        *pstr += static_cast<char>(0xF0 | (nCode >> 18));
        *pstr += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
        *pstr += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        *pstr += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

void Tally(SchemaComparison* pComparison, bool bGlobal, const QVClaFeature& feature) {
    for (SchemaComparison::Known& known : pComparison->m_aKnown) {
        // An id counts only within its own scope: a sample feature with the id of a global schema
        // feature does not match it. Repeated ids each raise m_nInFile, so 0 means absent and 2
        // means a duplicate.
        if (known.m_pSchema->m_Setup.m_nId == feature.m_nId && known.m_pSchema->m_bGlobal == bGlobal) {
            ++known.m_nInFile;
            if (!QVDjnlDeviceJournalCreator::IsFeatureDefined(feature)) ++known.m_nDiffering;
            return;
        }
    }
    // Counts on past the listing limit: 25 extras give m_nExtra 25 with 20 listed.
    ++pComparison->m_nExtra;
    if (pComparison->m_aExtra.size() < SchemaComparison::ms_nMaxExtraListed) {
        pComparison->m_aExtra.push_back({bGlobal, feature.m_nId, WideToUtf8(feature.m_strName), feature.m_nType});
    }
}
}  // namespace

std::string ContentText(std::pair<uint16_t, uint16_t> contentInfo) {
    std::string str = "device event log, content type " + std::to_string(contentInfo.first) + ", version " +
                      std::to_string(contentInfo.second);
    if (contentInfo.second < g_nFirstVersionWithSignalValueValid) {
        str += " (no \"SignalValueValid\": every signal value reads as not valid)";
    }
    return str;
}

std::string WideToUtf8(const std::wstring& str) {
    std::string strOut;
    strOut.reserve(str.size());
    for (size_t i = 0; i < str.size(); ++i) {
        uint32_t nCode = static_cast<uint32_t>(str[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // Keeps the 16 bits of the code unit, since a signed wchar_t would be sign-extended by
            // the cast.
            nCode &= 0xFFFF;
            const bool bHigh = nCode >= 0xD800 && nCode <= 0xDBFF;
            if (bHigh && i + 1 < str.size()) {
                const uint32_t nLow = static_cast<uint32_t>(str[i + 1]) & 0xFFFF;
                if (nLow >= 0xDC00 && nLow <= 0xDFFF) {
                    // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600. The extra step of i skips the low half; a half without its partner
                    // stays as it is and AppendUtf8 replaces it.
                    nCode = 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(&strOut, nCode);
    }
    return strOut;
}

SchemaComparison CompareWithSchema(const QVDjnlDeviceJournal& reader) {
    SchemaComparison comparison;
    // Must come before the Tally calls, which look features up here; without these entries every
    // feature would count as extra.
    for (const SchemaFeature& schema : g_aSchemaFeatures) comparison.m_aKnown.push_back({&schema, 0, 0});
    const std::vector<QVClaFeature> aGlobal = reader.GetGlobalFeatures();
    const std::vector<QVClaFeature> aSample = reader.GetSampleFeatures();
    comparison.m_nGlobalFeatures = aGlobal.size();
    comparison.m_nSampleFeatures = aSample.size();
    for (const QVClaFeature& feature : aGlobal) Tally(&comparison, true, feature);
    for (const QVClaFeature& feature : aSample) Tally(&comparison, false, feature);
    return comparison;
}

}  // namespace Djnl::Tool
