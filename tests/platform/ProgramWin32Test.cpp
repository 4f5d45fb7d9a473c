// Windows-only promises of the program layer that one process can check:
// error codes, file identities through links and renames, the console
// handler of interrupts and new streams. Those that need a second process
// are in PlatformWin32Test.cpp, beside its child processes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ProgramPlatform.h"
#include "OpenHandles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Plat::FileHandle;
using Plat::OsError;

class ProgramWin32Test : public QVTest::OpenHandles {
protected:
    ProgramWin32Test() : OpenHandles("program-win32") {}
};

TEST_F(ProgramWin32Test, FailuresReportTheirCodeAndCall) {
    struct Case {
        const char* m_pszName;
        std::filesystem::path m_path;
        int m_nCode;
    } aCases[] = {
        {"identity of a missing file", L"no-such-file.bin", ERROR_FILE_NOT_FOUND},
        {"identity in a missing folder", L"no-such-folder\\a.bin", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        OsError error;
        Plat::FileId id;
        EXPECT_FALSE(Plat::GetFileIdAt(c.m_path, &id, &error));
        EXPECT_EQ(error.m_nCode, c.m_nCode);
        EXPECT_EQ(error.m_eKind, Plat::ErrorKind::eNotFound);
        EXPECT_NE(error.m_pszCall, nullptr);
    }
}

// The identity is the volume serial number and the file index of the
// file, the same through a hard link and another spelling of the name;
// another file renamed over the path has another, while the old one, still
// there under its hard link, keeps its own.
TEST_F(ProgramWin32Test, FileIdIsTheVolumeSerialAndFileIndex) {
    const FileHandle hFile = OpenWrite(m_file);
    Plat::FileId id;
    ASSERT_TRUE(Plat::GetFileId(hFile, &id, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    ASSERT_TRUE(GetFileInformationByHandle(reinterpret_cast<HANDLE>(hFile), &info));
    EXPECT_EQ(id.m_nVolume, info.dwVolumeSerialNumber);
    EXPECT_EQ(id.m_nFile, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);

    const std::filesystem::path hard = m_dir.File("hard-link.bin");
    ASSERT_TRUE(CreateHardLinkW(hard.c_str(), m_file.c_str(), nullptr)) << GetLastError();
    for (const std::filesystem::path& path : {hard, m_dir.File("ARCHIVE.BIN")}) {
        SCOPED_TRACE(path.string());
        Plat::FileId idAt;
        ASSERT_TRUE(Plat::GetFileIdAt(path, &idAt, nullptr));
        EXPECT_EQ(idAt, id);
    }

    const std::filesystem::path other = m_dir.File("other.bin");
    Plat::FileId idOther;
    ASSERT_TRUE(Plat::GetFileId(OpenWrite(other), &idOther, nullptr));
    // Renamed over once closed: Windows may refuse to replace a file that is open.
    for (const FileHandle hOpen : m_ahOpen) m_platform.Close(hOpen);
    m_ahOpen.clear();
    ASSERT_TRUE(MoveFileExW(other.c_str(), m_file.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
    Plat::FileId idAt;
    ASSERT_TRUE(Plat::GetFileIdAt(m_file, &idAt, nullptr));
    EXPECT_EQ(idAt, idOther) << "the file renamed over the path";
    EXPECT_NE(idAt, id);
    Plat::FileId idHard;
    ASSERT_TRUE(Plat::GetFileIdAt(hard, &idHard, nullptr));
    EXPECT_EQ(idHard, id) << "the replaced file, still there under its other name";
}

// The console control handler of WatchInterrupts, called directly: under
// Wine no CTRL_BREAK_EVENT arrives (djnl_test.py sends the CTRL_C_EVENT
// that Wine makes of a SIGINT). The flag is process-wide, so the steps run
// in order in this one test. A first close event is left out: the handler
// keeps it until the process ends.
TEST_F(ProgramWin32Test, TheFirstInterruptIsTakenAndLaterOnesGoToTheDefault) {
    struct Step {
        const char* m_pszName;
        DWORD m_nEvent;
        bool m_bTaken;
        bool m_bRequestedAfter;
    };
    const Step aSteps[] = {
        {"logoff: no interrupt", CTRL_LOGOFF_EVENT, false, false},
        {"shutdown: no interrupt", CTRL_SHUTDOWN_EVENT, false, false},
        {"the first Ctrl-Break is taken", CTRL_BREAK_EVENT, true, true},
        {"a Ctrl-C after it goes on", CTRL_C_EVENT, false, true},
        {"a close after it goes on at once", CTRL_CLOSE_EVENT, false, true},
    };
    OsError error;
    ASSERT_TRUE(Plat::WatchInterrupts(&error)) << error.m_pszCall << " " << error.m_nCode;
    ASSERT_FALSE(Plat::InterruptRequested());
    for (const Step& step : aSteps) {
        SCOPED_TRACE(step.m_pszName);
        EXPECT_EQ(Plat::CallInterruptHandlerForTesting(step.m_nEvent), step.m_bTaken);
        EXPECT_EQ(Plat::InterruptRequested(), step.m_bRequestedAfter);
    }
}

// A new stream never truncates what is at the path; the OS's code comes
// back as the nearest errno value.
TEST_F(ProgramWin32Test, ANewStreamIsRefusedWhereAFileIs) {
    ASSERT_TRUE(std::ofstream(m_file) << "kept");
    int nErrno = 0;
    EXPECT_EQ(Plat::OpenStream(m_file, Plat::StreamMode::eCreateNew, &nErrno), nullptr);
    EXPECT_EQ(nErrno, EEXIST);
    EXPECT_EQ(std::filesystem::file_size(m_file), 4u);
    EXPECT_EQ(Plat::OpenStream(m_dir.File("no-folder") / "file", Plat::StreamMode::eCreateNew, &nErrno), nullptr);
    EXPECT_EQ(nErrno, ENOENT);
}

}  // namespace
