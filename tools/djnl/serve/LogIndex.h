// The index `djnl serve` keeps of one log (docs/view.md, "The index"): the
// log cut into blocks of consecutive rows, each with the time span of its
// events and, per device and per (device, signal id), what the summary of
// `djnl view` needs of it (counts, min, max, first, last). A thread of its
// own reads the log once, from its first row on, and then follows a live
// writer; a window is answered from the blocks it overlaps (WindowAnswer.h),
// reading rows only of the blocks that straddle a bucket border.
//
// Memory: the blocks' entries stay within g_nServeIndexEntries; when they
// would pass it, every two neighbouring blocks merge into one (and new
// blocks take twice the rows), so a log of any size is indexed in bounded
// memory, at a coarser grain.
#pragma once

#include "view/ViewData.h"

#include <ProgramPlatform.h>
#include <QVClaStatus.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Djnl::Tool {

constexpr uint32_t g_nServeBlockRows = 512;         // rows of a block to begin with
constexpr size_t g_nServeIndexEntries = 2u << 20;   // device and series entries of all blocks together, at most
constexpr size_t g_nServeTrackedDevices = 4096;     // devices tallied; the events of others are counted as omitted
static_assert(g_nServeTrackedDevices <= 65536 && g_nViewTrackedSignals <= 65536);  // numbered by uint16_t

// One device's events in one block.
struct IndexMarks {
    int32_t m_nDevice = -1;
    uint16_t m_nKey = 0;       // the device's number in LogIndex::Snapshot::m_anKeyDevices
    uint32_t m_nEvents = 0;    // every kind
    uint32_t m_nCommands = 0;
    uint32_t m_nSignals = 0;
    uint32_t m_nInvalid = 0;   // not IsValid(), or a signal without a drawable value
};

// One (device, signal id)'s drawable values in one block, as the summary
// columns hold them (Float32: the nearest float of each double, which min
// and max keep, rounding being monotone).
struct IndexValues {
    int32_t m_nDevice = -1;
    int32_t m_nSignal = -1;
    uint16_t m_nKey = 0;    // the pair's number in LogIndex::Snapshot::m_aKeySignals
    uint32_t m_nCount = 0;  // finite values
    float m_fMin = 0.0f;    // these four over the finite ones
    float m_fMax = 0.0f;
    float m_fFirst = 0.0f;  // in log order
    float m_fLast = 0.0f;
    bool m_bGap = false;    // a NaN or an infinity fell into the block
};

struct IndexBlock {
    int64_t m_llFirst = 0;  // log index of its first row
    uint32_t m_nRows = 0;
    uint32_t m_nTimed = 0;  // rows with a time (the others are counted, never drawn)
    double m_dMin = 0.0;    // the span of its timed events' times (meaningful when m_nTimed > 0)
    double m_dMax = 0.0;
    size_t m_nMarks = 0;    // its entries: m_nMarks in LogIndex::Snapshot::m_aMarks from m_nMarksAt
    size_t m_nMarksAt = 0;
    size_t m_nValues = 0;
    size_t m_nValuesAt = 0;
};

// What the whole log holds of one (device, signal id): for the series'
// kind, count and legend.
struct IndexSignal {
    uint64_t m_anKinds[4] = {};  // drawable values per ValueKind
    uint64_t m_nInvalid = 0;
    uint64_t m_nNan = 0;
    uint64_t m_nFinite = 0;
    double m_dMin = 0.0;
    double m_dMax = 0.0;
};

// What the index says of the log now.
struct IndexState {
    int64_t m_llEvents = 0;    // the reader's count
    int64_t m_llIndexed = 0;   // rows read into the index
    int m_nStatus = 0;         // 0 when sound, else the C interface's status code (qvdjnl_c.h)
    std::string m_strMessage;  // the one line djnl prints for the log's problem, "" when sound
    bool m_bOpened = false;    // the log opened once
    bool m_bWriter = false;    // a writer holds the file
    bool m_bClosed = false;    // the writer closed it cleanly (the log is complete)
    bool m_bStopped = false;   // the index reads no more: the file was cut, replaced, removed or damaged
    std::optional<Plat::FileId> m_Id;  // the file indexed, once opened
};

