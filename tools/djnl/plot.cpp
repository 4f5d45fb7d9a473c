// djnl plot: an SVG timeline of a log, binned so its size stays bounded.
#include "Commands.h"
#include "LogOpen.h"
#include "OutputFile.h"
#include "ReadProblem.h"
#include "Timeline.h"
#include "ValueKind.h"

#include <QVDjnlDeviceJournal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace Djnl::Tool {

namespace {
constexpr int64_t g_llTimeUnset = -1;
constexpr size_t g_nMaxLanes = 32;             // busiest devices with a lane; the rest share one
constexpr size_t g_nMaxTrackedDevices = 4096;  // distinct ids counted in the first pass
constexpr double g_dSecondsPerNanosecond = 1e-9;
constexpr size_t g_nMaxTrackedSignals = 4096;  // distinct (device, signal id) pairs counted in the first pass
constexpr size_t g_nRun = 4096;                // events read at a time

// The number that a signal event's value draws as, or none when it has no
// value the plot can draw (not valid, or a kind the tool does not know).
// *pbBoolean tells a boolean, which draws as steps.
std::optional<double> PlotValue(const QVDjnlSignalValue& value, bool* pbBoolean) {
    *pbBoolean = false;
    if (!value.m_bValid) return std::nullopt;
    switch (value.m_nType) {
        case static_cast<int32_t>(ValueKind::eBoolean): *pbBoolean = true; return value.m_bValue ? 1.0 : 0.0;
        case static_cast<int32_t>(ValueKind::eInteger): return static_cast<double>(value.m_llValue);
        case static_cast<int32_t>(ValueKind::eDouble): return value.m_dValue;
        case static_cast<int32_t>(ValueKind::eDuration):
            return static_cast<double>(value.m_tdValue.GetTimeDiff()) * g_dSecondsPerNanosecond;
        default: return std::nullopt;
    }
}

// Calls visit(event) for each event of the log in order, reading runs of
// g_nRun; stops before the first damaged row (the reader's status tells).
template <class Visit>
void ForEachEvent(const QVDjnlDeviceJournal& reader, int64_t llEvents, std::vector<QVDjnlEvent>* paRun, Visit visit) {
    for (int64_t llIndex = 0; llIndex < llEvents;) {
        const size_t nWanted = static_cast<size_t>(std::min<int64_t>(llEvents - llIndex, static_cast<int64_t>(g_nRun)));
        const size_t nRead = reader.GetEvents(llIndex, nWanted, paRun);
        for (size_t i = 0; i < nRead; ++i) visit((*paRun)[i]);
        if (nRead < nWanted) break;
        llIndex += static_cast<int64_t>(nRead);
    }
}

enum class Mark { eCommand, eSignal, eNone };

Mark MarkOf(const QVDjnlEvent& event) {
    const bool bCommand = event.m_nCommandId != -1;
    const bool bSignal = event.m_nSignalId != -1;
    if (bCommand == bSignal) return Mark::eNone;
    return bCommand ? Mark::eCommand : Mark::eSignal;
}

bool InWindow(double dSeconds, const PlotOptions& options) {
    if (options.m_dFromSeconds && dSeconds < *options.m_dFromSeconds) return false;
    if (options.m_dToSeconds && dSeconds > *options.m_dToSeconds) return false;
    return true;
}

std::string Plural(uint64_t n, const char* pszWhat) {
    return std::to_string(n) + " " + pszWhat + (n == 1 ? "" : "s");
}
}  // namespace

