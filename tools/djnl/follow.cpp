// djnl dump --follow: the events of a log as a live writer commits them,
// until the writer closes the log.
//
// The reader's event count grows as the writer commits rows; it is polled
// with a short sleep. Whether the writer is gone the reader cannot tell, so
// the path is looked at now and then: the archive's check tells a clean
// close, and a fresh reader of the path tells whether the file there is
// still the log being followed (same start time, no fewer events). Each
// batch of lines is flushed. An interrupt (Ctrl-C, see Plat::WatchInterrupts)
// is looked at between polls and between batches: the batch being written
// is finished, the output committed, and the exit code is
// g_nExitInterrupted. The output file is written directly (no temporary
// file), so Plat::RemoveOnInterrupt is never armed here.
#include "Commands.h"
#include "LogOpen.h"
#include "OutputFile.h"
#include "ReadProblem.h"

#include <Platform.h>
#include <QVClaVerify.h>
#include <QVDjnlDeviceJournal.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace Djnl::Tool {

namespace {
using Clock = std::chrono::steady_clock;

constexpr int64_t g_llRun = 4096;                                  // events read in one call
constexpr std::chrono::milliseconds g_msPoll(50);                  // sleep between polls of the count
constexpr std::chrono::milliseconds g_msLookAtPathAtLeast(250);    // least time between looks at the path
constexpr int g_nLookCostFactor = 10;  // a look at the path takes at most 1/10 of the time

// Writes events llFirst .. llEnd - 1 of the reader (filtered, up to the
// count); returns the index after the last one read, which is short of
// llEnd when a row could not be read or an interrupt came (the run of rows
// in hand is written whole first).
class Writer {
public:
    Writer(const DumpOptions& options, OutputFile* pOutput) : m_options(options), m_pOutput(pOutput), m_row(options.m_eFormat) {}

    int64_t Write(const QVDjnlDeviceJournal& reader, int64_t llFirst, int64_t llEnd) {
        int64_t llIndex = llFirst;
        while (llIndex < llEnd && !Done() && !Plat::InterruptRequested()) {
            const size_t nAsk = static_cast<size_t>(std::min(g_llRun, llEnd - llIndex));
            const size_t nRead = reader.GetEvents(llIndex, nAsk, &m_aEvents);
            assert(nRead == m_aEvents.size() && nRead <= nAsk);
            for (size_t i = 0; i < nRead && !Done(); ++i) {
                const QVDjnlEvent& event = m_aEvents[i];
                if (m_options.m_nDevice && event.m_nDeviceId != *m_options.m_nDevice) continue;
                m_pOutput->Write(m_row.Line(llIndex + static_cast<int64_t>(i), event));
                ++m_llWritten;
            }
            llIndex += static_cast<int64_t>(nRead);
            if (nRead < nAsk) break;
        }
        m_pOutput->Flush();
        return llIndex;
    }
    // --count events written.
    bool Done() const { return m_options.m_llCount && m_llWritten >= *m_options.m_llCount; }

private:
    const DumpOptions& m_options;
    OutputFile* m_pOutput;
    const EventRow m_row;
    std::vector<QVDjnlEvent> m_aEvents;
    int64_t m_llWritten = 0;
};
std::string SecondsText(double dSeconds) {
    char aText[64];
    std::snprintf(aText, sizeof aText, "%g s", dSeconds);
    return aText;
}
}  // namespace

