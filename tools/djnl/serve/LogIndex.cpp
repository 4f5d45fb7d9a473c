/*
 * Follows one log file on a thread of its own and keeps a bounded summary of it in m_snapshot,
 * which m_mutex guards. Run polls the event count, IndexRows tallies new rows into the block under
 * construction, and Publish copies that block into the snapshot, either sealed or as a tail that
 * the next publication replaces. When the sealed entries grow too many, Coarsen merges
 * neighbouring blocks and doubles the block size. Run also watches the path for a removed,
 * replaced or shortened file and ends through Stop, which leaves the last summary in place with
 * the reason.
 */
#include "serve/LogIndex.h"

#include "io/LogOpen.h"
#include "io/OwnHandle.h"
#include "io/ReadProblem.h"
#include "plot/DrawnEvent.h"
#include "serve/ServeStatus.h"
#include "view/ViewJson.h"

#include <ProgramPlatform.h>
#include <QVClaVerify.h>
#include <QVDjnlDeviceJournal.h>

#include <qvdjnl_c.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace Djnl::Tool {

namespace {
constexpr int g_nPollMs = 50;           // sleep between polls of a live writer's count
constexpr int g_nLookMs = 250;          // least time between looks at the path (replaced, removed, the writer gone)
constexpr int64_t g_llPublishRows = 1 << 16;  // rows read between two publications while catching up
constexpr int g_nLookCostFactor = 10;         // the clean-close check takes at most 1/10 of the time

// Callers add in 64 bits and narrow here, so a full counter stays at 4294967295 instead of
// wrapping to 0.
uint32_t Saturated(uint64_t n) {
    return static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
}

void AddMarks(IndexMarks* pTo, const IndexMarks& from) {
    pTo->m_nEvents = Saturated(uint64_t{pTo->m_nEvents} + from.m_nEvents);
    pTo->m_nCommands = Saturated(uint64_t{pTo->m_nCommands} + from.m_nCommands);
    pTo->m_nSignals = Saturated(uint64_t{pTo->m_nSignals} + from.m_nSignals);
    pTo->m_nInvalid = Saturated(uint64_t{pTo->m_nInvalid} + from.m_nInvalid);
}

// The values of a later block after those of pTo.
void AddValues(IndexValues* pTo, const IndexValues& from) {
    // The gap is taken over before the return for an empty block: a block that held nothing but
    // non-finite values has a count of 0 and still must pass its gap on.
    pTo->m_bGap = pTo->m_bGap || from.m_bGap;
    if (from.m_nCount == 0) return;
    if (pTo->m_nCount == 0) {
        pTo->m_fMin = from.m_fMin;
        pTo->m_fMax = from.m_fMax;
        pTo->m_fFirst = from.m_fFirst;
    } else {
        pTo->m_fMin = std::min(pTo->m_fMin, from.m_fMin);
        pTo->m_fMax = std::max(pTo->m_fMax, from.m_fMax);
    }
    // The first value stays and the last is replaced, which is why from must be the later one.
    // First 2, last 5, range 1 to 6, followed by first 4, last 3, range 3 to 9, gives first 2,
    // last 3, range 1 to 9.
    pTo->m_fLast = from.m_fLast;
    pTo->m_nCount = Saturated(uint64_t{pTo->m_nCount} + from.m_nCount);
}
}  // namespace

LogIndex::LogIndex(std::filesystem::path path, std::vector<int32_t> anDevices, std::vector<int32_t> anSignals)
    : m_path(std::move(path)), m_anDevices(std::move(anDevices)), m_anSignals(std::move(anSignals)) {
    // Started in the body, not in the initializer list, so that the path, the filters and the
    // other members exist before Run uses them.
    m_thread = std::thread([this] { Run(); });
}

