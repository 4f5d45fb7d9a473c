#include "serve/WindowAnswer.h"

#include "io/EventRun.h"
#include "io/LogOpen.h"
#include "plot/DrawnEvent.h"
#include "view/ViewJson.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <system_error>
#include <thread>

namespace Djnl::Tool {

namespace {
void Increment(uint32_t* pn, uint32_t nBy) {
    *pn = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{*pn} + nBy, std::numeric_limits<uint32_t>::max()));
}

// The lanes and series of an answer, and the lookups from an event's ids to them.
struct Layout {
    std::map<int32_t, size_t> mapLane;  // device -> lane
    std::map<std::pair<int32_t, int32_t>, size_t> mapSeries;  // (device, signal) -> series number
    std::vector<std::pair<size_t, int32_t>> aSeries;          // (lane, signal) of each series number
    std::vector<int32_t> anLaneOfKey;    // per device number of the index, its lane; -1: none
    std::vector<int32_t> anSeriesOfKey;  // per (device, signal) number of the index, its series; -1: none
};

// Lanes: the devices of the index in ascending id, g_nViewMaxLanes at most;
// series chosen in turns as by djnl view (every lane's busiest first).
Layout ChooseLayout(const LogIndex::Snapshot& s, const WindowAsk& ask, ViewData* pData) {
    Layout layout;
    for (const auto& entry : s.m_mapLanes) {
        if (!ViewListed(ask.m_anDevices, entry.first)) continue;
        if (pData->m_aLanes.size() == g_nViewMaxLanes) {
            pData->m_nOmittedEvents += entry.second.m_nEvents;
            continue;
        }
        layout.mapLane.emplace(entry.first, pData->m_aLanes.size());
        pData->m_aLanes.push_back(entry.second);
    }
    struct Candidate {
        size_t nLane;
        int32_t nSignal;
        uint64_t nValues;
        const IndexSignal* pTally;
    };
    std::vector<Candidate> aCandidates;
    for (const auto& entry : s.m_mapSignals) {
        const auto itLane = layout.mapLane.find(entry.first.first);
        if (itLane == layout.mapLane.end() || !ViewListed(ask.m_anSignals, entry.first.second)) continue;
        const IndexSignal& tally = entry.second;
        const uint64_t nValues = std::accumulate(std::begin(tally.m_anKinds), std::end(tally.m_anKinds), uint64_t{0});
        if (nValues > 0) aCandidates.push_back({itLane->second, entry.first.second, nValues, &tally});
    }
    std::stable_sort(aCandidates.begin(), aCandidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.nValues > b.nValues; });
    std::vector<size_t> anRank(pData->m_aLanes.size(), 0);
    std::vector<std::pair<size_t, Candidate>> aRanked;
    for (const Candidate& candidate : aCandidates) aRanked.emplace_back(anRank[candidate.nLane]++, candidate);
    std::stable_sort(aRanked.begin(), aRanked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> anPerLane(pData->m_aLanes.size(), 0);
    std::vector<Candidate> aChosen;
    for (const auto& ranked : aRanked) {
        const Candidate& candidate = ranked.second;
        if (aChosen.size() == g_nViewMaxSeries || anPerLane[candidate.nLane] == g_nViewMaxSeriesPerLane) {
            ++pData->m_nOmittedSignals;
            pData->m_nOmittedValues += candidate.nValues;
            continue;
        }
        ++anPerLane[candidate.nLane];
        aChosen.push_back(candidate);
    }
    std::sort(aChosen.begin(), aChosen.end(), [](const Candidate& a, const Candidate& b) {
        return std::make_pair(a.nLane, a.nSignal) < std::make_pair(b.nLane, b.nSignal);
    });
    for (const Candidate& candidate : aChosen) {
        const IndexSignal& tally = *candidate.pTally;
        ViewSeries series;
        series.m_nSignal = candidate.nSignal;
        series.m_nKind = static_cast<int32_t>(std::max_element(std::begin(tally.m_anKinds), std::end(tally.m_anKinds)) -
                                              std::begin(tally.m_anKinds));
        series.m_nCount = candidate.nValues;
        series.m_nInvalid = tally.m_nInvalid;
        series.m_nNan = tally.m_nNan;
        series.m_dMin = tally.m_dMin;
        series.m_dMax = tally.m_dMax;
        ViewLane& lane = pData->m_aLanes[candidate.nLane];
        layout.mapSeries.emplace(std::make_pair(lane.m_nDevice, candidate.nSignal), layout.aSeries.size());
        layout.aSeries.emplace_back(candidate.nLane, candidate.nSignal);
        lane.m_aSeries.push_back(series);
    }
    layout.anLaneOfKey.assign(s.m_anKeyDevices.size(), -1);
    for (const auto& entry : layout.mapLane) {
        layout.anLaneOfKey[s.m_mapDeviceKeys.at(entry.first)] = static_cast<int32_t>(entry.second);
    }
    layout.anSeriesOfKey.assign(s.m_aKeySignals.size(), -1);
    for (const auto& entry : layout.mapSeries) {
        layout.anSeriesOfKey[s.m_mapSignalKeys.at(entry.first)] = static_cast<int32_t>(entry.second);
    }
    return layout;
}

