// Headers made up to make an open expensive: sizes a sparse file "holds"
// for free must not drive allocations or work, and nothing may throw.
#include "ClaTestFiles.h"
#include "Format.h"
#include "TempDir.h"

#include <QVClaFile.h>
#include <QVClaStatus.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
    QVTest::TempDir m_dir{"cla-hostile"};
};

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