LogIndex::~LogIndex() {
    {
        // The flag is set under the lock that Sleep waits with, so the thread cannot test it, miss
        // the notification and then sleep on. The join keeps the members alive until Run has
        // returned.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// Hands out a copy, so the caller can read it without the lock. It takes m_mutex itself and must
// not be called with that lock held.
IndexState LogIndex::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot.m_State;
}

bool LogIndex::Sleep(int nMilliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // True after a full sleep, false as soon as m_bQuit is set, even if that happened before the
    // call.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(nMilliseconds), [this] { return m_bQuit; });
}

// Records the final state but does not end the thread: Run has to return right after it. The three
// fields change under one lock, so no reader sees m_bStopped without its status and message.
void LogIndex::Stop(int nStatus, const std::string& strMessage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.m_State.m_nStatus = nStatus;
    m_snapshot.m_State.m_strMessage = strMessage;
    m_snapshot.m_State.m_bStopped = true;
}

bool LogIndex::IndexRows(const QVDjnlDeviceJournal& reader, int64_t llEnd) {
    Snapshot& s = m_snapshot;  // the thread is the only writer; its fields below are published under the lock
    std::vector<QVDjnlEvent> aRun;
    // The next row to read. m_building outlives the call, so a block left partly filled is
    // continued: first row 65536 with 100 rows taken resumes at 65636.
    int64_t llIndex = m_building.block.m_llFirst + m_building.block.m_nRows;
    while (llIndex < llEnd) {
        // A run never crosses the end of the block. With m_nBlockRows at 4096 and 4000 rows in the
        // block, at most 96 are read, and the block can be sealed exactly when full.
        const size_t nWanted = static_cast<size_t>(std::min<int64_t>(llEnd - llIndex, m_nBlockRows - m_building.block.m_nRows));
        const size_t nRead = reader.GetEvents(llIndex, nWanted, &aRun);
        // Locked only after the read, so a caller of State waits for the tallying of a run but not
        // for the file.
        std::unique_lock<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < nRead; ++i) {
            const QVDjnlEvent& event = aRun[i];
            IndexBlock& block = m_building.block;
            // Counted before any of the skips below. The first row plus m_nRows must name the next
            // row in the log, whether or not the event ends up in a lane.
            ++block.m_nRows;
            const std::optional<double> dTime = EventSeconds(event);
            if (!dTime) {
                ++s.m_nUntimed;
                continue;
            }
            // Filtered events leave no trace beyond their row. The time test comes first, so
            // m_nUntimed also counts events that the filters would have dropped.
            if (!ViewWanted(m_anDevices, m_anSignals, event)) continue;
            auto itLane = s.m_mapLanes.find(event.m_nDeviceId);
            if (itLane == s.m_mapLanes.end()) {
                // At the cap, devices already known go on being counted; an event of a new one
                // adds only to m_nOmittedEvents and does not widen the time ranges below.
                if (s.m_mapLanes.size() == g_nServeTrackedDevices) {
                    ++s.m_nOmittedEvents;
                    continue;
                }
                itLane = s.m_mapLanes.emplace(event.m_nDeviceId, ViewLane()).first;
                itLane->second.m_nDevice = event.m_nDeviceId;
                // The key is the device's position in m_anKeyDevices, so it has to be taken before
                // the push_back: the first device gets 0, the second 1.
                s.m_mapDeviceKeys.emplace(event.m_nDeviceId, static_cast<uint16_t>(s.m_anKeyDevices.size()));
                s.m_anKeyDevices.push_back(event.m_nDeviceId);
            }
            // The first timed event sets both ends, as the fields hold no real time before it.
            // Times 12 and then 9 give 12 to 12, then 9 to 12.
            block.m_dMin = block.m_nTimed == 0 ? *dTime : std::min(block.m_dMin, *dTime);
            block.m_dMax = block.m_nTimed == 0 ? *dTime : std::max(block.m_dMax, *dTime);
            ++block.m_nTimed;
            s.m_dMin = s.m_nTimed == 0 ? *dTime : std::min(s.m_dMin, *dTime);
            s.m_dMax = s.m_nTimed == 0 ? *dTime : std::max(s.m_dMax, *dTime);
            ++s.m_nTimed;

            const Mark eMark = MarkOf(event);
            const std::optional<double> dValue = DrawnValue(event.m_SignalValue);
            const bool bDrawable = eMark == Mark::eSignal && dValue.has_value();
            const bool bInvalid = ViewCountsInvalid(event, eMark, bDrawable);
            ViewLane& lane = itLane->second;
            ++lane.m_nEvents;
            // The second member is true for the device's first event in this block, and only then
            // are the id and key filled in. The lane above spans the whole log, these marks just
            // one block.
            const auto itMarks = m_building.mapMarks.try_emplace(event.m_nDeviceId);
            IndexMarks& marks = itMarks.first->second;
            if (itMarks.second) {
                marks.m_nDevice = event.m_nDeviceId;
                marks.m_nKey = s.m_mapDeviceKeys.at(event.m_nDeviceId);
            }
            marks.m_nEvents = Saturated(uint64_t{marks.m_nEvents} + 1);
            if (eMark == Mark::eCommand) {
                ++lane.m_nCommands;
                marks.m_nCommands = Saturated(uint64_t{marks.m_nCommands} + 1);
            }
            if (eMark == Mark::eSignal) {
                ++lane.m_nSignals;
                marks.m_nSignals = Saturated(uint64_t{marks.m_nSignals} + 1);
            }
            if (bInvalid) {
                ++lane.m_nInvalid;
                marks.m_nInvalid = Saturated(uint64_t{marks.m_nInvalid} + 1);
            }
            if (eMark != Mark::eSignal) continue;
            const std::pair<int32_t, int32_t> key(event.m_nDeviceId, event.m_nSignalId);
            auto itSignal = s.m_mapSignals.find(key);
            if (itSignal == s.m_mapSignals.end()) {
                // The event is already in its lane and marks at this point, so a signal beyond the
                // cap loses only its values. An event without a drawable value has none to lose
                // and is not counted as omitted.
                if (s.m_mapSignals.size() == g_nViewTrackedSignals) {
                    if (bDrawable) ++s.m_nOmittedValues;
                    continue;
                }
                itSignal = s.m_mapSignals.emplace(key, IndexSignal()).first;
                s.m_mapSignalKeys.emplace(key, static_cast<uint16_t>(s.m_aKeySignals.size()));
                s.m_aKeySignals.push_back(key);
            }
            IndexSignal& tally = itSignal->second;
            // Such a signal is still tracked in the file-wide map, but it gets no values entry in
            // the block from this event.
            if (!bDrawable) {
                ++tally.m_nInvalid;
                continue;
            }
            ++tally.m_anKinds[event.m_SignalValue.m_nType];  // 0 to 3: DrawnValue knows the kind
            const auto itValues = m_building.mapValues.try_emplace(key);
            IndexValues& values = itValues.first->second;
            if (itValues.second) {
                values.m_nDevice = key.first;
                values.m_nSignal = key.second;
                values.m_nKey = s.m_mapSignalKeys.at(key);
            }
            // NaN and both infinities end here: they count as m_nNan and mark a gap, but must not
            // reach the minimum and maximum, which they would spoil for all later values.
            if (!std::isfinite(*dValue)) {
                ++tally.m_nNan;
                values.m_bGap = true;
                continue;
            }
            tally.m_dMin = tally.m_nFinite == 0 ? *dValue : std::min(tally.m_dMin, *dValue);
            tally.m_dMax = tally.m_nFinite == 0 ? *dValue : std::max(tally.m_dMax, *dValue);
            ++tally.m_nFinite;
            // The file-wide tally keeps doubles, the block entries floats. The value goes in as a
            // block of one, so AddValues alone decides how first, last, minimum and maximum are
            // kept.
            const float f = Float32Of(*dValue);
            IndexValues one;
            one.m_nCount = 1;
            one.m_fMin = one.m_fMax = one.m_fFirst = one.m_fLast = f;
            AddValues(&values, one);
        }
        s.m_State.m_llIndexed = m_building.block.m_llFirst + m_building.block.m_nRows;
        // Publish takes the same mutex, which is not recursive, so the lock has to be released
        // before the call.
        lock.unlock();
        llIndex += static_cast<int64_t>(nRead);
        if (m_building.block.m_nRows == m_nBlockRows) Publish(reader, false);
        // A short read means a row could not be read. The rows before it are already tallied and
        // included in m_llIndexed, which lets Run report how far the log was read.
        if (nRead < nWanted) return false;
    }
    return true;
}

