// The promises of Platform.h that hold on every OS, checked through the
// interface only, so the same cases run against the Windows implementation.
#include "Platform.h"
#include "OpenHandles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Plat::FileHandle;
using Plat::Lock;
using Plat::Mapping;
using Plat::OsError;

class PlatformTest : public QVTest::OpenHandles {
protected:
    PlatformTest() : OpenHandles("platform") {}

    uint64_t SizeOf(FileHandle hFile) {
        uint64_t nSize = 0;
        EXPECT_TRUE(m_platform.GetSize(hFile, &nSize, nullptr));
        return nSize;
    }

    void Write(FileHandle hFile, uint64_t nOffset, const std::string& text) {
        ASSERT_TRUE(m_platform.WriteAt(hFile, nOffset, text.data(), text.size(), nullptr));
    }

    std::string Read(FileHandle hFile, uint64_t nOffset, size_t nBytes) {
        std::string text(nBytes, '\0');
        EXPECT_TRUE(m_platform.ReadAt(hFile, nOffset, text.data(), nBytes, nullptr));
        return text;
    }
};

TEST_F(PlatformTest, CurrentIsNativeUnlessReplaced) {
    EXPECT_EQ(&Plat::Current(), &Plat::Native());
}

TEST_F(PlatformTest, OpenReadOfMissingFileFailsWithInvalidHandle) {
    FileHandle hFile = 42;
    OsError error;
    EXPECT_FALSE(m_platform.OpenRead(m_file, &hFile, &error));
    EXPECT_EQ(hFile, Plat::g_hInvalidFile);
    EXPECT_NE(error.m_nCode, 0);
    EXPECT_EQ(error.m_eKind, Plat::ErrorKind::eNotFound);
    EXPECT_NE(error.m_pszCall, nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_file)) << "OpenRead must not create";
}

TEST_F(PlatformTest, OpenWriteCreatesAndNeverTruncates) {
    const FileHandle hFirst = OpenWrite(m_file);
    Write(hFirst, 0, "keep these bytes");
    Close(hFirst);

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
    EXPECT_EQ(error.m_eKind, Plat::ErrorKind::eIsFolder) << "the same kind on every OS";
    hFile = 42;
    error = OsError{};
    EXPECT_FALSE(m_platform.OpenWrite(m_dir.Path(), &hFile, &error));
    EXPECT_EQ(hFile, Plat::g_hInvalidFile);
    EXPECT_EQ(error.m_eKind, Plat::ErrorKind::eIsFolder);
}

TEST_F(PlatformTest, ReadAtNeedsTheWholeRangeInsideTheFile) {
    const FileHandle hFile = OpenWrite(m_file);
    Write(hFile, 0, "0123456789");
    struct Case {
        uint64_t m_nOffset;
        size_t m_nBytes;
        bool m_bOk;
    };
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
    Write(hFile, 100, "x");
    EXPECT_EQ(SizeOf(hFile), 101u);
    EXPECT_EQ(Read(hFile, 0, 101), std::string(100, '\0') + "x");
}

