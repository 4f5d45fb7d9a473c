// djnl demo: records a small, realistic log and shows what info says of it.
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "io/LogOpen.h"
#include "io/OsReason.h"
#include "io/OutputFile.h"
#include "text/ValueKind.h"

#include <ProgramPlatform.h>

#include <QVClaVerify.h>
#include <QVDjnlDeviceJournalCreator.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

namespace Djnl::Tool {

namespace {
// A bench of four devices over ten seconds:
//   1 trigger box  commands 1 (arm) and 2 (release); signal 10, boolean (door closed)
//   2 thermometer  signal 20, double (degrees Celsius), every 100 ms; one
//                  reading of NaN (a dropout)
//   3 encoder      signal 30, integer (position in counts), every 50 ms
//   4 valve        commands 1 (open) and 2 (close); signal 40, duration (time open)
// Device table entries are (device id, device kind, -1).
constexpr int64_t g_llDemoMilliseconds = 10000;
constexpr double g_dDemoSampleRate = 1000.0;  // Hz
constexpr int64_t g_llNanosecondsPerMillisecond = 1000000;
constexpr int64_t g_llDeviceOffset = 37000;  // ns between events of one millisecond, by device

// Deterministic noise, so that every demo log holds the same events.
class Noise {
public:
    double Next() {  // uniform in [-1, 1)
        m_nState = m_nState * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(m_nState >> 11) / static_cast<double>(1ULL << 52) - 1.0;
    }

private:
    uint64_t m_nState = 0x2545F4914F6CDD1DULL;
};

QVDjnlEvent Command(int64_t llMilliseconds, int32_t nDevice, int32_t nCommand) {
    QVDjnlEvent event;
    event.m_tdTime = QVCmnTimeDiff(llMilliseconds * g_llNanosecondsPerMillisecond + nDevice * g_llDeviceOffset);
    event.m_nDeviceId = nDevice;
    event.m_nCommandId = nCommand;
    return event;
}

QVDjnlEvent Signal(int64_t llMilliseconds, int32_t nDevice, int32_t nSignal, ValueKind eKind) {
    QVDjnlEvent event = Command(llMilliseconds, nDevice, -1);
    event.m_nSignalId = nSignal;
    event.m_SignalValue.m_bValid = true;
    event.m_SignalValue.m_nType = static_cast<int32_t>(eKind);
    return event;
}

std::vector<QVDjnlEvent> DemoEvents() {
    std::vector<QVDjnlEvent> aEvents;
    Noise noise;
    int64_t llPosition = 0;
    bool bDoorClosed = false;
    int64_t llValveOpenedAt = -1;
    for (int64_t llMs = 0; llMs < g_llDemoMilliseconds; ++llMs) {
        if (llMs == 20) aEvents.push_back(Command(llMs, 1, 1));
        if (llMs % 1000 == 500) {
            bDoorClosed = !bDoorClosed;
            QVDjnlEvent event = Signal(llMs, 1, 10, ValueKind::eBoolean);
            event.m_SignalValue.m_bValue = bDoorClosed;
            aEvents.push_back(event);
        }
        if (llMs == g_llDemoMilliseconds - 20) aEvents.push_back(Command(llMs, 1, 2));
        if (llMs % 100 == 0) {
            QVDjnlEvent event = Signal(llMs, 2, 20, ValueKind::eDouble);
            event.m_SignalValue.m_dValue = llMs == 6300 ? std::numeric_limits<double>::quiet_NaN()
                                                        : std::round((21.5 + 0.4 * std::sin(llMs / 1500.0) +
                                                                      0.05 * noise.Next()) * 1000.0) / 1000.0;
            aEvents.push_back(event);
        }
        if (llMs % 50 == 10) {
            llPosition += 120 + static_cast<int64_t>(40 * noise.Next());
            QVDjnlEvent event = Signal(llMs, 3, 30, ValueKind::eInteger);
            event.m_SignalValue.m_llValue = llPosition;
            aEvents.push_back(event);
        }
        if (llMs % 2000 == 700) {
            aEvents.push_back(Command(llMs, 4, 1));
            llValveOpenedAt = llMs;
        }
        if (llValveOpenedAt >= 0 && llMs == llValveOpenedAt + 600 + (llValveOpenedAt / 2000) * 50) {
            aEvents.push_back(Command(llMs, 4, 2));
            QVDjnlEvent event = Signal(llMs, 4, 40, ValueKind::eDuration);
            event.m_SignalValue.m_tdValue = QVCmnTimeDiff((llMs - llValveOpenedAt) * g_llNanosecondsPerMillisecond);
            aEvents.push_back(event);
            llValveOpenedAt = -1;
        }
    }
    return aEvents;
}

// Writes the demo log at the path; false with *pstrError set on any failed
// write, and *peCreate set to the create's status when the log could not
// be created at all (the path is left as it was then).
bool WriteDemo(const std::filesystem::path& path, int64_t* pllEvents, QVClaStatus* peCreate, std::string* pstrError) {
    const std::vector<QVDjnlEvent> aEvents = DemoEvents();
    *pllEvents = static_cast<int64_t>(aEvents.size());
    QVDjnlDeviceJournalCreator writer(path);
    *peCreate = writer.IsValid() ? QVClaStatus::eOk : writer.GetStatus();
    if (!writer.IsValid()) return false;
    bool bOk = writer.SetDevicesInfo({QVDjnlDeviceInfo(1, 100, -1), QVDjnlDeviceInfo(2, 200, -1),
                                      QVDjnlDeviceInfo(3, 300, -1), QVDjnlDeviceInfo(4, 400, -1)});
    bOk = writer.SetStartTime(QVCmnTime(QVCmnTime::eInitNow)) && bOk;
    bOk = writer.SetDuration(QVCmnTimeDiff::FromDuration(std::chrono::milliseconds(g_llDemoMilliseconds))) && bOk;
    bOk = writer.SetSampleRate(g_dDemoSampleRate) && bOk;
    for (size_t i = 0; i < aEvents.size() && bOk; ++i) {
        bOk = writer.AddEvent(aEvents[i]) == static_cast<int64_t>(i);
    }
    if (!bOk) *pstrError = "the log could not be written: " + FailureReason(writer.GetStatus(), writer.GetOsError());
    return bOk;
}
}  // namespace

int RunDemo(const std::filesystem::path& path, bool bForce) {
    std::error_code ec;
    const std::filesystem::path pathFolder = path.parent_path().empty() ? "." : path.parent_path();
    if (!std::filesystem::is_directory(pathFolder, ec)) {
        PrintError("djnl: cannot write " + Quoted(path) + ": no such folder");
        return g_nExitFailure;
    }
    if (std::filesystem::is_directory(path, ec)) {
        PrintError("djnl: cannot write " + Quoted(path) + ": is a folder");
        return g_nExitFailure;
    }
    const bool bExists = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (bExists && !bForce) {
        PrintError("djnl: " + Quoted(path) + " exists; 'djnl demo --force' replaces it");
        return g_nExitCannotOpen;
    }
    // The log is created at the path itself, never renamed over it: the
    // library's create refuses a path that a live writer or reader holds
    // open and leaves that file as it is, while a rename would replace it.
    const auto Fail = [&](const std::string& strReason, bool bRemove) {
        Plat::KeepOnInterrupt(path);
        if (bRemove) {
            std::error_code ecRemove;
            std::filesystem::remove(path, ecRemove);
        }
        PrintError("djnl: cannot write " + Quoted(path) + ": " + strReason);
        return g_nExitFailure;
    };
    std::string strError;
    int64_t llEvents = 0;
    QVClaStatus eCreate = QVClaStatus::eOk;
    bool bWritten = false;
    try {
        // Until the log is complete an interrupt removes it: what was there
        // before is gone once the create succeeded.
        if (!bExists) static_cast<void>(Plat::RemoveOnInterrupt(path));
        bWritten = WriteDemo(path, &llEvents, &eCreate, &strError);
    } catch (const std::exception& e) {
        return Fail(e.what(), !bExists);
    }
    if (eCreate == QVClaStatus::eLocked) {
        Plat::KeepOnInterrupt(path);
        PrintError("djnl: cannot write " + Quoted(path) + ": a writer or reader has the log open");
        return g_nExitCannotOpen;
    }
    if (eCreate != QVClaStatus::eOk) {
        // A create that failed after making the file (a full disk) may leave
        // it empty; what was there before stays as the library left it.
        const std::string strReason = CreateReason(path);
        return Fail(strReason.empty() ? StatusReason(eCreate) : strReason, !bExists);
    }
    if (!bWritten) return Fail(strError, true);
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    if (report.m_eStatus != QVClaStatus::eOk || report.m_llRowsCommitted != llEvents) {
        return Fail("the recorded log does not check out: " +
                        (report.m_strDetail.empty() ? StatusReason(report.m_eStatus) : report.m_strDetail),
                    true);
    }
    Plat::KeepOnInterrupt(path);

    return PrintInfo(path, g_nExitFailure);
}

CommandRun AddDemoCommand(CLI::App* pApp) {
    struct Arguments {
        std::string m_strPath;
        bool m_bForce = false;
    };
    auto pArgs = std::make_shared<Arguments>();
    CLI::App* pCommand = pApp->add_subcommand(
        "demo", "Record a sample log at FILE and show its info; refuses an existing FILE (exit 2) unless --force");
    pCommand->add_option("FILE", pArgs->m_strPath, "The log to write")->required();
    pCommand->add_flag("--force", pArgs->m_bForce,
                       "Replace an existing FILE; never one that a writer or reader holds open (exit 2)");
    return [pArgs] {
        if (pArgs->m_strPath == "-") {
            PrintError("djnl: demo: '-' names no file to record into; give a file name");
            return g_nExitUsage;
        }
        return RunOnLog(pArgs->m_strPath, [&](const std::filesystem::path& path) { return RunDemo(path, pArgs->m_bForce); });
    };
}

}  // namespace Djnl::Tool
