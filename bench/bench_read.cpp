// Reading the log: GetEvent in row order and at random rows, and the
// device table.
#include "Adapters.h"
#include "BenchBodies.h"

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

}  // namespace

void RegisterReadBenchmarks() {
    RegisterSequential("BM_GetEventSequential", BM_ReadSequential<DjnlWriter, DjnlReader>, g_nTenMillion);
    RegisterRandom("BM_GetEventRandom", BM_ReadRandom<DjnlWriter, DjnlReader>, g_nTenMillion, g_nMillion);
    benchmark::RegisterBenchmark("BM_GetDevicesInfo", BM_GetDevicesInfo)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace Bench