// One level's buckets of every lane and series while an answer fills them:
// dense columns over the answer's range of buckets (at most about 2 a
// pixel, so a few thousand), each lane's and series' made when first met.
class LevelBuckets {
public:
    LevelBuckets(size_t nLanes, size_t nSeries, uint64_t nFirst, uint64_t nLast)
        : m_nFirst(nFirst), m_nSize(static_cast<size_t>(nLast - nFirst + 1)), m_aMarks(nLanes), m_aValues(nSeries) {
        assert(nLast >= nFirst);
    }

    void AddMarks(size_t nLane, uint64_t nBucket, const IndexMarks& marks) {
        Marks& m = m_aMarks[nLane];
        if (m.anEvents.empty()) {
            for (std::vector<uint32_t>* pan : {&m.anEvents, &m.anCommands, &m.anSignals, &m.anInvalid}) pan->assign(m_nSize, 0);
        }
        const size_t i = At(nBucket);
        Increment(&m.anEvents[i], marks.m_nEvents);
        Increment(&m.anCommands[i], marks.m_nCommands);
        Increment(&m.anSignals[i], marks.m_nSignals);
        Increment(&m.anInvalid[i], marks.m_nInvalid);
        m_nEvents += marks.m_nEvents;
    }

    // llFirst, llLast: where the values' first and last lie in log order
    // (their rows, or their block's first and last row), for Coarser.
    // Values come in log order.
    void AddValues(size_t nSeries, uint64_t nBucket, const IndexValues& values, int64_t llFirst, int64_t llLast) {
        Values& v = m_aValues[nSeries];
        if (v.anMet.empty()) {
            for (std::vector<float>* paf : {&v.afMin, &v.afMax, &v.afFirst, &v.afLast}) paf->assign(m_nSize, 0.0f);
            v.anCount.assign(m_nSize, 0);
            v.anGap.assign(m_nSize, 0);
            v.anMet.assign(m_nSize, 0);
            v.allFirst.assign(m_nSize, 0);
            v.allLast.assign(m_nSize, 0);
        }
        const size_t i = At(nBucket);
        v.anMet[i] = 1;
        if (values.m_bGap) v.anGap[i] = 1;
        if (values.m_nCount == 0) return;
        if (v.anCount[i] == 0) {
            v.afMin[i] = values.m_fMin;
            v.afMax[i] = values.m_fMax;
            v.afFirst[i] = values.m_fFirst;
            v.allFirst[i] = llFirst;
        } else {
            v.afMin[i] = std::min(v.afMin[i], values.m_fMin);
            v.afMax[i] = std::max(v.afMax[i], values.m_fMax);
        }
        v.afLast[i] = values.m_fLast;
        v.allLast[i] = llLast;
        Increment(&v.anCount[i], values.m_nCount);
    }

    // AddValues of values met out of log order: first and last by their places.
    void AddValuesAnyOrder(size_t nSeries, uint64_t nBucket, const IndexValues& values, int64_t llFirst, int64_t llLast) {
        Values& v = m_aValues[nSeries];
        const size_t i = v.anMet.empty() ? 0 : At(nBucket);
        const bool bHad = !v.anMet.empty() && v.anCount[i] > 0;
        const float fFirst = bHad ? v.afFirst[i] : 0.0f, fLast = bHad ? v.afLast[i] : 0.0f;
        const int64_t llHadFirst = bHad ? v.allFirst[i] : 0, llHadLast = bHad ? v.allLast[i] : 0;
        AddValues(nSeries, nBucket, values, llFirst, llLast);
        if (!bHad || values.m_nCount == 0) return;
        if (llHadFirst < llFirst) {
            v.afFirst[i] = fFirst;
            v.allFirst[i] = llHadFirst;
        } else {
            v.afFirst[i] = values.m_fFirst;
            v.allFirst[i] = llFirst;
        }
        if (llHadLast > llLast) {
            v.afLast[i] = fLast;
            v.allLast[i] = llHadLast;
        }
    }

