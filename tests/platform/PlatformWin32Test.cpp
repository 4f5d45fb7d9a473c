// Windows-only promises of the platform layer: devices and pipes, error
// codes, handle inheritance, mandatory locks, shrinking under a view, locks
// and mappings across processes and 64-bit offsets; and the program
// layer's promises that need a second process (the writer probe, files
// removed by an interrupt). The rest of the program layer's Windows
// promises are in ProgramWin32Test.cpp.
//
// Windows has no fork: a test that needs a second process starts this
// program again with QV_PLATFORM_CHILD set. The child does its part while
// static objects are made, before gtest runs, and then waits to be ended
// with TerminateProcess, which runs no destructor and closes nothing, as a
// crash would.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ProgramPlatform.h"  // the children of the writer probe and interrupt tests
#include "OpenHandles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Plat::FileHandle;
using Plat::Lock;
using Plat::Mapping;
using Plat::OsError;

constexpr const wchar_t* g_pszChildVariable = L"QV_PLATFORM_CHILD";
constexpr auto g_tdPatience = std::chrono::seconds(20);
const std::string g_strText = "written through the mapping, never flushed";

// The "interrupts" child: the console handler, called as the OS calls it,
// in a process of its own (WatchInterrupts is for the whole process). 0 when
// every step held, else the number of the step that failed.
int InterruptsChild(const std::filesystem::path& path) {
    const std::filesystem::path a = std::filesystem::path(path).concat(".a");
    const std::filesystem::path b = std::filesystem::path(path).concat(".b");
    int nErrno = 0;
    std::FILE* pFile = Plat::OpenStream(a, Plat::StreamMode::eCreateNew, &nErrno);
    if (pFile == nullptr || !Plat::RemoveOnInterrupt(a)) return 10;
    // Not watched: the event goes on to the default handler, the open file
    // is deleted and goes once closed, and no interrupt is noted.
    if (Plat::CallInterruptHandlerForTesting(CTRL_C_EVENT) || Plat::InterruptRequested()) return 11;
    if (std::fputs("written after the delete", pFile) < 0 || std::fclose(pFile) != 0) return 12;
    if (std::filesystem::exists(a)) return 13;
    Plat::KeepOnInterrupt(a);
    // Watched: the first interrupt is taken and leaves the kept file; the
    // next one goes on and deletes it. A file taken off stays.
    std::ofstream(b) << "b";
    std::ofstream(a) << "a";
    if (!Plat::WatchInterrupts(nullptr) || !Plat::RemoveOnInterrupt(b) || !Plat::RemoveOnInterrupt(a)) return 20;
    Plat::KeepOnInterrupt(a);
    if (!Plat::CallInterruptHandlerForTesting(CTRL_BREAK_EVENT) || !Plat::InterruptRequested()) return 21;
    if (!std::filesystem::exists(b)) return 22;
    if (Plat::CallInterruptHandlerForTesting(CTRL_C_EVENT)) return 23;
    if (std::filesystem::exists(b) || !std::filesystem::exists(a)) return 24;
    return 0;
}

// The child's part: "writer" writes g_strText through a mapping across the
// first granule boundary and keeps the writer lock; "reader" keeps a reader
// lock. Either then creates <file>.ready and waits to be terminated.
// "interrupts" returns InterruptsChild's code at once.
int RunChild(const std::wstring& strMode, const std::filesystem::path& path) {
    if (strMode == L"interrupts") return InterruptsChild(path);
    Plat::Platform& platform = Plat::Native();
    FileHandle hFile = Plat::g_hInvalidFile;
    const size_t nGranule = platform.MapGranularity();
    if (strMode == L"writer") {
        Mapping mapping;
        if (!platform.OpenWrite(path, &hFile, nullptr) || !platform.TryLock(hFile, Lock::eWriter, nullptr) ||
            !platform.Reserve(hFile, 0, 2 * nGranule, nullptr) ||
            !platform.Map(hFile, 0, 2 * nGranule, true, &mapping, nullptr)) {
            return 1;
        }
        std::memcpy(mapping.m_pData + nGranule - 5, g_strText.data(), g_strText.size());
    } else if (strMode == L"reader") {
        if (!platform.OpenRead(path, &hFile, nullptr) || !platform.TryLock(hFile, Lock::eReader, nullptr)) {
            return 1;
        }
    } else {
        return 2;
    }
    std::ofstream(std::filesystem::path(path).concat(".ready")) << "ready";
    // Never outlives a parent that failed before terminating it.
    std::this_thread::sleep_for(g_tdPatience);
    return 3;
}

