// djnl dump: the events of a log, one per line, streamed row by row.
#include "Commands.h"
#include "LogOpen.h"
#include "OutputFile.h"
#include "Progress.h"
#include "RowCheck.h"

#include <QVDjnlDeviceJournal.h>


namespace Djnl::Tool {

namespace {
// Rows read between two progress redraws (a redraw costs a check only).
constexpr int64_t g_llProgressStep = 4096;
constexpr int64_t g_llDamagedRowsNamed = 10;  // damaged rows named one by one; the rest are counted
}  // namespace

int RunDump(const DumpOptions& options) {
    const std::string strProblem = LogOpenProblem(options.m_path);
    if (!strProblem.empty()) {
        PrintError(CannotOpenMessage(options.m_path, strProblem));
        return g_nExitCannotOpen;
    }
    if (options.m_pathOutput && OutputIsTheLog(*options.m_pathOutput, options.m_path)) return g_nExitFailure;

    const QVDjnlDeviceJournal reader(options.m_path);
    // The count is taken once: rows a live writer commits later are not dumped.
    const int64_t llEvents = reader.GetNrOfEvents();
    if (!reader.IsValid() || llEvents < 0) {
        PrintError(CannotOpenMessage(options.m_path, "the log cannot be read"));
        return g_nExitCannotOpen;
    }

    OutputFile output;
    std::string strError;
    if (options.m_pathOutput && !output.Open(*options.m_pathOutput, &strError)) {
        PrintError("djnl: cannot write " + Quoted(*options.m_pathOutput) + ": " + strError);
        return g_nExitFailure;
    }

    const EventRow row(options.m_eFormat);
    output.Write(row.Header());
    const int64_t llFirst = options.m_llFrom < llEvents ? options.m_llFrom : llEvents;
    ProgressBar progress(llEvents - llFirst, options.m_pathOutput.has_value() && IsStderrTerminal() &&
                                                 llEvents - llFirst >= ProgressBar::ms_llLargeRun);
    const RowCheck rowCheck(options.m_path);
    int64_t llDamaged = 0;
    int64_t llWritten = 0;
    QVDjnlEvent event;
    for (int64_t llIndex = llFirst; llIndex < llEvents; ++llIndex) {
        if (options.m_llCount && llWritten >= *options.m_llCount) break;
        if ((llIndex - llFirst) % g_llProgressStep == 0) progress.Update(llIndex - llFirst);
        if (!reader.GetEvent(llIndex, &event)) {
            // Only an index out of range fails, so the file lost rows under us.
            PrintError("djnl: " + Quoted(options.m_path) + ": event " + std::to_string(llIndex) +
                       " can no longer be read");
            return g_nExitFailure;
        }
        if (!rowCheck.IsRowSound(llIndex)) {
            if (++llDamaged <= g_llDamagedRowsNamed) {
                PrintError("djnl: " + Quoted(options.m_path) + ": event " + std::to_string(llIndex) +
                           " is damaged (fails its checksum) and left out");
            }
            continue;
        }
        if (options.m_nDevice && event.m_nDeviceId != *options.m_nDevice) continue;
        output.Write(row.Line(llIndex, event));
        ++llWritten;
    }
    progress.Finish();

    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write " +
                   (options.m_pathOutput ? Quoted(*options.m_pathOutput) : std::string("to standard output")) + ": " +
                   strError);
        return g_nExitFailure;
    }
    if (llDamaged > 0) {
        // The output holds every sound event; the exit code says that some were not.
        PrintError("djnl: " + Quoted(options.m_path) + ": " + std::to_string(llDamaged) +
                   (llDamaged == 1 ? " damaged event" : " damaged events") + " left out; see 'djnl verify'");
        return g_nExitFailure;
    }
    return g_nExitOk;
}

}  // namespace Djnl::Tool
