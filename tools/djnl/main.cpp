// djnl: inspect, export, verify, plot, view and demo a device event log.
#include "commands/CommandLine.h"
#include "commands/Commands.h"

#include <CLI/CLI.hpp>
#include <ProgramPlatform.h>

#include <cassert>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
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

// A command line whose first word is no command and no option of the tool
// is named as such; the parser would only say that a command is required.
bool FirstWordIsKnown(const CLI::App& app, int argc, char** argv) {
    if (argc < 2) return true;
    const std::string strFirst = argv[1];
    if (strFirst == "-h" || strFirst == "--help" || strFirst == "--version") return true;
    for (const CLI::App* pCommand : app.get_subcommands({})) {
        if (strFirst == pCommand->get_name()) return true;
    }
    const bool bOption = strFirst.size() > 1 && strFirst[0] == '-';
    PrintError("djnl: unknown " + std::string(bOption ? "option: " : "command: ") + strFirst +
               " (see 'djnl --help')");
    return false;
}

// What the parser left over for a command, in the order given.
bool NoExtras(const CLI::App& command) {
    // There are leftovers to read only because Run calls allow_extras on each command before
    // parsing; without it the parser would raise an error for them itself.
    const std::vector<std::string> aExtras = command.remaining();
    if (aExtras.empty()) return true;
    std::string strList;
    for (const std::string& str : aExtras) strList += (strList.empty() ? "" : " ") + str;
    const std::string strName = command.get_name();
    // Only a single leftover that starts with a dash is called an option; "--foo bar" leaves two
    // and is listed as unexpected arguments.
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
    CLI::App app{"djnl " DJNL_VERSION ": inspect, export, verify, plot, view and demo a device event log", "djnl"};
    app.set_version_flag("--version", "djnl " DJNL_VERSION);
    // CLI11 takes "/x" for an option on Windows by default, and so a path
    // from the root of the current drive; subcommands inherit this setting.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough(false);

    // In the order of the help text.
    const std::vector<CommandRun> aRuns{AddInfoCommand(&app), AddDumpCommand(&app), AddPlotCommand(&app),
                                        AddViewCommand(&app), AddServeCommand(&app), AddVerifyCommand(&app),
                                        AddDemoCommand(&app)};
    const std::vector<CLI::App*> apCommands = app.get_subcommands({});
    assert(apCommands.size() == aRuns.size());
    for (CLI::App* pCommand : apCommands) pCommand->allow_extras();
    if (!FirstWordIsKnown(app, argc, argv)) return g_nExitUsage;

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
    for (size_t i = 0; i < apCommands.size(); ++i) {
        if (!apCommands[i]->parsed()) continue;
        if (!NoExtras(*apCommands[i])) return g_nExitUsage;
        return aRuns[i]();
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