int RunChildIfAsked() {
    wchar_t aValue[1024] = {};
    const DWORD nLength = GetEnvironmentVariableW(g_pszChildVariable, aValue, 1024);
    if (nLength == 0 || nLength >= 1024) return 0;
    const std::wstring strValue(aValue, nLength);
    const size_t nBar = strValue.find(L'|');
    if (nBar == std::wstring::npos) std::_Exit(2);
    std::_Exit(RunChild(strValue.substr(0, nBar), std::filesystem::path(strValue.substr(nBar + 1))));
}

const int g_nChild = RunChildIfAsked();

// This program, started again in a child role on a file.
class Child {
public:
    Child(const wchar_t* pszMode, const std::filesystem::path& path) : m_ready(path) {
        m_ready.concat(".ready");
        wchar_t aExe[MAX_PATH] = {};
        const DWORD nExe = GetModuleFileNameW(nullptr, aExe, MAX_PATH);
        const std::wstring strValue = std::wstring(pszMode) + L"|" + path.wstring();
        std::wstring strCommand = L"\"" + std::wstring(aExe, nExe) + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        // The child inherits the environment as it is at CreateProcessW.
        SetEnvironmentVariableW(g_pszChildVariable, strValue.c_str());
        m_bStarted = nExe > 0 && nExe < MAX_PATH &&
                     CreateProcessW(aExe, strCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                    &m_process) != FALSE;
        SetEnvironmentVariableW(g_pszChildVariable, nullptr);
    }