TEST_F(PlatformTest, ReadOnlyHandleCannotWrite) {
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
    const Case aCases[] = {
        {Lock::eWriter, Lock::eWriter, false, "writer then writer"},
        {Lock::eWriter, Lock::eReader, true, "writer then reader"},
        {Lock::eReader, Lock::eWriter, true, "reader then writer"},
        {Lock::eReader, Lock::eReader, true, "reader then reader"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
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
    EXPECT_FALSE(m_platform.TryLock(hSecond, Lock::eWriter, nullptr));
    Close(hFirst);
    EXPECT_TRUE(m_platform.TryLock(hSecond, Lock::eWriter, nullptr));
}

// Closing a handle that holds no lock must leave the other handle's lock in
// place (classic POSIX record locks would drop it).
TEST_F(PlatformTest, ClosingAnotherHandleKeepsTheLock) {
    const FileHandle hWriter = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eWriter, nullptr));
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
    EXPECT_FALSE(m_platform.NoOtherUsers(hWriter, &error));
    EXPECT_NE(error.m_nCode, 0);
    // Asking changed no lock: the answer repeats, and the reader still holds.
    EXPECT_FALSE(m_platform.NoOtherUsers(hWriter, nullptr));
    const FileHandle hReader2 = OpenRead(m_file);
    EXPECT_TRUE(m_platform.TryLock(hReader2, Lock::eReader, nullptr));
    Close(hReader2);

    Close(hReader);
    EXPECT_TRUE(m_platform.NoOtherUsers(hWriter, nullptr));
    // And the writer kept both of its locks through the probes.
    const FileHandle hRival = OpenWrite(m_file);
    EXPECT_FALSE(m_platform.TryLock(hRival, Lock::eWriter, nullptr));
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
    EXPECT_FALSE(m_platform.ClaimSoleUse(hWriter, &error));
    EXPECT_NE(error.m_nCode, 0);
    const FileHandle hReader2 = OpenRead(m_file);
    EXPECT_TRUE(m_platform.TryLock(hReader2, Lock::eReader, nullptr)) << "a refused claim holds nothing";
    Close(hReader2);
    Close(hReader);

    EXPECT_TRUE(m_platform.ClaimSoleUse(hWriter, nullptr));
    const FileHandle hLate = OpenRead(m_file);
    EXPECT_FALSE(m_platform.TryLock(hLate, Lock::eReader, nullptr)) << "claimed";
    Close(hLate);
    const FileHandle hRival = OpenWrite(m_file);
    EXPECT_FALSE(m_platform.TryLock(hRival, Lock::eWriter, nullptr)) << "the writer lock is still held";
    Close(hRival);
    Close(hWriter);
    const FileHandle hAfter = OpenRead(m_file);
    EXPECT_TRUE(m_platform.TryLock(hAfter, Lock::eReader, nullptr)) << "released by the close";
    Close(hAfter);
}

TEST_F(PlatformTest, ReserveGrowsWithZerosAndNeverShrinks) {
    const FileHandle hFile = OpenWrite(m_file);
    EXPECT_TRUE(m_platform.Reserve(hFile, 0, 0, nullptr));
    EXPECT_EQ(SizeOf(hFile), 0u);
    Write(hFile, 0, "head");
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, 70000, nullptr));
    EXPECT_EQ(SizeOf(hFile), 70000u);
    EXPECT_EQ(Read(hFile, 0, 4), "head");
    EXPECT_EQ(Read(hFile, 69996, 4), std::string(4, '\0'));
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, 100, nullptr));
    EXPECT_EQ(SizeOf(hFile), 70000u);
}

TEST_F(PlatformTest, TruncateSetsTheSizeExactly) {
    const FileHandle hFile = OpenWrite(m_file);
    Write(hFile, 0, "0123456789");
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
    EXPECT_FALSE(m_platform.Reserve(hFile, 0, 4096, nullptr));
    EXPECT_FALSE(m_platform.Truncate(hFile, 4096, nullptr));
    EXPECT_EQ(SizeOf(hFile), 0u);
}

TEST_F(PlatformTest, MapGranularityIsAPowerOfTwo) {
    const size_t nGranularity = m_platform.MapGranularity();
    EXPECT_GE(nGranularity, 4096u);
    EXPECT_EQ(nGranularity & (nGranularity - 1), 0u);
}

TEST_F(PlatformTest, MappedWritesAreSeenByReadAtAndOtherMappings) {
    const size_t nGranularity = m_platform.MapGranularity();
    const FileHandle hFile = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, 2 * nGranularity, nullptr));

    Mapping writable;
    ASSERT_TRUE(m_platform.Map(hFile, nGranularity, nGranularity, true, &writable, nullptr));
    ASSERT_NE(writable.m_pData, nullptr);
    EXPECT_EQ(writable.m_nSize, nGranularity);
    EXPECT_EQ(writable.m_nOffset, nGranularity);
    std::memcpy(writable.m_pData + 10, "mapped", 6);

    EXPECT_EQ(Read(hFile, nGranularity + 10, 6), "mapped");
    const FileHandle hReader = OpenRead(m_file);
    Mapping readable;
    ASSERT_TRUE(m_platform.Map(hReader, 0, 2 * nGranularity, false, &readable, nullptr));
    EXPECT_EQ(std::memcmp(readable.m_pData + nGranularity + 10, "mapped", 6), 0);

    // A positional write shows in the mapping as well.
    Write(hFile, nGranularity + 20, "written");
    EXPECT_EQ(std::memcmp(writable.m_pData + 20, "written", 7), 0);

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
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, 2 * nGranularity, nullptr));
    struct Case {
        uint64_t m_nOffset;
        size_t m_nBytes;
        const char* m_pszName;
    };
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
    EXPECT_FALSE(m_platform.Map(hReader, 0, nGranularity, true, &mapping, nullptr));
    EXPECT_EQ(mapping.m_pData, nullptr);
}

