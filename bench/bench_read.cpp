// Reading the log: GetEvent in row order and at random rows, GetEvents in
// blocks, the reader's peak memory over a whole scan, and the device table.
#include "Adapters.h"
#include "BenchBodies.h"

#include <algorithm>
#include <vector>

namespace Bench {
namespace {

// GetDevicesInfo on a log whose 1024 entries are all set, one call per
// iteration.
void BM_GetDevicesInfo(benchmark::State& state) {
    constexpr size_t nCount = QVDjnlFeatureIndices::ms_nDeviceInfoCount;
    std::vector<QVDjnlDeviceInfo> devices;
    for (int32_t n = 0; n < static_cast<int32_t>(nCount); ++n) devices.emplace_back(n, -1, 3 * n);
    const std::filesystem::path path = NewPath("djnl-devices");
    {
        QVDjnlDeviceJournalCreator writer(path);
        if (!writer.SetDevicesInfo(devices)) {
            state.SkipWithError("SetDevicesInfo failed");
            return;
        }
    }
    {
        const QVDjnlDeviceJournal reader(path);
        for (auto _ : state) {
            const std::vector<QVDjnlDeviceInfo> back = reader.GetDevicesInfo();
            if (back.size() != nCount || back.back() != devices.back()) {
                state.SkipWithError("the device table reads back wrong");
                break;
            }
            benchmark::DoNotOptimize(back.data());
        }
    }
    state.SetItemsProcessed(state.iterations());
    RemoveFile(path);
}

// GetEvents of range 1 rows at a time over a file of range 0 rows, from
// row 0 on, one call per iteration; a block that would pass the end starts
// again at row 0. Run with Iterations(range 0 / range 1) to read the file
// once.
void BM_GetEventsSequential(benchmark::State& state) {
    const int64_t nEvents = state.range(0);
    const int64_t nBatch = state.range(1);
    const std::filesystem::path* pPath = SharedLog<DjnlWriter>(nEvents);
    if (pPath == nullptr) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const QVDjnlDeviceJournal reader(*pPath);
    if (!reader.IsValid() || reader.GetNrOfEvents() != nEvents) {
        state.SkipWithError("the file does not open with its rows");
        return;
    }
    std::vector<QVDjnlEvent> events;
    int64_t nFirst = 0;
    for (auto _ : state) {
        if (nFirst + nBatch > nEvents) nFirst = 0;
        const int64_t nLast = nFirst + nBatch - 1;
        if (reader.GetEvents(nFirst, static_cast<size_t>(nBatch), &events) != static_cast<size_t>(nBatch) ||
            events.front().m_nDeviceId != EventAt(nFirst).m_nDeviceId ||
            events.back().m_nDeviceId != EventAt(nLast).m_nDeviceId) {
            state.SkipWithError("a block reads back wrong");
            break;
        }
        benchmark::DoNotOptimize(events.data());
        nFirst += nBatch;
    }
    state.SetItemsProcessed(state.iterations() * nBatch);
}

// The whole log through GetEvents in blocks of g_nEventCycle, as a dump
// reads it; the seconds that took, -1 when a block reads back wrong.
double ScanLogInBlocks(const std::filesystem::path& path, int64_t nEvents) {
    const Clock::time_point tStart = Clock::now();
    const QVDjnlDeviceJournal reader(path);
    std::vector<QVDjnlEvent> events;
    for (int64_t nFirst = 0; nFirst < nEvents; nFirst += g_nEventCycle) {
        const size_t nWant = static_cast<size_t>(std::min(g_nEventCycle, nEvents - nFirst));
        if (reader.GetEvents(nFirst, nWant, &events) != nWant) return -1;
        // Blocks start on a multiple of the cycle, so event i is EventAt(i).
        for (size_t i = 0; i < nWant; ++i) {
            if (events[i].m_nDeviceId != EventAt(static_cast<int64_t>(i)).m_nDeviceId) return -1;
        }
    }
    return SecondsSince(tStart);
}

}  // namespace

void RegisterReadBenchmarks() {
    RegisterSequential("BM_GetEventSequential", BM_ReadSequential<DjnlWriter, DjnlReader>, g_nTenMillion);
    {
        const int64_t nEvents = Scaled(g_nTenMillion);
        const int64_t nBatch = std::min<int64_t>(4096, nEvents);
        benchmark::RegisterBenchmark("BM_GetEventsSequential", BM_GetEventsSequential)
            ->ArgNames({"events", "batch"})
            ->Args({nEvents, nBatch})
            ->Iterations(nEvents / nBatch)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    RegisterRandom("BM_GetEventRandom", BM_ReadRandom<DjnlWriter, DjnlReader>, g_nTenMillion, g_nMillion);
    RegisterPeakMemory("BM_GetEvents_PeakMemory", BM_ScanPeakMemory<DjnlWriter, ScanLogInBlocks>);
    benchmark::RegisterBenchmark("BM_GetDevicesInfo", BM_GetDevicesInfo)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace Bench
