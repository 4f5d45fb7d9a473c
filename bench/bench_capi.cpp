// The C interface beside the C++ calls it wraps: qvdjnl_writer_add_events
// against AddEvents and qvdjnl_reader_read_events against GetEvents, at the
// same sizes as BM_AddEvents and BM_GetEventsSequential, so that their
// difference (the handle's lock and the record copy) shows in one run; and
// the uncontended lock alone, which every C call takes once.
#include "Adapters.h"
#include "BenchBodies.h"

#include <qvdjnl_c.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace Bench {
namespace {

qvdjnl_event ToC(const QVDjnlEvent& event) {
    qvdjnl_event out{};
    const QVDjnlSignalValue& value = event.m_SignalValue;
    out.time_ns = event.m_tdTime.GetTimeDiff();
    out.device = event.m_nDeviceId;
    out.command = event.m_nCommandId;
    out.signal = event.m_nSignalId;
    out.value_type = value.m_nType;
    out.value_int = value.m_llValue;
    out.value_double = value.m_dValue;
    out.value_duration_ns = value.m_tdValue.GetTimeDiff();
    out.value_valid = value.m_bValid ? 1 : 0;
    out.value_bool = value.m_bValue ? 1 : 0;
    return out;
}

// qvdjnl_writer_add_events with batches of range 1 events until range 0
// events are in a new log, one call per iteration, as BM_AddEvents.
void BM_CAddEvents(benchmark::State& state) {
    const size_t nBatch = static_cast<size_t>(state.range(1));
    std::vector<qvdjnl_event> cycle;
    for (int64_t nRow = 0; nRow < g_nEventCycle; ++nRow) cycle.push_back(ToC(EventAt(nRow)));
    const std::filesystem::path path = NewPath("capi-batch");
    qvdjnl_writer* pWriter = nullptr;
    if (qvdjnl_writer_create(path.string().c_str(), &pWriter) != QVDJNL_OK) {
        state.SkipWithError("cannot create the log");
        return;
    }
    size_t nNext = 0;
    for (auto _ : state) {
        size_t nStored = 0;
        if (qvdjnl_writer_add_events(pWriter, cycle.data() + nNext, nBatch, &nStored) != QVDJNL_OK ||
            nStored != nBatch) {
            state.SkipWithError("a batch was not stored");
            break;
        }
        nNext += nBatch;
        if (nNext + nBatch > cycle.size()) nNext = 0;
    }
    qvdjnl_writer_close(pWriter);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nBatch));
    if (!state.error_occurred()) SetFileCounter(state, path, state.iterations() * static_cast<int64_t>(nBatch));
    RemoveFile(path);
}

// qvdjnl_reader_read_events of range 1 rows at a time over a file of range
// 0 rows, from row 0 on, as BM_GetEventsSequential.
void BM_CReadEvents(benchmark::State& state) {
    const int64_t nEvents = state.range(0);
    const size_t nBatch = static_cast<size_t>(state.range(1));
    const std::filesystem::path* pPath = SharedLog<DjnlWriter>(nEvents);
    qvdjnl_reader* pReader = nullptr;
    if (pPath == nullptr || qvdjnl_reader_open(pPath->string().c_str(), &pReader) != QVDJNL_OK ||
        qvdjnl_reader_count(pReader) != nEvents) {
        qvdjnl_reader_close(pReader);
        state.SkipWithError("the file does not open with its rows");
        return;
    }
    std::vector<qvdjnl_event> events(nBatch);
    int64_t nFirst = 0;
    for (auto _ : state) {
        if (nFirst + static_cast<int64_t>(nBatch) > nEvents) nFirst = 0;
        size_t nRead = 0;
        if (qvdjnl_reader_read_events(pReader, nFirst, nBatch, events.data(), &nRead) != QVDJNL_OK ||
            nRead != nBatch || events.front().device != EventAt(nFirst).m_nDeviceId) {
            state.SkipWithError("a block reads back wrong");
            break;
        }
        benchmark::DoNotOptimize(events.data());
        nFirst += static_cast<int64_t>(nBatch);
    }
    qvdjnl_reader_close(pReader);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nBatch));
}

// One uncontended lock and unlock of the kind each C call takes.
void BM_CHandleLock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        benchmark::DoNotOptimize(&mutex);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void RegisterCApiBenchmarks() {
    // The sizes of BM_AddEvents at a million events, and of BM_GetEventsSequential.
    for (const int64_t nFullBatch : {64, 4096}) {
        const int64_t nEvents = Scaled(g_nMillion);
        const int64_t nBatch = std::min<int64_t>(nFullBatch, nEvents);
        benchmark::RegisterBenchmark("BM_CAddEvents", BM_CAddEvents)
            ->ArgNames({"events", "batch"})
            ->Args({nEvents, nBatch})
            ->Iterations(nEvents / nBatch)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    {
        const int64_t nEvents = Scaled(g_nTenMillion);
        const int64_t nBatch = std::min<int64_t>(4096, nEvents);
        benchmark::RegisterBenchmark("BM_CReadEvents", BM_CReadEvents)
            ->ArgNames({"events", "batch"})
            ->Args({nEvents, nBatch})
            ->Iterations(nEvents / nBatch)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_CHandleLock", BM_CHandleLock)->Unit(benchmark::kNanosecond);
}

}  // namespace Bench