TEST_F(PlatformTest, SyncMappingChecksItsRange) {
    const size_t nGranularity = m_platform.MapGranularity();
    const FileHandle hFile = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, 3 * nGranularity, nullptr));
    Mapping mapping;
    ASSERT_TRUE(m_platform.Map(hFile, 0, 3 * nGranularity, true, &mapping, nullptr));
    struct Case {
        size_t m_nOffset;
        size_t m_nBytes;
        bool m_bOk;
    };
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
    EXPECT_FALSE(m_platform.SyncMapping(mapping, 0, 1, nullptr)) << "nothing mapped";
}

// Data regions found by FindData from nFrom on, with what every answer
// must satisfy checked on the way: each region starts at or after where the
// last one ended (and at or after nFrom), is not empty and ends inside the
// file; the walk ends with start = end = size.
using Regions = std::vector<std::pair<uint64_t, uint64_t>>;

Regions FindRegions(Plat::Platform& platform, FileHandle hFile, uint64_t nFrom, uint64_t nSize) {
    Regions aRegions;
    uint64_t nAt = nFrom;
    for (int nStep = 0; nStep < 1000; ++nStep) {
        uint64_t nStart = 1;
        uint64_t nEnd = 0;
        OsError error;
        if (!platform.FindData(hFile, nAt, &nStart, &nEnd, &error)) {
            ADD_FAILURE() << "FindData from " << nAt << ": " << error.m_pszCall << " " << error.m_nCode;
            return aRegions;
        }
        if (nStart == nEnd) {
            EXPECT_EQ(nStart, nSize) << "no data left is start = end = size";
            return aRegions;
        }
        EXPECT_GE(nStart, nAt);
        EXPECT_LT(nStart, nEnd);
        EXPECT_LE(nEnd, nSize);
        if (nStart < nAt || nEnd <= nStart || nEnd > nSize) {
            return aRegions;  // a broken answer must not loop
        }
        aRegions.emplace_back(nStart, nEnd);
        nAt = nEnd;
    }
    ADD_FAILURE() << "no end after 1000 regions";
    return aRegions;
}

// Runs of data that touch are one run: a file system may report a run in
// pieces.
Regions Merged(const Regions& aRegions) {
    Regions aMerged;
    for (const auto& region : aRegions) {
        if (!aMerged.empty() && aMerged.back().second == region.first) {
            aMerged.back().second = region.second;
        } else {
            aMerged.push_back(region);
        }
    }
    return aMerged;
}

std::string Describe(const Regions& aRegions) {
    std::string text;
    for (const auto& region : aRegions) {
        text += "[" + std::to_string(region.first) + ", " + std::to_string(region.second) + ") ";
    }
    return text.empty() ? "none" : text;
}