    // Adds other's buckets, each into the bucket nShift levels coarser that
    // holds it (2^nShift of other's in one of these): counts added, min and
    // max over them, first and last those earliest and latest in log order.
    // As if filled from the same events, in any order of the calls.
    void Add(const LevelBuckets& other, unsigned nShift) {
        assert(m_aMarks.size() == other.m_aMarks.size() && m_aValues.size() == other.m_aValues.size());
        for (size_t nLane = 0; nLane < other.m_aMarks.size(); ++nLane) {
            const Marks& m = other.m_aMarks[nLane];
            for (size_t i = 0; i < m.anEvents.size(); ++i) {
                if (m.anEvents[i] == 0) continue;
                IndexMarks marks;
                marks.m_nEvents = m.anEvents[i];
                marks.m_nCommands = m.anCommands[i];
                marks.m_nSignals = m.anSignals[i];
                marks.m_nInvalid = m.anInvalid[i];
                AddMarks(nLane, (other.m_nFirst + i) >> nShift, marks);
            }
        }
        for (size_t nSeries = 0; nSeries < other.m_aValues.size(); ++nSeries) {
            const Values& v = other.m_aValues[nSeries];
            for (size_t i = 0; i < v.anMet.size(); ++i) {
                if (v.anMet[i] == 0) continue;
                IndexValues values;
                values.m_nCount = v.anCount[i];
                values.m_fMin = v.afMin[i];
                values.m_fMax = v.afMax[i];
                values.m_fFirst = v.afFirst[i];
                values.m_fLast = v.afLast[i];
                values.m_bGap = v.anGap[i] != 0;
                AddValuesAnyOrder(nSeries, (other.m_nFirst + i) >> nShift, values, v.allFirst[i], v.allLast[i]);
            }
        }
    }

    // The level nShift levels coarser.
    LevelBuckets Coarser(unsigned nShift) const {
        LevelBuckets coarse(m_aMarks.size(), m_aValues.size(), m_nFirst >> nShift, (m_nFirst + m_nSize - 1) >> nShift);
        coarse.Add(*this, nShift);
        return coarse;
    }

    uint64_t Events() const { return m_nEvents; }

    ViewLevel Level(size_t nLevel, double dWidth, const Layout& layout) const {
        ViewLevel level;
        level.m_nBuckets = ViewLevelBuckets(nLevel);
        level.m_dBucket = dWidth / static_cast<double>(level.m_nBuckets);
        for (size_t nLane = 0; nLane < m_aMarks.size(); ++nLane) {
            const Marks& m = m_aMarks[nLane];
            ViewMarks marks;
            marks.m_nLane = nLane;
            for (size_t i = 0; i < m.anEvents.size(); ++i) {
                if (m.anEvents[i] == 0) continue;
                marks.m_anIndex.push_back(static_cast<uint32_t>(m_nFirst + i));
                marks.m_anCommands.push_back(m.anCommands[i]);
                marks.m_anSignals.push_back(m.anSignals[i]);
                marks.m_anInvalid.push_back(m.anInvalid[i]);
            }
            if (!marks.m_anIndex.empty()) level.m_aMarks.push_back(std::move(marks));
        }
        for (size_t nSeries = 0; nSeries < m_aValues.size(); ++nSeries) {
            const Values& v = m_aValues[nSeries];
            ViewValues values;
            values.m_nLane = layout.aSeries[nSeries].first;
            values.m_nSignal = layout.aSeries[nSeries].second;
            for (size_t i = 0; i < v.anMet.size(); ++i) {
                if (v.anMet[i] == 0) continue;
                values.m_anIndex.push_back(static_cast<uint32_t>(m_nFirst + i));
                values.m_adMin.push_back(v.afMin[i]);
                values.m_adMax.push_back(v.afMax[i]);
                values.m_adFirst.push_back(v.afFirst[i]);
                values.m_adLast.push_back(v.afLast[i]);
                values.m_anCount.push_back(v.anCount[i]);
                values.m_anGap.push_back(v.anGap[i]);
            }
            if (!values.m_anIndex.empty()) level.m_aValues.push_back(std::move(values));
        }
        return level;
    }

private:
    struct Marks {
        std::vector<uint32_t> anEvents;  // 0: the bucket is not met
        std::vector<uint32_t> anCommands;
        std::vector<uint32_t> anSignals;
        std::vector<uint32_t> anInvalid;
    };
    struct Values {
        std::vector<uint8_t> anMet;  // a drawable value fell into the bucket
        std::vector<float> afMin;
        std::vector<float> afMax;
        std::vector<float> afFirst;
        std::vector<float> afLast;
        std::vector<uint32_t> anCount;
        std::vector<uint8_t> anGap;
        std::vector<int64_t> allFirst;  // where the first and last value lie in log order
        std::vector<int64_t> allLast;
    };
    size_t At(uint64_t nBucket) const {
        assert(nBucket >= m_nFirst && nBucket - m_nFirst < m_nSize);
        return static_cast<size_t>(nBucket - m_nFirst);
    }