    ~Child() {
        if (!m_bStarted) return;
        Terminate();
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the child has done its part; false when it ended first.
    bool AwaitReady() {
        const auto tmEnd = std::chrono::steady_clock::now() + g_tdPatience;
        while (m_bStarted && std::chrono::steady_clock::now() < tmEnd) {
            if (std::filesystem::exists(m_ready)) return true;
            if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_OBJECT_0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Ends the child at once, as a crash would; its exit code.
    DWORD Terminate() {
        TerminateProcess(m_process.hProcess, 99);
        WaitForSingleObject(m_process.hProcess, INFINITE);
        DWORD nCode = 0;
        GetExitCodeProcess(m_process.hProcess, &nCode);
        return nCode;
    }

private:
    std::filesystem::path m_ready;
    PROCESS_INFORMATION m_process = {};
    bool m_bStarted = false;
};

class PlatformWin32Test : public QVTest::OpenHandles {
protected:
    PlatformWin32Test() : OpenHandles("platform-win32") {}

    // Windows may free the locks of an ended process "when resources
    // allow": a lock taken right after the end is retried for a while.
    bool LockSoon(FileHandle hFile, Lock eLock) {
        const auto tmEnd = std::chrono::steady_clock::now() + g_tdPatience;
        while (!m_platform.TryLock(hFile, eLock, nullptr)) {
            if (std::chrono::steady_clock::now() >= tmEnd) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(PlatformWin32Test, DevicesAndPipesAreRefusedWithoutBlocking) {
    // A pipe server waiting for a client: opening it as a client succeeds
    // and gives a handle that is no disk file. One instance per open, as a
    // client takes the instance it connects to.
    const std::wstring strPipe = L"\\\\.\\pipe\\qv-platform-" + std::to_wstring(GetCurrentProcessId());
    struct Case {
        const char* m_pszName;
        std::filesystem::path m_path;
        bool m_bPipe;
        int m_nCode;
        Plat::ErrorKind m_eKind;
    } aCases[] = {{"null device", L"NUL", false, ERROR_BAD_FILE_TYPE, Plat::ErrorKind::eNotRegularFile},
                  {"named pipe", strPipe, true, ERROR_BAD_FILE_TYPE, Plat::ErrorKind::eNotRegularFile},
                  {"folder", m_dir.Path(), false, ERROR_ACCESS_DENIED, Plat::ErrorKind::eIsFolder}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        for (const bool bWritable : {false, true}) {
            SCOPED_TRACE(bWritable ? "OpenWrite" : "OpenRead");
            HANDLE hPipe = INVALID_HANDLE_VALUE;
            if (c.m_bPipe) {
                hPipe = CreateNamedPipeW(strPipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0,
                                         nullptr);
                ASSERT_NE(hPipe, INVALID_HANDLE_VALUE);
            }
            FileHandle hFile = 42;
            OsError error;
            EXPECT_FALSE(bWritable ? m_platform.OpenWrite(c.m_path, &hFile, &error)
                                   : m_platform.OpenRead(c.m_path, &hFile, &error));
            EXPECT_EQ(hFile, Plat::g_hInvalidFile);
            EXPECT_EQ(error.m_nCode, c.m_nCode) << error.m_pszCall;
            EXPECT_EQ(error.m_eKind, c.m_eKind) << error.m_pszCall;
            if (hPipe != INVALID_HANDLE_VALUE) CloseHandle(hPipe);
        }
    }
}

TEST_F(PlatformWin32Test, FailuresReportTheirCodeAndCall) {
    const FileHandle hFile = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.WriteAt(hFile, 0, "0123456789", 10, nullptr));
    const FileHandle hSecond = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hFile, Lock::eWriter, nullptr));
    char aBuffer[16] = {};
    Mapping mapping;
    struct Case {
        const char* m_pszName;
        bool (*m_pCall)(Plat::Platform&, FileHandle, FileHandle, char*, Mapping*, OsError*);
        int m_nCode;
        Plat::ErrorKind m_eKind;
    } aCases[] = {
        {"missing file",
         [](Plat::Platform& p, FileHandle, FileHandle, char*, Mapping*, OsError* e) {
             FileHandle h;
             return p.OpenRead(L"no-such-file.bin", &h, e);
         },
         ERROR_FILE_NOT_FOUND, Plat::ErrorKind::eNotFound},
        {"missing folder",
         [](Plat::Platform& p, FileHandle, FileHandle, char*, Mapping*, OsError* e) {
             FileHandle h;
             return p.OpenWrite(L"no-such-folder\\a.bin", &h, e);
         },
         ERROR_PATH_NOT_FOUND, Plat::ErrorKind::eNotFound},
        {"read past the end",
         [](Plat::Platform& p, FileHandle h, FileHandle, char* b, Mapping*, OsError* e) {
             return p.ReadAt(h, 8, b, 3, e);
         },
         ERROR_HANDLE_EOF, Plat::ErrorKind::ePastEnd},
        {"map past the end",
         [](Plat::Platform& p, FileHandle h, FileHandle, char*, Mapping* m, OsError* e) {
             return p.Map(h, 0, 11, false, m, e);
         },
         ERROR_HANDLE_EOF, Plat::ErrorKind::ePastEnd},
        {"map off the granularity",
         [](Plat::Platform& p, FileHandle h, FileHandle, char*, Mapping* m, OsError* e) {
             return p.Map(h, 4096, 1, false, m, e);
         },
         ERROR_INVALID_PARAMETER, Plat::ErrorKind::eInvalid},
        {"second writer",
         [](Plat::Platform& p, FileHandle, FileHandle h2, char*, Mapping*, OsError* e) {
             return p.TryLock(h2, Lock::eWriter, e);
         },
         ERROR_LOCK_VIOLATION, Plat::ErrorKind::eWouldBlock},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        OsError error;
        EXPECT_FALSE(c.m_pCall(m_platform, hFile, hSecond, aBuffer, &mapping, &error));
        EXPECT_EQ(error.m_nCode, c.m_nCode);
        EXPECT_EQ(error.m_eKind, c.m_eKind);
        EXPECT_NE(error.m_pszCall, nullptr);
        EXPECT_EQ(mapping.m_pData, nullptr);
    }
}

TEST_F(PlatformWin32Test, HandlesAreNotInherited) {
    for (const bool bWritable : {false, true}) {
        SCOPED_TRACE(bWritable ? "OpenWrite" : "OpenRead");
        const FileHandle hFile = OpenWrite(m_file);
        const FileHandle hOpened = bWritable ? hFile : OpenRead(m_file);
        DWORD nFlags = 0;
        ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(hOpened), &nFlags));
        EXPECT_EQ(nFlags & HANDLE_FLAG_INHERIT, 0u);
    }
}

// Windows byte-range locks are mandatory: had the locks been placed on
// bytes of the file, a reader could not read them while a writer lives.
TEST_F(PlatformWin32Test, WriterLockShutsNoReaderOut) {
    const FileHandle hWriter = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eWriter, nullptr));
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eReader, nullptr));
    ASSERT_TRUE(m_platform.WriteAt(hWriter, 0, "header", 6, nullptr));
    const FileHandle hReader = OpenRead(m_file);
    ASSERT_TRUE(m_platform.TryLock(hReader, Lock::eReader, nullptr));
    const FileHandle hOther = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.WriteAt(hOther, 6, "!", 1, nullptr)) << "another handle may still write";
    char aRead[7] = {};
    OsError error;
    EXPECT_TRUE(m_platform.ReadAt(hReader, 0, aRead, 7, &error)) << error.m_nCode;
    EXPECT_EQ(std::string(aRead, 7), "header!");
    uint64_t nSize = 0;
    ASSERT_TRUE(m_platform.GetSize(hWriter, &nSize, nullptr));
    EXPECT_EQ(nSize, 7u) << "locks never change the size";
}

