// The promises of Platform.h that hold on every OS, checked through the
// interface only, so the same cases run against the Windows implementation.
#include "Platform.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Plat::FileHandle;
using Plat::Lock;
using Plat::Mapping;
using Plat::OsError;

// Checks the file contract of the native platform: opening, positional reads and writes, locks
// between handles, sizing, mapping and syncing. Each test gets its own temporary folder and works
// mostly on one file there. Handles opened through OpenWrite and OpenRead are recorded in
// m_ahOpen, Close blanks their entries, and the destructor closes what is left before the folder
// goes away. Most cases set up a state through one handle and then observe it through a second
// handle or mapping, so the order of opens, locks and closes is part of what is tested.
class PlatformTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the handles are closed while m_dir still
    // exists. Blanked entries and failed opens reach Close as g_hInvalidFile, so Close has to
    // accept that value.
    ~PlatformTest() override {
        for (const FileHandle hFile : m_ahOpen) {
            m_platform.Close(hFile);
        }
    }

    // A failed open is recorded but does not stop the test, which then goes on with whatever
    // handle the platform left in hFile. The fixture keeps ownership of the handle, so tests end
    // it early only through the fixture's Close.
    FileHandle OpenWrite(const std::filesystem::path& path) {
        FileHandle hFile = Plat::g_hInvalidFile;
        OsError error;
        EXPECT_TRUE(m_platform.OpenWrite(path, &hFile, &error)) << error.m_pszCall << " " << error.m_nCode;
        m_ahOpen.push_back(hFile);
        return hFile;
    }

    FileHandle OpenRead(const std::filesystem::path& path) {
        FileHandle hFile = Plat::g_hInvalidFile;
        OsError error;
        EXPECT_TRUE(m_platform.OpenRead(path, &hFile, &error)) << error.m_pszCall << " " << error.m_nCode;
        m_ahOpen.push_back(hFile);
        return hFile;
    }

    // Closes now (and not again at the end).
    void Close(FileHandle hFile) {
        m_platform.Close(hFile);
        // Blanking the entry matters because an OS may hand out a closed handle's number again. If
        // 5 is closed and the next open returns 5, a stale entry would make the destructor close 5
        // twice.
        for (FileHandle& hOpen : m_ahOpen) {
            if (hOpen == hFile) {
                hOpen = Plat::g_hInvalidFile;
            }
        }
    }

    uint64_t SizeOf(FileHandle hFile) {
        uint64_t nSize = 0;
        EXPECT_TRUE(m_platform.GetSize(hFile, &nSize, nullptr));
        return nSize;
    }

    // ASSERT_TRUE returns from this helper only. The calling test is marked as failed but
    // continues with its next line.
    void Write(FileHandle hFile, uint64_t nOffset, const std::string& text) {
        ASSERT_TRUE(m_platform.WriteAt(hFile, nOffset, text.data(), text.size(), nullptr));
    }

    std::string Read(FileHandle hFile, uint64_t nOffset, size_t nBytes) {
        // The buffer starts as zeros, so a failed read could look like a range of zeros. The
        // EXPECT on ReadAt is what tells the two apart.
        std::string text(nBytes, '\0');
        EXPECT_TRUE(m_platform.ReadAt(hFile, nOffset, text.data(), nBytes, nullptr));
        return text;
    }

    // Bound to Native() and not Current(), so a platform installed in its place would not change
    // what these cases exercise.
    Plat::Platform& m_platform = Plat::Native();
    // Must stay declared before m_file, whose initializer calls m_dir.File; members are
    // initialized in declaration order.
    QVTest::TempDir m_dir{"platform"};
    std::filesystem::path m_file = m_dir.File("archive.bin");
    std::vector<FileHandle> m_ahOpen;
};

TEST_F(PlatformTest, CurrentIsNativeUnlessReplaced) {
    EXPECT_EQ(&Plat::Current(), &Plat::Native());
}

