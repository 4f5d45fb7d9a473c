// What the commands share in reading their command line: how a command is
// registered, the log it reads, and the numbers of its options.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace Djnl::Tool {

// What a registered command runs once the parser has picked it: checks the
// values its options took, then does its work; the process exit code.
using CommandRun = std::function<int()>;

// Adds the FILE argument every reading command takes ('-': standard input).
void AddLogArgument(CLI::App* pCommand, std::string* pstrPath);

// Runs the command on the log named by strPath: standard input copied into
// a file first for '-'; a path is UTF-8 text. An exception (exhausted
// memory and the like; the libraries raise for nothing else) is said as a
// failure of the command on that log.
int RunOnLog(const std::string& strPath, const std::function<int(const std::filesystem::path&)>& run);

// False, said on standard error, when --output was given as an empty path:
// it names no file and is no way to say standard output.
bool OutputNamed(const CLI::App& command, const std::string& strOutput);

// Numbers of the command line are read here rather than by the parser, so
// that a wrong one is called what it is ("not a number", "must be 0 or
// more") instead of being shown against the range of the parser's type.
// False, said on standard error, when strText is no whole number in
// [llMin, llMax].
bool ParseWhole(const std::string& strOption, const std::string& strText, int64_t llMin, int64_t llMax,
                int64_t* pllValue);
// A device id: a whole number that fits int32_t.
bool ParseDevice(const std::string& strOption, const std::string& strText, int32_t* pnValue);
// A finite number of seconds, 0 or more when bNonNegative.
bool ParseSeconds(const std::string& strOption, const std::string& strText, bool bNonNegative, double* pdValue);

}  // namespace Djnl::Tool