    uint64_t m_nFirst;
    size_t m_nSize;
    std::vector<Marks> m_aMarks;
    std::vector<Values> m_aValues;
    uint64_t m_nEvents = 0;
};

// The bucket of a time at a level of nBuckets across [dFrom, dFrom + dWidth],
// by the rule of djnl view's levels.
uint64_t BucketOf(double dTime, double dFrom, double dWidth, uint64_t nBuckets) {
    const double dPosition = std::floor((dTime - dFrom) / dWidth * static_cast<double>(nBuckets));
    if (!(dPosition > 0.0)) return 0;
    return std::min(static_cast<uint64_t>(std::min(dPosition, 1.8e19)), nBuckets - 1);
}

// The one level's marks and values of an event read row by row.
IndexMarks MarksOf(const QVDjnlEvent& event, Mark eMark, bool bDrawable) {
    IndexMarks marks;
    marks.m_nDevice = event.m_nDeviceId;
    marks.m_nEvents = 1;
    marks.m_nCommands = eMark == Mark::eCommand ? 1 : 0;
    marks.m_nSignals = eMark == Mark::eSignal ? 1 : 0;
    marks.m_nInvalid = ViewCountsInvalid(event, eMark, bDrawable) ? 1 : 0;
    return marks;
}

IndexValues ValuesOf(const QVDjnlEvent& event, double dValue) {
    IndexValues values;
    values.m_nDevice = event.m_nDeviceId;
    values.m_nSignal = event.m_nSignalId;
    if (!std::isfinite(dValue)) {
        values.m_bGap = true;
        return values;
    }
    values.m_nCount = 1;
    values.m_fMin = values.m_fMax = values.m_fFirst = values.m_fLast = Float32Of(dValue);
    return values;
}

// Reads rows [llFirst, llFirst + nRows) and calls visit(index, event) for
// each; false when a row could not be read (the visit stops there).
template <class Visit>
bool ReadRows(const QVDjnlDeviceJournal& reader, int64_t llFirst, uint64_t nRows, std::vector<QVDjnlEvent>* paRun,
              Visit visit) {
    int64_t llIndex = llFirst;
    const int64_t llEnd = llFirst + static_cast<int64_t>(nRows);
    while (llIndex < llEnd) {
        const size_t nWanted = static_cast<size_t>(std::min(llEnd - llIndex, g_llEventRun));
        const size_t nRead = reader.GetEvents(llIndex, nWanted, paRun);
        for (size_t i = 0; i < nRead; ++i) visit(llIndex + static_cast<int64_t>(i), (*paRun)[i]);
        llIndex += static_cast<int64_t>(nRead);
        if (nRead < nWanted) return false;
    }
    return true;
}

// The lookups from an event's ids to its lane and series, row by row,
// through small direct-mapped caches: a log's events come from a few
// devices and series in turns. One per thread.
class EventLookup {
public:
    EventLookup(const Layout& layout, const std::vector<int32_t>& anDevices, const std::vector<int32_t>& anSignals)
        : m_layout(layout), m_anDevices(anDevices), m_anSignals(anSignals), m_aLanes(g_nCache), m_aSeries(g_nCache) {}

    // false for an event the filters or the lanes leave out.
    bool Lane(const QVDjnlEvent& event, size_t* pnLane) {
        if (!ViewWanted(m_anDevices, m_anSignals, event)) return false;
        LaneSlot& slot = m_aLanes[static_cast<uint32_t>(event.m_nDeviceId) % g_nCache];
        if (!slot.bSet || slot.nDevice != event.m_nDeviceId) {
            const auto it = m_layout.mapLane.find(event.m_nDeviceId);
            slot = {true, event.m_nDeviceId, it == m_layout.mapLane.end() ? std::nullopt : std::optional<size_t>(it->second)};
        }
        if (!slot.nLane) return false;
        *pnLane = *slot.nLane;
        return true;
    }

