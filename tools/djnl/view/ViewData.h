// The data of `djnl view` (docs/view.md): what a log holds in a time window,
// as lanes, a summary of several levels and one run of raw events. Read in
// two passes, in memory bounded by the budgets below, never by the log size.
#pragma once

#include "plot/DrawingCommand.h"
#include "plot/DrawnEvent.h"

#include <QVDjnlDeviceInfo.h>
#include <QVDjnlDeviceJournal.h>
#include <QVDjnlEvent.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Djnl::Tool {

// Budgets; with them a page of a 1e7-event log stays near 20 MB.
constexpr size_t g_nViewRawEvents = 350000;          // events embedded one by one, at most
constexpr uint64_t g_nViewSummaryBuckets = 300000;   // non-empty mark and value buckets of all levels together
constexpr size_t g_nViewMaxLevels = 12;              // summary levels at most
constexpr uint64_t g_nViewLevel0Buckets = 1024;      // buckets across the window at level 0
constexpr unsigned g_nViewLevelShift = 2;            // each level has 2^2 = 4 times the buckets of the one before
constexpr size_t g_nViewMaxLanes = 64;               // devices with a lane: the first met in the window
constexpr size_t g_nViewMaxSeries = 128;             // series of all lanes together
constexpr size_t g_nViewMaxSeriesPerLane = 16;
constexpr size_t g_nViewTrackedSignals = 4096;       // (device, signal id) pairs counted in the first pass
// Level 0 always fits: one bucket per lane and series at most in each of its buckets.
static_assert((g_nViewMaxLanes + g_nViewMaxSeries) * g_nViewLevel0Buckets <= g_nViewSummaryBuckets);
// Every bucket index of the finest level fits the Uint32 column.
static_assert((g_nViewLevel0Buckets << (g_nViewLevelShift * (g_nViewMaxLevels - 1))) - 1 <=
              std::numeric_limits<uint32_t>::max());
static_assert(g_nViewMaxLanes - 1 <= std::numeric_limits<uint16_t>::max());  // the Uint16 lane column

// Bits of the raw "flags" column.
constexpr uint8_t g_nViewFlagKindMask = 0x03;     // bits 0-1: 0 command, 1 signal, 2 neither, 3 both
constexpr uint8_t g_nViewFlagNotValid = 0x04;     // the event is not IsValid()
constexpr uint8_t g_nViewFlagValueValid = 0x08;   // the value is marked valid
constexpr unsigned g_nViewFlagValueKindShift = 4; // bits 4-6: the value's kind, ValueKind 0 to 3
constexpr uint8_t g_nViewValueKindOther = 7;      // ... or 7: another type code, or none

struct ViewOptions {
    SecondsWindow m_Window;
    std::vector<int32_t> m_anDevices;  // only these devices; all when empty
    std::vector<int32_t> m_anSignals;  // only signal events of these ids (commands stay); all when empty
};

// An event that the devices and signal ids asked for keep: of a device
// given (any, when none is), and unless it is a signal, or a signal of an
// id given (any, when none is). Commands and events of neither kind stay.
bool ViewWanted(const std::vector<int32_t>& anDevices, const std::vector<int32_t>& anSignals, const QVDjnlEvent& event);
// n is among the ids an, or an is empty (all are asked for).
bool ViewListed(const std::vector<int32_t>& an, int32_t n);
// What counts as invalid in a lane: not IsValid(), or a signal that carries
// no value to draw (bDrawable: it does).
bool ViewCountsInvalid(const QVDjnlEvent& event, Mark eMark, bool bDrawable);
// Seconds a free end of a zero-width window moves.
constexpr double g_dViewWiden = 0.5;

struct ViewSeries {
    int32_t m_nSignal = -1;
    int32_t m_nKind = 0;      // ValueKind of most of its values
    uint64_t m_nCount = 0;    // drawable values (valid, known kind), non-finite ones included
    uint64_t m_nInvalid = 0;  // signal events of this id without a drawable value
    uint64_t m_nNan = 0;      // drawable values that are NaN or infinite
    double m_dMin = 0.0;      // over the finite values; meaningful when m_nCount > m_nNan
    double m_dMax = 0.0;
};

