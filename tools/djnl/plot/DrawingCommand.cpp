#include "plot/DrawingCommand.h"

#include "io/CommandOutput.h"
#include "commands/Commands.h"
#include "io/LogOpen.h"

#include <cmath>

namespace Djnl::Tool {

int CheckWindow(const SecondsWindow& window) {
    for (const std::optional<double>& d : {window.m_dFrom, window.m_dTo}) {
        if (d && !std::isfinite(*d)) {
            PrintError("djnl: --from and --to take a finite number of seconds");
            return g_nExitUsage;
        }
    }
    if (window.m_dFrom && window.m_dTo && !(*window.m_dFrom < *window.m_dTo)) {
        PrintError("djnl: --from must be earlier than --to");
        return g_nExitUsage;
    }
    return 0;
}

int CheckDrawingOutput(const QVDjnlDeviceJournal& reader, const std::filesystem::path& pathLog,
                       const std::filesystem::path& pathOutput) {
    return CheckReaderAndOutput(reader, pathLog, IsStandardOutput(pathOutput) ? nullptr : &pathOutput);
}

}  // namespace Djnl::Tool