    std::optional<size_t> Series(int32_t nDevice, int32_t nSignal) {
        const std::pair<int32_t, int32_t> key(nDevice, nSignal);
        SeriesSlot& slot = m_aSeries[(static_cast<uint32_t>(nDevice) * 31u + static_cast<uint32_t>(nSignal)) % g_nCache];
        if (!slot.bSet || slot.key != key) {
            const auto it = m_layout.mapSeries.find(key);
            slot = {true, key, it == m_layout.mapSeries.end() ? std::nullopt : std::optional<size_t>(it->second)};
        }
        return slot.nSeries;
    }

private:
    static constexpr size_t g_nCache = 64;
    struct LaneSlot {
        bool bSet = false;
        int32_t nDevice = 0;
        std::optional<size_t> nLane;
    };
    struct SeriesSlot {
        bool bSet = false;
        std::pair<int32_t, int32_t> key;
        std::optional<size_t> nSeries;
    };
    const Layout& m_layout;
    const std::vector<int32_t>& m_anDevices;
    const std::vector<int32_t>& m_anSignals;
    std::vector<LaneSlot> m_aLanes;
    std::vector<SeriesSlot> m_aSeries;
};

// The finest level's buckets of an answer, and the range of them it fills.
struct Bucketing {
    double dFrom;
    double dWidth;
    uint64_t nBuckets;
    uint64_t nLoEdge;
    uint64_t nHiEdge;
    uint64_t Of(double dTime) const { return BucketOf(dTime, dFrom, dWidth, nBuckets); }
};

// Reads the rows of blocks into pBuckets, bucket by bucket; the position
// in anBlocks of the first block that could not be read (its rows before
// the unread one are in), nullopt when all were.
std::optional<size_t> BucketRows(const std::vector<IndexBlock>& aBlocks, const size_t* pnBlocks, size_t nBlocks,
                                 const QVDjnlDeviceJournal& reader, EventLookup* pLookup, const Bucketing& bucketing,
                                 LevelBuckets* pBuckets) {
    std::vector<QVDjnlEvent> aRun;
    for (size_t k = 0; k < nBlocks; ++k) {
        const IndexBlock& block = aBlocks[pnBlocks[k]];
        const bool bWhole = ReadRows(reader, block.m_llFirst, block.m_nRows, &aRun, [&](int64_t llIndex, const QVDjnlEvent& event) {
            const std::optional<double> dTime = EventSeconds(event);
            size_t nLane = 0;
            if (!dTime || !pLookup->Lane(event, &nLane)) return;
            const uint64_t nBucket = bucketing.Of(*dTime);
            if (nBucket < bucketing.nLoEdge || nBucket > bucketing.nHiEdge) return;
            const Mark eMark = MarkOf(event);
            const std::optional<double> dValue = DrawnValue(event.m_SignalValue);
            const bool bDrawable = eMark == Mark::eSignal && dValue.has_value();
            pBuckets->AddMarks(nLane, nBucket, MarksOf(event, eMark, bDrawable));
            if (!bDrawable) return;
            const std::optional<size_t> nSeries = pLookup->Series(event.m_nDeviceId, event.m_nSignalId);
            if (nSeries) pBuckets->AddValues(*nSeries, nBucket, ValuesOf(event, *dValue), llIndex, llIndex);
        });
        if (!bWhole) return k;
    }
    return std::nullopt;
}

// One part of the blocks read row by row: its first block, and the block
// (index into the log's blocks) it could not read, if any.
struct RowPart {
    size_t nFirstBlock = 0;
    std::optional<size_t> nUnreadBlock;
};

