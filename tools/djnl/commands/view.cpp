// djnl view: one self-contained HTML page to explore a log in a browser.
#include "io/CommandOutput.h"
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "plot/DrawingCommand.h"
#include "io/LogOpen.h"
#include "view/ViewAssets.h"
#include "view/ViewData.h"
#include "view/ViewJson.h"
#include "view/ViewPage.h"

#include <QVDjnlDeviceJournal.h>

#include <memory>
#include <string>
#include <vector>

namespace Djnl::Tool {

// Opens and checks the log, reads the events of the window into a ViewData, turns that into JSON
// and places it in the page. Each early return passes on an exit code before any output is
// written.
int RunView(const ViewCommandOptions& options) {
    const SecondsWindow window{options.m_dFromSeconds, options.m_dToSeconds};
    std::unique_ptr<QVDjnlDeviceJournal> pReader;
    // Zero means that pReader is set and may be dereferenced below; any other value is the exit
    // code to return.
    const int nCheck = OpenForDrawing(window, options.m_path, options.m_pathOutput, &pReader);
    if (nCheck != 0) return nCheck;
    const QVDjnlDeviceJournal& reader = *pReader;
    // A command line or a log that is wrong is said as in every build; only
    // the page cannot be made.
    if (!ViewAssetsEmbedded()) {
        PrintError("djnl view: this djnl was built without its charting library; "
                   "run scripts/deps.sh, then configure and build again");
        return g_nExitFailure;
    }
    ViewOptions view;
    // The same window that OpenForDrawing was given, so the range that was checked is the range
    // that is read.
    view.m_Window = window;
    view.m_anDevices = options.m_anDevices;
    view.m_anSignals = options.m_anSignals;
    // A read that stops at damage does not end the command: the page is made from what was read,
    // and WriteCommandOutput prints m_strReadProblem after writing it and returns g_nExitFailure.
    const ViewData data = ReadViewData(reader, options.m_path, view);
    return WriteCommandOutput(options.m_pathOutput, ViewPage(data.m_strFile, ViewDataJson(data)),
                              data.m_strReadProblem);
}

CommandRun AddViewCommand(CLI::App* pApp) {
    struct Arguments {
        std::string m_strPath;
        std::string m_strOutput;
        // The window's ends stay text until the command runs, where an empty string means "not
        // given". That keeps "--from 0" apart from no --from at all.
        std::string m_strFrom;
        std::string m_strTo;
        std::vector<std::string> m_astrDevices;
        std::vector<int32_t> m_anSignals;
    };
    // The parser writes to these fields by address once this function has returned; the callable's
    // share of the ownership keeps them valid.
    auto pArgs = std::make_shared<Arguments>();
    CLI::App* pCommand = pApp->add_subcommand(
        "view", "Write one self-contained HTML page to explore the log in a browser: a lane per device, zoom from the "
                "whole log down to single events; a damaged log shows the events before the damage (exit 1)");
    AddLogArgument(pCommand, &pArgs->m_strPath);
    pCommand->add_option("--output", pArgs->m_strOutput, "The HTML file to write ('-': standard output)")->required();
    pCommand->add_option("--from", pArgs->m_strFrom, "Start of the window, seconds since the start");
    pCommand->add_option("--to", pArgs->m_strTo, "End of the window, seconds since the start");
    // One value per use: several devices are given as "--device 1 --device 2".
    pCommand->add_option("--device", pArgs->m_astrDevices,
                         "Show only this device id (repeat for more); all when not given")
        ->allow_extra_args(false);
    pCommand->add_option("--signal", pArgs->m_anSignals,
                         "Show only signals of this id (repeat for more; commands stay); all when not given")
        ->allow_extra_args(false);
    // pCommand is a plain pointer to a subcommand that pApp owns, so pApp must still exist when
    // the callable runs.
    return [pArgs, pCommand] {
        if (!OutputNamed(*pCommand, pArgs->m_strOutput)) return g_nExitUsage;
        ViewCommandOptions options;
        double d = 0.0;
        if (!pArgs->m_strFrom.empty()) {
            if (!ParseSeconds("--from", pArgs->m_strFrom, false, &d)) return g_nExitUsage;
            options.m_dFromSeconds = d;
        }
        if (!pArgs->m_strTo.empty()) {
            if (!ParseSeconds("--to", pArgs->m_strTo, false, &d)) return g_nExitUsage;
            options.m_dToSeconds = d;
        }
        // All ids must parse: one bad id returns g_nExitUsage before the log is opened.
        for (const std::string& strDevice : pArgs->m_astrDevices) {
            int32_t nDevice = 0;
            if (!ParseDevice("--device", strDevice, &nDevice)) return g_nExitUsage;
            options.m_anDevices.push_back(nDevice);
        }
        options.m_anSignals = pArgs->m_anSignals;
        // The lambda fills in and uses options by reference, which holds because RunOnLog returns
        // the exit code of the run and options lives until then. The log's path is the one
        // RunOnLog hands over, not m_strPath.
        return RunOnLog(pArgs->m_strPath, [&](const std::filesystem::path& path) {
            options.m_path = path;
            // The argument is taken as UTF-8; on Windows a path built from the plain string would
            // be read in the system's code page and could name another file.
            options.m_pathOutput = std::filesystem::u8path(pArgs->m_strOutput);
            return RunView(options);
        });
    };
}

}  // namespace Djnl::Tool
