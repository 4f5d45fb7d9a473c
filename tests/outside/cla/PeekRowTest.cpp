// One row read in place (PeekSampleRow) and its confirm (HoldsSampleRow):
// the row's own bytes for every row length, on both sides of the lengths
// read by a routine made for them; damage, other sizes and objects that
// are no reader refused; a cut under the reads of a peeked row taken back.
#include "CutByAnotherProcess.h"
#include "Format.h"
#include "TempDir.h"

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVClaStatus.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t g_llRows = 3;

class PeekRowTest : public ::testing::Test {
protected:
    // Row n of a file of rows of nBytes: bytes no other row or length has.
    static std::vector<uint8_t> RowOf(size_t nBytes, int64_t n) {
        std::vector<uint8_t> aRow(nBytes);
        for (size_t i = 0; i < nBytes; ++i) aRow[i] = static_cast<uint8_t>(i * 13 + static_cast<size_t>(n) * 101 + nBytes);
        return aRow;
    }
    // A cleanly closed file of llRows rows of one raw value of nBytes.
    std::filesystem::path Write(size_t nBytes, int64_t llRows) {
        const std::filesystem::path path = m_dir.Path() / ("rows" + std::to_string(nBytes));
        QVClaFile file(path, 1, 1, 0);
        EXPECT_EQ(file.AddSampleFeature(QVClaFeature(L"Blob", 1, 100, static_cast<int32_t>(nBytes), 0)), 0);
        file.WriteHeaderAndFeatures();
        for (int64_t n = 0; n < llRows; ++n) {
            const std::vector<uint8_t> aRow = RowOf(nBytes, n);
            EXPECT_TRUE(file.SetSampleRow(n, aRow.data(), aRow.size()));
        }
        return path;
    }
    // Flips one value byte of row llRow in the file (rows of nBytes, llRows of them).
    static void FlipByteOfRow(const std::filesystem::path& path, size_t nBytes, int64_t llRows, int64_t llRow) {
        const uint64_t nStride = nBytes + Cla::g_nCrcSize;
        const uint64_t nRowArea = std::filesystem::file_size(path) - static_cast<uint64_t>(llRows) * nStride;
        std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
        const auto nAt = static_cast<std::streamoff>(nRowArea + static_cast<uint64_t>(llRow) * nStride + nBytes / 2);
        char c = 0;
        stream.seekg(nAt);
        stream.read(&c, 1);
        c = static_cast<char>(c ^ 0x10);
        stream.seekp(nAt);
        stream.write(&c, 1);
        ASSERT_TRUE(stream.good());
    }

    QVTest::TempDir m_dir{"peek-row"};
};

// Lengths on both sides of every split of the unrolled routines (words and
// tail bytes) and of the longest they cover (Cla::g_nUnrolledRowBytes, 128).
TEST_F(PeekRowTest, EveryRowLengthGivesTheRowsOwnBytesAndRefusesTheRest) {
    for (size_t nBytes : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{50}, size_t{127}, size_t{128},
                          size_t{129}, size_t{300}}) {
        SCOPED_TRACE(nBytes);
        const std::filesystem::path path = Write(nBytes, g_llRows);
        {
            const QVClaFile reader(path, 0);
            ASSERT_TRUE(reader.IsValid());
            // Out of order, so that no read continues a run.
            for (int64_t n : {int64_t{2}, int64_t{0}, int64_t{1}}) {
                const uint8_t* pRow = reader.PeekSampleRow(n, nBytes);
                ASSERT_NE(pRow, nullptr) << "row " << n;
                EXPECT_EQ(std::vector<uint8_t>(pRow, pRow + nBytes), RowOf(nBytes, n)) << "row " << n;
                EXPECT_TRUE(reader.HoldsSampleRow(n)) << "row " << n;
            }
            EXPECT_EQ(reader.PeekSampleRow(g_llRows, nBytes), nullptr);
            EXPECT_EQ(reader.PeekSampleRow(-1, nBytes), nullptr);
            EXPECT_EQ(reader.PeekSampleRow(0, nBytes + 1), nullptr);
            EXPECT_EQ(reader.PeekSampleRow(0, nBytes - 1), nullptr);
            EXPECT_FALSE(reader.HoldsSampleRow(g_llRows));
            EXPECT_FALSE(reader.HoldsSampleRow(-1));
            EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk);
        }
        // A row that fails its check is damage; its neighbours still read.
        FlipByteOfRow(path, nBytes, g_llRows, 1);
        const QVClaFile reader(path, 0);
        ASSERT_TRUE(reader.IsValid());
        EXPECT_EQ(reader.PeekSampleRow(1, nBytes), nullptr);
        EXPECT_EQ(reader.GetStatus(), QVClaStatus::eDamaged);
        const uint8_t* pRow = reader.PeekSampleRow(2, nBytes);
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(pRow, pRow + nBytes), RowOf(nBytes, 2));
    }
}

