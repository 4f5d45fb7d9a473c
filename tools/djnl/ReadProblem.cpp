#include "ReadProblem.h"

#include "LogOpen.h"

#include <QVClaVerify.h>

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

}  // namespace Djnl::Tool