TEST_F(PlatformTest, OpenReadOfMissingFileFailsWithInvalidHandle) {
    // Starting from 42 shows that the failed open itself stores the invalid handle. Starting from
    // g_hInvalidFile would pass even if the call never touched it.
    FileHandle hFile = 42;
    OsError error;
    EXPECT_FALSE(m_platform.OpenRead(m_file, &hFile, &error));
    EXPECT_EQ(hFile, Plat::g_hInvalidFile);
    EXPECT_NE(error.m_nCode, 0);
    EXPECT_NE(error.m_pszCall, nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_file)) << "OpenRead must not create";
}

TEST_F(PlatformTest, OpenWriteCreatesAndNeverTruncates) {
    const FileHandle hFirst = OpenWrite(m_file);
    Write(hFirst, 0, "keep these bytes");
    Close(hFirst);

    // The first handle is closed by now, so this open meets an existing file of 16 bytes, the
    // length of the text. A truncating open would give size 0 here.
    const FileHandle hAgain = OpenWrite(m_file);
    EXPECT_EQ(SizeOf(hAgain), 16u);
    EXPECT_EQ(Read(hAgain, 0, 16), "keep these bytes");
    // Positional: a write at 0 overwrites in place instead of appending.
    Write(hAgain, 0, "KEEP");
    EXPECT_EQ(Read(hAgain, 0, 16), "KEEP these bytes");
    EXPECT_EQ(SizeOf(hAgain), 16u);
}

TEST_F(PlatformTest, FolderIsRefusedForReadAndWrite) {
    FileHandle hFile = 42;
    OsError error;
    EXPECT_FALSE(m_platform.OpenRead(m_dir.Path(), &hFile, &error));
    EXPECT_EQ(hFile, Plat::g_hInvalidFile);
    EXPECT_NE(error.m_nCode, 0);
    // The refused OpenRead has already set hFile to the invalid value, so it is set to 42 again to
    // make the OpenWrite check count.
    hFile = 42;
    EXPECT_FALSE(m_platform.OpenWrite(m_dir.Path(), &hFile, &error));
    EXPECT_EQ(hFile, Plat::g_hInvalidFile);
}

TEST_F(PlatformTest, ReadAtNeedsTheWholeRangeInsideTheFile) {
    const FileHandle hFile = OpenWrite(m_file);
    Write(hFile, 0, "0123456789");
    struct Case {
        uint64_t m_nOffset;
        size_t m_nBytes;
        bool m_bOk;
    };
    // A range passes when offset + size is at most 10: {10, 0} is an empty range at the end and is
    // fine, while {5, 6} would end at 11. In the last row the 64-bit sum wraps, (2^64 - 2) + 4 =
    // 2, so a plain comparison of the sum with the file size would wrongly accept it.
    const Case aCases[] = {
        {0, 10, true}, {9, 1, true}, {10, 0, true}, {5, 6, false}, {10, 1, false}, {1000, 1, false},
        {~uint64_t{0} - 1, 4, false},  // offset + size overflows
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE("offset " + std::to_string(c.m_nOffset) + " bytes " + std::to_string(c.m_nBytes));
        std::array<char, 16> aBuffer{};
        OsError error;
        EXPECT_EQ(m_platform.ReadAt(hFile, c.m_nOffset, aBuffer.data(), c.m_nBytes, &error), c.m_bOk);
        if (!c.m_bOk) {
            EXPECT_NE(error.m_nCode, 0);
        }
    }
}

TEST_F(PlatformTest, WriteAtPastTheEndGrowsTheFileWithZeros) {
    const FileHandle hFile = OpenWrite(m_file);
    // One byte at offset 100 makes the size 100 + 1 = 101. Bytes 0 to 99 were never written and
    // must read as zeros.
    Write(hFile, 100, "x");
    EXPECT_EQ(SizeOf(hFile), 101u);
    EXPECT_EQ(Read(hFile, 0, 101), std::string(100, '\0') + "x");
}

