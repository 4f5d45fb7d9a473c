// The benchmark bodies, one per kind of operation, shared by the log and
// the baselines so that every implementation runs the very same loop.
//
// A writer adapter W has: a name ms_pszName; a constructor from a path that
// creates the file; IsValid(); Append(event, row), true when the event is
// stored as that row; Finish(), true when every row is in the OS, where a
// kill of the process cannot lose it (the log and the raw mapping are there
// after every Append; buffered fwrite and SQLite only after Finish).
// A reader adapter R has: a constructor from a path that opens the file;
// IsValid(); Count(), the rows; Get(row, event), true when the row exists.
#pragma once

#include "BenchFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point tStart) {
    return std::chrono::duration<double>(Clock::now() - tStart).count();
}

inline void RemoveFile(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Writes rows 0 .. nEvents - 1 with a writer of its own, destroyed before
// returning; the seconds that took, or -1 on a failure.
template <class W>
double WriteLog(const std::filesystem::path& path, int64_t nEvents) {
    const Clock::time_point tStart = Clock::now();
    {
        W writer(path);
        if (!writer.IsValid()) return -1;
        for (int64_t nRow = 0; nRow < nEvents; ++nRow) {
            if (!writer.Append(EventAt(nRow), nRow)) return -1;
        }
        if (!writer.Finish()) return -1;
    }
    return SecondsSince(tStart);
}

// A file of nEvents rows written by W, made once per run and kept until the
// work folder goes; null when it could not be written.
template <class W>
const std::filesystem::path* SharedLog(int64_t nEvents) {
    static std::map<int64_t, std::filesystem::path> s_paths;
    const auto it = s_paths.find(nEvents);
    if (it != s_paths.end()) return &it->second;
    const std::filesystem::path path =
        NewPath(std::string("shared-") + W::ms_pszName + "-" + std::to_string(nEvents));
    if (WriteLog<W>(path, nEvents) < 0) return nullptr;
    return &s_paths.emplace(nEvents, path).first->second;
}

inline void SetFileCounter(benchmark::State& state, const std::filesystem::path& path, int64_t nEvents) {
    const int64_t llBytes = FileSize(path);
    if (llBytes < 0) {
        state.SkipWithError("the file is missing");
        return;
    }
    state.counters["file_bytes_per_event"] = static_cast<double>(llBytes) / static_cast<double>(nEvents);
}

// Appends to a new file, one event per iteration; run with
// Iterations(range 0), so the file ends with exactly that many rows.
template <class W>
void BM_Append(benchmark::State& state) {
    const int64_t nEvents = state.range(0);
    const std::filesystem::path path = NewPath(W::ms_pszName);
    {
        W writer(path);
        if (!writer.IsValid()) {
            state.SkipWithError("cannot create the file");
            return;
        }
        int64_t nRow = 0;
        for (auto _ : state) {
            if (!writer.Append(EventAt(nRow), nRow)) {
                state.SkipWithError("append failed");
                break;
            }
            if (++nRow == nEvents && !writer.Finish()) {
                state.SkipWithError("finish failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (!state.error_occurred()) SetFileCounter(state, path, nEvents);
    RemoveFile(path);
}

// Reads rows 0, 1, 2 ... of a file of range 0 rows, one per iteration;
// run with Iterations(range 0) to read each row once.
template <class W, class R>
void BM_ReadSequential(benchmark::State& state) {
    const int64_t nEvents = state.range(0);
    const std::filesystem::path* pPath = SharedLog<W>(nEvents);
    if (pPath == nullptr) {
        state.SkipWithError("cannot write the file");
        return;
    }
    R reader(*pPath);
    if (!reader.IsValid() || reader.Count() != nEvents) {
        state.SkipWithError("the file does not open with its rows");
        return;
    }
    QVDjnlEvent event;
    int64_t nRow = 0;
    for (auto _ : state) {
        if (!reader.Get(nRow, &event) || event.m_nDeviceId != EventAt(nRow).m_nDeviceId) {
            state.SkipWithError("a row reads back wrong");
            break;
        }
        benchmark::DoNotOptimize(event);
        if (++nRow == nEvents) nRow = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Reads range 1 uniformly random rows of a file of range 0 rows, one per
// iteration; run with Iterations(range 1).
template <class W, class R>
void BM_ReadRandom(benchmark::State& state) {
    const int64_t nEvents = state.range(0);
    const std::filesystem::path* pPath = SharedLog<W>(nEvents);
    if (pPath == nullptr) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const std::vector<int64_t> rows = RandomRows(nEvents, state.range(1));
    R reader(*pPath);
    if (!reader.IsValid() || reader.Count() != nEvents) {
        state.SkipWithError("the file does not open with its rows");
        return;
    }
    QVDjnlEvent event;
    size_t nNext = 0;
    for (auto _ : state) {
        const int64_t nRow = rows[nNext];
        if (!reader.Get(nRow, &event) || event.m_nDeviceId != EventAt(nRow).m_nDeviceId) {
            state.SkipWithError("a row reads back wrong");
            break;
        }
        benchmark::DoNotOptimize(event);
        if (++nNext == rows.size()) nNext = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Opens a file of range 0 rows and reads its last row, once per iteration:
// the time from the constructor until that first answer (manual time; the
// reader's destruction is not counted).
template <class W, class R>
void BM_Open(benchmark::State& state) {
    const int64_t nEvents = state.range(0);
    const std::filesystem::path* pPath = SharedLog<W>(nEvents);
    if (pPath == nullptr) {
        state.SkipWithError("cannot write the file");
        return;
    }
    QVDjnlEvent event;
    const int32_t nDeviceId = EventAt(nEvents - 1).m_nDeviceId;
    for (auto _ : state) {
        double dSeconds = 0;
        {
            const Clock::time_point tStart = Clock::now();
            R reader(*pPath);
            const bool bOk = reader.Get(nEvents - 1, &event);
            dSeconds = SecondsSince(tStart);
            if (!bOk || event.m_nDeviceId != nDeviceId) {
                state.SkipWithError("the last row does not read back");
                break;
            }
        }
        benchmark::DoNotOptimize(event);
        state.SetIterationTime(dSeconds);
    }
    state.SetItemsProcessed(state.iterations());
}

// Creates an empty file and destroys its writer, once per iteration
// (manual time; removing the file in between is not counted).
template <class W>
void BM_CreateDestroy(benchmark::State& state) {
    const std::filesystem::path path = NewPath(std::string("empty-") + W::ms_pszName);
    for (auto _ : state) {
        const Clock::time_point tStart = Clock::now();
        bool bValid = false;
        {
            W writer(path);
            bValid = writer.IsValid();
        }
        state.SetIterationTime(SecondsSince(tStart));
        if (!bValid || FileSize(path) <= 0) {
            state.SkipWithError("cannot create the file");
            break;
        }
        RemoveFile(path);
    }
    state.SetItemsProcessed(state.iterations());
    RemoveFile(path);
}

// Writes range 0 events in a process of its own and reports the growth of
// its peak resident set, mapped file pages included; run with
// Iterations(1) and manual time (the child's writing time).
template <class W>
void BM_PeakMemory(benchmark::State& state) {
    const int64_t nEvents = state.range(0);
    const std::filesystem::path path = NewPath(std::string("memory-") + W::ms_pszName);
    for (auto _ : state) {
        const ChildFigures figures = RunInChild([&] { return WriteLog<W>(path, nEvents); });
        if (!figures.m_bOk) {
            state.SkipWithError("the writing process failed");
            break;
        }
        state.SetIterationTime(figures.m_dSeconds);
        state.counters["peak_rss_growth_MiB"] = figures.m_dPeakGrowthMiB;
    }
    state.SetItemsProcessed(state.iterations() * nEvents);
    if (!state.error_occurred()) SetFileCounter(state, path, nEvents);
    RemoveFile(path);
}

// Reads every row of a file of range 0 rows written by W in a process of
// its own, with pfnScan (the seconds it took, negative on failure), and
// reports the growth of that process's peak resident set, mapped file pages
// included: what a dump of the whole file holds in memory. The file is
// written before the process starts, so its writing does not count. Run
// with Iterations(1) and manual time (the child's reading time).
template <class W, double (*pfnScan)(const std::filesystem::path&, int64_t)>
void BM_ScanPeakMemory(benchmark::State& state) {
    const int64_t nEvents = state.range(0);
    const std::filesystem::path* pPath = SharedLog<W>(nEvents);
    if (pPath == nullptr) {
        state.SkipWithError("cannot write the file");
        return;
    }
    for (auto _ : state) {
        const ChildFigures figures = RunInChild([&] { return pfnScan(*pPath, nEvents); });
        if (!figures.m_bOk) {
            state.SkipWithError("the reading process failed");
            break;
        }
        state.SetIterationTime(figures.m_dSeconds);
        state.counters["peak_rss_growth_MiB"] = figures.m_dPeakGrowthMiB;
    }
    state.SetItemsProcessed(state.iterations() * nEvents);
}

// The sizes of the suite (before scaling).
constexpr int64_t g_nMillion = 1000000;
constexpr int64_t g_nTenMillion = 10000000;
constexpr int64_t g_aOpenSizes[] = {10, 1000, 100000, g_nTenMillion};

// Registration helpers: each names its benchmark "BM_<what>" with named,
// scaled arguments, and measures wall-clock time (I/O waits count).
inline benchmark::internal::Benchmark* RegisterAppend(const std::string& strName,
                                                      void (*pfn)(benchmark::State&), int64_t nFull) {
    const int64_t n = Scaled(nFull);
    return benchmark::RegisterBenchmark(strName.c_str(), pfn)
        ->ArgNames({"events"})
        ->Arg(n)
        ->Iterations(n)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

inline benchmark::internal::Benchmark* RegisterSequential(const std::string& strName,
                                                          void (*pfn)(benchmark::State&), int64_t nFull) {
    return RegisterAppend(strName, pfn, nFull);
}

inline benchmark::internal::Benchmark* RegisterRandom(const std::string& strName,
                                                      void (*pfn)(benchmark::State&), int64_t nFullRows,
                                                      int64_t nFullReads) {
    const int64_t nReads = Scaled(nFullReads);
    return benchmark::RegisterBenchmark(strName.c_str(), pfn)
        ->ArgNames({"events", "reads"})
        ->Args({Scaled(nFullRows), nReads})
        ->Iterations(nReads)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

inline benchmark::internal::Benchmark* RegisterOpen(const std::string& strName,
                                                    void (*pfn)(benchmark::State&)) {
    auto* pBenchmark = benchmark::RegisterBenchmark(strName.c_str(), pfn)->ArgNames({"events"});
    for (const int64_t nFull : g_aOpenSizes) pBenchmark->Arg(Scaled(nFull));
    return pBenchmark->UseManualTime()->Unit(benchmark::kMicrosecond);
}

inline benchmark::internal::Benchmark* RegisterCreateDestroy(const std::string& strName,
                                                             void (*pfn)(benchmark::State&)) {
    return benchmark::RegisterBenchmark(strName.c_str(), pfn)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

inline benchmark::internal::Benchmark* RegisterPeakMemory(const std::string& strName,
                                                          void (*pfn)(benchmark::State&)) {
    return benchmark::RegisterBenchmark(strName.c_str(), pfn)
        ->ArgNames({"events"})
        ->Arg(Scaled(g_nTenMillion))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace Bench
