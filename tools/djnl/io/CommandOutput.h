// The last step of a command that writes one whole result (info, plot,
// view): the text to its output, then the one line of a log found not sound.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Djnl::Tool {

// True when pathOutput is "-", standard output.
bool IsStandardOutput(const std::filesystem::path& pathOutput);

// Writes strText whole to pathOutput ("-": standard output; a file appears
// only complete), then prints strReadProblem (the one line of ReadProblem)
// when it is not empty: the text shows what was read before the first
// damaged row. g_nExitFailure when the output could not be written or the
// log is not sound, else g_nExitOk.
int WriteCommandOutput(const std::filesystem::path& pathOutput, std::string_view strText,
                       const std::string& strReadProblem);

}  // namespace Djnl::Tool