TEST_F(PlatformTest, ReadOnlyHandleCannotWrite) {
    // OpenRead does not create files, so the file is made first. It stays empty, which lets the
    // final size of 0 show that the refused write added nothing.
    Close(OpenWrite(m_file));
    const FileHandle hFile = OpenRead(m_file);
    OsError error;
    EXPECT_FALSE(m_platform.WriteAt(hFile, 0, "x", 1, &error));
    EXPECT_NE(error.m_nCode, 0);
    EXPECT_EQ(SizeOf(hFile), 0u);
}

// Every pair of locks taken through two handles of one process.
TEST_F(PlatformTest, LocksConflictBetweenHandlesOfOneProcess) {
    struct Case {
        Lock m_eFirst;
        Lock m_eSecond;
        bool m_bSecondOk;
        const char* m_pszName;
    };
    // Only writer against writer conflicts. Writer and reader locks are independent of each other,
    // and readers share.
    const Case aCases[] = {
        {Lock::eWriter, Lock::eWriter, false, "writer then writer"},
        {Lock::eWriter, Lock::eReader, true, "writer then reader"},
        {Lock::eReader, Lock::eWriter, true, "reader then writer"},
        {Lock::eReader, Lock::eReader, true, "reader then reader"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        // Both handles are opened anew for each row and closed at its end, so no lock from one row
        // can affect the next.
        const FileHandle hFirst = OpenWrite(m_file);
        const FileHandle hSecond = OpenWrite(m_file);
        ASSERT_TRUE(m_platform.TryLock(hFirst, c.m_eFirst, nullptr));
        OsError error;
        EXPECT_EQ(m_platform.TryLock(hSecond, c.m_eSecond, &error), c.m_bSecondOk);
        if (!c.m_bSecondOk) {
            EXPECT_NE(error.m_nCode, 0);
        }
        // The holder may take its lock again.
        EXPECT_TRUE(m_platform.TryLock(hFirst, c.m_eFirst, nullptr));
        Close(hFirst);
        Close(hSecond);
    }
}

TEST_F(PlatformTest, CloseReleasesTheWriterLock) {
    const FileHandle hFirst = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hFirst, Lock::eWriter, nullptr));
    const FileHandle hSecond = OpenWrite(m_file);
    // This refusal proves the lock was really held. Without it, the success after the close could
    // not be credited to the close.
    EXPECT_FALSE(m_platform.TryLock(hSecond, Lock::eWriter, nullptr));
    Close(hFirst);
    EXPECT_TRUE(m_platform.TryLock(hSecond, Lock::eWriter, nullptr));
}

// Closing a handle that holds no lock must leave the other handle's lock in
// place (classic POSIX record locks would drop it).
TEST_F(PlatformTest, ClosingAnotherHandleKeepsTheLock) {
    const FileHandle hWriter = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eWriter, nullptr));
    // Opens the same file a second time and closes it at once, without locking. The rival opened
    // next must still be refused.
    Close(OpenRead(m_file));
    const FileHandle hRival = OpenWrite(m_file);
    EXPECT_FALSE(m_platform.TryLock(hRival, Lock::eWriter, nullptr));
}

