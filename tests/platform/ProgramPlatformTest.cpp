// The promises of ProgramPlatform.h that hold on every OS: file
// identities, the writer probe and streams. The same cases run against the
// Windows implementation; what only one OS shows is in ProgramPosixTest.cpp
// and PlatformWin32Test.cpp.
#include "ProgramPlatform.h"
#include "OpenHandles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Plat::FileHandle;
using Plat::Lock;
using Plat::OsError;

class ProgramPlatformTest : public QVTest::OpenHandles {
protected:
    ProgramPlatformTest() : OpenHandles("program-platform") {}
};

// The probe sees the writer lock of another handle, never the asking
// handle's own nor a reader's, and keeps no lock: a writer can start right
// after it, and a writer it saw keeps its lock.
TEST_F(ProgramPlatformTest, HasOtherWriterSeesTheWriterLockOfAnotherHandle) {
    const FileHandle hWriter = OpenWrite(m_file);
    const FileHandle hReader = OpenRead(m_file);
    ASSERT_TRUE(m_platform.TryLock(hReader, Lock::eReader, nullptr));
    const auto Writer = [&](FileHandle hFile) {
        bool bWriter = false;
        OsError error;
        EXPECT_TRUE(Plat::HasOtherWriter(hFile, &bWriter, &error)) << error.m_pszCall << " " << error.m_nCode;
        return bWriter;
    };
    EXPECT_FALSE(Writer(hReader)) << "no writer yet";
    EXPECT_FALSE(Writer(hWriter)) << "a reader is no writer";
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eWriter, nullptr)) << "the probes kept no lock";
    EXPECT_TRUE(Writer(hReader));
    EXPECT_FALSE(Writer(hWriter)) << "its own lock does not count";
    const FileHandle hRival = OpenWrite(m_file);
    EXPECT_TRUE(Writer(hRival));
    EXPECT_FALSE(m_platform.TryLock(hRival, Lock::eWriter, nullptr)) << "the writer kept its lock";
    Close(hWriter);
    EXPECT_FALSE(Writer(hReader)) << "the close released it";
    EXPECT_TRUE(m_platform.TryLock(hRival, Lock::eWriter, nullptr));
}

// One file has one identity through every handle and every path to it;
// two files side by side have two.
TEST_F(ProgramPlatformTest, FileIdTellsFilesApart) {
    const FileHandle hWrite = OpenWrite(m_file);
    const FileHandle hRead = OpenRead(m_file);
    const std::filesystem::path other = m_dir.File("other.bin");
    const FileHandle hOther = OpenWrite(other);
    Plat::FileId idWrite;
    Plat::FileId idRead;
    Plat::FileId idAt;
    Plat::FileId idDotted;
    Plat::FileId idOther;
    Plat::FileId idOtherAt;
    ASSERT_TRUE(Plat::GetFileId(hWrite, &idWrite, nullptr));
    ASSERT_TRUE(Plat::GetFileId(hRead, &idRead, nullptr));
    ASSERT_TRUE(Plat::GetFileIdAt(m_file, &idAt, nullptr));
    ASSERT_TRUE(Plat::GetFileIdAt(m_dir.Path() / "." / "archive.bin", &idDotted, nullptr));
    ASSERT_TRUE(Plat::GetFileId(hOther, &idOther, nullptr));
    ASSERT_TRUE(Plat::GetFileIdAt(other, &idOtherAt, nullptr));
    EXPECT_EQ(idRead, idWrite);
    EXPECT_EQ(idAt, idWrite);
    EXPECT_EQ(idDotted, idWrite);
    EXPECT_EQ(idOtherAt, idOther);
    EXPECT_NE(idOther, idWrite);
    EXPECT_EQ(idOther.m_nVolume, idWrite.m_nVolume) << "one folder, one volume";

    Plat::FileId idFolder;
    ASSERT_TRUE(Plat::GetFileIdAt(m_dir.Path(), &idFolder, nullptr)) << "a folder has one too";
    EXPECT_NE(idFolder, idWrite);
    Plat::FileId idMissing;
    OsError error;
    EXPECT_FALSE(Plat::GetFileIdAt(m_dir.File("missing.bin"), &idMissing, &error));
    EXPECT_NE(error.m_nCode, 0);
    EXPECT_NE(error.m_pszCall, nullptr);
}

std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each mode of OpenStream on a missing file and on one that is there, and
// the bytes that cross the stream exactly as they are (no CR added before
// LF, none dropped: binary on every OS).
TEST_F(ProgramPlatformTest, OpenStreamKeepsEachModesPromise) {
    const std::string strOld = "old\r\n";
    const std::string strNew = "new\nline\r\n\x1a";
    struct Case {
        const char* m_pszName;
        Plat::StreamMode m_eMode;
        bool m_bThere;         // a file is at the path before
        int m_nErrno;          // 0: the stream opens
        const char* m_pszAfter;  // the file afterwards; null: none
    };
    const Case aCases[] = {
        {"read a missing file", Plat::StreamMode::eRead, false, ENOENT, nullptr},
        {"read a file", Plat::StreamMode::eRead, true, 0, "old"},
        {"replace a missing file", Plat::StreamMode::eReplace, false, 0, "new"},
        {"replace a file", Plat::StreamMode::eReplace, true, 0, "new"},
        {"create a missing file", Plat::StreamMode::eCreateNew, false, 0, "new"},
        {"create where a file is", Plat::StreamMode::eCreateNew, true, EEXIST, "old"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        std::filesystem::remove(m_file);
        if (c.m_bThere) {
            ASSERT_TRUE(std::ofstream(m_file, std::ios::binary) << strOld);
        }
        int nErrno = -1;
        std::FILE* pFile = Plat::OpenStream(m_file, c.m_eMode, &nErrno);
        EXPECT_EQ(nErrno, c.m_nErrno);
        EXPECT_EQ(pFile == nullptr, c.m_nErrno != 0);
        if (pFile != nullptr && c.m_eMode == Plat::StreamMode::eRead) {
            char aBuffer[16] = {};
            EXPECT_EQ(std::fread(aBuffer, 1, sizeof aBuffer, pFile), strOld.size());
            EXPECT_EQ(std::string(aBuffer, strOld.size()), strOld);
        } else if (pFile != nullptr) {
            EXPECT_EQ(std::fwrite(strNew.data(), 1, strNew.size(), pFile), strNew.size());
        }
        if (pFile != nullptr) {
            EXPECT_EQ(std::fclose(pFile), 0);
        }
        if (c.m_pszAfter == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(m_file));
        } else {
            EXPECT_EQ(Contents(m_file), std::string(c.m_pszAfter) == "new" ? strNew : strOld);
        }
    }
}

}  // namespace
