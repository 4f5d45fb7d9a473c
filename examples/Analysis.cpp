// Example: an analysis of a recorded log, with the public C++ API only. For
// each device, the time from a command to the next signal of that device
// (its answer); a command followed by another command of the device, or by
// the end of the log, counts as unanswered. Prints one line per device:
//   device  commands  answered  min [ms]  mean [ms]  max [ms]
//   qvdjnl_example_analysis LOG-PATH
#include <QVDjnl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr size_t g_nRun = 4096;          // events read per call
constexpr double g_dNsPerMs = 1e6;

struct DeviceLatencies {
    int64_t m_llCommands = 0;
    int64_t m_llAnswered = 0;
    int64_t m_llMinNs = INT64_MAX;
    int64_t m_llMaxNs = INT64_MIN;
    double m_dSumNs = 0.0;
    std::optional<int64_t> m_llPendingNs;  // time of the command still waiting for its answer
};

void Note(const QVDjnlEvent& event, DeviceLatencies* pDevice) {
    const int64_t llTimeNs = event.m_tdTime.GetTimeDiff();
    if (event.m_nCommandId != -1) {
        ++pDevice->m_llCommands;
        pDevice->m_llPendingNs = llTimeNs;
    } else if (event.m_nSignalId != -1 && pDevice->m_llPendingNs) {
        const int64_t llLatencyNs = llTimeNs - *pDevice->m_llPendingNs;
        ++pDevice->m_llAnswered;
        pDevice->m_llMinNs = std::min(pDevice->m_llMinNs, llLatencyNs);
        pDevice->m_llMaxNs = std::max(pDevice->m_llMaxNs, llLatencyNs);
        pDevice->m_dSumNs += static_cast<double>(llLatencyNs);
        pDevice->m_llPendingNs.reset();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvdjnl_example_analysis LOG-PATH\n");
        return 2;
    }
    const QVDjnlDeviceJournal reader(argv[1]);
    const int64_t llEvents = reader.GetNrOfEvents();
    if (!reader.IsValid() || llEvents < 0) {
        std::fprintf(stderr, "qvdjnl_example_analysis: cannot read %s\n", argv[1]);
        return 1;
    }
    std::map<int32_t, DeviceLatencies> devices;  // by device id, printed in order
    std::vector<QVDjnlEvent> aEvents;
    for (int64_t llIndex = 0; llIndex < llEvents;) {
        const size_t nAsk = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(g_nRun), llEvents - llIndex));
        const size_t nRead = reader.GetEvents(llIndex, nAsk, &aEvents);
        for (size_t i = 0; i < nRead; ++i) Note(aEvents[i], &devices[aEvents[i].m_nDeviceId]);
        if (nRead < nAsk) {
            std::fprintf(stderr, "qvdjnl_example_analysis: %s: event %lld cannot be read\n", argv[1],
                         static_cast<long long>(llIndex + static_cast<int64_t>(nRead)));
            return 1;
        }
        llIndex += static_cast<int64_t>(nRead);
    }

    std::printf("%lld events, %zu devices\n", static_cast<long long>(llEvents), devices.size());
    std::printf("%6s %9s %9s %9s %10s %9s\n", "device", "commands", "answered", "min [ms]", "mean [ms]", "max [ms]");
    for (const auto& [nDevice, device] : devices) {
        if (device.m_llAnswered == 0) {
            std::printf("%6d %9lld %9lld %9s %10s %9s\n", nDevice, static_cast<long long>(device.m_llCommands), 0LL,
                        "-", "-", "-");
            continue;
        }
        std::printf("%6d %9lld %9lld %9.3f %10.3f %9.3f\n", nDevice, static_cast<long long>(device.m_llCommands),
                    static_cast<long long>(device.m_llAnswered), static_cast<double>(device.m_llMinNs) / g_dNsPerMs,
                    device.m_dSumNs / static_cast<double>(device.m_llAnswered) / g_dNsPerMs,
                    static_cast<double>(device.m_llMaxNs) / g_dNsPerMs);
    }
    return 0;
}