// Reads the rows of the blocks anAcross (in log order) in consecutive
// parts, one a reader, each part on a thread of its own while the caller's
// thread calls meanwhile(); a part gets at least g_nServeRowsAThread rows'
// worth of blocks, so a small answer takes no thread (its one part is read
// after meanwhile()). *paParts: the buckets of each part, in log order.
template <class Meanwhile>
std::vector<RowPart> ReadAcross(const std::vector<IndexBlock>& aBlocks, const std::vector<size_t>& anAcross,
                                const std::vector<const QVDjnlDeviceJournal*>& apReaders, const EventLookup& lookup,
                                const Bucketing& bucketing, size_t nLanes, size_t nSeries,
                                std::vector<LevelBuckets>* paParts, Meanwhile meanwhile) {
    uint64_t nRows = 0;
    for (const size_t i : anAcross) nRows += aBlocks[i].m_nRows;
    const size_t nParts = static_cast<size_t>(std::max<uint64_t>(
        1, std::min<uint64_t>({apReaders.size(), anAcross.size(), nRows / g_nServeRowsAThread})));
    // Parts of about equal rows.
    std::vector<size_t> anStart(nParts + 1, anAcross.size());
    anStart[0] = 0;
    uint64_t nSoFar = 0;
    size_t nPart = 1;
    for (size_t k = 0; k < anAcross.size() && nPart < nParts; ++k) {
        nSoFar += aBlocks[anAcross[k]].m_nRows;
        if (nSoFar * nParts >= nRows * nPart) anStart[nPart++] = k + 1;
    }
    std::vector<RowPart> aParts(nParts);
    paParts->clear();
    for (size_t k = 0; k < nParts; ++k) paParts->emplace_back(nLanes, nSeries, bucketing.nLoEdge, bucketing.nHiEdge);
    const auto Read = [&](size_t k) {
        aParts[k].nFirstBlock = anStart[k] < anAcross.size() ? anAcross[anStart[k]] : aBlocks.size();
        // The thread's buckets and lookups on its own stack and heap, not
        // beside another thread's: no cache line written by two.
        EventLookup own = lookup;
        LevelBuckets buckets(nLanes, nSeries, bucketing.nLoEdge, bucketing.nHiEdge);
        const std::optional<size_t> nUnread =
            BucketRows(aBlocks, anAcross.data() + anStart[k], anStart[k + 1] - anStart[k], *apReaders[k], &own, bucketing, &buckets);
        (*paParts)[k] = std::move(buckets);
        if (nUnread) aParts[k].nUnreadBlock = anAcross[anStart[k] + *nUnread];
    };
    std::vector<std::thread> aThreads;
    std::vector<size_t> anHere;  // parts read on the caller's thread: one alone, or no thread to be had
    for (size_t k = 0; k < nParts; ++k) {
        if (nParts == 1) {
            anHere.push_back(k);
            continue;
        }
        try {
            aThreads.emplace_back(Read, k);
        } catch (const std::system_error&) {
            anHere.push_back(k);
        }
    }
    meanwhile();
    for (const size_t k : anHere) Read(k);
    for (std::thread& thread : aThreads) thread.join();
    return aParts;
}
}  // namespace

