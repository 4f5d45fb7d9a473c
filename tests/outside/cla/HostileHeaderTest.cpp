// Headers made up to make an open expensive: sizes a sparse file "holds"
// for free must not drive allocations or work, and nothing may throw.
#include "ClaTestFiles.h"
#include "FaultPlatform.h"
#include "Format.h"
#include "TempDir.h"

#include <QVClaFile.h>
#include <QVClaStatus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

class ClaHostileHeader : public ::testing::Test {
protected:
    // The empty layout a create leaves: header, 4-byte table, 32-byte global area.
    std::vector<uint8_t> EmptyFile() {
        const std::filesystem::path path = m_dir.File("empty.cla");
        { QVClaFile file(path, 1, 1, 0); }
        std::vector<uint8_t> aBytes = QVTest::ReadBytes(path);
        EXPECT_EQ(aBytes.size(), Cla::g_nHeaderSize + 4 + 32);
        return aBytes;
    }
    // Writes aBytes, then grows the file to nSize (a hole); false when the
    // file system refuses a file that large.
    bool WriteSparse(const std::filesystem::path& path, const std::vector<uint8_t>& aBytes, uint64_t nSize) {
        QVTest::WriteBytes(path, aBytes);
        std::error_code error;
        std::filesystem::resize_file(path, nSize, error);
        return !error;
    }
    // The bytes of a file with nRows rows as a killed writer leaves them
    // (no clean close: the count is the writer's, no count check), or as a
    // clean close leaves them; cut to the rows either way.
    std::vector<uint8_t> RowsFile(int64_t nRows, bool bCleanClose) {
        std::vector<uint8_t> aBytes =
            m_schema.RowsFile(m_dir.File(bCleanClose ? "closed.cla" : "live.cla"), nRows, bCleanClose);
        m_nStride = Cla::GetLe32(aBytes.data() + Cla::g_nOffRowStride);
        EXPECT_EQ(Cla::GetLe64(aBytes.data() + Cla::g_nOffCommittedRows), static_cast<uint64_t>(nRows));
        return aBytes;
    }
    QVTest::TempDir m_dir{"cla-hostile"};
    QVTest::SmallSchema m_schema;
    uint32_t m_nStride = 0;
};

// A 100 KB file made sparse to 64 GiB with its count word at 2^62: the
// open finds the real rows by asking where data lies, not by touching the
// holes, so the number of calls it makes does not grow with the size it
// was told. Counted, not timed.
TEST_F(ClaHostileHeader, SparseFileWithHugeCountOpensWithAFewCalls) {
    const int64_t llRows = 5000;
    const uint64_t nSparseSize = uint64_t{64} << 30;
    for (const bool bCleanClose : {false, true}) {
        SCOPED_TRACE(bCleanClose ? "closed cleanly" : "left by a killed writer");
        std::vector<uint8_t> aBytes = RowsFile(llRows, bCleanClose);
        const uint64_t nData = aBytes.size();
        Cla::PutLe64(aBytes.data() + Cla::g_nOffCommittedRows, uint64_t{1} << 62);
        const std::filesystem::path path = m_dir.File("sparse.cla");
        if (!WriteSparse(path, aBytes, nSparseSize)) GTEST_SKIP() << "the file system refuses a 64 GiB file";
        if (!QVTest::HasHoleAfter(path, nData)) {
            std::filesystem::remove(path);
            GTEST_SKIP() << "the file system does not keep holes (or cannot tell them)";
        }
        Plat::FaultPlatform counter;
        {
            Plat::ScopedPlatform scoped(counter);
            QVClaFile file(path, 0);
            ASSERT_TRUE(file.IsValid()) << QVClaStatusText(file.GetStatus());
            EXPECT_EQ(file.GetNrOfSamples(), llRows);
            EXPECT_TRUE(m_schema.RowIsIntact(file, llRows - 1));
            EXPECT_TRUE(m_schema.RowIsIntact(file, 0));
        }
        EXPECT_LE(counter.CallCount(Plat::CallKind::eFindData), 4u);
        EXPECT_LE(counter.CallCount(Plat::CallKind::eMap), 2u);
        EXPECT_LE(counter.CallCount(Plat::CallKind::eRead), 4u);
        std::filesystem::remove(path);
    }
}

