// djnl dump --follow: the events of a log as a live writer commits them,
// until the writer closes the log.
//
// A file that a writer has only begun to create (its header or its
// features not complete yet, the writer holding its lock) is waited for,
// polled with the same sleep as the count; a file that no writer holds and
// that is no log is refused at once, as by every command.
//
// The reader's event count grows as the writer commits rows; it is polled
// with a short sleep. Whether the writer is gone the reader cannot tell, so
// the path is looked at now and then: the archive's check tells a clean
// close, the identity of the file at the path (Plat::FileId) whether it is
// still the file being followed, and a fresh reader of it whether it still
// holds no fewer events (fewer: it was written anew in place). The start
// time is no sign: the live writer may set or change it at any time. Each
// batch of lines is flushed. An interrupt (Ctrl-C, see
// Plat::WatchInterrupts) is looked at between polls and between batches:
// the batch being written is finished, the output committed, and the exit
// code is g_nExitInterrupted. The output file is written directly (no
// temporary file), so Plat::RemoveOnInterrupt is never armed here.
#include "commands/Commands.h"
#include "io/EventRun.h"
#include "io/LogOpen.h"
#include "io/OwnHandle.h"
#include "io/OsReason.h"
#include "io/OutputFile.h"
#include "io/ReadProblem.h"

#include <ProgramPlatform.h>
#include <QVClaVerify.h>
#include <QVDjnlDeviceJournal.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace Djnl::Tool {

namespace {
using Clock = std::chrono::steady_clock;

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
            const size_t nAsk = static_cast<size_t>(std::min(g_llEventRun, llEnd - llIndex));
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
    const DumpLine m_row;
    std::vector<QVDjnlEvent> m_aEvents;
    int64_t m_llWritten = 0;
};
std::string SecondsText(double dSeconds) {
    char aText[64];
    std::snprintf(aText, sizeof aText, "%g s", dSeconds);
    return aText;
}

bool TimedOut(const DumpOptions& options, Clock::time_point tmNow, Clock::time_point tmSince) {
    return options.m_dTimeoutSeconds &&
           std::chrono::duration<double>(tmNow - tmSince).count() >= *options.m_dTimeoutSeconds;
}

enum class Opening {
    eOpened,  // the reader and the file's identity are set
    eMissing, // nothing at the path (yet): wait for it, as tail -F does
    eWait,    // not a log yet, and a writer is at work on it (or the path changed meanwhile): try again
    eFailed,  // no log, and nobody is making one: the reason is set
};

// One try at opening the log at the path for following. A file whose
// archive has no feature at all has only the empty layout a create writes
// first: while its writer is there, its features are still to come, and a
// reader opened now would never see them.
Opening TryOpen(const std::filesystem::path& path, std::unique_ptr<QVDjnlDeviceJournal>* ppReader, Plat::FileId* pId,
                std::string* pstrProblem) {
    std::error_code ec;
    if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) return Opening::eMissing;
    *pstrProblem = PathProblem(path);
    if (!pstrProblem->empty()) return Opening::eFailed;
    const OwnHandle file(path);
    Plat::FileId id;
    if (!file.GetId(&id)) {
        const QVDjnlDeviceJournal reader(path);
        *pstrProblem = ReaderProblem(reader, path);
        return pstrProblem->empty() ? Opening::eWait : Opening::eFailed;
    }
    auto pReader = std::make_unique<QVDjnlDeviceJournal>(path);
    *pstrProblem = ReaderProblem(*pReader, path);
    if (pstrProblem->empty()) {
        // The file at the path before and after the reader opened is the
        // one it read.
        Plat::FileId idAfter;
        if (!Plat::GetFileIdAt(path, &idAfter, nullptr) || idAfter != id) return Opening::eWait;
        const bool bLaid = !pReader->GetGlobalFeatures().empty() || !pReader->GetSampleFeatures().empty();
        if (!bLaid && file.WriterAtWork()) return Opening::eWait;
        *ppReader = std::move(pReader);
        *pId = id;
        return Opening::eOpened;
    }
    return file.WriterAtWork() ? Opening::eWait : Opening::eFailed;
}

