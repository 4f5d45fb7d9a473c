// djnl verify: the library's full check of a log, one line per finding.
#include "Commands.h"
#include "LogOpen.h"
#include "LogSchema.h"
#include "OsReason.h"
#include "OutputFile.h"

#include <QVDjnlVerify.h>

namespace Djnl::Tool {

// Prints what the check found and gives the outcome as the exit code. A path problem ends the run
// before the library is called.
int RunVerify(const std::filesystem::path& path) {
    const std::string strProblem = PathProblem(path);
    if (!strProblem.empty()) {
        PrintError(CannotOpenMessage(path, strProblem));
        return g_nExitCannotOpen;
    }
    const QVDjnlVerifyResult result = QVDjnlVerifyLog(path, ShownName(path));
    // Damage is a result, not a failure to open: the findings are still printed, and the exit code
    // reports it at the end.
    const bool bDamaged = result.m_eStatus == QVClaStatus::eDamaged;
    if (result.m_eStatus != QVClaStatus::eOk && !bDamaged) {
        // A content type that is set but differs from the log's gets a message naming it; 0 falls
        // to the general reason.
        if (result.m_nContentType != 0 && result.m_nContentType != g_nContentType) {
            PrintError(CannotOpenMessage(path, "not a device event log (a column archive of content type " +
                                                   std::to_string(result.m_nContentType) + ")"));
        } else {
            // The reason in words, as every command gives it.
            PrintError(CannotOpenMessage(path, OpenFailureReason(path, result.m_eStatus)));
        }
        return g_nExitCannotOpen;
    }
    const std::string& str = result.m_strLines;

    OutputFile output;
    output.Write(str);
    std::string strError;
    // A failed write is reported even when the log itself is in order.
    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write to standard output: " + strError);
        return g_nExitFailure;
    }
    return bDamaged ? g_nExitFailure : g_nExitOk;
}

}  // namespace Djnl::Tool
