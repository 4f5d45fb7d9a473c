// What `djnl plot` and `djnl view` share as commands: the --from/--to
// window of seconds and the checks before they read the log.
#pragma once

#include <QVDjnlDeviceJournal.h>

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

// 0 when the window of a drawing command is one; else, after the one line
// on stderr, g_nExitUsage (an infinite end or an empty window).
int CheckWindow(const SecondsWindow& window);

// The checks before a drawing command draws the log into pathOutput ("-":
// standard output), once it has its reader: CheckReaderAndOutput's.
int CheckDrawingOutput(const QVDjnlDeviceJournal& reader, const std::filesystem::path& pathLog,
                       const std::filesystem::path& pathOutput);

}  // namespace Djnl::Tool