// Files with data and holes, made by WriteAt (data) and Truncate (a hole
// at the end), in units of 1 MiB so that any file system's block size
// draws the same borders. Where the file system tells holes the regions are
// exactly the written runs; where it cannot, everything from nFrom on is
// data. Either way no byte outside the regions may be anything but zero.
TEST_F(PlatformTest, FindDataGivesTheWrittenRunsAndSkipsTheHoles) {
    constexpr uint64_t nMiB = uint64_t{1} << 20;
    // Holes told here? A file of only a hole answers "no data" or "all data".
    const FileHandle hProbe = OpenWrite(m_dir.File("probe.bin"));
    ASSERT_TRUE(m_platform.Truncate(hProbe, 4 * nMiB, nullptr));
    uint64_t nProbeStart = 1;
    uint64_t nProbeEnd = 0;
    ASSERT_TRUE(m_platform.FindData(hProbe, 0, &nProbeStart, &nProbeEnd, nullptr));
    const bool bHolesTold = nProbeStart == 4 * nMiB;
    if (!bHolesTold) {
        EXPECT_EQ(nProbeStart, 0u);
        EXPECT_EQ(nProbeEnd, 4 * nMiB) << "a hole is either told or all data";
    }
    SCOPED_TRACE(bHolesTold ? "holes told" : "holes not told");
    RecordProperty("holes", bHolesTold ? "told" : "not told");

    struct Case {
        const char* m_pszName;
        Regions m_aWritten;  // runs of data written, in order
        uint64_t m_nSize;    // then the size set by Truncate (at or past the last run)
        uint64_t m_nFrom;
        Regions m_aExpected;  // when holes are told
    };
    const Case aCases[] = {
        {"empty file", {}, 0, 0, {}},
        {"dense", {{0, 3 * nMiB}}, 3 * nMiB, 0, {{0, 3 * nMiB}}},
        {"dense, from inside", {{0, 3 * nMiB}}, 3 * nMiB, nMiB + 17, {{nMiB + 17, 3 * nMiB}}},
        {"hole in the middle, long hole at the end", {{0, nMiB}, {4 * nMiB, 5 * nMiB}}, 64 * nMiB, 0, {{0, nMiB}, {4 * nMiB, 5 * nMiB}}},
        {"from inside the first run", {{0, nMiB}, {4 * nMiB, 5 * nMiB}}, 64 * nMiB, nMiB / 2, {{nMiB / 2, nMiB}, {4 * nMiB, 5 * nMiB}}},
        {"from inside the middle hole", {{0, nMiB}, {4 * nMiB, 5 * nMiB}}, 64 * nMiB, 2 * nMiB, {{4 * nMiB, 5 * nMiB}}},
        {"from inside the last hole", {{0, nMiB}, {4 * nMiB, 5 * nMiB}}, 64 * nMiB, 6 * nMiB, {}},
        {"hole at the start", {{2 * nMiB, 3 * nMiB}}, 3 * nMiB, 0, {{2 * nMiB, 3 * nMiB}}},
        {"only a hole", {}, 64 * nMiB, 0, {}},
        {"from the end", {{0, nMiB}}, 2 * nMiB, 2 * nMiB, {}},
        {"from past the end", {{0, nMiB}}, 2 * nMiB, 5 * nMiB, {}},
    };
    const std::string strData(nMiB, '\xA5');
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        const std::filesystem::path path = m_dir.File(std::string("case-") + std::to_string(&c - aCases) + ".bin");
        const FileHandle hFile = OpenWrite(path);
        for (const auto& run : c.m_aWritten) {
            for (uint64_t nAt = run.first; nAt < run.second; nAt += strData.size()) {
                Write(hFile, nAt, strData);
            }
        }
        ASSERT_TRUE(m_platform.Truncate(hFile, c.m_nSize, nullptr));

        Regions aExpected = c.m_aExpected;
        if (!bHolesTold) {
            aExpected.clear();
            if (c.m_nFrom < c.m_nSize) aExpected.emplace_back(c.m_nFrom, c.m_nSize);
        }
        for (const FileHandle hAsked : {hFile, OpenRead(path)}) {
            const Regions aFound = Merged(FindRegions(m_platform, hAsked, c.m_nFrom, c.m_nSize));
            EXPECT_EQ(aFound, aExpected) << "found " << Describe(aFound) << ", expected " << Describe(aExpected);
            // Between the regions: zeros. Every written run is 1 MiB, so a
            // look every half MiB finds any run a region left out.
            uint64_t nAt = c.m_nFrom;
            for (size_t n = 0; n <= aFound.size() && nAt < c.m_nSize; ++n) {
                const uint64_t nGapEnd = n < aFound.size() ? aFound[n].first : c.m_nSize;
                for (; nAt < nGapEnd; nAt += nMiB / 2) {
                    const size_t nBytes = static_cast<size_t>(std::min<uint64_t>(4096, nGapEnd - nAt));
                    ASSERT_EQ(Read(hAsked, nAt, nBytes), std::string(nBytes, '\0')) << "data in a hole at " << nAt;
                }
                if (n < aFound.size()) nAt = aFound[n].second;
            }
        }
    }
}

