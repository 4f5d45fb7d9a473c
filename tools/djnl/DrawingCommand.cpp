/*
 * Checks the time window and delivers a finished drawing, turning each outcome into an exit code.
 * The drawing passes through an OutputFile, which stays on standard output unless Open gives it a
 * path. The log's own problem is reported last, so a damaged log still yields its drawing but not
 * a success code.
 */
#include "DrawingCommand.h"

#include "Commands.h"
#include "LogOpen.h"
#include "OutputFile.h"

#include <cmath>

namespace Djnl::Tool {

int CheckWindow(const SecondsWindow& window) {
    for (const std::optional<double>& d : {window.m_dFrom, window.m_dTo}) {
        if (d && !std::isfinite(*d)) {
            PrintError("djnl: --from and --to take a finite number of seconds");
            return g_nExitUsage;
        }
    }
    // Equal ends are refused too: 5 to 5 fails because 5 < 5 is false. With one end unset there is
    // nothing to compare.
    if (window.m_dFrom && window.m_dTo && !(*window.m_dFrom < *window.m_dTo)) {
        PrintError("djnl: --from must be earlier than --to");
        return g_nExitUsage;
    }
    return 0;
}

bool IsStandardOutput(const std::filesystem::path& pathOutput) { return pathOutput == std::filesystem::path("-"); }

int WriteDrawing(const std::filesystem::path& pathOutput, std::string_view strDrawing,
                 const std::string& strReadProblem) {
    const bool bToStdout = IsStandardOutput(pathOutput);
    OutputFile output;
    std::string strError;
    const std::string strTarget = bToStdout ? std::string("to standard output") : Quoted(pathOutput);
    if (!bToStdout && !output.Open(pathOutput, &strError)) {
        PrintError("djnl: cannot write " + strTarget + ": " + strError);
        return g_nExitFailure;
    }
    output.Write(strDrawing);
    // Write returns nothing, so a failed write first shows up here.
    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write " + strTarget + ": " + strError);
        return g_nExitFailure;
    }
    // The damage is reported as info and dump report it.
    if (!strReadProblem.empty()) {
        PrintError(strReadProblem);
        return g_nExitFailure;
    }
    return g_nExitOk;
}

}  // namespace Djnl::Tool
