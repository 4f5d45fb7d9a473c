#include "io/CommandOutput.h"

#include "commands/Commands.h"
#include "io/LogOpen.h"
#include "io/OutputFile.h"

namespace Djnl::Tool {

bool IsStandardOutput(const std::filesystem::path& pathOutput) { return pathOutput == std::filesystem::path("-"); }

int WriteCommandOutput(const std::filesystem::path& pathOutput, std::string_view strText,
                       const std::string& strReadProblem) {
    const bool bToStdout = IsStandardOutput(pathOutput);
    OutputFile output;
    std::string strError;
    const std::string strTarget = bToStdout ? std::string("to standard output") : Quoted(pathOutput);
    if (!bToStdout && !output.Open(pathOutput, &strError)) {
        PrintError("djnl: cannot write " + strTarget + ": " + strError);
        return g_nExitFailure;
    }
    output.Write(strText);
    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write " + strTarget + ": " + strError);
        return g_nExitFailure;
    }
    // What the file says is written all the same; the line and the exit code tell it is not sound.
    if (!strReadProblem.empty()) {
        PrintError(strReadProblem);
        return g_nExitFailure;
    }
    return g_nExitOk;
}

}  // namespace Djnl::Tool
