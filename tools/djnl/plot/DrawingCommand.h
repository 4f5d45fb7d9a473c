// What `djnl plot` and `djnl view` share as commands: the --from/--to
// window of seconds and the checks before they read the log.
#pragma once

#include <QVDjnlDeviceJournal.h>

#include <filesystem>
#include <memory>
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

// The checks before a drawing command draws the log at pathLog into
// pathOutput ("-": standard output), in order: the window (an infinite end
// or an empty one is g_nExitUsage), the path, then the log and the output
// (CheckReaderAndOutput's). 0 with *ppReader set when the command may
// draw; else the exit code, after the one line on stderr.
int OpenForDrawing(const SecondsWindow& window, const std::filesystem::path& pathLog,
                   const std::filesystem::path& pathOutput, std::unique_ptr<QVDjnlDeviceJournal>* ppReader);

}  // namespace Djnl::Tool
