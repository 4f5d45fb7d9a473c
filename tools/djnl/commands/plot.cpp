// djnl plot: an SVG timeline of a log, binned so its size stays bounded.
#include "io/CommandOutput.h"
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "plot/DrawingCommand.h"
#include "plot/DrawnEvent.h"
#include "io/LogOpen.h"
#include "io/ReadProblem.h"
#include "plot/Timeline.h"
#include "text/ValueKind.h"

#include <QVDjnlDeviceJournal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Djnl::Tool {

namespace {
constexpr size_t g_nMaxLanes = 32;             // busiest devices with a lane; the rest share one
constexpr size_t g_nMaxTrackedDevices = 4096;  // distinct ids counted in the first pass
constexpr size_t g_nMaxTrackedSignals = 4096;  // distinct (device, signal) pairs counted in the first pass

// Adds a plain "s" for every count but 1: "0 events", "1 event", "2 events". It suits only words
// with a regular plural.
std::string Plural(uint64_t n, const char* pszWhat) {
    return std::to_string(n) + " " + pszWhat + (n == 1 ? "" : "s");
}
}  // namespace

// Reads the log twice. The axis, the lanes and their series depend on the whole log, so pass 1
// gathers the time range and the counts per device and signal, the timeline is then laid out, and
// pass 2 fills its bins. Both passes must filter events alike, or the "shown" note would not match
// the picture.
int RunPlot(const PlotOptions& options) {
    const SecondsWindow window{options.m_dFromSeconds, options.m_dToSeconds};
    std::unique_ptr<QVDjnlDeviceJournal> pReader;
    const int nCheck = OpenForDrawing(window, options.m_path, options.m_pathOutput, &pReader);
    // A nonzero check is already the exit code. pReader is dereferenced only after this return.
    if (nCheck != 0) return nCheck;
    const QVDjnlDeviceJournal& reader = *pReader;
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
    // An empty --signal list picks every signal. Commands are not tested against it in either
    // pass.
    const auto picked = [&options](int32_t nSignal) {
        return options.m_anSignals.empty() ||
               std::find(options.m_anSignals.begin(), options.m_anSignals.end(), nSignal) != options.m_anSignals.end();
    };
    std::vector<QVDjnlEvent> aRun;
    // The order of the tests decides which count an event lands in, and each skipped event lands
    // in one at most. Untimed events are counted over the whole log, since no window can apply to
    // them; events outside the window are dropped uncounted, so the two counts after that cover
    // the window only.
    ForEachEvent(reader, llEvents, &aRun, [&](int64_t, const QVDjnlEvent& event) {
        const std::optional<double> dTime = EventSeconds(event);
        if (!dTime) {
            ++nUntimed;
            return;
        }
        const double dSeconds = *dTime;
        if (!window.Contains(dSeconds)) return;
        const Mark eMark = MarkOf(event);
        if (eMark != Mark::eCommand && eMark != Mark::eSignal) {
            ++nUnmarked;
            return;
        }
        if (eMark == Mark::eSignal && !picked(event.m_nSignalId)) {
            ++nOtherSignals;
            return;
        }
        // The first shown event sets both ends. Compared with the initial 0.0 instead, events from
        // 5 s to 8 s would give a minimum of 0.
        dMin = nShown == 0 ? dSeconds : std::min(dMin, dSeconds);
        dMax = nShown == 0 ? dSeconds : std::max(dMax, dSeconds);
        ++nShown;
        const auto it = mapDeviceEvents.find(event.m_nDeviceId);
        if (it != mapDeviceEvents.end()) {
            // A device already in the map keeps counting once the map is full; only new ids go to
            // nUntracked.
            ++it->second;
        } else if (mapDeviceEvents.size() < g_nMaxTrackedDevices) {
            mapDeviceEvents.emplace(event.m_nDeviceId, 1);
        } else {
            ++nUntracked;
        }
        // A signal event without a drawable value still counts for its device above, but does not
        // help its signal win a series.
        if (eMark != Mark::eSignal || !DrawnValue(event.m_SignalValue)) return;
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
    // The map hands the devices over in id order and the sort is stable, so among equally busy
    // devices the lower ids keep their lanes.
    std::stable_sort(aDevices.begin(), aDevices.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Must be worked out before the resize, which discards the evidence. With 40 devices, 32 keep
    // their own lane and the other 8 share a 33rd.
    const bool bOtherLane = aDevices.size() > g_nMaxLanes || nUntracked > 0;
    if (aDevices.size() > g_nMaxLanes) aDevices.resize(g_nMaxLanes);
    std::sort(aDevices.begin(), aDevices.end());

    // Without --from the axis starts at 0, or earlier if an event does: a first event at 5 s gives
    // 0, one at -2 s gives -2.
    const double dFrom = options.m_dFromSeconds ? *options.m_dFromSeconds : std::min(0.0, dMin);
    // Without --to the axis runs to the recorded duration when the events end before it.
    double dTo = dMax;
    const int64_t llDuration = reader.GetDuration().GetTimeDiff();
    // A duration of zero or below is ignored. With the last event at 8 s and a duration of 10 s
    // the axis ends at 10; with no event shown the duration is not used.
    if (llDuration > 0 && nShown > 0) dTo = std::max(dTo, static_cast<double>(llDuration) / g_dNanosecondsPerSecond);
    if (options.m_dToSeconds) dTo = *options.m_dToSeconds;
    // Gives the axis a width of one second when it would have none, as with no events shown or a
    // single one at 0. Written as a negation, it also catches a NaN, for which every comparison is
    // false.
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
    // Holds indexes into m_aLanes rather than pointers, because the lanes are still being appended
    // while it is filled.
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
        // Keys sort by device, then signal, so one device's signals lie side by side and INT32_MIN
        // starts before the first of them. With keys (3,7), (5,1), (5,9) and (6,2), device 5
        // collects signals 1 and 9 and stops at device 6.
        for (auto it = mapSignalValues.lower_bound({device.first, INT32_MIN});
             it != mapSignalValues.end() && it->first.first == device.first; ++it) {
            aSignals.emplace_back(it->first.second, it->second);
        }
        std::stable_sort(aSignals.begin(), aSignals.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (aSignals.size() > g_nMaxSeriesPerLane) {
            // The surplus has to be added before the resize, while the full size is still known.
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
        // The size before the push is the index the new lane is about to get.
        mapLaneOf.emplace(device.first, timeline.m_aLanes.size());
        timeline.m_aLanes.push_back(std::move(lane));
    }
    // Has to be appended last, since pass 2 reaches it through back(). It gets no series, so its
    // events are counted but their values are not drawn.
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
    ForEachEvent(reader, llEvents, &aRun, [&](int64_t, const QVDjnlEvent& event) {
        // Skips the same events as pass 1, but counts none of them, as the notes are already
        // written.
        const std::optional<double> dTime = EventSeconds(event);
        const Mark eMark = MarkOf(event);
        if (!dTime || (eMark != Mark::eCommand && eMark != Mark::eSignal)) return;
        if (eMark == Mark::eSignal && !picked(event.m_nSignalId)) return;
        const double dSeconds = *dTime;
        if (!window.Contains(dSeconds)) return;
        const std::optional<size_t> nBin = timeline.m_Bins.BinOf(dSeconds);
        if (!nBin) return;
        const auto it = mapLaneOf.find(event.m_nDeviceId);
        // A device without a lane was either cut by the resize or never tracked, and both cases
        // set bOtherLane. When it is set, back() below is therefore the shared lane.
        if (it == mapLaneOf.end() && !bOtherLane) return;
        TimelineLane& lane = it != mapLaneOf.end() ? timeline.m_aLanes[it->second] : timeline.m_aLanes.back();
        std::vector<uint32_t>& anCounts = eMark == Mark::eCommand ? lane.m_anCommands : lane.m_anSignals;
        // A full bin stays at its maximum instead of wrapping to 0. The lane's total on the next
        // line is counted separately and still goes up.
        if (anCounts[*nBin] < UINT32_MAX) ++anCounts[*nBin];
        ++(eMark == Mark::eCommand ? lane.m_nCommands : lane.m_nSignals);
        if (eMark != Mark::eSignal) return;
        const std::optional<double> dValue = DrawnValue(event.m_SignalValue);
        if (!dValue) return;
        const bool bBoolean = event.m_SignalValue.m_nType == static_cast<int32_t>(ValueKind::eBoolean);
        const auto itSeries = std::find_if(lane.m_aSeries.begin(), lane.m_aSeries.end(),
                                           [&](const ValueSeries& series) { return series.m_nSignal == event.m_nSignalId; });
        // No series exists for signals cut by the limit per lane or for those in the shared lane;
        // they have been counted above all the same.
        if (itSeries == lane.m_aSeries.end()) return;
        // One value of another type clears the flag for the whole series, and nothing in this pass
        // sets it again, so it can survive only in a series whose values are all boolean.
        if (!bBoolean) itSeries->m_bSteps = false;
        itSeries->Add(*nBin, *dValue);
    });

    // The picture of a damaged log says so itself: it may travel without
    // the notice on standard error.
    const std::string strProblem = ReadProblem(options.m_path, reader.GetStatus());
    timeline.m_strDamage = ProblemCaption(strProblem);
    return WriteCommandOutput(options.m_pathOutput, RenderTimelineSvg(timeline), strProblem);
}

namespace {
// plot draws SVG only: a name that asks for another image format would get
// SVG bytes under that name, which its viewers refuse as a broken file.
bool NamesSvgOutput(const std::string& strOutput) {
    // Only the last extension counts: "a.png.svg" passes and "a.svg.png" is refused. A name with
    // no extension, or with one not in the list, is accepted.
    std::string strExtension = std::filesystem::u8path(strOutput).extension().u8string();
    // The unsigned char parameter matters because the string is UTF-8: tolower is undefined for
    // the negative values that bytes above 127 have where char is signed. Lowering the case makes
    // ".PNG" match ".png".
    std::transform(strExtension.begin(), strExtension.end(), strExtension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const s_apszOther[] = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tif",
                                              ".tiff", ".webp", ".pdf", ".eps", ".ps"};
    for (const char* psz : s_apszOther) {
        if (strExtension == psz) {
            PrintError("djnl plot: --output " + Quoted(std::filesystem::u8path(strOutput)) +
                       ": plot writes SVG only; name the file .svg (an SVG converter makes other formats of it)");
            return false;
        }
    }
    return true;
}
}  // namespace

// Registers the options now and returns the work to be done after parsing. The options write into
// one shared Arguments object, which the callback keeps alive.
CommandRun AddPlotCommand(CLI::App* pApp) {
    // The two times are kept as text so that an empty string can mean "not given" and ParseSeconds
    // can do the conversion. The signal ids go straight into m_options.
    struct Arguments {
        std::string m_strPath;
        std::string m_strOutput;
        std::string m_strFrom;
        std::string m_strTo;
        PlotOptions m_options;
    };
    auto pArgs = std::make_shared<Arguments>();
    CLI::App* pCommand = pApp->add_subcommand("plot", "Draw an SVG timeline: one lane per device, commands and signals");
    AddLogArgument(pCommand, &pArgs->m_strPath);
    pCommand->add_option("--output", pArgs->m_strOutput, "The SVG file to write")->required();
    pCommand->add_option("--from", pArgs->m_strFrom, "Start of the window, seconds since the start");
    pCommand->add_option("--to", pArgs->m_strTo, "End of the window, seconds since the start");
    pCommand->add_option("--signal", pArgs->m_options.m_anSignals,
                         "Draw only this signal id (repeat for more); all when not given")
        ->allow_extra_args(false);
    return [pArgs, pCommand] {
        // The output name is checked before the log is touched, so a wrong name fails as a usage
        // error without any reading.
        if (!OutputNamed(*pCommand, pArgs->m_strOutput) || !NamesSvgOutput(pArgs->m_strOutput)) return g_nExitUsage;
        PlotOptions& options = pArgs->m_options;
        double d = 0.0;
        if (!pArgs->m_strFrom.empty()) {
            if (!ParseSeconds("--from", pArgs->m_strFrom, false, &d)) return g_nExitUsage;
            // Set only when the option was given. An unset value lets RunPlot derive that end of
            // the axis from the log.
            options.m_dFromSeconds = d;
        }
        if (!pArgs->m_strTo.empty()) {
            if (!ParseSeconds("--to", pArgs->m_strTo, false, &d)) return g_nExitUsage;
            options.m_dToSeconds = d;
        }
        // The lambda captures by reference, which holds because pArgs lives in the callback that
        // is running. Both paths are filled in here, just before RunPlot needs them.
        return RunOnLog(pArgs->m_strPath, [&](const std::filesystem::path& path) {
            options.m_path = path;
            options.m_pathOutput = std::filesystem::u8path(pArgs->m_strOutput);
            return RunPlot(options);
        });
    };
}

}  // namespace Djnl::Tool
