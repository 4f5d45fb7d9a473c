/*
 * Runs the checks that must pass before a log is drawn, cheapest first: the window's two numbers,
 * then the log's path, and only then an opened reader together with the output path.
 */
#include "plot/DrawingCommand.h"

#include "io/CommandOutput.h"
#include "commands/Commands.h"
#include "io/LogOpen.h"

#include <cmath>

namespace Djnl::Tool {

namespace {
int CheckWindow(const SecondsWindow& window) {
    for (const std::optional<double>& d : {window.m_dFrom, window.m_dTo}) {
        if (d && !std::isfinite(*d)) {
            PrintError("djnl: --from and --to take a finite number of seconds");
            return g_nExitUsage;
        }
    }
    // Written as a negated less-than so that equal ends fail too: from 5 to 5 is an empty window.
    if (window.m_dFrom && window.m_dTo && !(*window.m_dFrom < *window.m_dTo)) {
        PrintError("djnl: --from must be earlier than --to");
        return g_nExitUsage;
    }
    return 0;
}

}  // namespace

int OpenForDrawing(const SecondsWindow& window, const std::filesystem::path& pathLog,
                   const std::filesystem::path& pathOutput, std::unique_ptr<QVDjnlDeviceJournal>* ppReader) {
    int nCheck = CheckWindow(window);
    if (nCheck == 0) nCheck = CheckLogPath(pathLog);
    if (nCheck != 0) return nCheck;
    auto pReader = std::make_unique<QVDjnlDeviceJournal>(pathLog);
    nCheck = CheckReaderAndOutput(*pReader, pathLog, IsStandardOutput(pathOutput) ? nullptr : &pathOutput);
    // The caller gets the reader only on success; after a failed check *ppReader stays as it was.
    if (nCheck == 0) *ppReader = std::move(pReader);
    return nCheck;
}

}  // namespace Djnl::Tool
