// djnl: inspect, export, verify, plot and demo a device event log.
#include "Commands.h"
#include "LogOpen.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#ifndef DJNL_VERSION
#error "DJNL_VERSION must name the project version"
#endif

namespace {
using namespace Djnl::Tool;

// One line for a wrong command line, then where to find help.
int UsageError(const CLI::App& app, const CLI::ParseError& e) {
    std::string strCommand = "djnl";
    for (const CLI::App* pSub : app.get_subcommands()) strCommand += " " + pSub->get_name();
    PrintError("djnl: " + std::string(e.what()) + " (see '" + strCommand + " --help')");
    return g_nExitUsage;
}
int Run(int argc, char** argv) {
#if defined(_WIN32)
    // The same bytes as on every other platform, on a console, a pipe or
    // in a file written with --output: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    CLI::App app{"djnl " DJNL_VERSION ": inspect, export, verify, plot and demo a device event log", "djnl"};
    app.set_version_flag("--version", "djnl " DJNL_VERSION);
    // CLI11 takes "/x" for an option on Windows by default, and so a path
    // from the root of the current drive; subcommands inherit this setting.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough(false);

    std::string strPath;

    CLI::App* pInfo = app.add_subcommand("info", "Show what a log holds: content, events, times, devices, features, size; a damaged or "
                                         "cut-short log also gets verify's summary in one line on stderr (exit 1)");
    pInfo->add_option("FILE", strPath, "The log")->required();

    DumpOptions dump;
    std::string strDumpOutput;
    const std::map<std::string, DumpFormat> mapFormats{
        {"table", DumpFormat::eTable}, {"csv", DumpFormat::eCsv}, {"jsonl", DumpFormat::eJsonLines}};
    CLI::App* pDump = app.add_subcommand(
        "dump", "Write events one per line, with their index. On a damaged or cut-short log: writes the sound "
                "events before the first damaged row, stops there, says what verify says in one line on stderr "
                "(exit 1)");
    pDump->add_option("FILE", strPath, "The log")->required();
    std::string strFormat = "table";
    pDump->add_option("--format", strFormat,
                      "table (for people, the default), csv (header row, RFC 4180) or jsonl (one JSON object "
                      "per line; NaN and infinities as the strings \"NaN\", \"Infinity\", \"-Infinity\")")
        ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    pDump->add_option("--from", dump.m_llFrom, "First event index to look at")->check(CLI::NonNegativeNumber);
    pDump->add_option("--count", dump.m_llCount, "Write at most this many events (after --device)")
        ->check(CLI::NonNegativeNumber);
    pDump->add_option("--device", dump.m_nDevice, "Only the events of this device id");
    pDump->add_option("--output", strDumpOutput,
                      "Write to this file (replaced only when complete) instead of standard output");

    PlotOptions plot;
    std::string strPlotOutput;
    CLI::App* pPlot = app.add_subcommand("plot", "Draw an SVG timeline: one lane per device, commands and signals");
    pPlot->add_option("FILE", strPath, "The log")->required();
    pPlot->add_option("--output", strPlotOutput, "The SVG file to write")->required();
    pPlot->add_option("--from", plot.m_dFromSeconds, "Start of the window, seconds since the start");
    pPlot->add_option("--to", plot.m_dToSeconds, "End of the window, seconds since the start");
    pPlot->add_option("--signal", plot.m_anSignals, "Draw only this signal id (repeat for more); all when not given")
        ->allow_extra_args(false);

    CLI::App* pVerify = app.add_subcommand(
        "verify", "Check the header, feature table and every checksum; exit 0 sound, 1 damaged, 2 cannot open");
    pVerify->add_option("FILE", strPath, "The log")->required();

    CLI::App* pDemo = app.add_subcommand("demo", "Record a sample log at FILE (replacing it) and show its info");
    pDemo->add_option("FILE", strPath, "The log to write")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageError(app, e);
    }

    // Paths from the command line are UTF-8 text.
    const std::filesystem::path path = std::filesystem::u8path(strPath);
    try {
        if (pInfo->parsed()) return RunInfo(path);
        if (pVerify->parsed()) return RunVerify(path);
        if (pDemo->parsed()) return RunDemo(path);
        if (pDump->parsed()) {
            dump.m_path = path;
            dump.m_eFormat = mapFormats.at(strFormat);
            if (!strDumpOutput.empty()) dump.m_pathOutput = std::filesystem::u8path(strDumpOutput);
            return RunDump(dump);
        }
        if (pPlot->parsed()) {
            plot.m_path = path;
            plot.m_pathOutput = std::filesystem::u8path(strPlotOutput);
            return RunPlot(plot);
        }
    } catch (const std::exception& e) {
        // The libraries raise only for exhausted memory and the like.
        PrintError("djnl: " + Quoted(path) + ": " + e.what());
        return g_nExitFailure;
    }
    return g_nExitUsage;
}
}  // namespace

#if defined(_WIN32)
// Windows passes the command line as UTF-16; argv would hold it in the ANSI
// code page, which cannot carry every name and is no UTF-8. The arguments
// go on as UTF-8, as on every other platform.
int wmain(int argc, wchar_t** pwszArgv) {
    std::vector<std::string> aArgs;
    try {
        for (int i = 0; i < argc; ++i) aArgs.push_back(std::filesystem::path(pwszArgv[i]).u8string());
    } catch (const std::exception&) {
        PrintError("djnl: an argument is no valid UTF-16 text");
        return g_nExitUsage;
    }
    std::vector<char*> apArgs;
    for (std::string& strArg : aArgs) apArgs.push_back(strArg.data());
    apArgs.push_back(nullptr);
    return Run(argc, apArgs.data());
}
#else
int main(int argc, char** argv) {
    return Run(argc, argv);
}
#endif