TEST_F(PlatformWin32Test, ShrinkingWaitsForEveryViewToGo) {
    const size_t nGranule = m_platform.MapGranularity();
    const FileHandle hFile = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, 2 * nGranule, nullptr));
    Mapping mapping;
    ASSERT_TRUE(m_platform.Map(hFile, 0, 2 * nGranule, true, &mapping, nullptr));
    OsError error;
    EXPECT_FALSE(m_platform.Truncate(hFile, nGranule, &error)) << "Windows refuses to cut a mapped file";
    EXPECT_EQ(error.m_nCode, ERROR_USER_MAPPED_FILE);
    EXPECT_TRUE(m_platform.Reserve(hFile, 0, 3 * nGranule, nullptr)) << "growing under a view works";
    m_platform.Unmap(&mapping);
    EXPECT_TRUE(m_platform.Truncate(hFile, nGranule, &error)) << error.m_nCode;
    uint64_t nSize = 0;
    ASSERT_TRUE(m_platform.GetSize(hFile, &nSize, nullptr));
    EXPECT_EQ(nSize, nGranule);
}

TEST_F(PlatformWin32Test, MappedWritesSurviveATerminatedWriter) {
    const size_t nGranule = m_platform.MapGranularity();
    Child child(L"writer", m_file);
    ASSERT_TRUE(child.AwaitReady());
    const FileHandle hFile = OpenWrite(m_file);
    EXPECT_FALSE(m_platform.TryLock(hFile, Lock::eWriter, nullptr)) << "the child holds the writer lock";
    std::string read(g_strText.size(), '\0');
    ASSERT_TRUE(m_platform.ReadAt(hFile, nGranule - 5, read.data(), read.size(), nullptr));
    EXPECT_EQ(read, g_strText) << "mapped bytes are seen by ReadAt at once";

    EXPECT_EQ(child.Terminate(), 99u);
    read.assign(read.size(), '\0');
    ASSERT_TRUE(m_platform.ReadAt(hFile, nGranule - 5, read.data(), read.size(), nullptr));
    EXPECT_EQ(read, g_strText);
    EXPECT_TRUE(LockSoon(hFile, Lock::eWriter)) << "a terminated writer's lock is released";
}