TEST_F(PlatformTest, NoOtherUsersSeesReadersOfOtherHandlesOnly) {
    const FileHandle hWriter = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eWriter, nullptr));
    EXPECT_TRUE(m_platform.NoOtherUsers(hWriter, nullptr));

    // The writer's own reader lock does not count.
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eReader, nullptr));
    EXPECT_TRUE(m_platform.NoOtherUsers(hWriter, nullptr));

    const FileHandle hReader = OpenRead(m_file);
    ASSERT_TRUE(m_platform.TryLock(hReader, Lock::eReader, nullptr));
    OsError error;
    // The answer depends on locks and not on open handles: the same question is asked again after
    // hReader has taken its reader lock, and now it fails.
    EXPECT_FALSE(m_platform.NoOtherUsers(hWriter, &error));
    EXPECT_NE(error.m_nCode, 0);
    // Asking changed no lock: the answer repeats, and the reader still holds.
    EXPECT_FALSE(m_platform.NoOtherUsers(hWriter, nullptr));
    const FileHandle hReader2 = OpenRead(m_file);
    EXPECT_TRUE(m_platform.TryLock(hReader2, Lock::eReader, nullptr));
    // hReader2 took a reader lock too, so it has to go as well before NoOtherUsers can be true
    // again below.
    Close(hReader2);

    Close(hReader);
    EXPECT_TRUE(m_platform.NoOtherUsers(hWriter, nullptr));
    // And the writer kept both of its locks through the probes.
    const FileHandle hRival = OpenWrite(m_file);
    EXPECT_FALSE(m_platform.TryLock(hRival, Lock::eWriter, nullptr));
    // The rival can share the reader lock although the writer holds one. It then counts as another
    // user even though its handle was opened for writing.
    ASSERT_TRUE(m_platform.TryLock(hRival, Lock::eReader, nullptr));
    EXPECT_FALSE(m_platform.NoOtherUsers(hWriter, nullptr));
}

// ClaimSoleUse answers as NoOtherUsers, and when true keeps readers out
// until the writer's handle is closed; when false it changed nothing.
TEST_F(PlatformTest, ClaimSoleUseKeepsNewReadersOutUntilClose) {
    const FileHandle hWriter = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eWriter, nullptr));
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eReader, nullptr));  // its own does not count
    const FileHandle hReader = OpenRead(m_file);
    ASSERT_TRUE(m_platform.TryLock(hReader, Lock::eReader, nullptr));
    OsError error;
    // hReader's lock makes the claim fail. The writer's own reader lock is not the cause, since
    // the claim succeeds further down with that lock still held.
    EXPECT_FALSE(m_platform.ClaimSoleUse(hWriter, &error));
    EXPECT_NE(error.m_nCode, 0);
    const FileHandle hReader2 = OpenRead(m_file);
    EXPECT_TRUE(m_platform.TryLock(hReader2, Lock::eReader, nullptr)) << "a refused claim holds nothing";
    // Both readers must be closed before the next claim; either remaining reader lock would refuse
    // it.
    Close(hReader2);
    Close(hReader);

    EXPECT_TRUE(m_platform.ClaimSoleUse(hWriter, nullptr));
    // A claim does not stop the file from being opened, only the reader lock from being taken.
    const FileHandle hLate = OpenRead(m_file);
    EXPECT_FALSE(m_platform.TryLock(hLate, Lock::eReader, nullptr)) << "claimed";
    Close(hLate);
    const FileHandle hRival = OpenWrite(m_file);
    EXPECT_FALSE(m_platform.TryLock(hRival, Lock::eWriter, nullptr)) << "the writer lock is still held";
    Close(hRival);
    // Closing the writer's handle is the only release used here: it ends the claim, so hAfter can
    // lock.
    Close(hWriter);
    const FileHandle hAfter = OpenRead(m_file);
    EXPECT_TRUE(m_platform.TryLock(hAfter, Lock::eReader, nullptr)) << "released by the close";
    Close(hAfter);
}

TEST_F(PlatformTest, ReserveGrowsWithZerosAndNeverShrinks) {
    const FileHandle hFile = OpenWrite(m_file);
    EXPECT_TRUE(m_platform.Reserve(hFile, 0, nullptr));
    EXPECT_EQ(SizeOf(hFile), 0u);
    Write(hFile, 0, "head");
    // 70000 is no multiple of 4096 (17 * 4096 = 69632), so the size check also shows that Reserve
    // does not round up to whole pages.
    ASSERT_TRUE(m_platform.Reserve(hFile, 70000, nullptr));
    EXPECT_EQ(SizeOf(hFile), 70000u);
    EXPECT_EQ(Read(hFile, 0, 4), "head");
    EXPECT_EQ(Read(hFile, 69996, 4), std::string(4, '\0'));
    // Asking for less than the current size succeeds and changes nothing; cutting a file is left
    // to Truncate.
    ASSERT_TRUE(m_platform.Reserve(hFile, 100, nullptr));
    EXPECT_EQ(SizeOf(hFile), 70000u);
}

