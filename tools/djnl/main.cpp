// djnl: inspect, export, verify, plot, view and demo a device event log.
#include "Commands.h"
#include "LogOpen.h"
#include "OsReason.h"
#include "OutputFile.h"
#include "StandardInput.h"

#include <CLI/CLI.hpp>
#include <ProgramPlatform.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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
constexpr const char* g_apszCommands[] = {"info", "dump", "verify", "plot", "view", "demo"};

// Numbers of the command line are read here rather than by the parser, so
// that a wrong one is called what it is ("not a number", "must be 0 or
// more") instead of being shown against the range of the parser's type.
bool ParseWhole(const std::string& strOption, const std::string& strText, int64_t llMin, int64_t llMax,
                int64_t* pllValue) {
    size_t nEnd = 0;
    long long ll = 0;
    try {
        ll = std::stoll(strText, &nEnd, 10);
    } catch (const std::out_of_range&) {
        PrintError("djnl: " + strOption + ": out of range: " + strText);
        return false;
    } catch (const std::exception&) {
        nEnd = 0;
    }
    if (nEnd == 0 || nEnd != strText.size()) {
        PrintError("djnl: " + strOption + ": not a number: " + strText);
        return false;
    }
    if (ll < llMin) {
        PrintError("djnl: " + strOption + ": must be " + std::to_string(llMin) + " or more");
        return false;
    }
    if (ll > llMax) {
        PrintError("djnl: " + strOption + ": must be " + std::to_string(llMax) + " or less");
        return false;
    }
    *pllValue = ll;
    return true;
}

bool ParseSeconds(const std::string& strOption, const std::string& strText, bool bNonNegative, double* pdValue) {
    size_t nEnd = 0;
    double d = 0.0;
    try {
        d = std::stod(strText, &nEnd);
    } catch (const std::out_of_range&) {
        PrintError("djnl: " + strOption + ": out of range: " + strText);
        return false;
    } catch (const std::exception&) {
        nEnd = 0;
    }
    if (nEnd == 0 || nEnd != strText.size() || !std::isfinite(d)) {
        PrintError("djnl: " + strOption + ": not a number: " + strText);
        return false;
    }
    if (bNonNegative && d < 0.0) {
        PrintError("djnl: " + strOption + ": must be 0 or more");
        return false;
    }
    *pdValue = d;
    return true;
}

// A command line whose first word is no command and no option of the tool
// is named as such; the parser would only say that a command is required.
bool FirstWordIsKnown(int argc, char** argv) {
    if (argc < 2) return true;
    const std::string strFirst = argv[1];
    if (strFirst == "-h" || strFirst == "--help" || strFirst == "--version") return true;
    for (const char* pszCommand : g_apszCommands) {
        if (strFirst == pszCommand) return true;
    }
    const bool bOption = strFirst.size() > 1 && strFirst[0] == '-';
    PrintError("djnl: unknown " + std::string(bOption ? "option: " : "command: ") + strFirst +
               " (see 'djnl --help')");
    return false;
}

// What the parser left over for a command, in the order given.
bool NoExtras(const CLI::App& command) {
    const std::vector<std::string> aExtras = command.remaining();
    if (aExtras.empty()) return true;
    std::string strList;
    for (const std::string& str : aExtras) strList += (strList.empty() ? "" : " ") + str;
    const std::string strName = command.get_name();
    const bool bOneOption = aExtras.size() == 1 && aExtras[0].size() > 1 && aExtras[0][0] == '-';
    PrintError("djnl: " + strName + (bOneOption ? ": unknown option: " : ": unexpected arguments: ") + strList +
               " (see 'djnl " + strName + " --help')");
    return false;
}

