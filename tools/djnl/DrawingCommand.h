// What `djnl plot` and `djnl view` share as commands: the --from/--to
// window of seconds, and the writing of the finished drawing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// 0 for a window the command can draw; g_nExitUsage, after the one line on
// stderr, for an infinite end or an empty window.
int CheckWindow(const SecondsWindow& window);

// Writes the drawing whole to pathOutput ("-": standard output; a file
// appears only complete), then, when the log was not sound, prints
// strReadProblem (the one line of ReadProblem): the drawing shows the sound
// events before the first damaged row. g_nExitFailure when the output could
// not be written or the log is not sound, else g_nExitOk.
int WriteDrawing(const std::filesystem::path& pathOutput, std::string_view strDrawing,
                 const std::string& strReadProblem);

// True when pathOutput is "-", standard output.
bool IsStandardOutput(const std::filesystem::path& pathOutput);

}  // namespace Djnl::Tool
