/*
 * Reads a log in two passes and turns it into the bounded data behind a page. The first pass
 * counts events per lane and signal, takes the time range and feeds the kept times to DensestRun.
 * From those counts the window, the series and the number of levels are settled, which has to
 * happen before the second pass can place an event in a bucket. The second pass fills the mark and
 * value columns of every level and copies out the raw run. BucketSlots maps bucket indices to rows
 * of those columns, and one shared counter of free buckets limits them together.
 */
#include "view/ViewData.h"

#include "plot/DrawnEvent.h"
#include "io/LogOpen.h"
#include "io/ReadProblem.h"
#include "text/ValueKind.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

namespace Djnl::Tool {

namespace {
constexpr size_t g_nValueKinds = 4;  // ValueKind 0 to 3

// What the first pass counts of one (device, signal id).
struct SignalTally {
    // Drawable values by kind, non-finite ones included, so the four add up to nNan + nFinite. The
    // sum later ranks the signal, and the largest entry gives the series its kind.
    uint64_t anKinds[g_nValueKinds] = {};
    // Signal events without a drawable value. They are not in anKinds, so a signal that has
    // nothing else gets no series.
    uint64_t nInvalid = 0;
    uint64_t nNan = 0;
    uint64_t nFinite = 0;
    // Both ends mean something only once nFinite is above 0; until then the 0.0 is a placeholder.
    double dMin = 0.0;
    double dMax = 0.0;
};

// Overwrites *pdValue on every call, so nothing is left from an earlier event. A value that is
// present may still be NaN or infinite; callers test that themselves.
bool Drawable(const QVDjnlEvent& event, std::optional<double>* pdValue) {
    *pdValue = DrawnValue(event.m_SignalValue);
    return pdValue->has_value();
}

// Stops at the largest uint32_t: a count that wrapped to 0 would make a crowded bucket look empty.
void Increment(uint32_t* pn) {
    if (*pn < std::numeric_limits<uint32_t>::max()) ++*pn;
}

// A level's marks of one lane while pass 2 fills them.
struct MarkColumns {
    // A slot number is the row in the three vectors below, which must therefore grow together.
    BucketSlots slots;
    std::vector<uint32_t> anCommands;
    std::vector<uint32_t> anSignals;
    std::vector<uint32_t> anInvalid;

    void Add(uint32_t nIndex, Mark eMark, bool bInvalid, uint64_t* pnFree) {
        const std::optional<size_t> nSlot = slots.Slot(nIndex, pnFree);
        // The bucket budget is spent and this bucket is new: the event is left out of this level,
        // while buckets that already exist go on counting.
        if (!nSlot) return;
        // BucketSlots hands out new slots one by one, so a new slot equals the current length and
        // one push per column keeps the rows aligned.
        if (*nSlot == anCommands.size()) {
            anCommands.push_back(0);
            anSignals.push_back(0);
            anInvalid.push_back(0);
        }
        // An event that is both or neither raises neither count, yet it has made the bucket exist
        // and can still count as invalid.
        if (eMark == Mark::eCommand) Increment(&anCommands[*nSlot]);
        if (eMark == Mark::eSignal) Increment(&anSignals[*nSlot]);
        if (bInvalid) Increment(&anInvalid[*nSlot]);
    }

    ViewMarks Columns(size_t nLane) const {
        ViewMarks marks;
        marks.m_nLane = nLane;
        // Rows were appended in the order buckets were met, which differs from bucket order when
        // times go backwards; the output has to ascend.
        for (const size_t nSlot : slots.Ascending()) {
            marks.m_anIndex.push_back(slots.IndexOf(nSlot));
            marks.m_anCommands.push_back(anCommands[nSlot]);
            marks.m_anSignals.push_back(anSignals[nSlot]);
            marks.m_anInvalid.push_back(anInvalid[nSlot]);
        }
        return marks;
    }
};

// A level's values of one series while pass 2 fills them.
struct ValueColumns {
    BucketSlots slots;
    std::vector<double> adMin;
    std::vector<double> adMax;
    std::vector<double> adFirst;
    std::vector<double> adLast;
    std::vector<uint32_t> anCount;
    std::vector<uint8_t> anGap;