// What a fresh open of a file that opened as a log before finds when the
// file was cut in place: too short for its header or layout, or the bytes
// of the header gone.
bool CutInPlace(QVClaStatus eStatus) {
    return eStatus == QVClaStatus::eTooSmall || eStatus == QVClaStatus::eBadMagic ||
           eStatus == QVClaStatus::eBadHeader || eStatus == QVClaStatus::eBadFeatureTable;
}

enum class PathState { eSame, eReplaced, eRemoved, eUnknown };

PathState LookAtPath(const std::filesystem::path& path, const Plat::FileId& id) {
    Plat::FileId idNow;
    if (Plat::GetFileIdAt(path, &idNow, nullptr)) return idNow == id ? PathState::eSame : PathState::eReplaced;
    std::error_code ec;
    return std::filesystem::exists(path, ec) || ec ? PathState::eUnknown : PathState::eRemoved;
}

std::string PathStateText(const std::filesystem::path& path, PathState eState) {
    switch (eState) {
        case PathState::eSame: break;
        case PathState::eReplaced: return "replaced by another file while followed";
        case PathState::eRemoved: return "removed while followed";
        case PathState::eUnknown: {
            const std::string strReason = ReadOpenReason(path);
            return "can no longer be looked at while followed: " + (strReason.empty() ? "failed" : strReason);
        }
    }
    return std::string();
}
}  // namespace