// A writer's rows are not in a mapping of their own: no peek; an invalid
// object has no rows.
TEST_F(PeekRowTest, WritersAndInvalidObjectsGiveNoRow) {
    const std::filesystem::path path = m_dir.Path() / "written";
    QVClaFile writer(path, 1, 1, 0);
    ASSERT_EQ(writer.AddSampleFeature(QVClaFeature(L"Blob", 1, 100, 8, 0)), 0);
    writer.WriteHeaderAndFeatures();
    const std::vector<uint8_t> aRow = RowOf(8, 0);
    ASSERT_TRUE(writer.SetSampleRow(0, aRow.data(), aRow.size()));
    EXPECT_EQ(writer.PeekSampleRow(0, 8), nullptr);
    EXPECT_FALSE(writer.HoldsSampleRow(0));

    const QVClaFile missing(m_dir.Path() / "missing", 0);
    ASSERT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.PeekSampleRow(0, 8), nullptr);
    EXPECT_FALSE(missing.HoldsSampleRow(0));
}

#ifndef _WIN32
// The file is cut by another process after the row was peeked: the read
// of its bytes faults (and reads zeros), and the confirm takes the row
// back, with the cut reported as damage; a row the cut left is held.
TEST_F(PeekRowTest, ACutUnderTheReadsOfAPeekedRowTakesItBack) {
    constexpr size_t nBytes = 50;
    constexpr int64_t llRows = 4000;  // many pages, so the cut frees pages already mapped
    const std::filesystem::path path = Write(nBytes, llRows);
    const uint64_t nStride = nBytes + Cla::g_nCrcSize;
    const uint64_t nRowArea = std::filesystem::file_size(path) - static_cast<uint64_t>(llRows) * nStride;
    const QVClaFile reader(path, 0);
    ASSERT_TRUE(reader.IsValid());
    const int64_t llLast = llRows - 1;
    const uint8_t* pRow = reader.PeekSampleRow(llLast, nBytes);
    ASSERT_NE(pRow, nullptr);
    ASSERT_TRUE(QVTest::CutByAnotherProcess(path, nRowArea + nStride));  // one row left
    uint8_t nSum = 0;
    for (size_t i = 0; i < nBytes; ++i) nSum = static_cast<uint8_t>(nSum + static_cast<const volatile uint8_t*>(pRow)[i]);
    static_cast<void>(nSum);
    EXPECT_FALSE(reader.HoldsSampleRow(llLast));
    EXPECT_EQ(reader.GetStatus(), QVClaStatus::eDamaged);
    EXPECT_TRUE(reader.HoldsSampleRow(0));
    EXPECT_EQ(reader.PeekSampleRow(llLast, nBytes), nullptr);
    const uint8_t* pFirst = reader.PeekSampleRow(0, nBytes);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(pFirst, pFirst + nBytes), RowOf(nBytes, 0));
}
#endif

}  // namespace
