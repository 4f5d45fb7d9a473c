// The speed suite's entry: one work folder per run, every group registered,
// and a warning when the figures would mean nothing.
#include "BenchFixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
    std::fputs("***WARNING*** qv_bench was built without optimisation or with assertions;"
               " its figures are not the library's speed\n",
               stderr);
    benchmark::AddCustomContext("qv_build", "unoptimised");
#else
    benchmark::AddCustomContext("qv_build", "optimised");
#endif
    benchmark::AddCustomContext("qv_scale", Bench::ScaleName());
    if (!Bench::InitWorkDir()) return 1;
    benchmark::AddCustomContext("qv_work_dir", Bench::WorkDir().string());

    Bench::RegisterWriteBenchmarks();
    Bench::RegisterBaselineBenchmarks();
    Bench::RegisterReadBenchmarks();
    Bench::RegisterOpenBenchmarks();
    Bench::RegisterCApiBenchmarks();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Bench::RemoveWorkDir();
    return 0;
}