// Seals the block being built (bTail false: it is full) or shows it as the
// log's last, still growing block (bTail true: the next publication takes
// it back), together with the file-wide values.
void LogIndex::Publish(const QVDjnlDeviceJournal& reader, bool bTail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Snapshot& s = m_snapshot;
    if (!s.m_aBlocks.empty() && m_bTailShown) {
        const IndexBlock& tail = s.m_aBlocks.back();
        // The tail's entries were appended last, so cutting both arrays back to its offsets
        // removes exactly those. The block itself goes last because tail refers to it.
        s.m_aMarks.resize(tail.m_nMarksAt);
        s.m_aValues.resize(tail.m_nValuesAt);
        s.m_aBlocks.pop_back();
    }
    m_bTailShown = false;
    // A copy, since a block shown as the tail goes on growing in m_building and is published again
    // later.
    IndexBlock block = m_building.block;
    // No rows happens when the last run filled a block exactly: it was sealed at once and Run then
    // publishes a tail that is still empty.
    if (block.m_nRows > 0) {
        block.m_nMarksAt = s.m_aMarks.size();
        block.m_nMarks = m_building.mapMarks.size();
        for (const auto& entry : m_building.mapMarks) s.m_aMarks.push_back(entry.second);
        block.m_nValuesAt = s.m_aValues.size();
        block.m_nValues = m_building.mapValues.size();
        for (const auto& entry : m_building.mapValues) s.m_aValues.push_back(entry.second);
        s.m_aBlocks.push_back(block);
        m_bTailShown = bTail;
    }
    if (!bTail) {
        m_building = Building();
        // Computed from the copy, as the line before has reset m_building. A block with first row
        // 8192 and 4096 rows is followed by one that starts at 12288.
        m_building.block.m_llFirst = block.m_llFirst + block.m_nRows;
        // Tested only after sealing, when no tail is shown, which Coarsen requires.
        if (s.m_aMarks.size() + s.m_aValues.size() > g_nServeIndexEntries) Coarsen();
    }
    // Read again at each publication, tail or sealed, because a log still being written can change
    // these values.
    s.m_ContentInfo = reader.GetContentInfo();
    s.m_dSampleRate = reader.GetSampleRate();
    const QVCmnTime tmStart = reader.GetStartTime();
    s.m_llStartNs = tmStart.IsValid() ? std::optional<int64_t>(tmStart.GetNanosecondsSinceEpoch()) : std::nullopt;
    const int64_t llDuration = reader.GetDuration().GetTimeDiff();
    s.m_llDurationNs = llDuration != g_llTimeUnset ? std::optional<int64_t>(llDuration) : std::nullopt;
    s.m_aDevices = reader.GetDevicesInfo();
}