struct ViewLane {
    int32_t m_nDevice = -1;
    uint64_t m_nEvents = 0;    // every event of the device in the window
    uint64_t m_nCommands = 0;  // of those, commands (a command id and no signal id)
    uint64_t m_nSignals = 0;   // signals (a signal id and no command id)
    uint64_t m_nInvalid = 0;   // not IsValid(), or a signal without a drawable value
    std::vector<ViewSeries> m_aSeries;  // ascending signal id
};

// One lane's event counts per non-empty bucket of a level, columns of equal length.
struct ViewMarks {
    size_t m_nLane = 0;
    std::vector<uint32_t> m_anIndex;  // bucket indices, ascending
    std::vector<uint32_t> m_anCommands;
    std::vector<uint32_t> m_anSignals;
    std::vector<uint32_t> m_anInvalid;
};

// One series' values per non-empty bucket of a level (a bucket a drawable
// value fell into), columns of equal length.
struct ViewValues {
    size_t m_nLane = 0;
    int32_t m_nSignal = -1;
    std::vector<uint32_t> m_anIndex;  // bucket indices, ascending
    std::vector<double> m_adMin;      // these four over the bucket's finite values (0 when none)
    std::vector<double> m_adMax;
    std::vector<double> m_adFirst;    // first and last in log order
    std::vector<double> m_adLast;
    std::vector<uint32_t> m_anCount;  // finite values
    std::vector<uint8_t> m_anGap;     // 1 when a NaN or infinity fell into the bucket
};

struct ViewLevel {
    uint64_t m_nBuckets = 0;  // across the window
    double m_dBucket = 0.0;   // seconds a bucket
    std::vector<ViewMarks> m_aMarks;    // lanes with an event, ascending lane
    std::vector<ViewValues> m_aValues;  // series with a value, in lane and signal order
};

// Every event of one run of consecutive (filtered) events, columns of equal length.
struct ViewRaw {
    bool m_bComplete = true;       // the run holds every event of the window
    std::optional<double> m_dFrom; // every event of the window with a time in [from, to] is in the run;
    std::optional<double> m_dTo;   // none when no such span exists (or no event)
    int64_t m_llFirst = 0;         // log index of the run's first event
    std::vector<uint32_t> m_anIndex;  // log index - m_llFirst
    std::vector<double> m_adTime;     // seconds since the start
    std::vector<uint16_t> m_anLane;
    std::vector<uint8_t> m_anFlags;
    std::vector<int32_t> m_anId;      // the command id of a command, else the signal id
    std::vector<double> m_adValue;    // DrawnValue, NaN when none
};

// What an answer of `djnl serve` adds (docs/view.md, "served"): the span
// it covers and how far the server's index has read the log.
struct ViewServed {
    double m_dFrom = 0.0;       // the view the answer is for: its raw events or buckets cover it
    double m_dTo = 1.0;
    uint64_t m_nWidth = 0;      // the css px it was asked for
    int64_t m_llIndexed = 0;    // rows the index has read; fewer than info.events: still indexing
    bool m_bWriter = false;     // a writer holds the log
    bool m_bClosed = false;     // the writer closed it cleanly
};

struct ViewData {
    // The log.
    std::string m_strFile;  // the name shown
    int64_t m_llEvents = 0;
    std::pair<uint16_t, uint16_t> m_ContentInfo;
    double m_dSampleRate = 0.0;
    std::optional<int64_t> m_llStartNs;     // since 1970, UTC
    std::optional<int64_t> m_llDurationNs;
    std::vector<QVDjnlDeviceInfo> m_aDevices;  // the device table's leading valid entries
    uint64_t m_nUntimed = 0;                   // events read without a time

    // What was read: every event before the first damaged row.
    bool m_bSound = true;
    std::string m_strReadProblem;  // ScanProblem's line, empty when sound
    int64_t m_llSoundEvents = 0;

