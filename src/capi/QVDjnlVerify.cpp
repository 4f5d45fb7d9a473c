/*
 * Checks a log file and writes the findings as lines of text for a person to read. QVDjnlVerifyLog
 * lets QVClaVerifyFile examine the archive, refuses content that is not a device event log, and
 * then turns the fields of the report into labelled lines. A sound file is also compared with the
 * schema, to name features it does not have. Text is made only for sound and damaged logs; for
 * other results the status and content type are all the caller gets.
 */
#include <QVDjnlVerify.h>

#include <QVClaVerify.h>
#include <QVDjnlSchema.h>

#include <cstdio>
#include <vector>

namespace {
// Pads the label to 10 characters so that the values line up: "file" is followed by 6 spaces. A
// label of 10 or more characters would run straight into its value.
std::string Line(const char* pszLabel, const std::string& strValue) {
    char aLabel[32];
    std::snprintf(aLabel, sizeof aLabel, "%-10s", pszLabel);
    return aLabel + strValue + "\n";
}

std::string Rows(int64_t ll) { return std::to_string(ll) + (ll == 1 ? " row" : " rows"); }

// Schema features the file lacks (matched by id within their list, as the
// reader matches them): no damage, but a reader fills their values with
// zero bytes.
std::string SchemaFinding(const QVClaVerifyReport& report) {
    // One counter for each schema entry, at the same index as in g_aSchemaFeatures.
    std::vector<size_t> aInFile(Djnl::g_aSchemaFeatures.size(), 0);
    const auto Tally = [&aInFile](bool bGlobal, const std::vector<int32_t>& anIds) {
        for (const int32_t nId : anIds) {
            for (size_t k = 0; k < Djnl::g_aSchemaFeatures.size(); ++k) {
                const Djnl::SchemaFeature& schema = Djnl::g_aSchemaFeatures[k];
                // The id alone does not decide: file-wide and per-row features are separate lists,
                // so an id from one must not count for an entry of the other.
                if (schema.m_bGlobal == bGlobal && schema.m_Setup.m_nId == nId) ++aInFile[k];
            }
        }
    };
    Tally(true, report.m_anGlobalIds);
    Tally(false, report.m_anSampleIds);
    std::string strLacks;
    for (size_t k = 0; k < Djnl::g_aSchemaFeatures.size(); ++k) {
        const Djnl::SchemaFeature& schema = Djnl::g_aSchemaFeatures[k];
        // An entry may stand for several features with the same id, and is complete once the file
        // has at least m_nCount of them.
        if (aInFile[k] >= schema.m_nCount) continue;
        if (!strLacks.empty()) strLacks += ", ";
        strLacks += std::string("\"") + schema.m_pszName + "\"";
        // The numbers are given only when some are there: 3 found where 8 belong adds "(3 of 8)",
        // while a feature missing altogether is just named.
        if (aInFile[k] > 0) strLacks += " (" + std::to_string(aInFile[k]) + " of " + std::to_string(schema.m_nCount) + ")";
    }
    if (strLacks.empty()) {
        return "all " + std::to_string(Djnl::g_aSchemaFeatures.size()) + " features of a device event log";
    }
    return "lacks " + strLacks + " (not damage; readers see zero bytes there)";
}
}  // namespace

QVDjnlVerifyResult QVDjnlVerifyLog(const std::filesystem::path& path, const std::string& strShownName) {
    QVDjnlVerifyResult result;
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    result.m_eStatus = report.m_eStatus;
    result.m_nContentType = report.m_nContentType;
    const bool bDamaged = report.m_eStatus == QVClaStatus::eDamaged;
    // A damaged file goes on, since its report still says what is left; any other failure returns
    // with m_strLines empty.
    if (report.m_eStatus != QVClaStatus::eOk && !bDamaged) return result;
    if (report.m_nContentType != Djnl::g_nContentType) {
        // The archive itself may be sound here. The content type set above stays in the result,
        // which is how qvdjnl_verify tells this case from a file that is no archive.
        result.m_eStatus = QVClaStatus::eBadMagic;
        return result;
    }

    std::string str = Line("file", strShownName + " (" + std::to_string(report.m_nFileSize) + " bytes)");
    // The format version holds the major version in its upper 16 bits, the minor in the lower.
    str += Line("header", "ok: archive format " + std::to_string(report.m_nFormatVersion >> 16) + "." +
                              std::to_string(report.m_nFormatVersion & 0xFFFF) + ", content type " +
                              std::to_string(report.m_nContentType) + ", version " +
                              std::to_string(report.m_nContentVersion));
    std::string strRows = Rows(report.m_llRowsCommitted) + " committed";
    // A negative number means that no durable count is known, so the line leaves it out; 0 is
    // shown, as it says that no rows were made durable.
    if (report.m_llRowsDurable >= 0) strRows += ", " + std::to_string(report.m_llRowsDurable) + " made durable by a flush";
    str += Line("rows", strRows);
    if (report.m_llUnsealedRows > 0) {
        str += Line("tail", Rows(report.m_llUnsealedRows) +
                                " unsealed after the committed ones, left by a writer that did not finish them "
                                "(not damage; readers leave them out)");
    }
    str += Line("close", report.m_bCleanClose ? "the writer closed the file"
                                              : "the writer did not close the file (killed, crashed or still writing)");
    // This is an index, so 0 is a finding (the first row) and a negative value means none. The
    // missing rows below are a count, where 0 means none.
    if (report.m_llFirstDamagedRow >= 0) {
        str += Line("damage", "row " + std::to_string(report.m_llFirstDamagedRow) + " is the first damaged row (" +
                                  Rows(report.m_llDamagedRows) + " damaged)");
    }
    if (report.m_llRowsMissing > 0) {
        str += Line("damage", "the file ends early: the writer closed it with " + Rows(report.m_llRowsInHeader) +
                                  ", " + Rows(report.m_llRowsCommitted) + " remain (cut or truncated)");
    }
    if (report.m_nFirstDamagedGlobal >= 0) {
        str += Line("damage", "global value " + std::to_string(report.m_nFirstDamagedGlobal) +
                                  " is damaged (a file-wide value or device table entry)");
    }
    if (report.m_eStatus == QVClaStatus::eOk) str += Line("schema", SchemaFinding(report));
    if (!report.m_strDetail.empty()) str += Line("summary", report.m_strDetail);
    // Only eOk and eDamaged get this far, so whatever is not damaged is eOk.
    str += Line("result", bDamaged ? "damaged" : "sound");
    result.m_strLines = str;
    return result;
}