// Every two neighbouring sealed blocks become one, and new blocks take twice
// the rows: the entries shrink by up to half. Called under the lock, with
// no tail shown.
void LogIndex::Coarsen() {
    assert(!m_bTailShown);
    Snapshot& s = m_snapshot;
    std::vector<IndexBlock> aBlocks;
    std::vector<IndexMarks> aMarks;
    std::vector<IndexValues> aValues;
    // An odd last block has no partner and is carried over alone: five blocks become three.
    for (size_t i = 0; i < s.m_aBlocks.size(); i += 2) {
        const size_t nEnd = std::min(i + 2, s.m_aBlocks.size());
        IndexBlock merged = s.m_aBlocks[i];
        std::map<int32_t, IndexMarks> mapMarks;
        std::map<std::pair<int32_t, int32_t>, IndexValues> mapValues;
        for (size_t j = i; j < nEnd; ++j) {
            const IndexBlock& block = s.m_aBlocks[j];
            if (j > i) {
                merged.m_nRows += block.m_nRows;
                // A block without timed events has no real range, so its ends must not enter the
                // merged one.
                if (block.m_nTimed > 0) {
                    merged.m_dMin = merged.m_nTimed == 0 ? block.m_dMin : std::min(merged.m_dMin, block.m_dMin);
                    merged.m_dMax = merged.m_nTimed == 0 ? block.m_dMax : std::max(merged.m_dMax, block.m_dMax);
                }
                merged.m_nTimed += block.m_nTimed;
            }
            for (size_t k = 0; k < block.m_nMarks; ++k) {
                const IndexMarks& marks = s.m_aMarks[block.m_nMarksAt + k];
                IndexMarks& to = mapMarks[marks.m_nDevice];
                to.m_nDevice = marks.m_nDevice;
                AddMarks(&to, marks);
            }
            for (size_t k = 0; k < block.m_nValues; ++k) {
                const IndexValues& values = s.m_aValues[block.m_nValuesAt + k];
                const auto key = std::make_pair(values.m_nDevice, values.m_nSignal);
                auto it = mapValues.find(key);
                // Blocks are visited in log order, so the stored entry is the earlier one, as
                // AddValues needs to keep first and last right.
                if (it == mapValues.end()) {
                    mapValues.emplace(key, values);
                } else {
                    AddValues(&it->second, values);
                }
            }
        }
        // Offsets into the new arrays. The old arrays stay untouched until the loop ends, because
        // the remaining blocks still point into them.
        merged.m_nMarksAt = aMarks.size();
        merged.m_nMarks = mapMarks.size();
        for (const auto& entry : mapMarks) aMarks.push_back(entry.second);
        merged.m_nValuesAt = aValues.size();
        merged.m_nValues = mapValues.size();
        for (const auto& entry : mapValues) aValues.push_back(entry.second);
        aBlocks.push_back(merged);
    }
    s.m_aBlocks = std::move(aBlocks);
    s.m_aMarks = std::move(aMarks);
    s.m_aValues = std::move(aValues);
    // Growth by push_back can leave spare capacity, which would undo part of the memory saved.
    s.m_aMarks.shrink_to_fit();
    s.m_aValues.shrink_to_fit();
    // Doubles only while the result fits in 32 bits; beyond that, blocks are still merged but new
    // ones keep their size.
    if (m_nBlockRows <= std::numeric_limits<uint32_t>::max() / 2) m_nBlockRows *= 2;
}