    // Left out to keep to the budgets.
    uint64_t m_nOmittedEvents = 0;  // in the window, of devices beyond g_nViewMaxLanes
    uint64_t m_nOmittedSignals = 0; // signal ids with values beyond the series budgets
    bool m_bOmittedSignalsUncounted = false;  // more ids than the first pass tracks: m_nOmittedSignals is short
    uint64_t m_nOmittedValues = 0;  // their drawable values

    double m_dFrom = 0.0;  // the window, from < to
    double m_dTo = 1.0;
    uint64_t m_nWindowEvents = 0;  // events with a lane in the window
    std::vector<ViewLane> m_aLanes;  // ascending device id
    std::vector<ViewLevel> m_aLevels;
    ViewRaw m_Raw;
    std::optional<ViewServed> m_Served;  // set in the answers of djnl serve only
};

// Reads the log (a valid reader of path) through to the first damaged row.
ViewData ReadViewData(const QVDjnlDeviceJournal& reader, const std::filesystem::path& path, const ViewOptions& options);

// Buckets across the window at a level.
uint64_t ViewLevelBuckets(size_t nLevel);
// At most this many non-empty buckets at the level: per lane, its events or
// the level's buckets, whichever is fewer; per series likewise its values.
uint64_t ViewLevelBound(size_t nLevel, const std::vector<uint64_t>& anLaneEvents,
                        const std::vector<uint64_t>& anSeriesValues);
// The levels to make: as many as keep the bounds of all of them together
// within g_nViewSummaryBuckets, g_nViewMaxLevels at most, none (beyond level
// 0) with more buckets than the llEvents it summarises; at least one.
size_t ViewLevelCount(const std::vector<uint64_t>& anLaneEvents, const std::vector<uint64_t>& anSeriesValues,
                      uint64_t nEvents);

// The raw flags of an event.
uint8_t ViewFlags(const QVDjnlEvent& event);

// The densest run of a fixed number of consecutive events, found in one
// pass with a ring buffer of their times: the run whose span |t[last] -
// t[first]| is smallest (absolute, as times may go backwards); the earliest
// of equal spans. A run whose log indices span more than the Uint32 index
// column holds is passed over. Memory: the run length.
class DensestRun {
public:
    explicit DensestRun(size_t nLength);  // nLength >= 1

    void Add(int64_t llIndex, double dSeconds);

    uint64_t Added() const { return m_nAdded; }
    // Until nLength events are added, the run is all of them.
    bool Found() const;
    int64_t First() const;   // log index of the run's first event (Found only)
    int64_t Last() const;    // and of its last
    double Middle() const;   // the time of its middle event, nLength / 2 after the first

private:
    struct Entry {
        int64_t m_llIndex;
        double m_dSeconds;
    };
    size_t m_nLength;
    std::vector<Entry> m_aRing;
    size_t m_nNext = 0;  // where the next event goes once the ring is full: the oldest
    uint64_t m_nAdded = 0;
    bool m_bFound = false;  // a full run was chosen
    double m_dSpan = 0.0;
    Entry m_First{0, 0.0};
    Entry m_Last{0, 0.0};
    double m_dMiddle = 0.0;
};

// The slot of each bucket index that a level's column of one lane or series
// has met: appended in order of first meeting. Logs in time order meet
// buckets in ascending order and take the first two paths only; once an
// index comes out of order, a hash map finds the slots.
class BucketSlots {
public:
    // The slot of bucket nIndex; a new one is made while *pnFree > 0 (and
    // counted off), else none.
    std::optional<size_t> Slot(uint32_t nIndex, uint64_t* pnFree);
    size_t Size() const { return m_anIndex.size(); }
    uint32_t IndexOf(size_t nSlot) const { return m_anIndex[nSlot]; }
    // The slots by ascending bucket index.
    std::vector<size_t> Ascending() const;

private:
    std::vector<uint32_t> m_anIndex;
    size_t m_nLast = 0;        // the slot found last
    bool m_bAscending = true;  // m_anIndex is strictly ascending; m_mapSlot is empty
    std::unordered_map<uint32_t, size_t> m_mapSlot;
};

}  // namespace Djnl::Tool