// A writer in another process is seen by a reader's probe while it lives,
// and not once it was terminated; the probe never keeps it out of its lock.
TEST_F(PlatformWin32Test, HasOtherWriterSeesAWriterInAnotherProcess) {
    Close(OpenWrite(m_file));
    const FileHandle hReader = OpenRead(m_file);
    bool bWriter = true;
    ASSERT_TRUE(Plat::HasOtherWriter(hReader, &bWriter, nullptr));
    EXPECT_FALSE(bWriter);
    Child child(L"writer", m_file);
    ASSERT_TRUE(child.AwaitReady()) << "the child took the writer lock after the probe";
    ASSERT_TRUE(Plat::HasOtherWriter(hReader, &bWriter, nullptr));
    EXPECT_TRUE(bWriter);
    child.Terminate();
    const auto tmEnd = std::chrono::steady_clock::now() + g_tdPatience;
    do {
        ASSERT_TRUE(Plat::HasOtherWriter(hReader, &bWriter, nullptr));
        if (bWriter) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (bWriter && std::chrono::steady_clock::now() < tmEnd);
    EXPECT_FALSE(bWriter) << "a terminated writer's lock is released";
}

TEST_F(PlatformWin32Test, ReadersInOtherProcessesAreSeen) {
    const FileHandle hWriter = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eWriter, nullptr));
    Child child(L"reader", m_file);
    ASSERT_TRUE(child.AwaitReady());
    OsError error;
    EXPECT_FALSE(m_platform.NoOtherUsers(hWriter, &error));
    EXPECT_EQ(error.m_nCode, ERROR_LOCK_VIOLATION);
    child.Terminate();
    const auto tmEnd = std::chrono::steady_clock::now() + g_tdPatience;
    bool bAlone = false;
    while (!(bAlone = m_platform.NoOtherUsers(hWriter, nullptr)) && std::chrono::steady_clock::now() < tmEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(bAlone) << "a terminated reader's lock is released";
}

// The files kept by RemoveOnInterrupt, with and without WatchInterrupts,
// in a child (see InterruptsChild for the steps).
TEST_F(PlatformWin32Test, AnInterruptThatEndsTheProcessDeletesTheKeptFiles) {
    Child child(L"interrupts", m_file);
    EXPECT_FALSE(child.AwaitReady()) << "the child ends by itself";
    EXPECT_EQ(child.Terminate(), 0u) << "the step that failed";
}

// OVERLAPPED and MapViewOfFile take offsets as two 32-bit halves. The file
// is grown by Truncate, without reserving: sparse under Wine, while NTFS
// allocates it (the test then needs 4 GiB of free disk).
TEST_F(PlatformWin32Test, OffsetsPastFourGiBWork) {
    const uint64_t nFourGiB = uint64_t{1} << 32;
    const size_t nGranule = m_platform.MapGranularity();
    const FileHandle hFile = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.Truncate(hFile, nFourGiB + 2 * nGranule, nullptr));
    ASSERT_TRUE(m_platform.WriteAt(hFile, nFourGiB + 3, "far", 3, nullptr));
    char aLow[3] = {'x', 'x', 'x'};
    ASSERT_TRUE(m_platform.ReadAt(hFile, 3, aLow, 3, nullptr));
    EXPECT_EQ(std::string(aLow, 3), std::string(3, '\0')) << "the write did not wrap to the low 32 bits";

    Mapping mapping;
    ASSERT_TRUE(m_platform.Map(hFile, nFourGiB, nGranule, true, &mapping, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.m_pData) + 3, 3), "far");
    std::memcpy(mapping.m_pData + 10, "mapped", 6);
    ASSERT_TRUE(m_platform.SyncMapping(mapping, 10, 6, nullptr));
    m_platform.Unmap(&mapping);
    char aHigh[6] = {};
    ASSERT_TRUE(m_platform.ReadAt(hFile, nFourGiB + 10, aHigh, 6, nullptr));
    EXPECT_EQ(std::string(aHigh, 6), "mapped");
    ASSERT_TRUE(m_platform.Truncate(hFile, 0, nullptr));
}

}  // namespace
