// djnl dump: the events of a log, one per line, read in runs of rows.
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "io/EventRun.h"
#include "io/LogOpen.h"
#include "io/OutputFile.h"
#include "io/Progress.h"
#include "io/ReadProblem.h"

#include <QVDjnlDeviceJournal.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace Djnl::Tool {

// Prints a chosen slice of a log's events, in order of index. AddDumpCommand registers the options
// and returns a closure; once the parser has filled the shared strings, the closure checks them,
// builds a DumpOptions and passes it through RunOnLog to RunDump, or to RunFollow with --follow.
// RunDump finishes its checks of the log before it opens the output, then reads runs of rows,
// filters and writes them. It commits the output before it reports damage, so the sound events are
// kept even when the exit code is 1.
int RunDump(const DumpOptions& options) {
    int nCheck = CheckLogPath(options.m_path);
    if (nCheck != 0) return nCheck;
    const QVDjnlDeviceJournal reader(options.m_path);
    nCheck = CheckReaderAndOutput(reader, options.m_path, options.m_pathOutput ? &*options.m_pathOutput : nullptr);
    if (nCheck != 0) return nCheck;
    // The count is taken once: rows a live writer commits later are not dumped.
    const int64_t llEvents = reader.GetNrOfEvents();

    // --from at the end is no error: it dumps nothing, as a script that
    // exports what came since its last run asks when nothing came.
    if (options.m_llFrom > llEvents) {
        // With 10 events, --from 10 goes on and writes just the header, while --from 11 ends here,
        // before the output is opened.
        PrintError("djnl: " + Quoted(options.m_path) + ": --from " + std::to_string(options.m_llFrom) +
                   " is past the end: the log holds " + std::to_string(llEvents) +
                   (llEvents == 1 ? " event" : " events"));
        return g_nExitFailure;
    }

    OutputFile output;
    std::string strError;
    if (options.m_pathOutput && !output.Open(*options.m_pathOutput, &strError)) {
        PrintError("djnl: cannot write " + Quoted(*options.m_pathOutput) + ": " + strError);
        return g_nExitFailure;
    }

    const DumpLine row(options.m_eFormat);
    output.Write(row.Header());
    const int64_t llFirst = options.m_llFrom < llEvents ? options.m_llFrom : llEvents;
    // The total counts rows looked at, not events written, so --device does not change it, and
    // --count can end the loop well short of it.
    ProgressBar progress(llEvents - llFirst, options.m_pathOutput.has_value() && IsStderrTerminal() &&
                                                 llEvents - llFirst >= ProgressBar::ms_llLargeRun);
    // The dump stops before the first row that cannot be read (a damaged
    // row, or one the file no longer holds): what follows it is not written.
    int64_t llUnread = -1;  // the row the dump stopped before, -1 when none
    int64_t llWritten = 0;
    std::vector<QVDjnlEvent> aEvents;
    for (int64_t llIndex = llFirst; llIndex < llEvents;) {
        // Has to come before the ask: with the count reached, llAsk would be 0, nothing would be
        // read, llIndex would stand still and the loop would not end. It also makes --count 0 read
        // no rows.
        if (options.m_llCount && llWritten >= *options.m_llCount) break;
        progress.Update(llIndex - llFirst);
        // No more rows are asked for than --count could still write, so that
        // damage past the last row written is not met.
        int64_t llAsk = std::min(g_llEventRun, llEvents - llIndex);
        // With --count 5 and --device 2, five rows are asked for first; if two of them match, the
        // next ask is for three. The last event wanted can thus be no earlier than the last row of
        // its run.
        if (options.m_llCount) llAsk = std::min(llAsk, *options.m_llCount - llWritten);
        const size_t nAsk = static_cast<size_t>(llAsk);
        const size_t nRead = reader.GetEvents(llIndex, nAsk, &aEvents);
        assert(nRead == aEvents.size() && nRead <= nAsk);
        for (size_t i = 0; i < nRead; ++i) {
            if (options.m_llCount && llWritten >= *options.m_llCount) break;
            const QVDjnlEvent& event = aEvents[i];
            if (options.m_nDevice && event.m_nDeviceId != *options.m_nDevice) continue;
            // The index written is the row's place in the log, not in the output: the second row
            // of a run starting at 100 shows 101, whatever the filter dropped.
            output.Write(row.Line(llIndex + static_cast<int64_t>(i), event));
            ++llWritten;
        }
        llIndex += static_cast<int64_t>(nRead);
        // A short read marks the first row that could not be had: 100 asked for at 200 and 40 read
        // gives llUnread = 240. Those 40 have been through the filter by now.
        if (nRead < nAsk) {
            llUnread = llIndex;
            break;
        }
    }
    progress.Finish();

    // The results of Write are not looked at, so a failed write has to show here. Such a failure
    // is reported in place of any damage to the log.
    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write " +
                   (options.m_pathOutput ? Quoted(*options.m_pathOutput) : std::string("to standard output")) + ": " +
                   strError);
        return g_nExitFailure;
    }
    // Damage is reported once known: found at the open (a cleanly closed log
    // cut short) or met by a read. The output holds the sound events before it.
    const std::string strReadProblem = ReadProblem(options.m_path, reader.GetStatus());
    // Tested even when every row asked for was read: a log found damaged at the open gives exit 1
    // although the dump itself met no bad row.
    if (!strReadProblem.empty()) {
        PrintError(strReadProblem);
        return g_nExitFailure;
    }
    if (llUnread >= 0) {
        // Sound, yet short: the file lost rows under us.
        PrintError("djnl: " + Quoted(options.m_path) + ": event " + std::to_string(llUnread) + " can no longer be read");
        return g_nExitFailure;
    }
    return g_nExitOk;
}