    void Add(uint32_t nIndex, double dValue, uint64_t* pnFree) {
        const std::optional<size_t> nSlot = slots.Slot(nIndex, pnFree);
        if (!nSlot) return;
        const size_t i = *nSlot;
        if (i == anCount.size()) {
            for (std::vector<double>* pad : {&adMin, &adMax, &adFirst, &adLast}) pad->push_back(0.0);
            anCount.push_back(0);
            anGap.push_back(0);
        }
        // A NaN or infinity only marks the gap, so it cannot spoil the minimum and maximum. A
        // bucket with nothing else keeps count 0 and zeros in the four value columns.
        if (!std::isfinite(dValue)) {
            anGap[i] = 1;
            return;
        }
        // Tests the count and not whether the slot is new, because a NaN may have made the slot.
        // The values NaN, 5, 3 give gap 1, min 3, max 5, first 5, last 3 and count 2.
        if (anCount[i] == 0) {
            adMin[i] = adMax[i] = adFirst[i] = dValue;
        } else {
            adMin[i] = std::min(adMin[i], dValue);
            adMax[i] = std::max(adMax[i], dValue);
        }
        adLast[i] = dValue;
        Increment(&anCount[i]);
    }

    ViewValues Columns(size_t nLane, int32_t nSignal) const {
        ViewValues values;
        values.m_nLane = nLane;
        values.m_nSignal = nSignal;
        for (const size_t i : slots.Ascending()) {
            values.m_anIndex.push_back(slots.IndexOf(i));
            values.m_adMin.push_back(adMin[i]);
            values.m_adMax.push_back(adMax[i]);
            values.m_adFirst.push_back(adFirst[i]);
            values.m_adLast.push_back(adLast[i]);
            values.m_anCount.push_back(anCount[i]);
            values.m_anGap.push_back(anGap[i]);
        }
        return values;
    }
};

// The lanes and series chosen after pass 1, for the lookups of pass 2.
struct LaneIndex {
    // A device turned away by the lane budget has no entry here, which is how pass 2 recognises
    // and skips its events.
    std::map<int32_t, size_t> mapLane;  // device -> lane
    // Per lane, (signal id, series number over all lanes), ascending id.
    std::vector<std::vector<std::pair<int32_t, size_t>>> aaSeries;

