// The SVG timeline of `djnl plot`: events binned in time, one lane per device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Djnl::Tool {

// Equal-width bins over the closed window [from, to] of seconds; the end
// of the window falls into the last bin.
class TimeBins {
public:
    // Needs finite from < to and at least one bin.
    TimeBins(double dFrom, double dTo, size_t nBins);

    // The bin of a time, or none when it lies outside the window (or is NaN).
    std::optional<size_t> BinOf(double dSeconds) const;
    double BinStart(size_t nBin) const;
    double From() const { return m_dFrom; }
    double To() const { return m_dTo; }
    size_t Count() const { return m_nBins; }

private:
    double m_dFrom;
    double m_dTo;
    size_t m_nBins;
};

// Tick positions for an axis: multiples of 1, 2 or 5 times a power of ten,
// about nTarget of them, all within [from, to].
std::vector<double> AxisTicks(double dFrom, double dTo, size_t nTarget);

// The values of one signal within one bin: the extremes and the first and
// last in log order of its finite values, and where a value that cannot be
// drawn (NaN, an infinity) broke the line.
struct ValueBin {
    uint32_t m_nFinite = 0;     // finite values seen
    double m_dMin = 0.0;        // these four are meaningful when m_nFinite > 0
    double m_dMax = 0.0;
    double m_dFirst = 0.0;
    double m_dLast = 0.0;
    bool m_bGapBefore = false;  // a non-finite value came before the first finite one (or alone)
    bool m_bGapAfter = false;   // a non-finite value came after the last finite one

    void Add(double dValue);
};

// One signal id of a lane drawn as a line over the bins: min/max per bin, so
// that a single outlier among any number of values stays visible.
struct ValueSeries {
    int32_t m_nSignal = -1;
    bool m_bSteps = true;       // every value was a boolean: drawn as steps
    std::vector<ValueBin> m_aBins;  // per bin of the timeline
    uint64_t m_nFinite = 0;     // values drawn
    uint64_t m_nGaps = 0;       // values not drawn: NaN or infinite
    double m_dMin = 0.0;        // over all finite values; meaningful when m_nFinite > 0
    double m_dMax = 0.0;

    void Add(size_t nBin, double dValue);
};

struct TimelineLane {
    std::string m_strLabel;   // "device 3"
    std::string m_strDevice;  // data-device attribute: the id, or "other"
    std::vector<uint32_t> m_anCommands;  // per bin
    std::vector<uint32_t> m_anSignals;   // per bin
    uint64_t m_nCommands = 0;
    uint64_t m_nSignals = 0;
    std::vector<ValueSeries> m_aSeries;  // drawn under the marks, in signal id order
};

struct Timeline {
    std::string m_strTitle;
    std::vector<std::string> m_astrNotes;  // lines under the title
    // Why the log is not sound, in the words of the command's notice; the
    // picture says it in red under the title. Empty for a sound log.
    std::string m_strDamage;
    TimeBins m_Bins{0.0, 1.0, 1};
    std::vector<TimelineLane> m_aLanes;
};

// Width of the plotting area in pixels, and so the number of bins that
// gives each bin two pixels.
constexpr size_t g_nTimelinePlotWidth = 800;
constexpr size_t g_nTimelineBins = g_nTimelinePlotWidth / 2;
// Series drawn in one lane at most; the legend lists them in the label column.
constexpr size_t g_nMaxSeriesPerLane = 5;

// A standalone SVG 1.1 document: each lane a <g class="lane"> with the
// attributes data-device (the id, or "other"), data-commands and
// data-signals (its event counts) and a <title>; commands as marks in the
// upper half of a lane, signals in the lower half, one mark per non-empty
// bin, darker for more events; a legend and a time axis in seconds since the
// start. A lane with value series is taller: under the marks each series is
// a <path class="values"> (data-signal: its id) scaled to its own min and
// max, which the lane's legend states; booleans as steps, a break in the
// line where a value was NaN or infinite. Its size grows with lanes times
// bins times series, never with the number of events.
std::string RenderTimelineSvg(const Timeline& timeline);

// Seconds for people: at most nine significant digits ("9.980037", "0.025").
std::string ShortSeconds(double dSeconds, int nDigits = 9);

}  // namespace Djnl::Tool