int RunFollow(const DumpOptions& options) {
    const int nCheck = CheckReadAndWrite(options.m_path, options.m_pathOutput ? &*options.m_pathOutput : nullptr);
    if (nCheck != 0) return nCheck;
    const QVDjnlDeviceJournal reader(options.m_path);
    if (ReportUnreadable(reader, options.m_path)) return g_nExitCannotOpen;
    const int64_t llEvents = reader.GetNrOfEvents();
    // What tells this log from another one put at its path.
    const QVCmnTime tmStart = reader.GetStartTime();

    OutputFile output;
    std::string strError;
    if (options.m_pathOutput && !output.Open(*options.m_pathOutput, &strError, true)) {
        PrintError("djnl: cannot write " + Quoted(*options.m_pathOutput) + ": " + strError);
        return g_nExitFailure;
    }
    Plat::OsError error;
    if (!Plat::WatchInterrupts(&error)) {
        PrintError(std::string("djnl: cannot watch for Ctrl-C: ") + error.m_pszCall + " failed (" +
                   std::to_string(error.m_nCode) + ")");
        return g_nExitFailure;
    }
    const std::string strName = Quoted(options.m_path);
    const auto Finish = [&](int nExit) {
        if (!output.Commit(&strError)) {
            PrintError("djnl: cannot write " +
                       (options.m_pathOutput ? Quoted(*options.m_pathOutput) : std::string("to standard output")) +
                       ": " + strError);
            return g_nExitFailure;
        }
        return nExit;
    };
    const auto Stop = [&](const std::string& strWhy) {
        const int nExit = Finish(g_nExitFailure);
        PrintError("djnl: " + strName + ": " + strWhy);
        return nExit;
    };

    Writer writer(options, &output);
    output.Write(EventRow(options.m_eFormat).Header());
    output.Flush();
    int64_t llNext = options.m_llTail ? std::max<int64_t>(0, llEvents - *options.m_llTail) : options.m_llFrom;
    int64_t llMost = llEvents;  // the most events the log was seen to hold
    Clock::time_point tmLastNews = Clock::now();
    Clock::time_point tmNextLook = tmLastNews;
    for (;;) {
        if (writer.Done()) return Finish(g_nExitOk);
        if (Plat::InterruptRequested()) return Finish(g_nExitInterrupted);
        const int64_t llCount = reader.GetNrOfEvents();
        if (reader.GetStatus() != QVClaStatus::eOk) {
            const int nExit = Finish(g_nExitFailure);
            PrintError(ReadProblem(options.m_path, reader.GetStatus()));
            return nExit;
        }
        if (llCount < llMost) {
            return Stop("cut short while followed: it holds " + std::to_string(llCount) + " events, " +
                        std::to_string(llMost) + " before");
        }
        llMost = llCount;
        if (llCount > llNext) {
            const int64_t llRead = writer.Write(reader, llNext, llCount);
            if (llRead < llCount && !writer.Done()) {
                // Either ends it at the top of the next round.
                if (Plat::InterruptRequested() || reader.GetStatus() != QVClaStatus::eOk) continue;
                return Stop("cut short while followed: event " + std::to_string(llRead) + " can no longer be read");
            }
            llNext = llRead;
            tmLastNews = Clock::now();
            continue;
        }

        const Clock::time_point tmNow = Clock::now();
        if (tmNow >= tmNextLook) {
            std::error_code ec;
            if (!std::filesystem::exists(options.m_path, ec)) return Stop("removed while followed");
            const QVDjnlDeviceJournal now(options.m_path);
            const int64_t llNow = now.GetNrOfEvents();
            if (!now.IsValid() || llNow < 0 || now.GetStartTime() != tmStart) {
                // A removal may land between the look above and this open
                // (under Wine a removed file can still be seen for a moment).
                if (!std::filesystem::exists(options.m_path, ec)) return Stop("removed while followed");
                return Stop("replaced by another file while followed");
            }
            if (llNow < llMost) {
                return Stop("cut short while followed: it holds " + std::to_string(llNow) + " events, " +
                            std::to_string(llMost) + " before");
            }
            const QVClaVerifyReport report = QVClaVerifyFile(options.m_path);
            if (report.m_bCleanClose) {
                // The writer is gone: what it committed last is read from
                // the file as it left it.
                const QVDjnlDeviceJournal last(options.m_path);
                const int64_t llLast = last.GetNrOfEvents();
                if (last.IsValid() && last.GetStartTime() == tmStart && llLast > llNext) {
                    llNext = writer.Write(last, llNext, llLast);
                }
                if (last.GetStatus() != QVClaStatus::eOk) {
                    const int nExit = Finish(g_nExitFailure);
                    PrintError(ReadProblem(options.m_path, last.GetStatus()));
                    return nExit;
                }
                if (llNext < llLast && Plat::InterruptRequested()) return Finish(g_nExitInterrupted);
                return Finish(g_nExitOk);
            }
            const Clock::duration tdLook = Clock::now() - tmNow;
            tmNextLook = Clock::now() + std::max<Clock::duration>(g_msLookAtPathAtLeast, tdLook * g_nLookCostFactor);
        }
        if (options.m_dTimeoutSeconds &&
            std::chrono::duration<double>(tmNow - tmLastNews).count() >= *options.m_dTimeoutSeconds) {
            const int nExit = Finish(g_nExitTimeout);
            PrintError("djnl: " + strName + ": no new event for " + SecondsText(*options.m_dTimeoutSeconds) +
                       " and the writer has not closed the log (--timeout)");
            return nExit;
        }
        std::this_thread::sleep_for(g_msPoll);
    }
}

}  // namespace Djnl::Tool