    // A linear search is enough, as a lane has at most g_nViewMaxSeriesPerLane entries. None means
    // the signal was not chosen; its events still count in the lane's marks.
    std::optional<size_t> SeriesOf(size_t nLane, int32_t nSignal) const {
        for (const auto& series : aaSeries[nLane]) {
            if (series.first == nSignal) return series.second;
        }
        return std::nullopt;
    }
};

}  // namespace

bool ViewListed(const std::vector<int32_t>& an, int32_t n) {
    return an.empty() || std::find(an.begin(), an.end(), n) != an.end();
}

// The two reasons are joined by "or", so an invalid event that also lacks a value counts once.
bool ViewCountsInvalid(const QVDjnlEvent& event, Mark eMark, bool bDrawable) {
    return !event.IsValid() || (eMark == Mark::eSignal && !bDrawable);
}

bool ViewWanted(const std::vector<int32_t>& anDevices, const std::vector<int32_t>& anSignals, const QVDjnlEvent& event) {
    return ViewListed(anDevices, event.m_nDeviceId) && (MarkOf(event) != Mark::eSignal || ViewListed(anSignals, event.m_nSignalId));
}

// Level 0 has 1024 buckets, level 1 has 4096, and level 11 has 1024 << 22 = 4294967296. That last
// count is one more than uint32_t holds, so it needs 64 bits although its indices fit 32.
uint64_t ViewLevelBuckets(size_t nLevel) {
    assert(nLevel < g_nViewMaxLevels);
    return g_nViewLevel0Buckets << (g_nViewLevelShift * nLevel);
}

// A bucket is non-empty only if an event fell into it, hence the smaller of the two numbers. One
// lane of 5000 events and one series of 300 values give 1024 + 300 = 1324 at level 0 and 4096 +
// 300 = 4396 at level 1.
uint64_t ViewLevelBound(size_t nLevel, const std::vector<uint64_t>& anLaneEvents,
                        const std::vector<uint64_t>& anSeriesValues) {
    const uint64_t nBuckets = ViewLevelBuckets(nLevel);
    uint64_t nBound = 0;
    for (const std::vector<uint64_t>* pan : {&anLaneEvents, &anSeriesValues}) {
        for (const uint64_t n : *pan) nBound += std::min(n, nBuckets);
    }
    return nBound;
}

size_t ViewLevelCount(const std::vector<uint64_t>& anLaneEvents, const std::vector<uint64_t>& anSeriesValues,
                      uint64_t nEvents) {
    uint64_t nTotal = 0;
    size_t nLevels = 0;
    for (size_t nLevel = 0; nLevel < g_nViewMaxLevels; ++nLevel) {
        // Level 0 is exempt, so a window without events still gets one level. With 5000 events
        // level 1 (4096 buckets) is made and level 2 (16384) is not, which leaves two levels.
        if (nLevel > 0 && ViewLevelBuckets(nLevel) > nEvents) break;
        const uint64_t nBound = ViewLevelBound(nLevel, anLaneEvents, anSeriesValues);
        // Bounds never shrink from one level to the next, so once a level does not fit, no finer
        // one would.
        if (nLevel > 0 && nTotal + nBound > g_nViewSummaryBuckets) break;
        nTotal += nBound;
        ++nLevels;
    }
    // Level 0 fits when the lanes and series keep to their budgets (the static_assert beside them).
    assert(nTotal <= g_nViewSummaryBuckets || anLaneEvents.size() > g_nViewMaxLanes ||
           anSeriesValues.size() > g_nViewMaxSeries);
    assert(nLevels >= 1);
    return nLevels;
}

uint8_t ViewFlags(const QVDjnlEvent& event) {
    uint8_t nFlags = static_cast<uint8_t>(MarkOf(event));
    // The enum's number is stored directly as bits 0-1, so renumbering Mark would change what the
    // flags say to their reader.
    static_assert(static_cast<int>(Mark::eCommand) == 0 && static_cast<int>(Mark::eSignal) == 1 &&
                  static_cast<int>(Mark::eNeither) == 2 && static_cast<int>(Mark::eBoth) == 3);
    if (!event.IsValid()) nFlags |= g_nViewFlagNotValid;
    if (event.m_SignalValue.m_bValid) nFlags |= g_nViewFlagValueValid;
    const int32_t nType = event.m_SignalValue.m_nType;
    // The type is checked at full width before it is narrowed; cast first, a type of 256 would
    // turn into kind 0. A valid signal with a valid value of kind 2 ends as 0x01 | 0x08 | 0x20 =
    // 0x29.
    const uint8_t nKind = ValueKindName(nType) != nullptr ? static_cast<uint8_t>(nType) : g_nViewValueKindOther;
    return static_cast<uint8_t>(nFlags | (nKind << g_nViewFlagValueKindShift));
}

// A length of 0 is raised to 1, since Add reads a ring entry and takes a remainder by the length.
DensestRun::DensestRun(size_t nLength) : m_nLength(std::max<size_t>(nLength, 1)) {}

// Slides a window of m_nLength events over the log and keeps the tightest. With length 3 and times
// 0, 10, 11, 12, 30 the spans are 11, 2 and 19, so the run 10, 11, 12 is chosen.
void DensestRun::Add(int64_t llIndex, double dSeconds) {
    ++m_nAdded;
    // While the ring fills, m_nNext stays 0, which is the oldest entry. The event that fills the
    // ring goes on to be judged as the end of the first full run.
    if (m_aRing.size() < m_nLength) {
        m_aRing.push_back({llIndex, dSeconds});
        if (m_aRing.size() < m_nLength) return;
    } else {
        m_aRing[m_nNext] = {llIndex, dSeconds};
        m_nNext = (m_nNext + 1) % m_nLength;
    }
    // The ring holds the last m_nLength events, the oldest at m_nNext.
    const Entry& first = m_aRing[m_nNext];
    if (static_cast<uint64_t>(llIndex - first.m_llIndex) > std::numeric_limits<uint32_t>::max()) return;
    const double dSpan = std::fabs(dSeconds - first.m_dSeconds);
    if (m_bFound && !(dSpan < m_dSpan)) return;
    m_bFound = true;
    m_dSpan = dSpan;
    // The ends are copied because later events overwrite their ring entries.
    m_First = first;
    m_Last = {llIndex, dSeconds};
    // Counts from the oldest entry and wraps. With length 4 and m_nNext 3 the order is 3, 0, 1, 2,
    // and (3 + 2) % 4 = 1 is the entry two after the oldest.
    m_dMiddle = m_aRing[(m_nNext + m_nLength / 2) % m_nLength].m_dSeconds;
}

// Once a full run's worth of events was added, only a recorded run counts. The answer is then
// false if every full run spanned too many log indices.
bool DensestRun::Found() const {
    if (m_bFound) return true;
    // Fewer than a run: all of them, when their indices fit the column.
    return m_nAdded > 0 && m_nAdded < m_nLength &&
           static_cast<uint64_t>(m_aRing.back().m_llIndex - m_aRing.front().m_llIndex) <=
               std::numeric_limits<uint32_t>::max();
}

int64_t DensestRun::First() const {
    assert(Found());
    // Without a chosen run the ring never wrapped, so its front is the oldest event and its back
    // the newest.
    return m_bFound ? m_First.m_llIndex : m_aRing.front().m_llIndex;
}

int64_t DensestRun::Last() const {
    assert(Found());
    return m_bFound ? m_Last.m_llIndex : m_aRing.back().m_llIndex;
}

double DensestRun::Middle() const {
    assert(Found());
    return m_bFound ? m_dMiddle : m_aRing[m_aRing.size() / 2].m_dSeconds;
}

std::optional<size_t> BucketSlots::Slot(uint32_t nIndex, uint64_t* pnFree) {
    // Neighbouring events often share a bucket, and this answers them without a search.
    if (!m_anIndex.empty() && m_anIndex[m_nLast] == nIndex) return m_nLast;
    // While ascending, the last entry is both the largest index and the slot found last. An index
    // that is neither equal to it nor smaller must be new, so no map is needed. The indices 5, 7,
    // 6 take slots 0 and 1, then build the map and take slot 2.
    if (m_bAscending && !m_anIndex.empty() && nIndex < m_anIndex.back()) {
        // The first step back: from now on the map finds the slots.
        for (size_t i = 0; i < m_anIndex.size(); ++i) m_mapSlot.emplace(m_anIndex[i], i);
        m_bAscending = false;
    }
    if (!m_bAscending) {
        const auto it = m_mapSlot.find(nIndex);
        if (it != m_mapSlot.end()) {
            m_nLast = it->second;
            return m_nLast;
        }
    }
    // A bucket not met before (beyond the last one, while ascending).
    if (*pnFree == 0) return std::nullopt;
    // Counted off only for a new bucket; a known one was returned above and costs nothing, even
    // with the budget spent.
    --*pnFree;
    m_nLast = m_anIndex.size();
    m_anIndex.push_back(nIndex);
    if (!m_bAscending) m_mapSlot.emplace(nIndex, m_nLast);
    return m_nLast;
}

std::vector<size_t> BucketSlots::Ascending() const {
    std::vector<size_t> anOrder(m_anIndex.size());
    std::iota(anOrder.begin(), anOrder.end(), size_t{0});
    if (!m_bAscending) {
        // Each index has one slot, so there are no ties. Indices 5, 7, 6 give the slot order 0, 2,
        // 1.
        std::sort(anOrder.begin(), anOrder.end(), [this](size_t a, size_t b) { return m_anIndex[a] < m_anIndex[b]; });
    }
    return anOrder;
}

// Both passes must apply the same device, signal and window tests: the levels and the raw run are
// sized from pass 1's counts and filled by pass 2.
ViewData ReadViewData(const QVDjnlDeviceJournal& reader, const std::filesystem::path& path, const ViewOptions& options) {
    ViewData data;
    data.m_strFile = ShownName(path);
    data.m_llEvents = std::max<int64_t>(reader.GetNrOfEvents(), 0);
    data.m_ContentInfo = reader.GetContentInfo();
    data.m_dSampleRate = reader.GetSampleRate();
    const QVCmnTime tmStart = reader.GetStartTime();
    if (tmStart.IsValid()) data.m_llStartNs = tmStart.GetNanosecondsSinceEpoch();
    const int64_t llDuration = reader.GetDuration().GetTimeDiff();
    // The unset marker must not pass for a real duration, so the field stays empty.
    if (llDuration != g_llTimeUnset) data.m_llDurationNs = llDuration;
    data.m_aDevices = reader.GetDevicesInfo();

    // Pass 1: counts of the lanes and signals, the time range, the densest run.
    std::map<int32_t, ViewLane> mapLanes;  // g_nViewMaxLanes at most
    std::map<std::pair<int32_t, int32_t>, SignalTally> mapSignals;  // g_nViewTrackedSignals at most
    double dMin = 0.0;
    double dMax = 0.0;
    DensestRun run(g_nViewRawEvents);
    std::vector<QVDjnlEvent> aRun;
    data.m_llSoundEvents = ForEachEvent(reader, data.m_llEvents, &aRun, [&](int64_t llIndex, const QVDjnlEvent& event) {
        const std::optional<double> dTime = EventSeconds(event);
        if (!dTime) {
            // Counted before the device and window tests, so it covers every event read and not
            // just those asked for.
            ++data.m_nUntimed;
            return;
        }
        if (!ViewWanted(options.m_anDevices, options.m_anSignals, event) || !options.m_Window.Contains(*dTime)) return;
        auto itLane = mapLanes.find(event.m_nDeviceId);
        if (itLane == mapLanes.end()) {
            // Lanes go to the first devices met. An event of a later one is only counted and
            // leaves before it can touch the time range, the window count or the densest run.
            if (mapLanes.size() == g_nViewMaxLanes) {
                ++data.m_nOmittedEvents;
                return;
            }
            itLane = mapLanes.emplace(event.m_nDeviceId, ViewLane()).first;
            itLane->second.m_nDevice = event.m_nDeviceId;
        }
        ViewLane& lane = itLane->second;
        const Mark eMark = MarkOf(event);
        std::optional<double> dValue;
        const bool bDrawable = Drawable(event, &dValue);
        ++lane.m_nEvents;
        if (eMark == Mark::eCommand) ++lane.m_nCommands;
        if (eMark == Mark::eSignal) ++lane.m_nSignals;
        if (ViewCountsInvalid(event, eMark, bDrawable)) ++lane.m_nInvalid;
        if (eMark == Mark::eSignal) {
            const std::pair<int32_t, int32_t> key(event.m_nDeviceId, event.m_nSignalId);
            auto itSignal = mapSignals.find(key);
            // At the limit no new pair is added, but pairs already tracked go on being counted.
            if (itSignal == mapSignals.end() && mapSignals.size() < g_nViewTrackedSignals) {
                itSignal = mapSignals.emplace(key, SignalTally()).first;
            }
            if (itSignal == mapSignals.end()) {
                // The values of an untracked signal can be counted, but not how many different ids
                // they belong to; the flag records that.
                data.m_bOmittedSignalsUncounted = data.m_bOmittedSignalsUncounted || bDrawable;
                if (bDrawable) ++data.m_nOmittedValues;
            } else if (!bDrawable) {
                ++itSignal->second.nInvalid;
            } else {
                SignalTally& tally = itSignal->second;
                ++tally.anKinds[event.m_SignalValue.m_nType];  // 0 to 3: DrawnValue knows the kind
                if (!std::isfinite(*dValue)) {
                    ++tally.nNan;
                } else {
                    tally.dMin = tally.nFinite == 0 ? *dValue : std::min(tally.dMin, *dValue);
                    tally.dMax = tally.nFinite == 0 ? *dValue : std::max(tally.dMax, *dValue);
                    ++tally.nFinite;
                }
            }
        }
        // The window count is raised only below, so 0 here marks the first event, which sets both
        // ends.
        dMin = data.m_nWindowEvents == 0 ? *dTime : std::min(dMin, *dTime);
        dMax = data.m_nWindowEvents == 0 ? *dTime : std::max(dMax, *dTime);
        ++data.m_nWindowEvents;
        run.Add(llIndex, *dTime);
    });
    data.m_strReadProblem = ScanProblem(path, reader.GetStatus(), data.m_llSoundEvents, data.m_llEvents);
    data.m_bSound = data.m_strReadProblem.empty();

    // The window: the ends given, the others from the events' times.
    const SecondsWindow& given = options.m_Window;
    const bool bAny = data.m_nWindowEvents > 0;
    // A missing end comes from the events, or from the other end if there are none. From 10 with
    // events at 12 to 40 gives 10 to 40; only a "to" of 5 and no events gives 5 to 5, widened
    // below to 4.5 to 5.
    data.m_dFrom = given.m_dFrom ? *given.m_dFrom : (bAny ? dMin : (given.m_dTo ? *given.m_dTo : 0.0));
    data.m_dTo = given.m_dTo ? *given.m_dTo : (bAny ? dMax : data.m_dFrom);
    // The width is a divisor in pass 2 and must be above zero. A single event at 7 with no ends
    // given makes the window 6.5 to 7.5.
    if (!(data.m_dTo > data.m_dFrom)) {
        // Zero width (CheckWindow refuses an empty window that both ends give).
        if (!given.m_dFrom) data.m_dFrom -= g_dViewWiden;
        if (!given.m_dTo) data.m_dTo += g_dViewWiden;
    }
    assert(data.m_dFrom < data.m_dTo);

    // Lanes in id order; series by their values, within the budgets.
    struct Candidate {
        size_t nLane;
        int32_t nSignal;
        uint64_t nValues;
        // Points into mapSignals, which is not changed after pass 1.
        const SignalTally* pTally;
    };
    LaneIndex index;
    std::vector<Candidate> aCandidates;
    for (auto& entry : mapLanes) {
        // The map runs in device order, so lane numbers ascend with the device ids.
        index.mapLane.emplace(entry.first, data.m_aLanes.size());
        data.m_aLanes.push_back(std::move(entry.second));
    }
    for (const auto& entry : mapSignals) {
        const SignalTally& tally = entry.second;
        const uint64_t nValues = std::accumulate(std::begin(tally.anKinds), std::end(tally.anKinds), uint64_t{0});
        if (nValues == 0) continue;
        aCandidates.push_back({index.mapLane.at(entry.first.first), entry.first.second, nValues, &tally});
    }
    // Every lane's busiest series first, then every lane's second, and so
    // on: a few busy devices must not leave the others without any line.
    std::stable_sort(aCandidates.begin(), aCandidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.nValues > b.nValues; });
    std::vector<size_t> anRankInLane(data.m_aLanes.size(), 0);
    std::vector<std::pair<size_t, Candidate>> aRanked;
    // Ranks count within a lane. Lane A with 900 and 800 values and lane B with 50 get ranks 0, 1
    // and 0; the stable sort by rank then gives A's 900, B's 50, A's 800.
    for (const Candidate& candidate : aCandidates) aRanked.emplace_back(anRankInLane[candidate.nLane]++, candidate);
    std::stable_sort(aRanked.begin(), aRanked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < aRanked.size(); ++i) aCandidates[i] = aRanked[i].second;
    std::vector<size_t> anPerLane(data.m_aLanes.size(), 0);
    std::vector<Candidate> aChosen;
    for (const Candidate& candidate : aCandidates) {
        // Goes on after a refusal, since a full lane does not stop other lanes and the rest must
        // still be counted as omitted.
        if (aChosen.size() == g_nViewMaxSeries || anPerLane[candidate.nLane] == g_nViewMaxSeriesPerLane) {
            ++data.m_nOmittedSignals;
            data.m_nOmittedValues += candidate.nValues;
            continue;
        }
        ++anPerLane[candidate.nLane];
        aChosen.push_back(candidate);
    }
    // The choice was made by rank; series numbers and each lane's list need lane and signal order.
    std::sort(aChosen.begin(), aChosen.end(), [](const Candidate& a, const Candidate& b) {
        return std::make_pair(a.nLane, a.nSignal) < std::make_pair(b.nLane, b.nSignal);
    });
    index.aaSeries.resize(data.m_aLanes.size());
    std::vector<uint64_t> anLaneEvents;
    std::vector<uint64_t> anSeriesValues;
    std::vector<std::pair<size_t, int32_t>> aSeriesKeys;  // (lane, signal) of each series number
    for (const ViewLane& lane : data.m_aLanes) anLaneEvents.push_back(lane.m_nEvents);
    for (const Candidate& candidate : aChosen) {
        const SignalTally& tally = *candidate.pTally;
        ViewSeries series;
        series.m_nSignal = candidate.nSignal;
        // The first of equal counts wins: 0, 5, 5, 0 gives kind 1.
        series.m_nKind = static_cast<int32_t>(std::max_element(std::begin(tally.anKinds), std::end(tally.anKinds)) -
                                              std::begin(tally.anKinds));
        series.m_nCount = candidate.nValues;
        series.m_nInvalid = tally.nInvalid;
        series.m_nNan = tally.nNan;
        series.m_dMin = tally.dMin;
        series.m_dMax = tally.dMax;
        // The size before the next line's append is this series' number, so these two lines must
        // keep their order.
        index.aaSeries[candidate.nLane].emplace_back(candidate.nSignal, aSeriesKeys.size());
        aSeriesKeys.emplace_back(candidate.nLane, candidate.nSignal);
        anSeriesValues.push_back(candidate.nValues);
        data.m_aLanes[candidate.nLane].m_aSeries.push_back(series);
    }

