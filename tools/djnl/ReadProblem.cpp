#include "ReadProblem.h"

#include "LogOpen.h"

#include <QVClaVerify.h>

#include <string_view>

namespace Djnl::Tool {

std::string ReadProblem(const std::filesystem::path& path, QVClaStatus eStatus) {
    if (eStatus == QVClaStatus::eOk) return std::string();
    const std::string strStart = "djnl: " + Quoted(path) + ": ";
    if (eStatus != QVClaStatus::eDamaged) return strStart + "cannot be read: " + StatusReason(eStatus);
    // Only the message needs the full check; the reader has already told
    // that the log is damaged.
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    if (report.m_eStatus == QVClaStatus::eDamaged) return strStart + "damaged: " + report.m_strDetail;
    // The file changed between the read and the check (or the check could
    // not open it): the reader's finding still stands.
    return strStart + "damaged: a row failed its checksum when read; 'djnl verify' now says: " + report.m_strDetail;
}

std::string ProblemCaption(const std::string& strProblem) {
    constexpr std::string_view strTool = "djnl: ";
    if (strProblem.compare(0, strTool.size(), strTool) == 0) return strProblem.substr(strTool.size());
    return strProblem;
}

std::string ScanProblem(const std::filesystem::path& path, QVClaStatus eStatus, int64_t llRead, int64_t llEvents) {
    std::string str = ReadProblem(path, eStatus);
    if (str.empty() && llRead < llEvents) {
        str = "djnl: " + Quoted(path) + ": event " + std::to_string(llRead) + " can no longer be read";
    }
    return str;
}

}  // namespace Djnl::Tool
