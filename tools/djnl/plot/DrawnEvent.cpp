/*
 * Turns one event into what a drawing needs, in three independent steps without shared state:
 * which ids it sets, its time in seconds, and the number its signal value stands at.
 */
#include "plot/DrawnEvent.h"

#include "text/ValueKind.h"

namespace Djnl::Tool {

Mark MarkOf(const QVDjnlEvent& event) {
    // An id of -1 means unset, so device code 0 and other negative ids still count as set.
    const bool bCommand = event.m_nCommandId != -1;
    const bool bSignal = event.m_nSignalId != -1;
    if (bCommand && bSignal) return Mark::eBoth;
    if (bCommand) return Mark::eCommand;
    return bSignal ? Mark::eSignal : Mark::eNeither;
}

std::optional<double> EventSeconds(const QVDjnlEvent& event) {
    const int64_t llTime = event.m_tdTime.GetTimeDiff();
    if (llTime == g_llTimeUnset) return std::nullopt;
    // A count of 1500000000 gives 1.5.
    return static_cast<double>(llTime) / g_dNanosecondsPerSecond;
}

std::optional<double> DrawnValue(const QVDjnlSignalValue& value) {
    if (!value.m_bValid) return std::nullopt;
    switch (value.m_nType) {
        case static_cast<int32_t>(ValueKind::eBoolean): return value.m_bValue ? 1.0 : 0.0;
        case static_cast<int32_t>(ValueKind::eInteger): return static_cast<double>(value.m_llValue);
        case static_cast<int32_t>(ValueKind::eDouble): return value.m_dValue;
        case static_cast<int32_t>(ValueKind::eDuration):
            return static_cast<double>(value.m_tdValue.GetTimeDiff()) / g_dNanosecondsPerSecond;
        default: return std::nullopt;
    }
}

}  // namespace Djnl::Tool