CommandRun AddDumpCommand(CLI::App* pApp) {
    // Numbers are kept as text, empty meaning not given, because the closure parses them after the
    // parser is done.
    struct Arguments {
        std::string m_strPath;
        std::string m_strFormat = "table";
        std::string m_strOutput;
        std::string m_strFrom;
        std::string m_strCount;
        std::string m_strDevice;
        std::string m_strTail;
        std::string m_strTimeout;
        bool m_bFollow = false;
    };
    // Shared because the parser writes into these fields after this function has returned; the
    // copy held by the closure keeps them alive until then.
    auto pArgs = std::make_shared<Arguments>();
    CLI::App* pCommand = pApp->add_subcommand(
        "dump", "Write events one per line, with their index. On a damaged or cut-short log: writes the sound "
                "events before the first damaged row, stops there, says what verify says in one line on stderr "
                "(exit 1)");
    AddLogArgument(pCommand, &pArgs->m_strPath);
    pCommand->add_option("--format", pArgs->m_strFormat,
                         "table (for people, the default), csv (header row, RFC 4180) or jsonl (one JSON object "
                         "per line; NaN and infinities as the strings \"NaN\", \"Infinity\", \"-Infinity\")")
        ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    pCommand->add_option("--from", pArgs->m_strFrom, "First event index to look at");
    pCommand->add_option("--count", pArgs->m_strCount, "Write at most this many events (after --device)");
    pCommand->add_option("--device", pArgs->m_strDevice, "Only the events of this device id");
    pCommand->add_option("--output", pArgs->m_strOutput,
                         "Write to this file (replaced only when complete; with --follow written as it goes) "
                         "instead of standard output ('-')");
    pCommand->add_flag("--follow", pArgs->m_bFollow,
                       "Keep going: write the events a live writer commits as they come; exit 0 once the writer "
                       "closes the log, 1 when the file is replaced or cut short meanwhile");
    pCommand->add_option("--tail", pArgs->m_strTail, "With --follow: start this many events before the current end");
    pCommand->add_option("--timeout", pArgs->m_strTimeout,
                         "With --follow: stop with exit 3 after this many seconds without a new event while the "
                         "writer has not closed the log (a killed writer), or while a writer still creates it");
    // pCommand is a plain pointer to an object that pApp owns, so the closure must run while pApp
    // still exists.
    return [pArgs, pCommand] {
        // The string is empty both when --output is absent and when it was given empty; the
        // command itself is needed to tell the two apart.
        if (!OutputNamed(*pCommand, pArgs->m_strOutput)) return g_nExitUsage;
        // Standard input is copied to a file before the run, and no writer would ever add to that
        // copy.
        if (pArgs->m_strPath == "-" && pArgs->m_bFollow) {
            PrintError("djnl: dump --follow: '-' cannot be followed; give the log's file name");
            return g_nExitUsage;
        }
        DumpOptions options;
        options.m_bFollow = pArgs->m_bFollow;
        constexpr int64_t llMax = std::numeric_limits<int64_t>::max();
        int64_t ll = 0;
        if (!pArgs->m_strFrom.empty() && !ParseWhole("--from", pArgs->m_strFrom, 0, llMax, &options.m_llFrom)) {
            return g_nExitUsage;
        }
        if (!pArgs->m_strCount.empty()) {
            if (!ParseWhole("--count", pArgs->m_strCount, 0, llMax, &ll)) return g_nExitUsage;
            // Set even for 0, which writes no events; left unset, the count has no limit.
            options.m_llCount = ll;
        }
        if (!pArgs->m_strDevice.empty()) {
            int32_t nDevice = 0;
            if (!ParseDevice("--device", pArgs->m_strDevice, &nDevice)) return g_nExitUsage;
            options.m_nDevice = nDevice;
        }
        if (!pArgs->m_strTail.empty()) {
            if (!ParseWhole("--tail", pArgs->m_strTail, 0, llMax, &ll)) return g_nExitUsage;
            options.m_llTail = ll;
        }
        if (!pArgs->m_strTimeout.empty()) {
            double d = 0.0;
            // 0 is accepted: TimedOut then holds at once, so RunFollow does not wait for news.
            if (!ParseSeconds("--timeout", pArgs->m_strTimeout, true, &d)) return g_nExitUsage;
            options.m_dTimeoutSeconds = d;
        }
        if (!options.m_bFollow && (options.m_llTail || options.m_dTimeoutSeconds)) {
            PrintError(std::string("djnl: dump: ") + (options.m_llTail ? "--tail" : "--timeout") + " needs --follow");
            return g_nExitUsage;
        }
        // Looks at the text because m_llFrom is 0 both by default and for --from 0; an explicit
        // --from 0 is refused beside --tail too.
        if (options.m_llTail && !pArgs->m_strFrom.empty()) {
            PrintError("djnl: dump: --tail and --from cannot be given together");
            return g_nExitUsage;
        }
        const std::map<std::string, DumpFormat> mapFormats{
            {"table", DumpFormat::eTable}, {"csv", DumpFormat::eCsv}, {"jsonl", DumpFormat::eJsonLines}};
        // at() throws on an unknown key, but IsMember lets only these three names through. A new
        // format has to be added to both lists.
        options.m_eFormat = mapFormats.at(pArgs->m_strFormat);
        if (!pArgs->m_strOutput.empty() && pArgs->m_strOutput != "-") {
            // The argument is UTF-8, which a path built straight from the string would not assume
            // on Windows.
            options.m_pathOutput = std::filesystem::u8path(pArgs->m_strOutput);
        }
        return RunOnLog(pArgs->m_strPath, [&](const std::filesystem::path& path) {
            // Filled in only here because for '-' the path is that of the copy RunOnLog has made.
            options.m_path = path;
            return options.m_bFollow ? RunFollow(options) : RunDump(options);
        });
    };
}

}  // namespace Djnl::Tool