TEST_F(PlatformTest, TruncateSetsTheSizeExactly) {
    const FileHandle hFile = OpenWrite(m_file);
    Write(hFile, 0, "0123456789");
    // In order: a cut, a growth, a cut to empty, and growth from empty. Byte 0 held the character
    // '0' until the cut to 0, so the read after the loop shows that old content does not return.
    for (const uint64_t nSize : {uint64_t{4}, uint64_t{5000}, uint64_t{0}, uint64_t{1}}) {
        SCOPED_TRACE(nSize);
        ASSERT_TRUE(m_platform.Truncate(hFile, nSize, nullptr));
        EXPECT_EQ(SizeOf(hFile), nSize);
    }
    EXPECT_EQ(Read(hFile, 0, 1), std::string(1, '\0')) << "cut bytes come back as zeros";
}

TEST_F(PlatformTest, ReadOnlyHandleCannotGrow) {
    Close(OpenWrite(m_file));
    const FileHandle hFile = OpenRead(m_file);
    EXPECT_FALSE(m_platform.Reserve(hFile, 4096, nullptr));
    EXPECT_FALSE(m_platform.Truncate(hFile, 4096, nullptr));
    EXPECT_EQ(SizeOf(hFile), 0u);
}

TEST_F(PlatformTest, MapGranularityIsAPowerOfTwo) {
    const size_t nGranularity = m_platform.MapGranularity();
    // This check also rules out 0, which would pass the bit test on the next line.
    EXPECT_GE(nGranularity, 4096u);
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143
    // is 4096.
    EXPECT_EQ(nGranularity & (nGranularity - 1), 0u);
}

TEST_F(PlatformTest, MappedWritesAreSeenByReadAtAndOtherMappings) {
    const size_t nGranularity = m_platform.MapGranularity();
    const FileHandle hFile = OpenWrite(m_file);
    // The file must already cover the range to be mapped, because Map refuses ranges that reach
    // past the end.
    ASSERT_TRUE(m_platform.Reserve(hFile, 2 * nGranularity, nullptr));

    Mapping writable;
    // Maps the second half of the file, so byte i of this mapping is file byte nGranularity + i.
    // With a granularity of 4096, the text at mapping offset 10 is read back at file offset 4106.
    ASSERT_TRUE(m_platform.Map(hFile, nGranularity, nGranularity, true, &writable, nullptr));
    ASSERT_NE(writable.m_pData, nullptr);
    EXPECT_EQ(writable.m_nSize, nGranularity);
    EXPECT_EQ(writable.m_nOffset, nGranularity);
    std::memcpy(writable.m_pData + 10, "mapped", 6);

    EXPECT_EQ(Read(hFile, nGranularity + 10, 6), "mapped");
    const FileHandle hReader = OpenRead(m_file);
    Mapping readable;
    // This mapping starts at file offset 0, so the same text sits at nGranularity + 10 here. It
    // also comes from a separate read-only handle.
    ASSERT_TRUE(m_platform.Map(hReader, 0, 2 * nGranularity, false, &readable, nullptr));
    EXPECT_EQ(std::memcmp(readable.m_pData + nGranularity + 10, "mapped", 6), 0);

    // A positional write shows in the mapping as well.
    Write(hFile, nGranularity + 20, "written");
    EXPECT_EQ(std::memcmp(writable.m_pData + 20, "written", 7), 0);

    // The 17 bytes from offset 10 end at 27, which covers "mapped" at 10 to 15 and "written" at 20
    // to 26. The offset is relative to the mapping, not to the file.
    EXPECT_TRUE(m_platform.SyncMapping(writable, 10, 17, nullptr));
    EXPECT_TRUE(m_platform.SyncFile(hFile, nullptr));
    m_platform.Unmap(&writable);
    EXPECT_EQ(writable.m_pData, nullptr);
    EXPECT_EQ(writable.m_nSize, 0u);
    m_platform.Unmap(&writable);  // an empty mapping is left alone
    m_platform.Unmap(&readable);
}