    // Pass 2: the buckets of every level and the raw run.
    const size_t nLevels = ViewLevelCount(anLaneEvents, anSeriesValues, data.m_nWindowEvents);
    const uint64_t nFinest = ViewLevelBuckets(nLevels - 1);
    const double dWidth = data.m_dTo - data.m_dFrom;
    std::vector<std::vector<MarkColumns>> aaMarks(nLevels, std::vector<MarkColumns>(data.m_aLanes.size()));
    std::vector<std::vector<ValueColumns>> aaValues(nLevels, std::vector<ValueColumns>(aSeriesKeys.size()));
    uint64_t nFree = g_nViewSummaryBuckets;  // the bound holds; this keeps a file changed since pass 1 in budget too

    ViewRaw& raw = data.m_Raw;
    const bool bRun = run.Found();
    // A small window can still lack a run, when its log indices lie too far apart for the index
    // column; it is then not complete.
    raw.m_bComplete = data.m_nWindowEvents == 0 || (data.m_nWindowEvents <= g_nViewRawEvents && bRun);
    const int64_t llRunFirst = bRun ? run.First() : 0;
    // With no run, the range 0 to -1 holds no index, so every event counts as outside.
    const int64_t llRunLast = bRun ? run.Last() : -1;
    raw.m_llFirst = llRunFirst;
    // Outside the run, the latest time at or before its middle and the earliest at or after.
    const double dMiddle = bRun ? run.Middle() : 0.0;
    std::optional<double> dBefore;
    std::optional<double> dAfter;
    // The window as decided: of an unchanged log it takes the events the
    // given one took in pass 1; of a file changed since, no time beyond it
    // reaches the bucket arithmetic below.
    const SecondsWindow window{data.m_dFrom, data.m_dTo};
    const int64_t llSecond = ForEachEvent(reader, data.m_llSoundEvents, &aRun, [&](int64_t llIndex, const QVDjnlEvent& event) {
        const std::optional<double> dTime = EventSeconds(event);
        if (!dTime || !ViewWanted(options.m_anDevices, options.m_anSignals, event) || !window.Contains(*dTime)) return;
        const auto itLane = index.mapLane.find(event.m_nDeviceId);
        if (itLane == index.mapLane.end()) return;
        const size_t nLane = itLane->second;
        const Mark eMark = MarkOf(event);
        std::optional<double> dValue;
        const bool bDrawable = Drawable(event, &dValue);
        if (llIndex >= llRunFirst && llIndex <= llRunLast) {
            raw.m_anIndex.push_back(static_cast<uint32_t>(llIndex - llRunFirst));
            raw.m_adTime.push_back(*dTime);
            raw.m_anLane.push_back(static_cast<uint16_t>(nLane));
            raw.m_anFlags.push_back(ViewFlags(event));
            raw.m_anId.push_back(eMark == Mark::eCommand ? event.m_nCommandId : event.m_nSignalId);
            raw.m_adValue.push_back(bDrawable ? *dValue : std::numeric_limits<double>::quiet_NaN());
        } else {
            // A time equal to the middle updates both sides, since such an outside event rules out
            // a span across it.
            if (*dTime <= dMiddle) dBefore = dBefore ? std::max(*dBefore, *dTime) : *dTime;
            if (*dTime >= dMiddle) dAfter = dAfter ? std::min(*dAfter, *dTime) : *dTime;
        }
        // t within [from, to]: 0 <= position <= nFinest, so the conversion is defined.
        const double dPosition = std::floor((*dTime - data.m_dFrom) / dWidth * static_cast<double>(nFinest));
        assert(dPosition <= static_cast<double>(nFinest));
        // A time at the window's very end gives position nFinest and is put in the last bucket. In
        // a window of 0 to 100 with 4096 buckets, 25 falls in bucket 1024 and 100 in bucket 4095.
        const uint64_t nFine = dPosition <= 0.0 ? 0 : std::min(static_cast<uint64_t>(dPosition), nFinest - 1);
        const std::optional<size_t> nSeries =
            eMark == Mark::eSignal && bDrawable ? index.SeriesOf(nLane, event.m_nSignalId) : std::nullopt;
        const bool bInvalid = ViewCountsInvalid(event, eMark, bDrawable);
        for (size_t nLevel = 0; nLevel < nLevels; ++nLevel) {
            // Coarser indices are shifted from the finest one, so each bucket covers exactly four
            // of the next level whatever the rounding. With three levels, fine bucket 5000 is
            // 5000, 1250 and 312 from finest to coarsest.
            const uint32_t nBucket = static_cast<uint32_t>(nFine >> (g_nViewLevelShift * (nLevels - 1 - nLevel)));
            aaMarks[nLevel][nLane].Add(nBucket, eMark, bInvalid, &nFree);
            if (nSeries) aaValues[nLevel][*nSeries].Add(nBucket, *dValue, &nFree);
        }
    });
    // Only for a log that was sound in pass 1; otherwise the problem found then stays the one
    // reported.
    if (llSecond < data.m_llSoundEvents && data.m_bSound) {
        // The file lost or damaged rows since pass 1: the page shows what pass 2 read, and says so.
        data.m_strReadProblem = ScanProblem(path, reader.GetStatus(), llSecond, data.m_llSoundEvents);
        data.m_bSound = false;
    }
    data.m_llSoundEvents = std::min(data.m_llSoundEvents, llSecond);
    if (raw.m_bComplete) {
        // Every event of the window is embedded.
        raw.m_dFrom = data.m_dFrom;
        raw.m_dTo = data.m_dTo;
    } else if (!raw.m_adTime.empty()) {
        // The span between the outside times nearest the middle: no event
        // outside the run has a time within it.
        std::optional<double> dFrom;
        std::optional<double> dTo;
        for (const double d : raw.m_adTime) {
            // Outside times may lie between run times when the log's times go backwards. With run
            // times 2, 4, 6, 8, 10, middle 6 and outside times 3 and 9, the span is 4 to 8.
            if (!dBefore || d > *dBefore) dFrom = dFrom ? std::min(*dFrom, d) : d;
            if (!dAfter || d < *dAfter) dTo = dTo ? std::max(*dTo, d) : d;
        }
        // If no run time lies between the outside ones, both ends stay empty and no span is
        // claimed.
        if (dFrom && dTo && *dFrom <= *dTo) {
            raw.m_dFrom = dFrom;
            raw.m_dTo = dTo;
        }
    }

