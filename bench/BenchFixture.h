// Shared pieces of the speed suite: sizes, the work folder, the events every
// benchmark writes, their 50-byte packed form, file sizes and memory figures.
#pragma once

#include <QVDjnl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The per-event operations of adapters are kept out of line (and out of
// interprocedural analysis) so that every implementation pays one call per
// event, as the library's exported functions do, and so that a callgrind
// run can count the instructions of exactly that call.
#if defined(__clang__)
#define QV_BENCH_OUT_OF_LINE __attribute__((noinline))
#else
#define QV_BENCH_OUT_OF_LINE __attribute__((noipa))
#endif

namespace Bench {

// Sizes. QV_BENCH_SCALE selects them: unset or "full" for the sizes named
// in the benchmarks, "tiny" for the smoke run (about the square root of
// each size), or a factor such as 0.01 (at least 1 then).
int64_t Scaled(int64_t nFull);
std::string ScaleName();

// The folder of this run's files; made by InitWorkDir under $QV_BENCH_DIR,
// else $TMPDIR, else /tmp, and removed by RemoveWorkDir.
[[nodiscard]] bool InitWorkDir();
void RemoveWorkDir();
const std::filesystem::path& WorkDir();
// A path in the work folder that no other call returns.
std::filesystem::path NewPath(const std::string& strStem);
// Size of a regular file in bytes; -1 when it cannot be found.
int64_t FileSize(const std::filesystem::path& path);

// The events of the suite: row n holds EventAt(n), a cycle of g_nEventCycle
// mixed commands and signals of every value kind (no NaN, which SQLite
// would turn into NULL).
constexpr int64_t g_nEventCycle = 4096;  // a power of two
static_assert((g_nEventCycle & (g_nEventCycle - 1)) == 0, "g_nEventCycle must be a power of two");
const std::vector<QVDjnlEvent>& EventCycle();
inline const QVDjnlEvent& EventAt(int64_t nRow) {
    return EventCycle()[static_cast<size_t>(nRow & (g_nEventCycle - 1))];
}

// The packed row of the baselines: the ten values of an event in the order
// and widths of the log's sample features, little-endian, no padding.
constexpr size_t g_nOffTime = 0;
constexpr size_t g_nOffDeviceId = g_nOffTime + 8 /* time count */;
constexpr size_t g_nOffCommandId = g_nOffDeviceId + 4 /* device id */;
constexpr size_t g_nOffSignalId = g_nOffCommandId + 4 /* command id */;
constexpr size_t g_nOffValid = g_nOffSignalId + 4 /* signal id */;
constexpr size_t g_nOffType = g_nOffValid + 1 /* valid flag */;
constexpr size_t g_nOffBoolean = g_nOffType + 4 /* type code */;
constexpr size_t g_nOffLongLong = g_nOffBoolean + 1 /* boolean */;
constexpr size_t g_nOffDouble = g_nOffLongLong + 8 /* long long */;
constexpr size_t g_nOffDuration = g_nOffDouble + 8 /* double bits */;
constexpr size_t g_nRowSize = g_nOffDuration + 8 /* duration count */;
static_assert(g_nRowSize == 50, "the event payload is 50 bytes");

inline void PackEvent(const QVDjnlEvent& event, uint8_t* p) {
    uint64_t uDouble = 0;
    std::memcpy(&uDouble, &event.m_SignalValue.m_dValue, sizeof uDouble);
    Cla::PutLe64(p + g_nOffTime, static_cast<uint64_t>(event.m_tdTime.GetTimeDiff()));
    Cla::PutLe32(p + g_nOffDeviceId, static_cast<uint32_t>(event.m_nDeviceId));
    Cla::PutLe32(p + g_nOffCommandId, static_cast<uint32_t>(event.m_nCommandId));
    Cla::PutLe32(p + g_nOffSignalId, static_cast<uint32_t>(event.m_nSignalId));
    p[g_nOffValid] = event.m_SignalValue.m_bValid ? 1 : 0;
    Cla::PutLe32(p + g_nOffType, static_cast<uint32_t>(event.m_SignalValue.m_nType));
    p[g_nOffBoolean] = event.m_SignalValue.m_bValue ? 1 : 0;
    Cla::PutLe64(p + g_nOffLongLong, static_cast<uint64_t>(event.m_SignalValue.m_llValue));
    Cla::PutLe64(p + g_nOffDouble, uDouble);
    Cla::PutLe64(p + g_nOffDuration, static_cast<uint64_t>(event.m_SignalValue.m_tdValue.GetTimeDiff()));
}

inline void UnpackEvent(const uint8_t* p, QVDjnlEvent* pEvent) {
    const uint64_t uDouble = Cla::GetLe64(p + g_nOffDouble);
    pEvent->m_tdTime = QVCmnTimeDiff(static_cast<int64_t>(Cla::GetLe64(p + g_nOffTime)));
    pEvent->m_nDeviceId = static_cast<int32_t>(Cla::GetLe32(p + g_nOffDeviceId));
    pEvent->m_nCommandId = static_cast<int32_t>(Cla::GetLe32(p + g_nOffCommandId));
    pEvent->m_nSignalId = static_cast<int32_t>(Cla::GetLe32(p + g_nOffSignalId));
    pEvent->m_SignalValue.m_bValid = p[g_nOffValid] != 0;
    pEvent->m_SignalValue.m_nType = static_cast<int32_t>(Cla::GetLe32(p + g_nOffType));
    pEvent->m_SignalValue.m_bValue = p[g_nOffBoolean] != 0;
    pEvent->m_SignalValue.m_llValue = static_cast<int64_t>(Cla::GetLe64(p + g_nOffLongLong));
    std::memcpy(&pEvent->m_SignalValue.m_dValue, &uDouble, sizeof uDouble);
    pEvent->m_SignalValue.m_tdValue = QVCmnTimeDiff(static_cast<int64_t>(Cla::GetLe64(p + g_nOffDuration)));
}

// Uniformly distributed row numbers in [0, nRows), the same for every
// implementation (fixed seed).
std::vector<int64_t> RandomRows(int64_t nRows, int64_t nCount);

// What a piece of work did in a process of its own (RunInChild).
struct ChildFigures {
    bool m_bOk = false;
    double m_dSeconds = 0;        // as measured by the work itself
    double m_dPeakGrowthMiB = 0;  // peak resident set minus the one at the start
};

// Runs fnWork in a forked child whose peak resident set (anonymous and
// mapped file pages alike) is reset first, so that the parent's history does
// not count. fnWork returns the seconds it measured, negative on failure.
ChildFigures RunInChild(const std::function<double()>& fnWork);

// Registration of the groups, called by main in this order.
void RegisterWriteBenchmarks();
void RegisterReadBenchmarks();
void RegisterOpenBenchmarks();
void RegisterBaselineBenchmarks();
void RegisterCApiBenchmarks();

}  // namespace Bench
