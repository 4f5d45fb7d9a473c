// A log writer ended by TerminateProcess keeps every event it reported
// stored: the Windows counterpart of the fork-and-SIGKILL tests. Windows
// has no fork, so this program starts itself again with QV_CRASH_CHILD
// naming the log; the child appends events while static objects are made,
// before gtest runs, and reports each stored row through its stdout pipe.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "CrossPlatformLog.h"
#include "TempDir.h"

#include <QVDjnl.h>
#include <QVClaVerify.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

constexpr const wchar_t* g_pszChildVariable = L"QV_CRASH_CHILD";
constexpr int64_t g_llChildRows = 1'000'000;  // far more than a trial lets it write

// The event of row nRow: the sample's kinds in turn, the row in the time.
QVDjnlEvent EventOfRow(int64_t nRow) {
    QVDjnlEvent event = QVCross::SampleEvent(static_cast<int>(nRow % QVCross::g_nSampleEvents));
    event.m_tdTime = QVCmnTimeDiff(nRow);
    return event;
}

[[noreturn]] void AppendAndReport(const std::filesystem::path& path) {
    const HANDLE hReport = GetStdHandle(STD_OUTPUT_HANDLE);
    QVDjnlDeviceJournalCreator writer(path);
    for (int64_t nRow = 0; nRow < g_llChildRows; ++nRow) {
        if (writer.AddEvent(EventOfRow(nRow)) != nRow) std::_Exit(3);
        DWORD nWritten = 0;
        if (!WriteFile(hReport, &nRow, sizeof nRow, &nWritten, nullptr) || nWritten != sizeof nRow) std::_Exit(4);
    }
    // Ends only by TerminateProcess; never outlives a parent that failed.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(5);
}

int RunChildIfAsked() {
    wchar_t aValue[1024] = {};
    const DWORD nLength = GetEnvironmentVariableW(g_pszChildVariable, aValue, 1024);
    if (nLength == 0 || nLength >= 1024) return 0;
    AppendAndReport(std::filesystem::path(std::wstring(aValue, nLength)));
}

const int g_nChild = RunChildIfAsked();

// Reads one report; false at the end of the pipe.
bool ReadReport(HANDLE hPipe, int64_t* pllRow) {
    auto* p = reinterpret_cast<char*>(pllRow);
    DWORD nLeft = sizeof *pllRow;
    while (nLeft > 0) {
        DWORD nRead = 0;
        if (!ReadFile(hPipe, p, nLeft, &nRead, nullptr) || nRead == 0) return false;
        p += nRead;
        nLeft -= nRead;
    }
    return true;
}

TEST(TerminatedWriterTest, EveryReportedEventSurvives) {
    QVTest::TempDir dir("terminated");
    const uint32_t nSeed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 random(nSeed);
    wchar_t aExe[MAX_PATH] = {};
    const DWORD nExe = GetModuleFileNameW(nullptr, aExe, MAX_PATH);
    ASSERT_TRUE(nExe > 0 && nExe < MAX_PATH);

    for (int nTrial = 0; nTrial < 4; ++nTrial) {
        SCOPED_TRACE("trial " + std::to_string(nTrial));
        const std::filesystem::path path = dir.File("log" + std::to_string(nTrial) + ".djnl");
        SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE hRead = nullptr;
        HANDLE hWrite = nullptr;
        ASSERT_TRUE(CreatePipe(&hRead, &hWrite, &inherit, 0));
        ASSERT_TRUE(SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0));
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = hWrite;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process = {};
        std::wstring strCommand = L"\"" + std::wstring(aExe, nExe) + L"\"";
        SetEnvironmentVariableW(g_pszChildVariable, path.c_str());
        const BOOL bStarted =
            CreateProcessW(aExe, strCommand.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        SetEnvironmentVariableW(g_pszChildVariable, nullptr);
        CloseHandle(hWrite);
        ASSERT_TRUE(bStarted);

        // Reports for a random while, then the end without warning.
        const int64_t llReports = 1 + static_cast<int64_t>(random() % 3000);
        int64_t llLast = -1;
        int64_t llRow = 0;
        while (llLast + 1 < llReports && ReadReport(hRead, &llRow)) llLast = llRow;
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD nCode = 0;
        GetExitCodeProcess(process.hProcess, &nCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        while (ReadReport(hRead, &llRow)) llLast = llRow;  // sent before the end
        CloseHandle(hRead);
        ASSERT_EQ(nCode, 99u) << "the child ended by itself";
        ASSERT_GE(llLast, 0) << "the child reported nothing";

        SCOPED_TRACE("last reported row " + std::to_string(llLast));
        const QVDjnlDeviceJournal reader(path);
        ASSERT_TRUE(reader.IsValid());
        const int64_t llEvents = reader.GetNrOfEvents();
        EXPECT_GE(llEvents, llLast + 1);
        EXPECT_LE(llEvents, llLast + 2) << "at most the event being added at the end";
        for (int64_t n = 0; n < llEvents; ++n) {
            QVDjnlEvent event;
            ASSERT_TRUE(reader.GetEvent(n, &event));
            const std::vector<std::string> diffs = QVCross::CompareEvent(n, event, EventOfRow(n));
            if (!diffs.empty()) {
                ADD_FAILURE() << diffs.front() << " (of " << llEvents << " events)";
                break;
            }
        }
        const QVClaVerifyReport report = QVClaVerifyFile(path);
        EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
        EXPECT_FALSE(report.m_bCleanClose);
    }
}

}  // namespace