    for (size_t nLevel = 0; nLevel < nLevels; ++nLevel) {
        ViewLevel level;
        level.m_nBuckets = ViewLevelBuckets(nLevel);
        level.m_dBucket = dWidth / static_cast<double>(level.m_nBuckets);
        for (size_t nLane = 0; nLane < data.m_aLanes.size(); ++nLane) {
            if (aaMarks[nLevel][nLane].slots.Size() > 0) level.m_aMarks.push_back(aaMarks[nLevel][nLane].Columns(nLane));
        }
        for (size_t nSeries = 0; nSeries < aSeriesKeys.size(); ++nSeries) {
            const ValueColumns& columns = aaValues[nLevel][nSeries];
            if (columns.slots.Size() > 0) {
                level.m_aValues.push_back(columns.Columns(aSeriesKeys[nSeries].first, aSeriesKeys[nSeries].second));
            }
        }
        data.m_aLevels.push_back(std::move(level));
        // The columns of this level are copied; free them before the next.
        std::vector<MarkColumns>().swap(aaMarks[nLevel]);
        // Swapping with an empty temporary releases the storage, where clear() would keep the
        // capacity.
        std::vector<ValueColumns>().swap(aaValues[nLevel]);
    }
    return data;
}

}  // namespace Djnl::Tool
