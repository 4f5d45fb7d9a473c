// Rows mapped on their own (QVClaFile::MapSampleRows): the run is exactly
// the rows asked for, every one checked; a damaged row is named; the run
// outlives the file object; a file cut before or after the mapping is
// reported, and touching the cut part ends no process.
#include "ClaTestFiles.h"
#include "Format.h"
#include "TempDir.h"

#include <QVClaFile.h>
#include <QVClaMappedRows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using QVTest::SmallSchema;

constexpr int64_t g_llRows = 5000;  // some 90 KB: pages to cut off

class MappedRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVClaFile file(m_path, 1, 1, 0);
        m_schema.Add(&file);
        file.WriteHeaderAndFeatures();
        for (int64_t n = 0; n < g_llRows; ++n) {
            const std::vector<uint8_t> aRow = SmallSchema::RowBytesOf(file, n);
            ASSERT_TRUE(file.SetSampleRow(n, aRow.data(), aRow.size()));
        }
    }

    // The rows of the run hold the bytes written for rows llFirst on.
    static void ExpectRows(const QVClaMappedRows& rows, const QVClaFile& file, int64_t llFirst) {
        const size_t nBytes = file.GetRowSize();
        ASSERT_EQ(rows.Stride(), nBytes + Cla::g_nCrcSize);
        for (size_t k = 0; k < rows.Rows(); ++k) {
            const std::vector<uint8_t> aWant = SmallSchema::RowBytesOf(file, llFirst + static_cast<int64_t>(k));
            if (std::memcmp(rows.Data() + k * rows.Stride(), aWant.data(), nBytes) != 0) {
                ADD_FAILURE() << "row " << llFirst + static_cast<int64_t>(k) << " differs";
                return;
            }
        }
    }

    QVTest::TempDir m_dir{"mapped-rows"};
    std::filesystem::path m_path = m_dir.Path() / "rows.cla";
    SmallSchema m_schema;
};

TEST_F(MappedRowsTest, ARunIsTheRowsAskedForOrNothing) {
    const QVClaFile file(m_path, 0);
    const size_t nBytes = file.GetRowSize();
    struct Case {
        int64_t m_llFirst;
        size_t m_nRows;
        bool m_bMapped;
        size_t m_nSound;
    };
    const Case aCases[] = {
        {0, static_cast<size_t>(g_llRows), true, static_cast<size_t>(g_llRows)},
        {17, 100, true, 100},
        {g_llRows - 1, 1, true, 1},
        {g_llRows, 0, true, 0},
        {g_llRows - 10, 11, false, 10},  // one row past the end: the rows there are named
        {g_llRows, 1, false, 0},
        {-1, 1, false, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.m_llFirst << " + " << c.m_nRows);
        size_t nSound = 99;
        const std::unique_ptr<QVClaMappedRows> pRows = file.MapSampleRows(c.m_llFirst, c.m_nRows, nBytes, &nSound);
        EXPECT_EQ(pRows != nullptr, c.m_bMapped);
        EXPECT_EQ(nSound, c.m_nSound);
        if (pRows) {
            EXPECT_EQ(pRows->Rows(), c.m_nRows);
            EXPECT_EQ(pRows->Data() == nullptr, c.m_nRows == 0);
            ExpectRows(*pRows, file, c.m_llFirst);
        }
    }
    size_t nSound = 99;
    EXPECT_EQ(file.MapSampleRows(0, 1, nBytes + 1, &nSound), nullptr);  // another row size
    EXPECT_EQ(nSound, 0u);
    EXPECT_EQ(file.GetStatus(), QVClaStatus::eOk);
}

TEST_F(MappedRowsTest, ADamagedRowIsNamedAndNothingIsMapped) {
    constexpr int64_t llBad = 1234;
    uint64_t nStride = 0;
    {
        const QVClaFile file(m_path, 0);
        nStride = file.GetRowSize() + Cla::g_nCrcSize;
    }
    // Once the file is closed: Windows refuses to write a file that is mapped.
    const uint64_t nArea = std::filesystem::file_size(m_path) - static_cast<uint64_t>(g_llRows) * nStride;
    QVTest::FlipByte(m_path, static_cast<size_t>(nArea + static_cast<uint64_t>(llBad) * nStride + 1));
    const QVClaFile file(m_path, 0);
    size_t nSound = 0;
    EXPECT_EQ(file.MapSampleRows(1000, 500, file.GetRowSize(), &nSound), nullptr);
    EXPECT_EQ(nSound, static_cast<size_t>(llBad - 1000));
    EXPECT_EQ(file.GetStatus(), QVClaStatus::eDamaged);
    const std::unique_ptr<QVClaMappedRows> pBefore = file.MapSampleRows(0, llBad, file.GetRowSize(), &nSound);
    ASSERT_NE(pBefore, nullptr);
    ExpectRows(*pBefore, file, 0);
}

TEST_F(MappedRowsTest, ARunOutlivesItsFileObject) {
    std::unique_ptr<QVClaMappedRows> pRows;
    std::vector<std::vector<uint8_t>> aWant;
    {
        const QVClaFile file(m_path, 0);
        size_t nSound = 0;
        pRows = file.MapSampleRows(100, 50, file.GetRowSize(), &nSound);
        ASSERT_NE(pRows, nullptr);
        for (int64_t n = 100; n < 150; ++n) aWant.push_back(SmallSchema::RowBytesOf(file, n));
    }
    for (size_t k = 0; k < aWant.size(); ++k) {
        EXPECT_EQ(std::memcmp(pRows->Data() + k * pRows->Stride(), aWant[k].data(), aWant[k].size()), 0) << k;
    }
    EXPECT_FALSE(pRows->WasCut());
}

#ifndef _WIN32
// On Windows a mapped file cannot be cut.
TEST_F(MappedRowsTest, ACutFileIsReportedAndTouchingACutRunKillsNobody) {
    const QVClaFile file(m_path, 0);
    const size_t nBytes = file.GetRowSize();
    const uint64_t nStride = nBytes + Cla::g_nCrcSize;
    const uint64_t nArea = std::filesystem::file_size(m_path) - static_cast<uint64_t>(g_llRows) * nStride;
    size_t nSound = 0;
    const std::unique_ptr<QVClaMappedRows> pRows = file.MapSampleRows(0, g_llRows, nBytes, &nSound);
    ASSERT_NE(pRows, nullptr);

    // Cut to 1000 rows and a half: rows asked for past that are not mapped.
    constexpr int64_t llLeft = 1000;
    QVTest::CutAt(m_path, static_cast<size_t>(nArea + static_cast<uint64_t>(llLeft) * nStride + nStride / 2));
    EXPECT_EQ(file.MapSampleRows(500, 4000, nBytes, &nSound), nullptr);
    EXPECT_EQ(nSound, static_cast<size_t>(llLeft - 500));
    EXPECT_EQ(file.GetStatus(), QVClaStatus::eDamaged);

    // The run made before the cut: its rows still in the file read as they
    // were; the rest read as zeros, and the run says it was cut.
    const uint8_t* pLast = pRows->Data() + static_cast<size_t>(g_llRows - 1) * pRows->Stride();
    uint8_t nAny = 0;
    for (size_t i = 0; i < pRows->Stride(); ++i) nAny = static_cast<uint8_t>(nAny | pLast[i]);
    EXPECT_EQ(nAny, 0);
    EXPECT_TRUE(pRows->WasCut());
    const std::vector<uint8_t> aFirst = SmallSchema::RowBytesOf(file, 0);
    EXPECT_EQ(std::memcmp(pRows->Data(), aFirst.data(), nBytes), 0);
}
#endif

}  // namespace