int RunPlot(const PlotOptions& options) {
    for (const std::optional<double>& d : {options.m_dFromSeconds, options.m_dToSeconds}) {
        if (d && !std::isfinite(*d)) {
            PrintError("djnl: --from and --to take a finite number of seconds");
            return g_nExitUsage;
        }
    }
    if (options.m_dFromSeconds && options.m_dToSeconds && !(*options.m_dFromSeconds < *options.m_dToSeconds)) {
        PrintError("djnl: --from must be earlier than --to");
        return g_nExitUsage;
    }
    // "-" is standard output.
    const bool bToStdout = options.m_pathOutput == std::filesystem::path("-");
    const int nCheck = CheckReadAndWrite(options.m_path, bToStdout ? nullptr : &options.m_pathOutput);
    if (nCheck != 0) return nCheck;
    const QVDjnlDeviceJournal reader(options.m_path);
    if (ReportUnreadable(reader, options.m_path)) return g_nExitCannotOpen;
    const int64_t llEvents = reader.GetNrOfEvents();

    // Pass 1: the time range and the devices, in bounded memory.
    std::map<int32_t, uint64_t> mapDeviceEvents;
    uint64_t nUntracked = 0;   // events of devices beyond g_nMaxTrackedDevices
    uint64_t nUntimed = 0;     // events without a time
    uint64_t nUnmarked = 0;    // neither or both a command and a signal
    uint64_t nShown = 0;
    double dMin = 0.0;
    double dMax = 0.0;
    // Signal ids per device with a value to draw: (device, signal) -> values.
    std::map<std::pair<int32_t, int32_t>, uint64_t> mapSignalValues;
    uint64_t nOtherSignals = 0;  // signal events of ids that --signal did not pick
    const auto picked = [&options](int32_t nSignal) {
        return options.m_anSignals.empty() ||
               std::find(options.m_anSignals.begin(), options.m_anSignals.end(), nSignal) != options.m_anSignals.end();
    };
    std::vector<QVDjnlEvent> aRun;
    ForEachEvent(reader, llEvents, &aRun, [&](const QVDjnlEvent& event) {
        const int64_t llTime = event.m_tdTime.GetTimeDiff();
        if (llTime == g_llTimeUnset) {
            ++nUntimed;
            return;
        }
        const double dSeconds = static_cast<double>(llTime) * g_dSecondsPerNanosecond;
        if (!InWindow(dSeconds, options)) return;
        const Mark eMark = MarkOf(event);
        if (eMark == Mark::eNone) {
            ++nUnmarked;
            return;
        }
        if (eMark == Mark::eSignal && !picked(event.m_nSignalId)) {
            ++nOtherSignals;
            return;
        }
        dMin = nShown == 0 ? dSeconds : std::min(dMin, dSeconds);
        dMax = nShown == 0 ? dSeconds : std::max(dMax, dSeconds);
        ++nShown;
        const auto it = mapDeviceEvents.find(event.m_nDeviceId);
        if (it != mapDeviceEvents.end()) {
            ++it->second;
        } else if (mapDeviceEvents.size() < g_nMaxTrackedDevices) {
            mapDeviceEvents.emplace(event.m_nDeviceId, 1);
        } else {
            ++nUntracked;
        }
        bool bBoolean = false;
        if (eMark != Mark::eSignal || !PlotValue(event.m_SignalValue, &bBoolean)) return;
        const std::pair<int32_t, int32_t> key(event.m_nDeviceId, event.m_nSignalId);
        const auto itSignal = mapSignalValues.find(key);
        if (itSignal != mapSignalValues.end()) {
            ++itSignal->second;
        } else if (mapSignalValues.size() < g_nMaxTrackedSignals) {
            mapSignalValues.emplace(key, 1);
        }
    });

    // Lanes: the busiest devices in id order; all others share the last lane.
    std::vector<std::pair<int32_t, uint64_t>> aDevices(mapDeviceEvents.begin(), mapDeviceEvents.end());
    std::stable_sort(aDevices.begin(), aDevices.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    const bool bOtherLane = aDevices.size() > g_nMaxLanes || nUntracked > 0;
    if (aDevices.size() > g_nMaxLanes) aDevices.resize(g_nMaxLanes);
    std::sort(aDevices.begin(), aDevices.end());

    const double dFrom = options.m_dFromSeconds ? *options.m_dFromSeconds : std::min(0.0, dMin);
    // Without --to the axis runs to the recorded duration when the events end before it.
    double dTo = dMax;
    const int64_t llDuration = reader.GetDuration().GetTimeDiff();
    if (llDuration > 0 && nShown > 0) dTo = std::max(dTo, static_cast<double>(llDuration) * g_dSecondsPerNanosecond);
    if (options.m_dToSeconds) dTo = *options.m_dToSeconds;
    if (!(dTo > dFrom)) dTo = dFrom + 1.0;

    Timeline timeline;
    timeline.m_strTitle = "djnl timeline: " + options.m_path.filename().u8string();
    timeline.m_Bins = TimeBins(dFrom, dTo, g_nTimelineBins);
    timeline.m_astrNotes.push_back(Plural(nShown, "event") + " shown of " + Plural(static_cast<uint64_t>(llEvents), "event") +
                                   ", " + ShortSeconds(dFrom) + " s to " + ShortSeconds(dTo) + " s");
    std::string strNotShown;
    if (nUntimed > 0) strNotShown = Plural(nUntimed, "event") + " without a time";
    if (nUnmarked > 0) {
        strNotShown += (strNotShown.empty() ? "" : ", ") + Plural(nUnmarked, "event") +
                       " neither a command nor a signal (or both)";
    }
    if (nOtherSignals > 0) {
        strNotShown += (strNotShown.empty() ? "" : ", ") + Plural(nOtherSignals, "signal event") + " of other signals";
    }
    if (!strNotShown.empty()) timeline.m_astrNotes.push_back("not shown: " + strNotShown);
    std::map<int32_t, size_t> mapLaneOf;
    size_t nUndrawnSignals = 0;  // signal ids beyond g_nMaxSeriesPerLane in their lane
    for (const auto& device : aDevices) {
        TimelineLane lane;
        lane.m_strLabel = "device " + std::to_string(device.first);
        lane.m_strDevice = std::to_string(device.first);
        lane.m_anCommands.assign(g_nTimelineBins, 0);
        lane.m_anSignals.assign(g_nTimelineBins, 0);
        // The device's signals with the most values, drawn in id order.
        std::vector<std::pair<int32_t, uint64_t>> aSignals;
        for (auto it = mapSignalValues.lower_bound({device.first, INT32_MIN});
             it != mapSignalValues.end() && it->first.first == device.first; ++it) {
            aSignals.emplace_back(it->first.second, it->second);
        }
        std::stable_sort(aSignals.begin(), aSignals.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (aSignals.size() > g_nMaxSeriesPerLane) {
            nUndrawnSignals += aSignals.size() - g_nMaxSeriesPerLane;
            aSignals.resize(g_nMaxSeriesPerLane);
        }
        std::sort(aSignals.begin(), aSignals.end());
        for (const auto& signal : aSignals) {
            ValueSeries series;
            series.m_nSignal = signal.first;
            series.m_aBins.resize(g_nTimelineBins);
            lane.m_aSeries.push_back(std::move(series));
        }
        mapLaneOf.emplace(device.first, timeline.m_aLanes.size());
        timeline.m_aLanes.push_back(std::move(lane));
    }
    if (bOtherLane) {
        TimelineLane lane;
        lane.m_strLabel = "other devices";
        lane.m_strDevice = "other";
        lane.m_anCommands.assign(g_nTimelineBins, 0);
        lane.m_anSignals.assign(g_nTimelineBins, 0);
        timeline.m_aLanes.push_back(std::move(lane));
    }

    if (nUndrawnSignals > 0) {
        timeline.m_astrNotes.push_back("values of " + Plural(nUndrawnSignals, "more signal") + " not drawn (" +
                                       std::to_string(g_nMaxSeriesPerLane) + " a lane at most): pick with --signal");
    }

    // Pass 2: count each event into its lane and bin, and its value into its series.
    ForEachEvent(reader, llEvents, &aRun, [&](const QVDjnlEvent& event) {
        const int64_t llTime = event.m_tdTime.GetTimeDiff();
        const Mark eMark = MarkOf(event);
        if (llTime == g_llTimeUnset || eMark == Mark::eNone) return;
        if (eMark == Mark::eSignal && !picked(event.m_nSignalId)) return;
        const double dSeconds = static_cast<double>(llTime) * g_dSecondsPerNanosecond;
        if (!InWindow(dSeconds, options)) return;
        const std::optional<size_t> nBin = timeline.m_Bins.BinOf(dSeconds);
        if (!nBin) return;
        const auto it = mapLaneOf.find(event.m_nDeviceId);
        if (it == mapLaneOf.end() && !bOtherLane) return;
        TimelineLane& lane = it != mapLaneOf.end() ? timeline.m_aLanes[it->second] : timeline.m_aLanes.back();
        std::vector<uint32_t>& anCounts = eMark == Mark::eCommand ? lane.m_anCommands : lane.m_anSignals;
        if (anCounts[*nBin] < UINT32_MAX) ++anCounts[*nBin];
        ++(eMark == Mark::eCommand ? lane.m_nCommands : lane.m_nSignals);
        if (eMark != Mark::eSignal) return;
        bool bBoolean = false;
        const std::optional<double> dValue = PlotValue(event.m_SignalValue, &bBoolean);
        if (!dValue) return;
        const auto itSeries = std::find_if(lane.m_aSeries.begin(), lane.m_aSeries.end(),
                                           [&](const ValueSeries& series) { return series.m_nSignal == event.m_nSignalId; });
        if (itSeries == lane.m_aSeries.end()) return;
        if (!bBoolean) itSeries->m_bSteps = false;
        itSeries->Add(*nBin, *dValue);
    });

    OutputFile output;
    std::string strError;
    const std::string strTarget = bToStdout ? std::string("to standard output") : Quoted(options.m_pathOutput);
    if (!bToStdout && !output.Open(options.m_pathOutput, &strError)) {
        PrintError("djnl: cannot write " + strTarget + ": " + strError);
        return g_nExitFailure;
    }
    output.Write(RenderTimelineSvg(timeline));
    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write " + strTarget + ": " + strError);
        return g_nExitFailure;
    }
    // The plot shows the sound events before the first damaged row; the
    // damage is reported as info and dump report it.
    const std::string strReadProblem = ReadProblem(options.m_path, reader.GetStatus());
    if (!strReadProblem.empty()) {
        PrintError(strReadProblem);
        return g_nExitFailure;
    }
    return g_nExitOk;
}

}  // namespace Djnl::Tool
