// djnl plot: an SVG timeline of a log, binned so its size stays bounded.
#include "Commands.h"
#include "LogOpen.h"
#include "OutputFile.h"
#include "ReadProblem.h"
#include "Timeline.h"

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
    const std::string strProblem = LogOpenProblem(options.m_path);
    if (!strProblem.empty()) {
        PrintError(CannotOpenMessage(options.m_path, strProblem));
        return g_nExitCannotOpen;
    }
    if (OutputIsTheLog(options.m_pathOutput, options.m_path)) return g_nExitFailure;
    const QVDjnlDeviceJournal reader(options.m_path);
    const int64_t llEvents = reader.GetNrOfEvents();
    if (!reader.IsValid() || llEvents < 0) {
        PrintError(CannotOpenMessage(options.m_path, "the log cannot be read"));
        return g_nExitCannotOpen;
    }

    // Pass 1: the time range and the devices, in bounded memory.
    std::map<int32_t, uint64_t> mapDeviceEvents;
    uint64_t nUntracked = 0;   // events of devices beyond g_nMaxTrackedDevices
    uint64_t nUntimed = 0;     // events without a time
    uint64_t nUnmarked = 0;    // neither or both a command and a signal
    uint64_t nShown = 0;
    double dMin = 0.0;
    double dMax = 0.0;
    QVDjnlEvent event;
    for (int64_t llIndex = 0; llIndex < llEvents; ++llIndex) {
        if (!reader.GetEvent(llIndex, &event)) break;
        const int64_t llTime = event.m_tdTime.GetTimeDiff();
        if (llTime == g_llTimeUnset) {
            ++nUntimed;
            continue;
        }
        const double dSeconds = static_cast<double>(llTime) * g_dSecondsPerNanosecond;
        if (!InWindow(dSeconds, options)) continue;
        if (MarkOf(event) == Mark::eNone) {
            ++nUnmarked;
            continue;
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
    }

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
    if (!strNotShown.empty()) timeline.m_astrNotes.push_back("not shown: " + strNotShown);
    std::map<int32_t, size_t> mapLaneOf;
    for (const auto& device : aDevices) {
        TimelineLane lane;
        lane.m_strLabel = "device " + std::to_string(device.first);
        lane.m_strDevice = std::to_string(device.first);
        lane.m_anCommands.assign(g_nTimelineBins, 0);
        lane.m_anSignals.assign(g_nTimelineBins, 0);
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

    // Pass 2: count each event into its lane and bin.
    for (int64_t llIndex = 0; llIndex < llEvents; ++llIndex) {
        if (!reader.GetEvent(llIndex, &event)) break;
        const int64_t llTime = event.m_tdTime.GetTimeDiff();
        const Mark eMark = MarkOf(event);
        if (llTime == g_llTimeUnset || eMark == Mark::eNone) continue;
        const double dSeconds = static_cast<double>(llTime) * g_dSecondsPerNanosecond;
        if (!InWindow(dSeconds, options)) continue;
        const std::optional<size_t> nBin = timeline.m_Bins.BinOf(dSeconds);
        if (!nBin) continue;
        const auto it = mapLaneOf.find(event.m_nDeviceId);
        if (it == mapLaneOf.end() && !bOtherLane) continue;
        TimelineLane& lane = it != mapLaneOf.end() ? timeline.m_aLanes[it->second] : timeline.m_aLanes.back();
        std::vector<uint32_t>& anCounts = eMark == Mark::eCommand ? lane.m_anCommands : lane.m_anSignals;
        if (anCounts[*nBin] < UINT32_MAX) ++anCounts[*nBin];
        ++(eMark == Mark::eCommand ? lane.m_nCommands : lane.m_nSignals);
    }

    OutputFile output;
    std::string strError;
    if (!output.Open(options.m_pathOutput, &strError)) {
        PrintError("djnl: cannot write " + Quoted(options.m_pathOutput) + ": " + strError);
        return g_nExitFailure;
    }
    output.Write(RenderTimelineSvg(timeline));
    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write " + Quoted(options.m_pathOutput) + ": " + strError);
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
