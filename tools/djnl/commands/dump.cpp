// djnl dump: the events of a log, one per line, read in runs of rows.
#include "commands/Commands.h"
#include "io/LogOpen.h"
#include "io/OutputFile.h"
#include "io/Progress.h"
#include "io/ReadProblem.h"

#include <QVDjnlDeviceJournal.h>

#include <algorithm>
#include <cassert>
#include <vector>

namespace Djnl::Tool {

namespace {
// Events read in one call (and held at once); the progress bar is redrawn once per run.
constexpr int64_t g_llRun = 4096;
}  // namespace

int RunDump(const DumpOptions& options) {
    const int nCheck = CheckReadAndWrite(options.m_path, options.m_pathOutput ? &*options.m_pathOutput : nullptr);
    if (nCheck != 0) return nCheck;

    const QVDjnlDeviceJournal reader(options.m_path);
    if (ReportUnreadable(reader, options.m_path)) return g_nExitCannotOpen;
    // The count is taken once: rows a live writer commits later are not dumped.
    const int64_t llEvents = reader.GetNrOfEvents();

    // --from at the end is no error: it dumps nothing, as a script that
    // exports what came since its last run asks when nothing came.
    if (options.m_llFrom > llEvents) {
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
    ProgressBar progress(llEvents - llFirst, options.m_pathOutput.has_value() && IsStderrTerminal() &&
                                                 llEvents - llFirst >= ProgressBar::ms_llLargeRun);
    // The dump stops before the first row that cannot be read (a damaged
    // row, or one the file no longer holds): what follows it is not written.
    int64_t llUnread = -1;  // the row the dump stopped before, -1 when none
    int64_t llWritten = 0;
    std::vector<QVDjnlEvent> aEvents;
    for (int64_t llIndex = llFirst; llIndex < llEvents;) {
        if (options.m_llCount && llWritten >= *options.m_llCount) break;
        progress.Update(llIndex - llFirst);
        // No more rows are asked for than --count could still write, so that
        // damage past the last row written is not met.
        int64_t llAsk = std::min(g_llRun, llEvents - llIndex);
        if (options.m_llCount) llAsk = std::min(llAsk, *options.m_llCount - llWritten);
        const size_t nAsk = static_cast<size_t>(llAsk);
        const size_t nRead = reader.GetEvents(llIndex, nAsk, &aEvents);
        assert(nRead == aEvents.size() && nRead <= nAsk);
        for (size_t i = 0; i < nRead; ++i) {
            if (options.m_llCount && llWritten >= *options.m_llCount) break;
            const QVDjnlEvent& event = aEvents[i];
            if (options.m_nDevice && event.m_nDeviceId != *options.m_nDevice) continue;
            output.Write(row.Line(llIndex + static_cast<int64_t>(i), event));
            ++llWritten;
        }
        llIndex += static_cast<int64_t>(nRead);
        if (nRead < nAsk) {
            llUnread = llIndex;
            break;
        }
    }
    progress.Finish();

    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write " +
                   (options.m_pathOutput ? Quoted(*options.m_pathOutput) : std::string("to standard output")) + ": " +
                   strError);
        return g_nExitFailure;
    }
    // Damage is reported once known: found at the open (a cleanly closed log
    // cut short) or met by a read. The output holds the sound events before it.
    const std::string strReadProblem = ReadProblem(options.m_path, reader.GetStatus());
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

}  // namespace Djnl::Tool
