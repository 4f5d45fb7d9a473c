// What an event draws as in `djnl plot` and `djnl view`: its time in
// seconds, its kind, the number its signal value draws at; and the runs in
// which both read a log.
#pragma once

#include "io/EventRun.h"

#include <QVDjnlDeviceJournal.h>
#include <QVDjnlEvent.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Djnl::Tool {

constexpr int64_t g_llTimeUnset = -1;            // the time count of an event without a time
constexpr double g_dNanosecondsPerSecond = 1e9;  // a division by it rounds a count of ns to the nearest double of its seconds

// Which of the two ids an event sets: a command, a signal, neither or both
// (the last two are never IsValid()).
enum class Mark { eCommand, eSignal, eNeither, eBoth };
Mark MarkOf(const QVDjnlEvent& event);

// The event's time in seconds since the start; none for an unset time.
std::optional<double> EventSeconds(const QVDjnlEvent& event);

// The number a signal value draws as (a boolean as 0 or 1, an integer as a
// double, a duration in seconds), or none when it has no value to draw: not
// marked valid, or a type code that names no slot (ValueKind.h). The kind is
// then value.m_nType.
std::optional<double> DrawnValue(const QVDjnlSignalValue& value);

// Calls visit(event) for each of the first llEvents events of the log in
// order, reading runs of g_llEventRun; stops before the first damaged row
// (the reader's status tells). Returns the number of events visited.
template <class Visit>
int64_t ForEachEvent(const QVDjnlDeviceJournal& reader, int64_t llEvents, std::vector<QVDjnlEvent>* paRun, Visit visit) {
    int64_t llIndex = 0;
    while (llIndex < llEvents) {
        const size_t nWanted = static_cast<size_t>(std::min(llEvents - llIndex, g_llEventRun));
        const size_t nRead = reader.GetEvents(llIndex, nWanted, paRun);
        for (size_t i = 0; i < nRead; ++i) visit(llIndex + static_cast<int64_t>(i), (*paRun)[i]);
        llIndex += static_cast<int64_t>(nRead);
        if (nRead < nWanted) break;
    }
    return llIndex;
}

}  // namespace Djnl::Tool
