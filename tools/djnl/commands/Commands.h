// The commands of djnl. Each returns the process exit code and writes its
// result to standard output (or --output), errors to standard error.
#pragma once

#include "commands/CommandLine.h"
#include "text/DumpLine.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Djnl::Tool {

constexpr int g_nExitOk = 0;
constexpr int g_nExitFailure = 1;     // damage found (verify), or a command failed
constexpr int g_nExitCannotOpen = 2;  // the input is missing or no device event log
constexpr int g_nExitTimeout = 3;     // dump --follow: --timeout passed with the writer not closed
constexpr int g_nExitUsage = 64;      // the command line is wrong
constexpr int g_nExitInterrupted = 130;  // dump --follow: ended by Ctrl-C (128 + SIGINT, as shells report it)

struct DumpOptions {
    std::filesystem::path m_path;
    DumpFormat m_eFormat = DumpFormat::eTable;
    int64_t m_llFrom = 0;                     // first event index looked at
    std::optional<int64_t> m_llCount;         // events written at most; all when unset
    std::optional<int32_t> m_nDevice;         // only this device's events
    std::optional<std::filesystem::path> m_pathOutput;  // standard output when unset
    bool m_bFollow = false;                   // keep writing what a live writer commits
    std::optional<int64_t> m_llTail;          // with m_bFollow: start this many events before the end
    std::optional<double> m_dTimeoutSeconds;  // with m_bFollow: give up after this long without news
};

struct PlotOptions {
    std::filesystem::path m_path;
    std::filesystem::path m_pathOutput;
    std::optional<double> m_dFromSeconds;  // window, seconds since the start
    std::optional<double> m_dToSeconds;
    std::vector<int32_t> m_anSignals;      // signal ids to draw; all when empty
};

struct ViewCommandOptions {
    std::filesystem::path m_path;
    std::filesystem::path m_pathOutput;    // "-": standard output
    std::optional<double> m_dFromSeconds;  // window, seconds since the start
    std::optional<double> m_dToSeconds;
    std::vector<int32_t> m_anDevices;      // device ids to show; all when empty
    std::vector<int32_t> m_anSignals;      // signal ids to show (commands stay); all when empty
};

struct ServeOptions {
    std::vector<std::string> m_astrPaths;  // the logs, each as given (UTF-8)
    std::string m_strHost;                 // numeric address to listen on
    uint16_t m_nPort = 0;                  // 0: a free one
    std::vector<int32_t> m_anDevices;      // device ids to show; all when empty
    std::vector<int32_t> m_anSignals;      // signal ids to show (commands stay); all when empty
};

// Each adds its subcommand, with its options and their help, to the app
// and returns what runs it once the parser has picked it.
CommandRun AddInfoCommand(CLI::App* pApp);
CommandRun AddDumpCommand(CLI::App* pApp);  // with --follow: RunFollow
CommandRun AddVerifyCommand(CLI::App* pApp);
CommandRun AddPlotCommand(CLI::App* pApp);
CommandRun AddViewCommand(CLI::App* pApp);
CommandRun AddDemoCommand(CLI::App* pApp);
CommandRun AddServeCommand(CLI::App* pApp);

int RunInfo(const std::filesystem::path& path);
int RunDump(const DumpOptions& options);
// dump --follow: the events from --from (or --tail before the end), then
// every event a live writer commits, until the writer closes the log.
int RunFollow(const DumpOptions& options);
int RunVerify(const std::filesystem::path& path);
int RunPlot(const PlotOptions& options);
// One self-contained HTML page (docs/view.md); the sound events before the
// first damaged row when the log is damaged (exit 1 after writing it).
int RunView(const ViewCommandOptions& options);
// Serves the page of view for the logs until Ctrl-C (g_nExitInterrupted);
// a log that cannot be opened or an address that cannot be listened on
// ends it at once, as for the other commands.
int RunServe(const ServeOptions& options);
// Refuses an existing path unless bForce; never writes over a log that a
// writer or reader holds open.
int RunDemo(const std::filesystem::path& path, bool bForce);

// What `djnl info` prints for a log at a path that holds a file; empty with
// *pstrError set when it is no readable device event log. *pstrReadProblem
// is the one line (ReadProblem) for a log found damaged or unreadable on
// the way, else empty.
std::string InfoText(const std::filesystem::path& path, std::string* pstrError, std::string* pstrReadProblem);
// Prints InfoText to standard output; nExitUnreadable when the file is no
// readable log; g_nExitFailure, after the text and the one line on standard
// error, when it is damaged.
int PrintInfo(const std::filesystem::path& path, int nExitUnreadable);

// Writes "djnl: ..." and a line end to standard error.
void PrintError(const std::string& strMessage);

}  // namespace Djnl::Tool
