// djnl serve: a local web server of the page of `djnl view` for one or more
// logs, finished or being written (docs/view.md, "djnl serve"). Each log
// gets an index that a thread of its own builds and extends
// (serve/LogIndex.h); the page asks for what it shows (serve/ServeSite.h),
// and the server's one thread answers (serve/HttpServer.h). The main thread
// waits for Ctrl-C (Plat::WatchInterrupts), then stops the server and the
// indexes and exits with g_nExitInterrupted, as dump --follow does.
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "io/LogOpen.h"
#include "serve/HttpServer.h"
#include "serve/ServeSite.h"
#include "view/ViewAssets.h"

#include <ProgramPlatform.h>
#include <QVDjnlDeviceJournal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Djnl::Tool {

namespace {
// Bounds how long a Ctrl-C goes unnoticed: the loop in RunServe looks at the interrupt flag once
// per sleep, so about 50 ms at most.
constexpr std::chrono::milliseconds g_msInterruptPoll(50);
constexpr const char* g_pszLoopback = "127.0.0.1";

bool IsLoopback(const std::string& strHost) {
    return strHost == g_pszLoopback || strHost == "::1" || strHost.rfind("127.", 0) == 0;
}
}  // namespace

// Checks everything that can fail before it serves: the charting library, each log, the interrupt
// watch, then the port. The first failure prints its reason and returns its exit code, so one bad
// log among several means that none is served.
int RunServe(const ServeOptions& options) {
    if (!ViewAssetsEmbedded()) {
        PrintError("djnl serve: this djnl was built without its charting library; "
                   "run scripts/deps.sh, then configure and build again");
        return g_nExitFailure;
    }
    std::vector<std::filesystem::path> aPaths;
    for (const std::string& strPath : options.m_astrPaths) {
        // Refused before the path checks, which would otherwise look for a file named "-".
        if (strPath == "-") {
            PrintError("djnl serve: '-': standard input cannot be served; name a log file");
            return g_nExitUsage;
        }
        const std::filesystem::path path = std::filesystem::u8path(strPath);
        const int nCheck = CheckLogPath(path);
        if (nCheck != 0) return nCheck;
        // Opened only to check the log and closed again at the end of this round; the site
        // receives paths, not readers. The null pointer says that there is no output file to
        // compare with the log.
        const QVDjnlDeviceJournal reader(path);
        const int nReader = CheckReaderAndOutput(reader, path, nullptr);
        if (nReader != 0) return nReader;
        // Since a bad log returns at once, aPaths ends up with the length and order of
        // options.m_astrPaths; entry i of both names the same log when they go to the site.
        aPaths.push_back(path);
    }
    Plat::OsError error;
    // Set up before the address is printed, so that a Ctrl-C from someone who has just read it
    // reaches the wait loop and the server is stopped in order.
    if (!Plat::WatchInterrupts(&error)) {
        PrintError(std::string("djnl: cannot watch for Ctrl-C: ") + error.m_pszCall + " failed (" +
                   std::to_string(error.m_nCode) + ")");
        return g_nExitFailure;
    }
    HttpServer server;
    std::string strError;
    // Listening comes before the site is set up because the site needs the port number, which is
    // settled only here when port 0 was asked for.
    if (!server.Listen(options.m_strHost, options.m_nPort, &strError)) {
        PrintError("djnl serve: cannot listen on " + options.m_strHost + " port " + std::to_string(options.m_nPort) +
                   ": " + strError);
        return g_nExitFailure;
    }
    const bool bLoopback = IsLoopback(options.m_strHost);
    ServeSite site(aPaths, options.m_astrPaths, options.m_anDevices, options.m_anSignals);
    // Uses server.Port(), not options.m_nPort: with the default 0 the option does not tell the
    // port in use.
    site.SetHosts(!bLoopback, server.Port());
    const std::string strHost = options.m_strHost.find(':') != std::string::npos ? "[" + options.m_strHost + "]"
                                                                                  : options.m_strHost;
    std::printf("serving http://%s:%u/\n", strHost.c_str(), static_cast<unsigned>(server.Port()));
    // Standard output is usually buffered in full when it is a pipe or a file; without the flush a
    // script waiting for the address would not see it while the server runs.
    std::fflush(stdout);
    if (!bLoopback) {
        PrintError("djnl serve: listening on " + options.m_strHost +
                   ", not only on this machine: the logs are visible to the network");
    }
    // The handler holds site by reference. Locals are destroyed in reverse order, so site goes
    // before server; the Stop below must therefore stay ahead of the return, or a request could
    // still reach a destroyed site.
    server.Start([&site](std::string_view strTarget, std::string_view strHostHeader) {
        return site.Answer(strTarget, strHostHeader);
    });
    while (!Plat::InterruptRequested()) std::this_thread::sleep_for(g_msInterruptPoll);
    server.Stop();
    return g_nExitInterrupted;
}

CommandRun AddServeCommand(CLI::App* pApp) {
    struct Arguments {
        std::vector<std::string> m_astrPaths;
        // Kept as text so that ParseWhole checks the range and the message can name the option.
        std::string m_strPort = "0";
        std::string m_strHost = g_pszLoopback;
        std::vector<std::string> m_astrDevices;
        std::vector<int32_t> m_anSignals;
    };
    // The options below store into these fields by address, after this function has returned. The
    // returned callable shares ownership and so keeps them alive; it must be held until parsing is
    // over.
    auto pArgs = std::make_shared<Arguments>();
    CLI::App* pCommand = pApp->add_subcommand(
        "serve", "Serve the page of djnl view for logs, finished or being written, on a local web server: zoom down to "
                 "single events in logs of any size, new events as a writer adds them; until Ctrl-C (exit 130)");
    pCommand->add_option("FILE", pArgs->m_astrPaths, "The logs (device event log files)")->required();
    pCommand->add_option("--port", pArgs->m_strPort, "TCP port; 0 (the default): a free one");
    pCommand->add_option("--host", pArgs->m_strHost,
                         "Numeric address to listen on; 127.0.0.1 (the default) keeps the logs on this machine");
    // A vector option of CLI11 takes several values in a row by default. With one value per use,
    // "--device 3 a.log" leaves a.log to FILE instead of reading it as a second device.
    pCommand->add_option("--device", pArgs->m_astrDevices, "Show only this device id (repeat for more); all when not given")
        ->allow_extra_args(false);
    pCommand->add_option("--signal", pArgs->m_anSignals,
                         "Show only signals of this id (repeat for more; commands stay); all when not given")
        ->allow_extra_args(false);
    return [pArgs] {
        ServeOptions options;
        options.m_astrPaths = pArgs->m_astrPaths;
        options.m_strHost = pArgs->m_strHost;
        int64_t llPort = 0;
        if (!ParseWhole("--port", pArgs->m_strPort, 0, 65535, &llPort)) return g_nExitUsage;
        // The cast loses nothing, as ParseWhole was given the bounds 0 to 65535.
        options.m_nPort = static_cast<uint16_t>(llPort);
        for (const std::string& strDevice : pArgs->m_astrDevices) {
            int32_t nDevice = 0;
            if (!ParseDevice("--device", strDevice, &nDevice)) return g_nExitUsage;
            options.m_anDevices.push_back(nDevice);
        }
        options.m_anSignals = pArgs->m_anSignals;
        // Turns an exception from the setup or the serving into one line and an exit code, instead
        // of letting it leave the command.
        try {
            return RunServe(options);
        } catch (const std::exception& e) {
            PrintError(std::string("djnl serve: ") + e.what());
            return g_nExitFailure;
        }
    };
}

}  // namespace Djnl::Tool