// A count far past many MiB of rows that are not zero and fail their
// checks (bytes of nobody's rows): the open walks back over them to the
// sound rows when they are fewer than the walk-back bound of 64 MiB, and
// past the bound it stops and reports damage: no count drives the work
// further. The result tells how far the walk went.
TEST_F(ClaHostileHeader, CountPastGarbageRowsWalksBackNoFurtherThanTheBound) {
    struct Case {
        const char* m_pszName;
        uint64_t m_nGarbage;  // bytes of garbage after the rows
        bool m_bWithinBound;
    };
    const uint64_t nBound = uint64_t{64} << 20;
    const Case aCases[] = {
        {"8 MiB of garbage", uint64_t{8} << 20, true},
        {"a row short of the bound", nBound - 64, true},
        {"80 MiB of garbage", uint64_t{80} << 20, false},
    };
    const int64_t llRows = 1000;
    const std::vector<uint8_t> aRows = RowsFile(llRows, false);
    std::mt19937_64 random(4711);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        std::vector<uint8_t> aBytes = aRows;
        Cla::PutLe64(aBytes.data() + Cla::g_nOffCommittedRows, uint64_t{1} << 40);
        const size_t nAt = aBytes.size();
        aBytes.resize(nAt + static_cast<size_t>(c.m_nGarbage));
        for (size_t n = nAt; n < aBytes.size(); n += 8) {
            const uint64_t nWord = random() | 0x0101010101010101u;  // no zero byte: nothing reads as never written
            std::memcpy(aBytes.data() + n, &nWord, std::min<size_t>(8, aBytes.size() - n));
        }
        const std::filesystem::path path = m_dir.File("garbage.cla");
        QVTest::WriteBytes(path, aBytes);
        const int64_t llGarbageRows = static_cast<int64_t>(c.m_nGarbage / m_nStride);
        QVClaFile file(path, 0);
        ASSERT_TRUE(file.IsValid()) << QVClaStatusText(file.GetStatus());
        const int64_t llFound = file.GetNrOfSamples();
        if (c.m_bWithinBound) {
            EXPECT_EQ(llFound, llRows) << "the sound prefix";
            EXPECT_TRUE(m_schema.RowIsIntact(file, llRows - 1));
            EXPECT_EQ(file.GetStatus(), QVClaStatus::eOk);
        } else {
            EXPECT_EQ(file.GetStatus(), QVClaStatus::eDamaged) << "a walk stopped by the bound is damage";
            // The walk went back at most the bound's rows from the last row
            // the file holds, so it ended inside the garbage.
            const int64_t llBoundRows = static_cast<int64_t>(nBound / m_nStride);
            EXPECT_GE(llFound, llRows + llGarbageRows - llBoundRows - 1);
            EXPECT_LE(llFound, llRows + llGarbageRows);
            uint8_t aRow[64] = {};
            ASSERT_LE(file.GetRowSize(), sizeof aRow);
            EXPECT_FALSE(file.GetSampleRow(llFound - 1, aRow, file.GetRowSize())) << "garbage is never a row";
            EXPECT_TRUE(m_schema.RowIsIntact(file, llRows - 1)) << "the sound rows still read";
        }
        std::filesystem::remove(path);
    }
}

