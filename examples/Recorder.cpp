// Example: a recorder of three simulated devices, written with the public
// C++ API only. Every 100 ms each device is sent a command; it answers with
// a signal after its own latency (2, 5 or 12 ms, plus up to 1 ms of jitter)
// and reports a status signal 50 ms after the command. The heater's last
// command goes unanswered, as a device that stopped responding leaves it.
//   qvdjnl_example_recorder LOG-PATH
#include <QVDjnl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The type codes the djnl tool reads in m_nType (the library stores any).
constexpr int32_t g_nTypeBoolean = 0;
constexpr int32_t g_nTypeInteger = 1;
constexpr int32_t g_nTypeDouble = 2;

constexpr int g_nCycles = 20;                          // commands per device
constexpr int64_t g_llCycleNs = 100'000'000;           // 100 ms between commands
constexpr int64_t g_llStatusNs = 50'000'000;           // status report 50 ms after a command
constexpr int64_t g_llJitterNs = 1'000'000;            // answers vary by up to 1 ms

struct SimulatedDevice {
    int32_t m_nId;
    int32_t m_nCommandId;  // the command it is sent
    int32_t m_nAnswerId;   // the signal it answers with
    int32_t m_nStatusId;   // its status signal
    int32_t m_nType;       // the value kind of both signals
    int64_t m_llLatencyNs; // answer time without jitter
    int64_t m_llOffsetNs;  // its first command after the start
    bool m_bLastUnanswered;
};

constexpr SimulatedDevice g_aDevices[] = {
    {1, 100, 110, 111, g_nTypeBoolean, 2'000'000, 0, false},           // valve: open/closed
    {2, 200, 210, 211, g_nTypeDouble, 5'000'000, 3'000'000, false},    // pump: flow in l/min
    {3, 300, 310, 311, g_nTypeInteger, 12'000'000, 7'000'000, true},   // heater: temperature in 0.1 °C
};

// A fixed linear congruential sequence: the same log on every run.
uint32_t g_uRandom = 12345;
int64_t Jitter() {
    g_uRandom = g_uRandom * 1664525u + 1013904223u;
    return static_cast<int64_t>(g_uRandom >> 8) % g_llJitterNs;
}

QVDjnlEvent Command(const SimulatedDevice& device, int64_t llTimeNs) {
    QVDjnlEvent event;
    event.m_tdTime = QVCmnTimeDiff(llTimeNs);
    event.m_nDeviceId = device.m_nId;
    event.m_nCommandId = device.m_nCommandId;
    return event;
}

QVDjnlEvent Signal(const SimulatedDevice& device, int32_t nSignalId, int64_t llTimeNs, int nCycle) {
    QVDjnlEvent event;
    event.m_tdTime = QVCmnTimeDiff(llTimeNs);
    event.m_nDeviceId = device.m_nId;
    event.m_nSignalId = nSignalId;
    QVDjnlSignalValue& value = event.m_SignalValue;
    value.m_bValid = true;
    value.m_nType = device.m_nType;
    value.m_bValue = nCycle % 2 == 0;
    value.m_llValue = 200 + 3 * nCycle;
    value.m_dValue = 12.5 + 0.25 * nCycle;
    return event;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvdjnl_example_recorder LOG-PATH\n");
        return 2;
    }
    std::vector<QVDjnlEvent> aEvents;
    for (const SimulatedDevice& device : g_aDevices) {
        for (int nCycle = 0; nCycle < g_nCycles; ++nCycle) {
            const int64_t llCommandNs = device.m_llOffsetNs + nCycle * g_llCycleNs;
            aEvents.push_back(Command(device, llCommandNs));
            if (device.m_bLastUnanswered && nCycle == g_nCycles - 1) continue;
            aEvents.push_back(Signal(device, device.m_nAnswerId, llCommandNs + device.m_llLatencyNs + Jitter(), nCycle));
            aEvents.push_back(Signal(device, device.m_nStatusId, llCommandNs + g_llStatusNs, nCycle));
        }
    }
    // A log holds the devices' events interleaved, in time order.
    std::stable_sort(aEvents.begin(), aEvents.end(), [](const QVDjnlEvent& a, const QVDjnlEvent& b) {
        return a.m_tdTime.GetTimeDiff() < b.m_tdTime.GetTimeDiff();
    });

    QVDjnlDeviceJournalCreator writer(argv[1]);
    if (!writer.IsValid()) {
        std::fprintf(stderr, "qvdjnl_example_recorder: cannot create %s\n", argv[1]);
        return 1;
    }
    std::vector<QVDjnlDeviceInfo> aDevices;
    for (const SimulatedDevice& device : g_aDevices) aDevices.emplace_back(device.m_nId, device.m_nType, -1);
    const bool bOk = writer.AddEvents(aEvents) == aEvents.size() && writer.SetDevicesInfo(aDevices) &&
                     writer.SetStartTime(QVCmnTime(std::chrono::system_clock::now())) &&
                     writer.SetDuration(QVCmnTimeDiff(g_nCycles * g_llCycleNs)) && writer.SetSampleRate(1000.0);
    if (!bOk) {
        std::fprintf(stderr, "qvdjnl_example_recorder: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("recorded %zu events of %zu devices into %s\n", aEvents.size(), aDevices.size(), argv[1]);
    return 0;
}