ViewData WindowAnswer(const LogIndex& index, const std::vector<const QVDjnlDeviceJournal*>& apReaders,
                      const WindowAsk& ask) {
    assert(!apReaders.empty());
    return index.Read([&](const LogIndex::Snapshot& s) {
        ViewData data;
        data.m_strFile = ShownName(index.Path());
        data.m_llEvents = s.m_State.m_llEvents;
        data.m_ContentInfo = s.m_ContentInfo;
        data.m_dSampleRate = s.m_dSampleRate;
        data.m_llStartNs = s.m_llStartNs;
        data.m_llDurationNs = s.m_llDurationNs;
        data.m_aDevices = s.m_aDevices;
        data.m_nUntimed = s.m_nUntimed;
        data.m_bSound = s.m_State.m_nStatus == 0;
        data.m_strReadProblem = s.m_State.m_strMessage;
        data.m_llSoundEvents = s.m_State.m_llIndexed;
        data.m_nOmittedEvents = s.m_nOmittedEvents;
        data.m_nOmittedValues = s.m_nOmittedValues;
        data.m_bOmittedSignalsUncounted = s.m_nOmittedValues > 0;

        // The whole window: the times of the events indexed so far.
        data.m_dFrom = s.m_nTimed > 0 ? s.m_dMin : 0.0;
        data.m_dTo = s.m_nTimed > 0 ? s.m_dMax : 0.0;
        if (!(data.m_dTo > data.m_dFrom)) {
            data.m_dFrom -= g_dViewWiden;
            data.m_dTo += g_dViewWiden;
        }
        const double dWidth = data.m_dTo - data.m_dFrom;
        // The view, within the window and never empty.
        double dA = ask.m_dFrom ? std::max(*ask.m_dFrom, data.m_dFrom) : data.m_dFrom;
        double dB = ask.m_dTo ? std::min(*ask.m_dTo, data.m_dTo) : data.m_dTo;
        if (!(dB > dA)) {
            dA = data.m_dFrom;
            dB = data.m_dTo;
        }
        ViewServed served;
        served.m_dFrom = dA;
        served.m_dTo = dB;
        served.m_nWidth = ask.m_nWidth;
        served.m_llIndexed = s.m_State.m_llIndexed;
        served.m_bWriter = s.m_State.m_bWriter;
        served.m_bClosed = s.m_State.m_bClosed;

        const Layout layout = ChooseLayout(s, ask, &data);
        EventLookup lookup(layout, index.Devices(), index.Signals());
        const QVDjnlDeviceJournal& reader = *apReaders.front();
        std::vector<QVDjnlEvent> aRun;
        bool bRowsRead = true;
        const auto Unread = [&](int64_t llFirstUnread) {
            // The file lost a row since the index read it.
            if (!bRowsRead) return;
            bRowsRead = false;
            if (data.m_bSound) {
                data.m_bSound = false;
                data.m_strReadProblem = "djnl: " + Quoted(index.Path()) + ": event " + std::to_string(llFirstUnread) +
                                        " can no longer be read";
            }
        };

        // Pass over the blocks' spans: the blocks that reach into the view
        // (a summary's edge buckets widen it by one bucket at either end).
        const auto Overlapping = [&](double dLo, double dHi) {
            std::vector<size_t> an;
            for (size_t i = 0; i < s.m_aBlocks.size(); ++i) {
                const IndexBlock& block = s.m_aBlocks[i];
                if (block.m_nTimed > 0 && block.m_dMax >= dLo && block.m_dMin <= dHi) an.push_back(i);
            }
            return an;
        };
        const std::vector<size_t> anInView = Overlapping(dA, dB);
        uint64_t nRows = 0;
        for (const size_t i : anInView) nRows += s.m_aBlocks[i].m_nRows;
        const bool bRawFits =
            nRows <= g_nServeRawEvents &&
            (anInView.empty() || static_cast<uint64_t>(s.m_aBlocks[anInView.back()].m_llFirst +
                                                       s.m_aBlocks[anInView.back()].m_nRows -
                                                       s.m_aBlocks[anInView.front()].m_llFirst) <=
                                     std::numeric_limits<uint32_t>::max());
        if (bRawFits) {
            ViewRaw& raw = data.m_Raw;
            raw.m_llFirst = anInView.empty() ? 0 : s.m_aBlocks[anInView.front()].m_llFirst;
            for (const size_t i : anInView) {
                const IndexBlock& block = s.m_aBlocks[i];
                if (!bRowsRead) break;
                const bool bWhole = ReadRows(reader, block.m_llFirst, block.m_nRows, &aRun, [&](int64_t llIndex, const QVDjnlEvent& event) {
                    const std::optional<double> dTime = EventSeconds(event);
                    size_t nLane = 0;
                    if (!dTime || *dTime < dA || *dTime > dB || !lookup.Lane(event, &nLane)) return;
                    const Mark eMark = MarkOf(event);
                    const std::optional<double> dValue = DrawnValue(event.m_SignalValue);
                    raw.m_anIndex.push_back(static_cast<uint32_t>(llIndex - raw.m_llFirst));
                    raw.m_adTime.push_back(*dTime);
                    raw.m_anLane.push_back(static_cast<uint16_t>(nLane));
                    raw.m_anFlags.push_back(ViewFlags(event));
                    raw.m_anId.push_back(eMark == Mark::eCommand ? event.m_nCommandId : event.m_nSignalId);
                    raw.m_adValue.push_back(eMark == Mark::eSignal && dValue ? *dValue
                                                                             : std::numeric_limits<double>::quiet_NaN());
                });
                if (!bWhole) Unread(block.m_llFirst);
            }
            raw.m_bComplete = dA <= data.m_dFrom && dB >= data.m_dTo;
            raw.m_dFrom = dA;
            raw.m_dTo = dB;
            data.m_nWindowEvents = raw.m_anIndex.size();
            data.m_Served = served;
            return data;
        }

        // The summary: the finest level with at most 2 buckets a pixel
        // across the view (the page's rule), and the one before it.
        size_t nLevel = 0;
        while (nLevel + 1 < g_nViewMaxLevels &&
               (dB - dA) / (dWidth / static_cast<double>(ViewLevelBuckets(nLevel + 1))) <= 2.0 * static_cast<double>(ask.m_nWidth)) {
            ++nLevel;
        }
        const size_t nFirstLevel = nLevel > 0 ? nLevel - 1 : 0;
        const uint64_t nBuckets = ViewLevelBuckets(nLevel);
        const double dBucket = dWidth / static_cast<double>(nBuckets);
        const uint64_t nLo = BucketOf(dA, data.m_dFrom, dWidth, nBuckets);
        const uint64_t nLoEdge = nLo > 0 ? nLo - 1 : 0;
        const uint64_t nHiEdge = std::min(BucketOf(dB, data.m_dFrom, dWidth, nBuckets) + 1, nBuckets - 1);
        const unsigned nShift = g_nViewLevelShift * static_cast<unsigned>(nLevel - nFirstLevel);
        // The finest level is filled; the one before it is made from it.
        LevelBuckets finest(data.m_aLanes.size(), layout.aSeries.size(), nLoEdge, nHiEdge);
        const double dEdgeFrom = data.m_dFrom + static_cast<double>(nLoEdge) * dBucket;
        const double dEdgeTo = data.m_dFrom + static_cast<double>(nHiEdge + 1) * dBucket;
        // Blocks within one bucket are taken by their entries, in log order;
        // those across a border are read row by row, in parts on several
        // readers at once, each part into buckets of its own, added after.
        const std::vector<size_t> anEdge = Overlapping(dEdgeFrom, dEdgeTo);
        const Bucketing bucketing{data.m_dFrom, dWidth, nBuckets, nLoEdge, nHiEdge};
        std::vector<size_t> anAcross;
        for (const size_t i : anEdge) {
            if (bucketing.Of(s.m_aBlocks[i].m_dMin) != bucketing.Of(s.m_aBlocks[i].m_dMax)) anAcross.push_back(i);
        }
        // The entries of the blocks within one bucket, those before block
        // nBefore (all when unset).
        const auto AddEntries = [&](std::optional<size_t> nBefore) {
            for (const size_t i : anEdge) {
                if (nBefore && i >= *nBefore) break;
                const IndexBlock& block = s.m_aBlocks[i];
                const uint64_t nFirst = bucketing.Of(block.m_dMin);
                if (nFirst != bucketing.Of(block.m_dMax) || nFirst < nLoEdge || nFirst > nHiEdge) continue;
                for (size_t k = 0; k < block.m_nMarks; ++k) {
                    const IndexMarks& marks = s.m_aMarks[block.m_nMarksAt + k];
                    const int32_t nLane = layout.anLaneOfKey[marks.m_nKey];
                    if (nLane >= 0) finest.AddMarks(static_cast<size_t>(nLane), nFirst, marks);
                }
                for (size_t k = 0; k < block.m_nValues; ++k) {
                    const IndexValues& values = s.m_aValues[block.m_nValuesAt + k];
                    const int32_t nSeries = layout.anSeriesOfKey[values.m_nKey];
                    if (nSeries >= 0) {
                        finest.AddValues(static_cast<size_t>(nSeries), nFirst, values, block.m_llFirst,
                                         block.m_llFirst + block.m_nRows - 1);
                    }
                }
            }
        };
        std::vector<LevelBuckets> aParts;
        const std::vector<RowPart> aRead = ReadAcross(s.m_aBlocks, anAcross, apReaders, lookup, bucketing,
                                                      data.m_aLanes.size(), layout.aSeries.size(), &aParts,
                                                      [&] { AddEntries(std::nullopt); });
        // A block that could not be read ends the answer's rows there: what
        // lies after it in the log is left out, as a pass over the rows would
        // stop (the entries are then taken again, up to it).
        std::optional<size_t> nUnreadBlock;
        for (const RowPart& part : aRead) {
            if (part.nUnreadBlock) {
                nUnreadBlock = part.nUnreadBlock;
                break;
            }
        }
        if (nUnreadBlock) {
            finest = LevelBuckets(data.m_aLanes.size(), layout.aSeries.size(), nLoEdge, nHiEdge);
            AddEntries(nUnreadBlock);
        }
        for (size_t k = 0; k < aRead.size(); ++k) {
            if (nUnreadBlock && aRead[k].nFirstBlock > *nUnreadBlock) break;
            finest.Add(aParts[k], 0);
        }
        if (nUnreadBlock) Unread(s.m_aBlocks[*nUnreadBlock].m_llFirst);
        for (size_t k = 0; k < nFirstLevel; ++k) {
            ViewLevel level;
            level.m_nBuckets = ViewLevelBuckets(k);
            level.m_dBucket = dWidth / static_cast<double>(level.m_nBuckets);
            data.m_aLevels.push_back(std::move(level));
        }
        if (nFirstLevel < nLevel) data.m_aLevels.push_back(finest.Coarser(nShift).Level(nFirstLevel, dWidth, layout));
        data.m_aLevels.push_back(finest.Level(nLevel, dWidth, layout));
        data.m_nWindowEvents = finest.Events();
        data.m_Raw.m_bComplete = false;
        data.m_Served = served;
        return data;
    });
}

}  // namespace Djnl::Tool
