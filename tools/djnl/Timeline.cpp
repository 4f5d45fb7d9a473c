#include "Timeline.h"

#include "TextFormat.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

namespace Djnl::Tool {

namespace {
// Layout in pixels.
constexpr double g_dLeft = 150;       // lane labels and legends
constexpr double g_dRight = 30;
constexpr double g_dTop = 78;         // title, notes, legend
constexpr double g_dLaneHeight = 30;
constexpr double g_dAxisHeight = 48;  // ticks and axis label
constexpr double g_dMarkHeight = 11;  // each half of a lane
constexpr const char* g_pszCommandColour = "#1f6fb4";
constexpr const char* g_pszSignalColour = "#e07b10";
// A lane with value series: the marks above, then the values' area.
constexpr double g_dValuesHeight = 64;
constexpr double g_dValuesTop = 4;     // from the top of the values' area
constexpr double g_dValuesSpan = 56;   // pixels from a series' min to its max
constexpr double g_dLegendLine = 11;
// One colour per series of a lane, none of them the marks' colours.
constexpr const char* g_apszSeriesColours[g_nMaxSeriesPerLane] = {"#2a8a3a", "#c0392b", "#7b3fa0", "#148a8a",
                                                                  "#6b5a1e"};

std::string Num(double d) {
    char aBuffer[32];
    std::snprintf(aBuffer, sizeof aBuffer, "%.2f", d);
    // "12.50" -> "12.5", "12.00" -> "12": shorter documents.
    std::string str = aBuffer;
    while (!str.empty() && str.back() == '0') str.pop_back();
    if (!str.empty() && str.back() == '.') str.pop_back();
    if (str == "-0") str = "0";
    return str;
}

std::string TickLabel(double dValue, double dStep) {
    int nDecimals = 0;
    while (nDecimals < 9 && std::fabs(dStep * std::pow(10.0, nDecimals) - std::round(dStep * std::pow(10.0, nDecimals))) > 1e-6) {
        ++nDecimals;
    }
    char aBuffer[48];
    std::snprintf(aBuffer, sizeof aBuffer, "%.*f", nDecimals, dValue);
    std::string str = aBuffer;
    if (str.find_first_not_of("-0.") == std::string::npos) str = "0";
    return str;
}

// Marks get darker with their count, in g_nShades steps on a log scale so
// that a single event stays visible; shade 0 is the lightest.
constexpr size_t g_nShades = 5;
constexpr double g_adShadeOpacity[g_nShades] = {0.3, 0.45, 0.6, 0.8, 1.0};

size_t ShadeOf(uint32_t nCount, uint32_t nMax) {
    if (nMax <= 1) return g_nShades - 1;
    const double dScale = std::log1p(static_cast<double>(nCount)) / std::log1p(static_cast<double>(nMax));
    const size_t nShade = static_cast<size_t>(std::ceil(dScale * static_cast<double>(g_nShades))) ;
    return nShade == 0 ? 0 : std::min(nShade, g_nShades) - 1;
}

// One <path> per shade, each bin a small rectangle in it: about 20 bytes a
// mark, so that the document stays small whatever the log holds.
void Marks(std::string* pstr, const std::vector<uint32_t>& anCounts, const TimeBins& bins, double dY,
           const char* pszColour, const char* pszClass, uint32_t nMax) {
    const double dBinWidth = static_cast<double>(g_nTimelinePlotWidth) / static_cast<double>(bins.Count());
    const std::string strWidth = Num(std::max(dBinWidth, 1.5));
    std::string astrPaths[g_nShades];
    for (size_t i = 0; i < anCounts.size(); ++i) {
        if (anCounts[i] == 0) continue;
        const double dX = g_dLeft + dBinWidth * static_cast<double>(i);
        astrPaths[ShadeOf(anCounts[i], nMax)] += "M" + Num(dX) + " " + Num(dY) + "h" + strWidth + "v" +
                                                 Num(g_dMarkHeight) + "h-" + strWidth + "z";
    }
    for (size_t nShade = 0; nShade < g_nShades; ++nShade) {
        if (astrPaths[nShade].empty()) continue;
        *pstr += std::string("<path class=\"") + pszClass + "\" fill=\"" + pszColour + "\" fill-opacity=\"" +
                 Num(g_adShadeOpacity[nShade]) + "\" d=\"" + astrPaths[nShade] + "\"/>\n";
    }
}
double LaneHeight(const TimelineLane& lane) {
    return g_dLaneHeight + (lane.m_aSeries.empty() ? 0.0 : g_dValuesHeight);
}

// A value for the legend: whole numbers in full below ten million (counts,
// positions), others to three digits, so that a legend line fits its column.
std::string ShortValue(double d) {
    char aBuffer[48];
    const bool bWhole = std::fabs(d) < 1e7 && d == std::floor(d);
    std::snprintf(aBuffer, sizeof aBuffer, bWhole ? "%.0f" : "%.3g", d);
    return aBuffer;
}

// A length in tenths of a pixel as SVG text: 35 -> "3.5", -40 -> "-4".
std::string Tenths(int64_t ll) {
    const int64_t llAbs = ll < 0 ? -ll : ll;
    std::string str = (ll < 0 ? "-" : "") + std::to_string(llAbs / 10);
    if (llAbs % 10 != 0) str += "." + std::to_string(llAbs % 10);
    return str;
}

// The path of one series: positions rounded to tenths of a pixel first and
// then written relative to each other, so that no rounding accumulates
// along the line. In each bin the line visits the first value, the min and
// the max (the nearer one first), then the last; booleans hold their value
// until the next bin (steps), numbers are joined straight. A bin drawn alone
// (a gap on both sides) gets a short vertical stroke so that it shows.
std::string SeriesPath(const ValueSeries& series, double dBinWidth, double dTop) {
    // Booleans span 0 (false, the bottom) to 1 (true, the top) even when
    // constant; numbers their own min to max, a constant in the middle.
    const double dMin = series.m_bSteps ? 0.0 : series.m_dMin;
    const double dMax = series.m_bSteps ? 1.0 : series.m_dMax;
    const double dHalfRange = dMax / 2 - dMin / 2;  // halves: no overflow near the double limits
    auto yOf = [&](double dValue) {
        const double dFraction = dHalfRange > 0 ? (dValue / 2 - dMin / 2) / dHalfRange : 0.5;
        return static_cast<int64_t>(std::lround((dTop + g_dValuesSpan * (1.0 - dFraction)) * 10.0));
    };
    std::string str;
    bool bBroken = true;
    int64_t llX = 0;
    int64_t llY = 0;
    auto to = [&](int64_t llNewX, int64_t llNewY, char cCommand) {
        if (cCommand == 'M') {
            str += (str.empty() ? "M" + Tenths(llNewX) + " " + Tenths(llNewY)
                                : "m" + Tenths(llNewX - llX) + " " + Tenths(llNewY - llY));
        } else if (cCommand == 'v') {
            str += "v" + Tenths(llNewY - llY);
        } else {
            str += "l" + Tenths(llNewX - llX) + " " + Tenths(llNewY - llY);
        }
        llX = llNewX;
        llY = llNewY;
    };
    bool bStroked = true;  // the current subpath has a visible length
    auto endSubpath = [&]() {
        if (bStroked) return;
        to(llX, llY - 5, 'M');
        to(llX, llY + 10, 'v');
        bStroked = true;
    };
    for (size_t nBin = 0; nBin < series.m_aBins.size(); ++nBin) {
        const ValueBin& bin = series.m_aBins[nBin];
        if (bin.m_nFinite == 0) {
            if (bin.m_bGapBefore) bBroken = true;
            continue;
        }
        const int64_t llBinX = std::lround((g_dLeft + dBinWidth * (static_cast<double>(nBin) + 0.5)) * 10.0);
        const bool bMinFirst = std::fabs(bin.m_dFirst - bin.m_dMin) <= std::fabs(bin.m_dFirst - bin.m_dMax);
        const int64_t alY[4] = {yOf(bin.m_dFirst), yOf(bMinFirst ? bin.m_dMin : bin.m_dMax),
                                yOf(bMinFirst ? bin.m_dMax : bin.m_dMin), yOf(bin.m_dLast)};
        if (bBroken || bin.m_bGapBefore) {
            endSubpath();
            to(llBinX, alY[0], 'M');
            bStroked = false;
        } else if (series.m_bSteps) {
            str += "h" + Tenths(llBinX - llX);
            llX = llBinX;
            if (alY[0] != llY) to(llBinX, alY[0], 'v');
            bStroked = true;
        } else {
            to(llBinX, alY[0], 'l');
            bStroked = true;
        }
        for (size_t i = 1; i < 4; ++i) {
            if (alY[i] == llY) continue;
            to(llBinX, alY[i], 'v');
            bStroked = true;
        }
        bBroken = bin.m_bGapAfter;
    }
    endSubpath();
    return str;
}

// A lane's value series under its marks, and their legend in the label column.
void Series(std::string* pstr, const TimelineLane& lane, const TimeBins& bins, double dLaneY) {
    assert(lane.m_aSeries.size() <= g_nMaxSeriesPerLane);
    const double dBinWidth = static_cast<double>(g_nTimelinePlotWidth) / static_cast<double>(bins.Count());
    const double dTop = dLaneY + g_dLaneHeight + g_dValuesTop;
    *pstr += "<path class=\"range\" stroke=\"#ddd\" fill=\"none\" d=\"M" + Num(g_dLeft) + " " + Num(dTop) + "h" +
             Num(g_nTimelinePlotWidth) + "M" + Num(g_dLeft) + " " + Num(dTop + g_dValuesSpan) + "h" +
             Num(g_nTimelinePlotWidth) + "\"/>\n";
    for (size_t nSeries = 0; nSeries < lane.m_aSeries.size(); ++nSeries) {
        const ValueSeries& series = lane.m_aSeries[nSeries];
        const char* pszColour = g_apszSeriesColours[nSeries];
        std::string strRange = series.m_bSteps ? "false/true" : "no value";
        if (!series.m_bSteps && series.m_nFinite > 0) {
            strRange = ShortValue(series.m_dMin) + " to " + ShortValue(series.m_dMax);
        }
        if (series.m_nGaps > 0) strRange += "; " + std::to_string(series.m_nGaps) + (series.m_nGaps == 1 ? " gap" : " gaps");
        *pstr += "<text class=\"legend\" x=\"" + Num(g_dLeft - 8) + "\" y=\"" +
                 Num(dLaneY + 38 + g_dLegendLine * static_cast<double>(nSeries)) +
                 "\" text-anchor=\"end\" font-size=\"9\" fill=\"" + pszColour + "\">sig " +
                 std::to_string(series.m_nSignal) + ": " + XmlEscape(strRange) + "</text>\n";
        const std::string strPath = SeriesPath(series, dBinWidth, dTop);
        if (strPath.empty()) continue;
        *pstr += "<path class=\"values\" data-signal=\"" + std::to_string(series.m_nSignal) + "\" stroke=\"" +
                 pszColour + "\" stroke-width=\"1.2\" stroke-linejoin=\"round\" fill=\"none\" d=\"" + strPath +
                 "\"/>\n";
    }
}
}  // namespace

void ValueBin::Add(double dValue) {
    if (!std::isfinite(dValue)) {
        (m_nFinite == 0 ? m_bGapBefore : m_bGapAfter) = true;
        return;
    }
    if (m_nFinite == 0) {
        m_dMin = m_dMax = m_dFirst = dValue;
    } else {
        m_dMin = std::min(m_dMin, dValue);
        m_dMax = std::max(m_dMax, dValue);
    }
    m_dLast = dValue;
    m_bGapAfter = false;  // a gap inside a bin is narrower than a pixel
    if (m_nFinite < UINT32_MAX) ++m_nFinite;
}

void ValueSeries::Add(size_t nBin, double dValue) {
    assert(nBin < m_aBins.size());
    m_aBins[nBin].Add(dValue);
    if (!std::isfinite(dValue)) {
        ++m_nGaps;
        return;
    }
    m_dMin = m_nFinite == 0 ? dValue : std::min(m_dMin, dValue);
    m_dMax = m_nFinite == 0 ? dValue : std::max(m_dMax, dValue);
    ++m_nFinite;
}

std::string ShortSeconds(double dSeconds, int nDigits) {
    char aBuffer[48];
    std::snprintf(aBuffer, sizeof aBuffer, "%.*g", nDigits, dSeconds);
    return aBuffer;
}

TimeBins::TimeBins(double dFrom, double dTo, size_t nBins) : m_dFrom(dFrom), m_dTo(dTo), m_nBins(nBins) {
    if (!(m_dTo > m_dFrom)) m_dTo = m_dFrom + 1.0;
    if (m_nBins == 0) m_nBins = 1;
}

std::optional<size_t> TimeBins::BinOf(double dSeconds) const {
    if (!(dSeconds >= m_dFrom && dSeconds <= m_dTo)) return std::nullopt;
    const double dBin = std::floor((dSeconds - m_dFrom) / (m_dTo - m_dFrom) * static_cast<double>(m_nBins));
    if (dBin >= static_cast<double>(m_nBins)) return m_nBins - 1;
    return static_cast<size_t>(dBin);
}

double TimeBins::BinStart(size_t nBin) const {
    return m_dFrom + (m_dTo - m_dFrom) * static_cast<double>(nBin) / static_cast<double>(m_nBins);
}

std::vector<double> AxisTicks(double dFrom, double dTo, size_t nTarget) {
    std::vector<double> adTicks;
    if (!(dTo > dFrom) || !std::isfinite(dFrom) || !std::isfinite(dTo) || nTarget == 0) return adTicks;
    const double dRaw = (dTo - dFrom) / static_cast<double>(nTarget);
    const double dPower = std::pow(10.0, std::floor(std::log10(dRaw)));
    double dStep = dPower;
    for (const double dFactor : {1.0, 2.0, 5.0, 10.0}) {
        dStep = dFactor * dPower;
        if (dStep >= dRaw) break;
    }
    // Multiples of the step from the first one at or after dFrom; a small
    // tolerance keeps a tick that rounding puts a hair outside the window.
    const double dEpsilon = dStep * 1e-9;
    for (double dIndex = std::ceil((dFrom - dEpsilon) / dStep);; dIndex += 1.0) {
        const double dTick = dIndex * dStep;
        if (dTick > dTo + dEpsilon || adTicks.size() > 4 * nTarget) break;
        adTicks.push_back(dTick);
    }
    return adTicks;
}

std::string RenderTimelineSvg(const Timeline& timeline) {
    const TimeBins& bins = timeline.m_Bins;
    const double dWidth = g_dLeft + static_cast<double>(g_nTimelinePlotWidth) + g_dRight;
    double dLanesHeight = timeline.m_aLanes.empty() ? g_dLaneHeight : 0.0;
    for (const TimelineLane& lane : timeline.m_aLanes) dLanesHeight += LaneHeight(lane);
    const double dHeight = g_dTop + dLanesHeight + g_dAxisHeight;
    const double dPlotRight = g_dLeft + static_cast<double>(g_nTimelinePlotWidth);

    std::string str = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    str += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + Num(dWidth) + "\" height=\"" +
           Num(dHeight) + "\" viewBox=\"0 0 " + Num(dWidth) + " " + Num(dHeight) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    str += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    str += "<text x=\"10\" y=\"20\" font-size=\"15\" font-weight=\"bold\">" + XmlEscape(timeline.m_strTitle) +
           "</text>\n";
    double dNoteY = 38;
    if (!timeline.m_strDamage.empty()) {
        str += "<text class=\"damage\" x=\"10\" y=\"" + Num(dNoteY) + "\" fill=\"#b00020\" font-weight=\"bold\">" +
               XmlEscape(timeline.m_strDamage) + "</text>\n";
        dNoteY += 15;
    }
    for (const std::string& strNote : timeline.m_astrNotes) {
        str += "<text x=\"10\" y=\"" + Num(dNoteY) + "\" fill=\"#555\">" + XmlEscape(strNote) + "</text>\n";
        dNoteY += 15;
    }

    // Legend, top right.
    const double dLegendX = dPlotRight - 200;
    str += "<g class=\"legend\">\n";
    str += "<rect x=\"" + Num(dLegendX) + "\" y=\"28\" width=\"12\" height=\"" + Num(g_dMarkHeight) + "\" fill=\"" +
           g_pszCommandColour + "\"/><text x=\"" + Num(dLegendX + 17) + "\" y=\"38\">command</text>\n";
    str += "<rect x=\"" + Num(dLegendX + 90) + "\" y=\"28\" width=\"12\" height=\"" + Num(g_dMarkHeight) +
           "\" fill=\"" + g_pszSignalColour + "\"/><text x=\"" + Num(dLegendX + 107) + "\" y=\"38\">signal</text>\n";
    str += "<text x=\"" + Num(dLegendX) + "\" y=\"56\" fill=\"#555\" font-size=\"10\">a mark per " +
           ShortSeconds((bins.To() - bins.From()) / static_cast<double>(bins.Count()), 3) +
           " s; darker: more events</text>\n";
    str += "</g>\n";

    uint32_t nMax = 1;
    for (const TimelineLane& lane : timeline.m_aLanes) {
        for (const uint32_t n : lane.m_anCommands) nMax = std::max(nMax, n);
        for (const uint32_t n : lane.m_anSignals) nMax = std::max(nMax, n);
    }

    double dY = g_dTop;
    for (size_t nLane = 0; nLane < timeline.m_aLanes.size(); ++nLane) {
        const TimelineLane& lane = timeline.m_aLanes[nLane];
        const double dLaneHeight = LaneHeight(lane);
        str += "<g class=\"lane\" data-device=\"" + XmlEscape(lane.m_strDevice) + "\" data-commands=\"" +
               std::to_string(lane.m_nCommands) + "\" data-signals=\"" + std::to_string(lane.m_nSignals) + "\">\n";
        str += "<title>" + XmlEscape(lane.m_strLabel) + ": " + std::to_string(lane.m_nCommands) + " commands, " +
               std::to_string(lane.m_nSignals) + " signals</title>\n";
        str += "<rect x=\"" + Num(g_dLeft) + "\" y=\"" + Num(dY) + "\" width=\"" + Num(g_nTimelinePlotWidth) +
               "\" height=\"" + Num(dLaneHeight) + "\" fill=\"" + (nLane % 2 == 0 ? "#f4f4f4" : "#fbfbfb") +
               "\"/>\n";
        str += "<text x=\"" + Num(g_dLeft - 8) + "\" y=\"" + Num(dY + 13) + "\" text-anchor=\"end\">" +
               XmlEscape(lane.m_strLabel) + "</text>\n";
        str += "<text x=\"" + Num(g_dLeft - 8) + "\" y=\"" + Num(dY + 25) +
               "\" text-anchor=\"end\" font-size=\"9\" fill=\"#555\">" + std::to_string(lane.m_nCommands) + " cmd, " +
               std::to_string(lane.m_nSignals) + " sig</text>\n";
        Marks(&str, lane.m_anCommands, bins, dY + 3, g_pszCommandColour, "commands", nMax);
        Marks(&str, lane.m_anSignals, bins, dY + 3 + g_dMarkHeight + 2, g_pszSignalColour, "signals", nMax);
        if (!lane.m_aSeries.empty()) Series(&str, lane, bins, dY);
        str += "</g>\n";
        dY += dLaneHeight;
    }

    // Time axis.
    const double dAxisY = g_dTop + dLanesHeight;
    str += "<g class=\"axis\">\n";
    str += "<line x1=\"" + Num(g_dLeft) + "\" y1=\"" + Num(dAxisY) + "\" x2=\"" + Num(dPlotRight) + "\" y2=\"" +
           Num(dAxisY) + "\" stroke=\"black\"/>\n";
    const std::vector<double> adTicks = AxisTicks(bins.From(), bins.To(), 8);
    const double dStep = adTicks.size() >= 2 ? adTicks[1] - adTicks[0] : 1.0;
    for (const double dTick : adTicks) {
        const double dX = g_dLeft + (dTick - bins.From()) / (bins.To() - bins.From()) *
                                        static_cast<double>(g_nTimelinePlotWidth);
        str += "<line x1=\"" + Num(dX) + "\" y1=\"" + Num(dAxisY) + "\" x2=\"" + Num(dX) + "\" y2=\"" +
               Num(dAxisY + 5) + "\" stroke=\"black\"/><text x=\"" + Num(dX) + "\" y=\"" + Num(dAxisY + 18) +
               "\" text-anchor=\"middle\">" + TickLabel(dTick, dStep) + "</text>\n";
    }
    str += "<text x=\"" + Num(g_dLeft + static_cast<double>(g_nTimelinePlotWidth) / 2) + "\" y=\"" +
           Num(dAxisY + 38) + "\" text-anchor=\"middle\">time since start [s]</text>\n";
    str += "</g>\n</svg>\n";
    return str;
}

}  // namespace Djnl::Tool