int RunFollow(const DumpOptions& options) {
    Plat::OsError error;
    if (!Plat::WatchInterrupts(&error)) {
        PrintError(std::string("djnl: cannot watch for Ctrl-C: ") + error.m_pszCall + " failed (" +
                   std::to_string(error.m_nCode) + ")");
        return g_nExitFailure;
    }
    const std::string strName = Quoted(options.m_path);
    std::unique_ptr<QVDjnlDeviceJournal> pReader;
    Plat::FileId id;  // the followed file, whatever is put at its path later
    const Clock::time_point tmBegin = Clock::now();
    bool bSaidMissing = false;
    for (;;) {
        std::string strProblem;
        const Opening eOpening = TryOpen(options.m_path, &pReader, &id, &strProblem);
        if (eOpening == Opening::eOpened) break;
        if (eOpening == Opening::eFailed) {
            PrintError(CannotOpenMessage(options.m_path, strProblem));
            return g_nExitCannotOpen;
        }
        if (eOpening == Opening::eMissing && !bSaidMissing) {
            PrintError("djnl: " + strName + ": no such file yet; waiting for it to appear");
            bSaidMissing = true;
        }
        if (Plat::InterruptRequested()) return g_nExitInterrupted;
        if (TimedOut(options, Clock::now(), tmBegin)) {
            PrintError("djnl: " + strName +
                       (eOpening == Opening::eMissing
                            ? ": did not appear within " + SecondsText(*options.m_dTimeoutSeconds) + " (--timeout)"
                            : ": not yet a log after " + SecondsText(*options.m_dTimeoutSeconds) +
                                  " and a writer still has it open (--timeout)"));
            return g_nExitTimeout;
        }
        std::this_thread::sleep_for(g_msPoll);
    }
    if (options.m_pathOutput && OutputIsTheLog(*options.m_pathOutput, options.m_path)) return g_nExitFailure;
    const QVDjnlDeviceJournal& reader = *pReader;
    const int64_t llEvents = reader.GetNrOfEvents();

    OutputFile output;
    std::string strError;
    if (options.m_pathOutput && !output.Open(*options.m_pathOutput, &strError, true)) {
        PrintError("djnl: cannot write " + Quoted(*options.m_pathOutput) + ": " + strError);
        return g_nExitFailure;
    }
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
    const auto StopUnread = [&](QVClaStatus eStatus) {
        const int nExit = Finish(g_nExitFailure);
        PrintError(ReadProblem(options.m_path, eStatus));
        return nExit;
    };

    Writer writer(options, &output);
    output.Write(DumpLine(options.m_eFormat).Header());
    output.Flush();
    int64_t llNext = options.m_llTail ? std::max<int64_t>(0, llEvents - *options.m_llTail) : options.m_llFrom;
    int64_t llMost = llEvents;  // the most events the log was seen to hold
    Clock::time_point tmLastNews = Clock::now();
    Clock::time_point tmNextLook = tmLastNews;
    int nFailedLooks = 0;  // fresh opens in a row that could not read the log
    for (;;) {
        if (writer.Done()) return Finish(g_nExitOk);
        if (Plat::InterruptRequested()) return Finish(g_nExitInterrupted);
        const int64_t llCount = reader.GetNrOfEvents();
        if (reader.GetStatus() != QVClaStatus::eOk) return StopUnread(reader.GetStatus());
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
            // Opened first, then the path looked at: a file put there
            // before the open is seen as such.
            const QVDjnlDeviceJournal now(options.m_path);
            const PathState eState = LookAtPath(options.m_path, id);
            if (eState != PathState::eSame) return Stop(PathStateText(options.m_path, eState));
            const int64_t llNow = now.GetNrOfEvents();
            // A fresh open can fail for a moment while the writer ends its
            // file (its clean close trims the reserved tail; where its lock
            // does not reach this process, as for a writer outside Wine, an
            // open may meet the trim): only a second failed look in a row
            // ends the follow.
            const bool bUnread = !now.IsValid() || llNow < 0;
            if (bUnread && ++nFailedLooks < 2) {
                tmNextLook = Clock::now() + g_msPoll;
                std::this_thread::sleep_for(g_msPoll);
                continue;
            }
            if (!bUnread) nFailedLooks = 0;
            if (bUnread) {
                // Under Wine a removed file can still be seen for a moment
                // after an open of it failed.
                const PathState eAgain = LookAtPath(options.m_path, id);
                if (eAgain != PathState::eSame) return Stop(PathStateText(options.m_path, eAgain));
                // Still the file that opened as a log, and no whole log any
                // more: cut (or written over) in place by another process.
                if (CutInPlace(now.GetStatus())) {
                    return Stop("cut short while followed: no longer a whole log; it held " + std::to_string(llMost) +
                                " events before");
                }
                return now.GetStatus() != QVClaStatus::eOk ? StopUnread(now.GetStatus())
                                                          : Stop("can no longer be read while followed");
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
                const PathState eLast = LookAtPath(options.m_path, id);
                if (eLast != PathState::eSame) return Stop(PathStateText(options.m_path, eLast));
                const int64_t llLast = last.GetNrOfEvents();
                if (last.IsValid() && llLast > llNext) llNext = writer.Write(last, llNext, llLast);
                if (last.GetStatus() != QVClaStatus::eOk) return StopUnread(last.GetStatus());
                if (llNext < llLast && Plat::InterruptRequested()) return Finish(g_nExitInterrupted);
                return Finish(g_nExitOk);
            }
            const Clock::duration tdLook = Clock::now() - tmNow;
            tmNextLook = Clock::now() + std::max<Clock::duration>(g_msLookAtPathAtLeast, tdLook * g_nLookCostFactor);
        }
        if (TimedOut(options, tmNow, tmLastNews)) {
            const int nExit = Finish(g_nExitTimeout);
            PrintError("djnl: " + strName + ": no new event for " + SecondsText(*options.m_dTimeoutSeconds) +
                       " and the writer has not closed the log (--timeout)");
            return nExit;
        }
        std::this_thread::sleep_for(g_msPoll);
    }
}

}  // namespace Djnl::Tool