class LogIndex {
public:
    // Starts the thread that reads the log at path; the filters keep only
    // the events of these devices and signal ids (ViewWanted).
    LogIndex(std::filesystem::path path, std::vector<int32_t> anDevices, std::vector<int32_t> anSignals);
    ~LogIndex();  // stops the thread
    LogIndex(const LogIndex&) = delete;
    LogIndex& operator=(const LogIndex&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    const std::vector<int32_t>& Devices() const { return m_anDevices; }
    const std::vector<int32_t>& Signals() const { return m_anSignals; }

    // Everything an answer needs, read under the index's lock by the
    // caller's function (the thread adds no block meanwhile).
    struct Snapshot {
        IndexState m_State;
        // File-wide values, as the reader of the index read them last.
        std::pair<uint16_t, uint16_t> m_ContentInfo;
        double m_dSampleRate = 0.0;
        std::optional<int64_t> m_llStartNs;
        std::optional<int64_t> m_llDurationNs;
        std::vector<QVDjnlDeviceInfo> m_aDevices;
        // Over the rows indexed.
        uint64_t m_nUntimed = 0;
        uint64_t m_nTimed = 0;          // timed events the filters keep
        double m_dMin = 0.0;            // their time span (meaningful when m_nTimed > 0)
        double m_dMax = 0.0;
        uint64_t m_nOmittedEvents = 0;  // of devices beyond g_nServeTrackedDevices
        uint64_t m_nOmittedValues = 0;  // drawable values of (device, signal) pairs beyond g_nViewTrackedSignals
        std::map<int32_t, ViewLane> m_mapLanes;  // per device, its counts (no series)
        std::map<std::pair<int32_t, int32_t>, IndexSignal> m_mapSignals;
        // The devices and pairs tallied, numbered as met: an answer finds
        // the lane and series of a block's entry by its number.
        std::map<int32_t, uint16_t> m_mapDeviceKeys;
        std::vector<int32_t> m_anKeyDevices;
        std::map<std::pair<int32_t, int32_t>, uint16_t> m_mapSignalKeys;
        std::vector<std::pair<int32_t, int32_t>> m_aKeySignals;
        std::vector<IndexBlock> m_aBlocks;       // in log order, contiguous from row 0
        std::vector<IndexMarks> m_aMarks;
        std::vector<IndexValues> m_aValues;
    };
    template <class Reading>
    auto Read(Reading read) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read(m_snapshot);
    }
    IndexState State() const;

private:
    void Run();
    // Reads rows [m_llIndexed, llEnd) into blocks; false when a row could not be read.
    bool IndexRows(const QVDjnlDeviceJournal& reader, int64_t llEnd);
    void Publish(const QVDjnlDeviceJournal& reader, bool bTail);
    void Coarsen();
    void Stop(int nStatus, const std::string& strMessage);
    bool Sleep(int nMilliseconds);  // false once the index is told to stop

    const std::filesystem::path m_path;
    const std::vector<int32_t> m_anDevices;
    const std::vector<int32_t> m_anSignals;

    mutable std::mutex m_mutex;
    Snapshot m_snapshot;  // under m_mutex
    std::condition_variable m_wake;
    bool m_bQuit = false;  // under m_mutex

    // The thread's own: the block being filled.
    struct Building {
        IndexBlock block;
        std::map<int32_t, IndexMarks> mapMarks;
        std::map<std::pair<int32_t, int32_t>, IndexValues> mapValues;
    };
    Building m_building;
    bool m_bTailShown = false;  // under m_mutex: the last block of the snapshot is m_building's copy
    uint32_t m_nBlockRows = g_nServeBlockRows;
    std::thread m_thread;
};

}  // namespace Djnl::Tool