void LogIndex::Run() {
    const QVDjnlDeviceJournal reader(m_path);
    Plat::FileId id;
    {
        const OwnHandle file(m_path);
        const std::string strProblem = ReaderProblem(reader, m_path);
        if (!strProblem.empty() || !file.GetId(&id)) {
            Stop(ServeStatusCode(reader.GetStatus(), QVDJNL_OPEN_FAILED),
                 CannotOpenMessage(m_path, strProblem.empty() ? "cannot be looked at" : strProblem));
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_snapshot.m_State.m_bOpened = true;
        m_snapshot.m_State.m_Id = id;
    }
    int64_t llMost = 0;  // the most events the log was seen to hold
    auto tmNextLook = std::chrono::steady_clock::now();
    bool bClosed = false;  // a clean close was seen: final
    auto tmNextCheck = tmNextLook;
    int nFailedLooks = 0;
    for (;;) {
        // A negative count is taken as 0, so a log that had events before is then reported as cut
        // short by the test below.
        const int64_t llCount = std::max<int64_t>(reader.GetNrOfEvents(), 0);
        const QVClaStatus eStatus = reader.GetStatus();
        int64_t llIndexed = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bQuit) return;
            m_snapshot.m_State.m_llEvents = llCount;
            llIndexed = m_snapshot.m_State.m_llIndexed;
        }
        if (llCount < llMost) {
            Stop(QVDJNL_DAMAGED, "djnl: " + Quoted(m_path) + ": cut short while served: it holds " +
                                     std::to_string(llCount) + " events, " + std::to_string(llMost) + " before");
            return;
        }
        llMost = llCount;
        if (llCount > llIndexed) {
            // Work is split so that quitting and fresh tails are not held up by a long log. From 0
            // to 200000 rows, the passes end at 65536, 131072, 196608 and 200000.
            const bool bWhole = IndexRows(reader, std::min(llCount, llIndexed + g_llPublishRows));
            // Published before the result is looked at, so the rows ahead of a damaged one are
            // shown along with the reason for stopping.
            Publish(reader, true);
            if (!bWhole) {
                const int64_t llRead = State().m_llIndexed;
                Stop(ServeStatusCode(reader.GetStatus(), QVDJNL_DAMAGED), ScanProblem(m_path, reader.GetStatus(), llRead, llCount));
                return;
            }
            // Goes round without sleeping until the index has caught up; the checks of the path
            // below run only then.
            continue;
        }
        if (eStatus != QVClaStatus::eOk) {
            // Every row reads, yet the open found damage (a head that lost
            // one copy of a value): shown, and the rows still followed.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Sets the status without m_bStopped, so the loop carries on.
            m_snapshot.m_State.m_nStatus = ServeStatusCode(eStatus, QVDJNL_DAMAGED);
            m_snapshot.m_State.m_strMessage = ScanProblem(m_path, eStatus, llIndexed, llCount);
        }
        const auto tmNow = std::chrono::steady_clock::now();
        if (tmNow >= tmNextLook) {
            Plat::FileId idNow;
            if (!Plat::GetFileIdAt(m_path, &idNow, nullptr)) {
                Stop(QVDJNL_OPEN_FAILED, "djnl: " + Quoted(m_path) + ": removed while served");
                return;
            }
            // An open reader can go on reading the old file after the path leads to another, so
            // only the file's id shows the change.
            if (idNow != id) {
                Stop(QVDJNL_IO_ERROR, "djnl: " + Quoted(m_path) + ": replaced by another file while served");
                return;
            }
            // A fresh open tells a cut in place that the index's own
            // reader (which reads no rows while it waits) does not see; one
            // failed open may meet a writer's clean close, two in a row do not.
            const QVDjnlDeviceJournal now(m_path);
            const int64_t llNow = now.GetNrOfEvents();
            // The counter rises only when this open failed, and a good one resets it: failed,
            // good, failed does not stop the index, failed twice running does.
            if ((!now.IsValid() || llNow < 0) && ++nFailedLooks >= 2) {
                // Damaged, as the index's reader of the cut file would say once it read there.
                Stop(QVDJNL_DAMAGED,
                     "djnl: " + Quoted(m_path) + ": cut short while served: no longer a whole log; it held " +
                         std::to_string(llMost) + " events before");
                return;
            }
            if (now.IsValid() && llNow >= 0) {
                nFailedLooks = 0;
                if (llNow < llMost) {
                    Stop(QVDJNL_DAMAGED, "djnl: " + Quoted(m_path) + ": cut short while served: it holds " +
                                             std::to_string(llNow) + " events, " + std::to_string(llMost) + " before");
                    return;
                }
            }
            const bool bWriter = OwnHandle(m_path).WriterAtWork();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_snapshot.m_State.m_bWriter = bWriter;
            }
            // Whether the writer closed the log cleanly, asked of the
            // archive's check while no writer is seen at work and the log
            // is not known closed: a writer whose lock does not reach this
            // process (one outside Wine) is not seen. The check reads the
            // file, so it is asked at most every g_nLookCostFactor times
            // its own duration.
            const auto tmCheck = std::chrono::steady_clock::now();
            if (!bWriter && !bClosed && tmCheck >= tmNextCheck) {
                bClosed = QVClaVerifyFile(m_path).m_bCleanClose;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_snapshot.m_State.m_bClosed = bClosed;
                // Counted from the end of the check: one that took 300 ms is not repeated for 3 s.
                tmNextCheck = std::chrono::steady_clock::now() + (std::chrono::steady_clock::now() - tmCheck) * g_nLookCostFactor;
            }
            // Set after the work above, so slow looks do not follow each other without a pause.
            tmNextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_nLookMs);
        }
        if (!Sleep(g_nPollMs)) return;
    }
}

}  // namespace Djnl::Tool
