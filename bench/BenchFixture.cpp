/*
 * Supplies the benchmarks with repeatable events, scaled sizes, a work folder and memory figures
 * of a child process. The scale setting and the event cycle are built on first use and then kept,
 * so changing QV_BENCH_SCALE later has no effect. InitWorkDir must succeed before NewPath is
 * called, because paths are joined to the folder it records. RunInChild forks, measures through
 * /proc and sends one plain struct back over a pipe.
 */
#include "BenchFixture.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

namespace Bench {
namespace {

std::filesystem::path g_pathWorkDir;  // empty until InitWorkDir

enum class EScale { eFull, eTiny, eFactor };

struct ScaleSetting {
    EScale m_eScale = EScale::eFull;
    double m_dFactor = 1.0;
    std::string m_strName = "full";
};

ScaleSetting ReadScale() {
    ScaleSetting setting;
    const char* psz = std::getenv("QV_BENCH_SCALE");
    if (psz == nullptr || *psz == '\0' || std::string(psz) == "full") return setting;
    setting.m_strName = psz;
    if (std::string(psz) == "tiny") {
        setting.m_eScale = EScale::eTiny;
        return setting;
    }
    char* pEnd = nullptr;
    const double d = std::strtod(psz, &pEnd);
    // The whole string must be one finite positive number: "0.5x" leaves pEnd on the x, and "inf"
    // parses but fails isfinite.
    if (pEnd != psz && *pEnd == '\0' && d > 0 && std::isfinite(d)) {
        setting.m_eScale = EScale::eFactor;
        setting.m_dFactor = d;
    } else {
        std::fprintf(stderr, "QV_BENCH_SCALE=%s not understood; using full sizes\n", psz);
        // Resets the name too, which already holds the rejected text.
        setting = ScaleSetting();
    }
    return setting;
}

const ScaleSetting& Scale() {
    static const ScaleSetting s_setting = ReadScale();
    return s_setting;
}

// Reads one "Key:   123 kB" line of /proc/self/status; -1 when absent.
int64_t ReadStatusKiB(const char* pszKey) {
    std::ifstream file("/proc/self/status");
    std::string strLine;
    // The colon ends the key, so a longer key with the same beginning cannot match.
    const std::string strKey = std::string(pszKey) + ":";
    while (std::getline(file, strLine)) {
        if (strLine.compare(0, strKey.size(), strKey) == 0) {
            return std::strtoll(strLine.c_str() + strKey.size(), nullptr, 10);
        }
    }
    return -1;
}

// Writing "5" to clear_refs sets the peak resident set to the current one.
[[nodiscard]] bool ResetPeakResidentSet() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool bOk = write(fd, "5", 1) == 1;
    close(fd);
    return bOk;
}

// Loops because write may take only part of the bytes or be interrupted by a signal.
[[nodiscard]] bool WriteAll(int fd, const void* p, size_t nBytes) {
    const auto* pByte = static_cast<const uint8_t*>(p);
    while (nBytes > 0) {
        const ssize_t n = write(fd, pByte, nBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pByte += n;
        nBytes -= static_cast<size_t>(n);
    }
    return true;
}

[[nodiscard]] bool ReadAll(int fd, void* p, size_t nBytes) {
    auto* pByte = static_cast<uint8_t*>(p);
    while (nBytes > 0) {
        const ssize_t n = read(fd, pByte, nBytes);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file: the writer closed its end before sending everything.
        if (n <= 0) return false;
        pByte += n;
        nBytes -= static_cast<size_t>(n);
    }
    return true;
}

std::vector<QVDjnlEvent> MakeEventCycle() {
    std::vector<QVDjnlEvent> events(static_cast<size_t>(g_nEventCycle));
    // The fixed seed gives every run and every implementation the same events.
    std::mt19937_64 rng(553);
    for (size_t n = 0; n < events.size(); ++n) {
        QVDjnlEvent& event = events[n];
        const uint64_t u = rng();
        // Time restarts with each cycle: row 4095 holds 511875000, row 4096 holds 0 again.
        event.m_tdTime = QVCmnTimeDiff(static_cast<int64_t>(n) * 125000);  // 8 kHz
        event.m_nDeviceId = static_cast<int32_t>(u % 16);
        // Commands, about a third of the events, leave the signal fields at their defaults.
        if (u % 3 == 0) {
            event.m_nCommandId = static_cast<int32_t>((u >> 8) % 100);
            continue;
        }
        QVDjnlSignalValue& value = event.m_SignalValue;
        event.m_nSignalId = static_cast<int32_t>((u >> 8) % 50);
        value.m_bValid = ((u >> 16) % 8) != 0;
        value.m_nType = static_cast<int32_t>((u >> 20) % 4);
        switch (value.m_nType) {
            case 0: value.m_bValue = ((u >> 24) & 1) != 0; break;
            // 40 random bits shifted down by half their range, so negative values occur too.
            case 1: value.m_llValue = static_cast<int64_t>(u >> 24) - (int64_t{1} << 39); break;
            // 53 bits fit a double exactly; scaled, they span 0 to just under 8192, then -1000 to
            // just under 7192.
            case 2: value.m_dValue = static_cast<double>(u >> 11) * 0x1p-40 - 1000.0; break;
            default: value.m_tdValue = QVCmnTimeDiff(static_cast<int64_t>((u >> 24) % 1000000000)); break;
        }
    }
    return events;
}

}  // namespace

int64_t Scaled(int64_t nFull) {
    const ScaleSetting& setting = Scale();
    switch (setting.m_eScale) {
        case EScale::eTiny:
            // Ten million rows become 3162, and 10 become 3.
            return std::max<int64_t>(1, std::llround(std::sqrt(static_cast<double>(nFull))));
        case EScale::eFactor:
            // The floor of 1 matters for small sizes: 10 rows at 0.01 would round to 0.
            return std::max<int64_t>(1, std::llround(static_cast<double>(nFull) * setting.m_dFactor));
        case EScale::eFull: break;
    }
    return nFull;
}

std::string ScaleName() { return Scale().m_strName; }

bool InitWorkDir() {
    const char* psz = std::getenv("QV_BENCH_DIR");
    if (psz == nullptr || *psz == '\0') psz = std::getenv("TMPDIR");
    if (psz == nullptr || *psz == '\0') psz = "/tmp";
    std::string strTemplate = (std::filesystem::path(psz) / "qv_bench.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable.
    if (mkdtemp(strTemplate.data()) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    g_pathWorkDir = strTemplate;
    return true;
}

void RemoveWorkDir() {
    if (g_pathWorkDir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(g_pathWorkDir, ec);
    // Clearing the path makes a second call do nothing.
    g_pathWorkDir.clear();
}

const std::filesystem::path& WorkDir() { return g_pathWorkDir; }

std::filesystem::path NewPath(const std::string& strStem) {
    // One counter serves all stems, so even equal stems get different paths.
    static int64_t s_nNext = 0;
    return g_pathWorkDir / (strStem + "." + std::to_string(s_nNext++));
}

int64_t FileSize(const std::filesystem::path& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

const std::vector<QVDjnlEvent>& EventCycle() {
    static const std::vector<QVDjnlEvent> s_events = MakeEventCycle();
    return s_events;
}

std::vector<int64_t> RandomRows(int64_t nRows, int64_t nCount) {
    std::vector<int64_t> rows(static_cast<size_t>(nCount));
    std::mt19937_64 rng(6000);
    // Both bounds are inclusive, so nRows must be at least 1; a row may be drawn more than once.
    std::uniform_int_distribution<int64_t> dist(0, nRows - 1);
    for (int64_t& nRow : rows) nRow = dist(rng);
    return rows;
}

ChildFigures RunInChild(const std::function<double()>& fnWork) {
    ChildFigures figures;
    int aFd[2];
    if (pipe(aFd) != 0) return figures;
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = fork();
    if (pid < 0) {
        close(aFd[0]);
        close(aFd[1]);
        return figures;
    }
    if (pid == 0) {
        close(aFd[0]);
        ChildFigures child;
        // Read before the work starts, as the base that the peak is compared with.
        const int64_t llStartKiB = ReadStatusKiB("VmRSS");
        if (ResetPeakResidentSet() && llStartKiB >= 0) {
            child.m_dSeconds = fnWork();
            const int64_t llPeakKiB = ReadStatusKiB("VmHWM");
            child.m_bOk = child.m_dSeconds >= 0 && llPeakKiB >= 0;
            child.m_dPeakGrowthMiB = static_cast<double>(llPeakKiB - llStartKiB) / 1024.0;
        }
        const bool bSent = WriteAll(aFd[1], &child, sizeof child);
        // No exit handlers: they belong to the parent (the work folder).
        _exit(bSent ? 0 : 1);
    }
    // Without closing this copy of the write end, ReadAll would wait forever if the child died
    // without sending.
    close(aFd[1]);
    ChildFigures child;
    const bool bRead = ReadAll(aFd[0], &child, sizeof child);
    close(aFd[0]);
    int nStatus = 0;
    // The child is reaped even when reading failed, so no zombie stays behind.
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // Otherwise figures keeps its default m_bOk of false, which callers see as failure.
    if (bRead && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) figures = child;
    return figures;
}

}  // namespace Bench
