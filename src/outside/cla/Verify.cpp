// The verification pass: opens the file as a reader and checks what a
// reader would only check on demand.
#include <QVClaVerify.h>

#include "FileCore.h"

#include <algorithm>
#include <string>

QVClaVerifyReport QVClaVerifyFile(const std::filesystem::path& path) {
    QVClaVerifyReport report;
    Cla::FileCore core;
    core.Open(path);
    if (!core.IsValid()) {
        report.m_eStatus = core.GetStatus();
        report.m_strDetail = QVClaStatusText(report.m_eStatus);
        const Plat::OsError& error = core.GetOsError();
        if (error.m_pszCall != nullptr) {
            report.m_strDetail += std::string(" (") + error.m_pszCall + " error " + std::to_string(error.m_nCode) + ")";
        }
        return report;
    }
    const Cla::CoreFacts facts = core.GetFacts();
    const Cla::FileLayout& layout = core.GetLayout();
    report.m_nContentType = layout.m_nContentType;
    report.m_nContentVersion = layout.m_nContentVersion;
    report.m_nFormatVersion = uint32_t{Cla::g_nFormatMajor} << 16 | layout.m_nFormatMinor;
    report.m_nFileSize = facts.m_nFileSize;
    report.m_llRowsInHeader = facts.m_llRowsInHeader;
    report.m_llRowsDurable = facts.m_llRowsDurable;
    report.m_llRowsCommitted = core.GetNrOfSamples();
    report.m_bCleanClose = facts.m_bCleanClose;
    int32_t nId = 0;
    for (size_t i = 0; i < core.GetNrOfGlobalFeatures(); ++i) {
        if (core.GetGlobalFeatureId(i, &nId)) report.m_anGlobalIds.push_back(nId);
    }
    for (size_t i = 0; i < core.GetNrOfSampleFeatures(); ++i) {
        if (core.GetSampleFeatureId(i, &nId)) report.m_anSampleIds.push_back(nId);
    }

    // In order, handing back the pages passed, so that resident memory
    // stays bounded whatever the file's size.
    constexpr int64_t llReleaseEvery = 1 << 16;
    for (int64_t llRow = 0; llRow < report.m_llRowsCommitted; ++llRow) {
        if (llRow % llReleaseEvery == 0) core.ReleaseRowsBefore(llRow);
        if (!core.IsRowSound(llRow)) {
            if (report.m_llFirstDamagedRow < 0) report.m_llFirstDamagedRow = llRow;
            ++report.m_llDamagedRows;
        }
    }
    // Past the committed rows: rows the header counts that the open walked
    // back over (they fail their CRC), and the partial row a killed writer
    // was filling. After a clean close the header's count is final and the
    // file has no tail: rows it counts that fail are damaged, and rows it
    // counts that the file no longer holds were cut off afterwards (a short
    // copy, a truncated transfer).
    const int64_t llStated = std::min(facts.m_llRowsInHeader, facts.m_llRowsThatFit);
    const int64_t llWalkedBack = std::max<int64_t>(0, llStated - report.m_llRowsCommitted);
    if (facts.m_bCleanClose) {
        report.m_llRowsMissing = facts.m_llRowsMissing;
    } else {
        report.m_llUnsealedRows = llWalkedBack;
        if (core.RowHoldsBytes(std::max(llStated, report.m_llRowsCommitted))) ++report.m_llUnsealedRows;
    }

    // The head's findings are the open's, as every reader reports them; the
    // rows come first.
    const QVClaHealth& health = core.GetHealth();
    report.m_nFirstDamagedGlobal = health.m_nFirstDamagedGlobal;
    std::string strDetail;
    if (report.m_llDamagedRows > 0) {
        strDetail = std::to_string(report.m_llDamagedRows) + " damaged row(s), first " +
                    std::to_string(report.m_llFirstDamagedRow);
    }
    if (!health.m_bSound) strDetail += (strDetail.empty() ? "" : "; ") + health.m_strDetail;
    if (!strDetail.empty()) {
        report.m_eStatus = QVClaStatus::eDamaged;
        report.m_strDetail = strDetail;
        return report;
    }
    report.m_eStatus = QVClaStatus::eOk;
    report.m_strDetail = std::to_string(report.m_llRowsCommitted) + " row(s) sound";
    if (report.m_llUnsealedRows > 0) {
        report.m_strDetail += ", " + std::to_string(report.m_llUnsealedRows) + " unsealed row(s) after them";
    }
    if (!report.m_bCleanClose) report.m_strDetail += ", not closed cleanly";
    return report;
}