// Stated table sizes no stated feature count can fill, the rest of the
// header consistent with them and the file grown to hold them.
TEST_F(ClaHostileHeader, TableLargerThanItsFeaturesCanFillIsRefusedWithoutAllocating) {
    struct Case {
        const char* m_pszName;
        uint32_t m_nGlobal, m_nSample;
        uint64_t m_nTableSize;
    };
    const uint64_t nMaxEntry = Cla::g_nEntFixedSize + 2 * uint64_t{Cla::g_nMaxNameUnits};
    const Case aCases[] = {
        {"no features, 2 TiB table", 0, 0, uint64_t{1} << 41},
        {"no features, 4 GiB table", 0, 0, uint64_t{1} << 32},
        {"one feature, one byte past its largest entry", 1, 0, nMaxEntry + 4 + 1},
        {"two features, table below two fixed entries", 1, 1, 2 * Cla::g_nEntFixedSize + 4 - 2},
    };
    const std::vector<uint8_t> aEmpty = EmptyFile();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        std::vector<uint8_t> aBytes = aEmpty;
        const uint64_t nGlobalAt = Cla::g_nHeaderSize + c.m_nTableSize;
        Cla::PutLe32(aBytes.data() + Cla::g_nOffNrGlobal, c.m_nGlobal);
        Cla::PutLe32(aBytes.data() + Cla::g_nOffNrSample, c.m_nSample);
        Cla::PutLe64(aBytes.data() + Cla::g_nOffFeatureTableSize, c.m_nTableSize);
        Cla::PutLe64(aBytes.data() + Cla::g_nOffGlobalArea, nGlobalAt);
        Cla::PutLe64(aBytes.data() + Cla::g_nOffRowArea, nGlobalAt + 32);
        QVTest::FixHeaderChecksum(&aBytes);
        const std::filesystem::path path = m_dir.File("hostile.cla");
#ifdef _WIN32
        // Files here are not sparse: growing one allocates its size on disk.
        if (c.m_nTableSize > (uint64_t{1} << 20)) continue;
#endif
        if (!WriteSparse(path, aBytes, nGlobalAt + 32)) {
            // Only file systems without sparse files of that size refuse.
            std::printf("skipped \"%s\": the file system refuses %llu bytes\n", c.m_pszName,
                        static_cast<unsigned long long>(nGlobalAt + 32));
            continue;
        }
        QVClaStatus eStatus = QVClaStatus::eOk;
        EXPECT_NO_THROW({
            QVClaFile file(path, 0);
            EXPECT_FALSE(file.IsValid());
            eStatus = file.GetStatus();
        });
        EXPECT_EQ(eStatus, QVClaStatus::eBadHeader) << QVClaStatusText(eStatus);
        std::filesystem::remove(path);
    }
}

// A committed count far past the data (power loss, or a made-up header)
// over reserved zero bytes, with or without bytes of an earlier life right
// after the data: the open walks back to the rows that are there.
TEST_F(ClaHostileHeader, CountFarPastTheDataWalksBackToTheRows) {
    const std::filesystem::path path = m_dir.File("rows.cla");
    QVTest::SmallSchema schema;
    {
        QVClaFile file(path, 1, 1, 0);
        schema.Add(&file);
        file.WriteHeaderAndFeatures();
        schema.WriteRows(&file, 0, 10);
    }
    const std::vector<uint8_t> aClean = QVTest::ReadBytes(path);
    for (const bool bOldBytes : {false, true}) {
        SCOPED_TRACE(bOldBytes ? "old bytes after the data" : "zeros after the data");
        std::vector<uint8_t> aBytes = aClean;
        Cla::PutLe64(aBytes.data() + Cla::g_nOffCommittedRows, uint64_t{1} << 40);
        if (bOldBytes) aBytes.insert(aBytes.end(), 100, 0x5A);  // several rows that fail their checks
        ASSERT_TRUE(WriteSparse(path, aBytes, aBytes.size() + (uint64_t{64} << 20)));
        QVClaFile file(path, 0);
        ASSERT_TRUE(file.IsValid()) << QVClaStatusText(file.GetStatus());
        EXPECT_EQ(file.GetNrOfSamples(), 10);
        EXPECT_TRUE(schema.RowIsIntact(file, 9));
    }
}

}  // namespace