TEST_F(PlatformTest, FindDataOfNoFileFails) {
    const FileHandle hFile = OpenWrite(m_file);
    Close(hFile);
    uint64_t nStart = 0;
    uint64_t nEnd = 0;
    OsError error;
    EXPECT_FALSE(m_platform.FindData(hFile, 0, &nStart, &nEnd, &error));
    EXPECT_NE(error.m_nCode, 0);
    EXPECT_NE(error.m_pszCall, nullptr);
}

// The answer is the file system's, so both handles of one file agree;
// which answer is right is checked where the file system is known (POSIX
// suite, file system suite).
TEST_F(PlatformTest, IsCopyOnWriteAnswersForReadAndWriteHandles) {
    const FileHandle hWrite = OpenWrite(m_file);
    const FileHandle hRead = OpenRead(m_file);
    bool bCowWrite = false;
    bool bCowRead = true;
    OsError error;
    ASSERT_TRUE(m_platform.IsCopyOnWrite(hWrite, &bCowWrite, &error)) << error.m_pszCall << " " << error.m_nCode;
    ASSERT_TRUE(m_platform.IsCopyOnWrite(hRead, &bCowRead, &error)) << error.m_pszCall << " " << error.m_nCode;
    EXPECT_EQ(bCowWrite, bCowRead);
}

// Released pages come back with what was stored in them, through the
// mapping as through ReadAt, and stay writable; the range may be anything.
TEST_F(PlatformTest, ReleasePagesKeepsTheData) {
    const size_t nGranularity = m_platform.MapGranularity();
    const size_t nBytes = 4 * nGranularity;
    const FileHandle hFile = OpenWrite(m_file);
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, nBytes, nullptr));
    Mapping writable;
    ASSERT_TRUE(m_platform.Map(hFile, 0, nBytes, true, &writable, nullptr));
    const FileHandle hReader = OpenRead(m_file);
    Mapping readable;
    ASSERT_TRUE(m_platform.Map(hReader, 0, nBytes, false, &readable, nullptr));

    struct Case {
        const char* m_pszName;
        size_t m_nOffset;
        size_t m_nBytes;
    };
    const Case aCases[] = {
        {"the whole mapping", 0, nBytes},
        {"whole pages inside", nGranularity, 2 * nGranularity},
        {"not on page borders", nGranularity / 2 + 3, 2 * nGranularity + 5},
        {"inside one page", 10, 100},
        {"nothing", nGranularity, 0},
        {"to the end and past it", nGranularity, ~size_t{0}},
        {"at the end", nBytes, 1},
        {"past the end", 5 * nBytes, nBytes},
    };
    std::string strExpected(nBytes, '\0');
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        const char cFill = static_cast<char>('a' + (&c - aCases));
        std::memset(writable.m_pData, cFill, nBytes);
        strExpected.assign(nBytes, cFill);
        m_platform.ReleasePages(writable, c.m_nOffset, c.m_nBytes);
        m_platform.ReleasePages(readable, c.m_nOffset, c.m_nBytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(writable.m_pData), nBytes), strExpected);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(readable.m_pData), nBytes), strExpected);
        EXPECT_EQ(Read(hFile, 0, nBytes), strExpected);
        // Still mapped and writable after the release.
        m_platform.ReleasePages(writable, c.m_nOffset, c.m_nBytes);
        writable.m_pData[nBytes - 1] = 'z';
        EXPECT_EQ(Read(hReader, nBytes - 1, 1), "z");
    }
    m_platform.Unmap(&writable);
    m_platform.ReleasePages(writable, 0, nBytes);  // an empty mapping is left alone
    m_platform.Unmap(&readable);
}

TEST_F(PlatformTest, SyncParentFolderNeedsAnExistingFolder) {
    Close(OpenWrite(m_file));
    EXPECT_TRUE(m_platform.SyncParentFolder(m_file, nullptr));
#ifndef _WIN32  // nothing to sync, so nothing to fail, on Windows
    OsError error;
    EXPECT_FALSE(m_platform.SyncParentFolder(m_dir.File("missing") / "archive.bin", &error));
    EXPECT_NE(error.m_nCode, 0);
#endif
}

}  // namespace
