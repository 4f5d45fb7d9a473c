// Writing the log: AddEvent one by one and in batches, creating an empty
// log, and the writer's peak memory.
#include "Adapters.h"
#include "BenchBodies.h"

#include <algorithm>
#include <vector>

namespace Bench {
namespace {

// AddEvents with batches of range 1 events until range 0 events are in a
// new log, one call per iteration; run with Iterations(range 0 / range 1).
void BM_AddEvents(benchmark::State& state) {
    const int64_t nBatch = state.range(1);
    // Batch k holds rows k * nBatch ..; the event cycle repeats every
    // g_nEventCycle rows, so g_nEventCycle / nBatch batches cover it.
    std::vector<std::vector<QVDjnlEvent>> batches;
    for (int64_t nFirst = 0; nFirst < g_nEventCycle; nFirst += nBatch) {
        std::vector<QVDjnlEvent> batch;
        for (int64_t nRow = nFirst; nRow < nFirst + nBatch; ++nRow) batch.push_back(EventAt(nRow));
        batches.push_back(std::move(batch));
    }
    const std::filesystem::path path = NewPath("djnl-batch");
    {
        QVDjnlDeviceJournalCreator writer(path);
        size_t nNext = 0;
        for (auto _ : state) {
            if (writer.AddEvents(batches[nNext]) != static_cast<size_t>(nBatch)) {
                state.SkipWithError("a batch was not stored");
                break;
            }
            if (++nNext == batches.size()) nNext = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * nBatch);
    if (!state.error_occurred()) SetFileCounter(state, path, state.iterations() * nBatch);
    RemoveFile(path);
}

// SetDevicesInfo with all 1024 entries, one call per iteration.
void BM_SetDevicesInfo(benchmark::State& state) {
    std::vector<QVDjnlDeviceInfo> devices;
    for (int32_t n = 0; n < static_cast<int32_t>(QVDjnlFeatureIndices::ms_nDeviceInfoCount); ++n) {
        devices.emplace_back(n, 2 * n, -1);
    }
    const std::filesystem::path path = NewPath("djnl-devices");
    {
        QVDjnlDeviceJournalCreator writer(path);
        for (auto _ : state) {
            if (!writer.SetDevicesInfo(devices)) {
                state.SkipWithError("SetDevicesInfo failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    RemoveFile(path);
}

}  // namespace

void RegisterWriteBenchmarks() {
    for (const int64_t nFull : {g_nMillion, g_nTenMillion}) RegisterAppend("BM_AddEvent", BM_Append<DjnlWriter>, nFull);
    // Batches of 4096 (the largest the writer commits at once) at both log
    // sizes of AddEvent; small batches of 64 at the smaller one.
    const struct {
        int64_t m_nFullEvents;
        int64_t m_nFullBatch;
    } aBatches[] = {{g_nMillion, 64}, {g_nMillion, 4096}, {g_nTenMillion, 4096}};
    for (const auto& batch : aBatches) {
        const int64_t nEvents = Scaled(batch.m_nFullEvents);
        const int64_t nBatch = std::min<int64_t>(batch.m_nFullBatch, nEvents);
        benchmark::RegisterBenchmark("BM_AddEvents", BM_AddEvents)
            ->ArgNames({"events", "batch"})
            ->Args({nEvents, nBatch})
            ->Iterations(nEvents / nBatch)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    RegisterCreateDestroy("BM_CreateDestroy", BM_CreateDestroy<DjnlWriter>);
    benchmark::RegisterBenchmark("BM_SetDevicesInfo", BM_SetDevicesInfo)->UseRealTime()->Unit(benchmark::kMicrosecond);
    RegisterPeakMemory("BM_AddEvent_PeakMemory", BM_PeakMemory<DjnlWriter>);
}

}  // namespace Bench
