// What `djnl plot` and `djnl view` share as commands: the --from/--to
// window of seconds and the checks before they read the log.
#pragma once

#include <filesystem>
#include <optional>

namespace Djnl::Tool {

// A window of seconds since the start; an unset end does not limit.
struct SecondsWindow {
    std::optional<double> m_dFrom;
    std::optional<double> m_dTo;

    bool Contains(double dSeconds) const {
        if (m_dFrom && dSeconds < *m_dFrom) return false;
        if (m_dTo && dSeconds > *m_dTo) return false;
        return true;
    }
};

// 0 when the command may read the log and write pathOutput ("-": standard
// output); else, after the one line on stderr, the exit code:
// g_nExitUsage for an infinite end or an empty window, then those of
// CheckReadAndWrite (a log that cannot be opened, an output that is the log).
int CheckDrawingCommand(const SecondsWindow& window, const std::filesystem::path& pathLog,
                        const std::filesystem::path& pathOutput);

}  // namespace Djnl::Tool