int Run(int argc, char** argv) {
    // The same bytes as on every other platform, on a console, a pipe or
    // in a file written with --output: no CR before each LF; a log read
    // from standard input arrives as it is.
    Plat::UseBinaryStandardStreams();
    if (!FirstWordIsKnown(argc, argv)) return g_nExitUsage;
    CLI::App app{"djnl " DJNL_VERSION ": inspect, export, verify, plot, view and demo a device event log", "djnl"};
    app.set_version_flag("--version", "djnl " DJNL_VERSION);
    // CLI11 takes "/x" for an option on Windows by default, and so a path
    // from the root of the current drive; subcommands inherit this setting.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough(false);

    std::string strPath;

    CLI::App* pInfo = app.add_subcommand("info", "Show what a log holds: content, events, times, devices, features, size; a damaged or "
                                         "cut-short log also gets verify's summary in one line on stderr (exit 1)");
    pInfo->add_option("FILE", strPath, "The log ('-': read it whole from standard input)")->required();

    DumpOptions dump;
    std::string strDumpOutput;
    const std::map<std::string, DumpFormat> mapFormats{
        {"table", DumpFormat::eTable}, {"csv", DumpFormat::eCsv}, {"jsonl", DumpFormat::eJsonLines}};
    CLI::App* pDump = app.add_subcommand(
        "dump", "Write events one per line, with their index. On a damaged or cut-short log: writes the sound "
                "events before the first damaged row, stops there, says what verify says in one line on stderr "
                "(exit 1)");
    pDump->add_option("FILE", strPath, "The log ('-': read it whole from standard input)")->required();
    std::string strFormat = "table";
    pDump->add_option("--format", strFormat,
                      "table (for people, the default), csv (header row, RFC 4180) or jsonl (one JSON object "
                      "per line; NaN and infinities as the strings \"NaN\", \"Infinity\", \"-Infinity\")")
        ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    std::string strFrom;
    std::string strCount;
    std::string strDevice;
    std::string strTail;
    std::string strTimeout;
    pDump->add_option("--from", strFrom, "First event index to look at");
    pDump->add_option("--count", strCount, "Write at most this many events (after --device)");
    pDump->add_option("--device", strDevice, "Only the events of this device id");
    pDump->add_option("--output", strDumpOutput,
                      "Write to this file (replaced only when complete; with --follow written as it goes) "
                      "instead of standard output ('-')");
    pDump->add_flag("--follow", dump.m_bFollow,
                    "Keep going: write the events a live writer commits as they come; exit 0 once the writer "
                    "closes the log, 1 when the file is replaced or cut short meanwhile");
    pDump->add_option("--tail", strTail, "With --follow: start this many events before the current end");
    pDump->add_option("--timeout", strTimeout,
                      "With --follow: stop with exit 3 after this many seconds without a new event while the "
                      "writer has not closed the log (a killed writer), or while a writer still creates it");

    PlotOptions plot;
    std::string strPlotOutput;
    std::string strPlotFrom;
    std::string strPlotTo;
    CLI::App* pPlot = app.add_subcommand("plot", "Draw an SVG timeline: one lane per device, commands and signals");
    pPlot->add_option("FILE", strPath, "The log ('-': read it whole from standard input)")->required();
    pPlot->add_option("--output", strPlotOutput, "The SVG file to write")->required();
    pPlot->add_option("--from", strPlotFrom, "Start of the window, seconds since the start");
    pPlot->add_option("--to", strPlotTo, "End of the window, seconds since the start");
    pPlot->add_option("--signal", plot.m_anSignals, "Draw only this signal id (repeat for more); all when not given")
        ->allow_extra_args(false);

    ViewCommandOptions view;
    std::string strViewOutput;
    std::string strViewFrom;
    std::string strViewTo;
    std::vector<std::string> astrViewDevices;
    CLI::App* pView = app.add_subcommand(
        "view", "Write one self-contained HTML page to explore the log in a browser: a lane per device, zoom from the "
                "whole log down to single events; a damaged log shows the events before the damage (exit 1)");
    pView->add_option("FILE", strPath, "The log ('-': read it whole from standard input)")->required();
    pView->add_option("--output", strViewOutput, "The HTML file to write ('-': standard output)")->required();
    pView->add_option("--from", strViewFrom, "Start of the window, seconds since the start");
    pView->add_option("--to", strViewTo, "End of the window, seconds since the start");
    pView->add_option("--device", astrViewDevices, "Show only this device id (repeat for more); all when not given")
        ->allow_extra_args(false);

    CLI::App* pVerify = app.add_subcommand(
        "verify", "Check the header, feature table and every checksum; exit 0 sound, 1 damaged, 2 cannot open");
    pVerify->add_option("FILE", strPath, "The log ('-': read it whole from standard input)")->required();

    bool bForce = false;
    CLI::App* pDemo = app.add_subcommand(
        "demo", "Record a sample log at FILE and show its info; refuses an existing FILE (exit 2) unless --force");
    pDemo->add_option("FILE", strPath, "The log to write")->required();
    pDemo->add_flag("--force", bForce,
                    "Replace an existing FILE; never one that a writer or reader holds open (exit 2)");

    for (CLI::App* pCommand : {pInfo, pDump, pPlot, pView, pVerify, pDemo}) pCommand->allow_extras();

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
    for (const CLI::App* pCommand : app.get_subcommands()) {
        if (!NoExtras(*pCommand)) return g_nExitUsage;
    }

    // An empty --output names no file; it is no way to say standard output.
    const std::pair<const CLI::App*, const std::string*> aOutputs[] = {
        {pDump, &strDumpOutput}, {pPlot, &strPlotOutput}, {pView, &strViewOutput}};
    for (const auto& [pCommand, pstrOutput] : aOutputs) {
        if (pCommand->parsed() && pCommand->count("--output") > 0 && pstrOutput->empty()) {
            PrintError("djnl: --output: an empty path names no file; give a file name, or '-' for standard output");
            return g_nExitUsage;
        }
    }
    const bool bStandardInput = strPath == "-";
    if (bStandardInput && pDemo->parsed()) {
        PrintError("djnl: demo: '-' names no file to record into; give a file name");
        return g_nExitUsage;
    }
    if (bStandardInput && pDump->parsed() && dump.m_bFollow) {
        PrintError("djnl: dump --follow: '-' cannot be followed; give the log's file name");
        return g_nExitUsage;
    }
    if (pDump->parsed()) {
        constexpr int64_t llMax = std::numeric_limits<int64_t>::max();
        int64_t ll = 0;
        if (!strFrom.empty() && !ParseWhole("--from", strFrom, 0, llMax, &dump.m_llFrom)) return g_nExitUsage;
        if (!strCount.empty()) {
            if (!ParseWhole("--count", strCount, 0, llMax, &ll)) return g_nExitUsage;
            dump.m_llCount = ll;
        }
        if (!strDevice.empty()) {
            if (!ParseWhole("--device", strDevice, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max(), &ll)) {
                return g_nExitUsage;
            }
            dump.m_nDevice = static_cast<int32_t>(ll);
        }
        if (!strTail.empty()) {
            if (!ParseWhole("--tail", strTail, 0, llMax, &ll)) return g_nExitUsage;
            dump.m_llTail = ll;
        }
        if (!strTimeout.empty()) {
            double d = 0.0;
            if (!ParseSeconds("--timeout", strTimeout, true, &d)) return g_nExitUsage;
            dump.m_dTimeoutSeconds = d;
        }
        if (!dump.m_bFollow && (dump.m_llTail || dump.m_dTimeoutSeconds)) {
            PrintError(std::string("djnl: dump: ") + (dump.m_llTail ? "--tail" : "--timeout") + " needs --follow");
            return g_nExitUsage;
        }
        if (dump.m_llTail && !strFrom.empty()) {
            PrintError("djnl: dump: --tail and --from cannot be given together");
            return g_nExitUsage;
        }
    }
    if (pPlot->parsed()) {
        double d = 0.0;
        if (!strPlotFrom.empty()) {
            if (!ParseSeconds("--from", strPlotFrom, false, &d)) return g_nExitUsage;
            plot.m_dFromSeconds = d;
        }
        if (!strPlotTo.empty()) {
            if (!ParseSeconds("--to", strPlotTo, false, &d)) return g_nExitUsage;
            plot.m_dToSeconds = d;
        }
    }

    if (pView->parsed()) {
        double d = 0.0;
        if (!strViewFrom.empty()) {
            if (!ParseSeconds("--from", strViewFrom, false, &d)) return g_nExitUsage;
            view.m_dFromSeconds = d;
        }
        if (!strViewTo.empty()) {
            if (!ParseSeconds("--to", strViewTo, false, &d)) return g_nExitUsage;
            view.m_dToSeconds = d;
        }
        for (const std::string& strDevice : astrViewDevices) {
            int64_t ll = 0;
            if (!ParseWhole("--device", strDevice, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max(), &ll)) {
                return g_nExitUsage;
            }
            view.m_anDevices.push_back(static_cast<int32_t>(ll));
        }
    }

    StandardInputCopy copy;
    if (bStandardInput && !copy.Make()) return copy.InputRefused() ? g_nExitCannotOpen : g_nExitFailure;
    // Paths from the command line are UTF-8 text.
    const std::filesystem::path path = bStandardInput ? copy.Path() : std::filesystem::u8path(strPath);
    try {
        if (pInfo->parsed()) return RunInfo(path);
        if (pVerify->parsed()) return RunVerify(path);
        if (pDemo->parsed()) return RunDemo(path, bForce);
        if (pDump->parsed()) {
            dump.m_path = path;
            dump.m_eFormat = mapFormats.at(strFormat);
            if (!strDumpOutput.empty() && strDumpOutput != "-") dump.m_pathOutput = std::filesystem::u8path(strDumpOutput);
            return dump.m_bFollow ? RunFollow(dump) : RunDump(dump);
        }
        if (pPlot->parsed()) {
            plot.m_path = path;
            plot.m_pathOutput = std::filesystem::u8path(strPlotOutput);
            return RunPlot(plot);
        }
        if (pView->parsed()) {
            view.m_path = path;
            view.m_pathOutput = std::filesystem::u8path(strViewOutput);
            return RunView(view);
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