TEST_F(PlatformTest, MapRefusesBadRanges) {
    const size_t nGranularity = m_platform.MapGranularity();
    const FileHandle hFile = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.Reserve(hFile, 2 * nGranularity, nullptr));
    struct Case {
        uint64_t m_nOffset;
        size_t m_nBytes;
        const char* m_pszName;
    };
    // The file is two granules long. Each row breaks the rules in one way where it can: the rows
    // past the end use aligned offsets, so alignment cannot be what refuses them.
    const Case aCases[] = {
        {0, 0, "empty"},
        {1, 10, "offset not a multiple of the granularity"},
        {0, 2 * nGranularity + 1, "one byte past the end"},
        {2 * nGranularity, 1, "starts at the end"},
        {4 * nGranularity, nGranularity, "wholly past the end"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        Mapping mapping;
        mapping.m_pData = reinterpret_cast<uint8_t*>(&mapping);  // must be emptied on failure
        OsError error;
        EXPECT_FALSE(m_platform.Map(hFile, c.m_nOffset, c.m_nBytes, true, &mapping, &error));
        EXPECT_EQ(mapping.m_pData, nullptr);
        EXPECT_NE(error.m_nCode, 0);
    }
    // A read-only handle gives no writable mapping.
    const FileHandle hReader = OpenRead(m_file);
    Mapping mapping;
    // The range itself is valid, so only the handle's read-only access can be the reason for the
    // refusal.
    EXPECT_FALSE(m_platform.Map(hReader, 0, nGranularity, true, &mapping, nullptr));
    EXPECT_EQ(mapping.m_pData, nullptr);
}

TEST_F(PlatformTest, SyncMappingChecksItsRange) {
    const size_t nGranularity = m_platform.MapGranularity();
    const FileHandle hFile = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.Reserve(hFile, 3 * nGranularity, nullptr));
    Mapping mapping;
    ASSERT_TRUE(m_platform.Map(hFile, 0, 3 * nGranularity, true, &mapping, nullptr));
    struct Case {
        size_t m_nOffset;
        size_t m_nBytes;
        bool m_bOk;
    };
    // The range must lie within the mapping, and even an empty one may start no later than its
    // end: {3n, 0} passes and {3n + 1, 0} fails. In the last row 1 + the largest size_t wraps to
    // 0, so comparing the sum alone would let it through.
    const Case aCases[] = {
        {0, 3 * nGranularity, true},
        {nGranularity + 7, 1, true},  // widened to its page
        {3 * nGranularity, 0, true},
        {3 * nGranularity - 1, 2, false},
        {3 * nGranularity + 1, 0, false},
        {1, ~size_t{0}, false},  // offset + size overflows
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE("offset " + std::to_string(c.m_nOffset) + " bytes " + std::to_string(c.m_nBytes));
        EXPECT_EQ(m_platform.SyncMapping(mapping, c.m_nOffset, c.m_nBytes, nullptr), c.m_bOk);
    }
    m_platform.Unmap(&mapping);
    // Unmap left the mapping with size 0, so even a one-byte range at offset 0 is refused.
    EXPECT_FALSE(m_platform.SyncMapping(mapping, 0, 1, nullptr)) << "nothing mapped";
}

TEST_F(PlatformTest, SyncParentFolderNeedsAnExistingFolder) {
    Close(OpenWrite(m_file));
    EXPECT_TRUE(m_platform.SyncParentFolder(m_file, nullptr));
#ifndef _WIN32  // nothing to sync, so nothing to fail, on Windows
    OsError error;
    // The folder "missing" is never created, so the parent of this path does not exist.
    EXPECT_FALSE(m_platform.SyncParentFolder(m_dir.File("missing") / "archive.bin", &error));
    EXPECT_NE(error.m_nCode, 0);
#endif
}

}  // namespace
