// When a row counts as complete, for every number of sample features (the
// writer tracks up to 64 features per row in one word, more another way),
// and how a reader's checked-row cache behaves across rows and damage.
#include "ClaTestFiles.h"
#include "Format.h"
#include "TempDir.h"

#include <QVClaFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using QVTest::RawBytes;

// Feature k of a schema of n: int32 (4 bytes), then bool (1), raw 3, double
// (8), raw 2, over and over, so both fast and unusual widths take part.
int32_t AddWideSchema(QVClaFile* pFile, int nFeatures) {
    static const int32_t aTypes[] = {5, 9, 100, 8, 100};
    static const int32_t aSizes[] = {0, 0, 3, 0, 2};
    for (int k = 0; k < nFeatures; ++k) {
        const int nKind = k % 5;
        const int32_t nAt = pFile->AddSampleFeature(
            QVClaFeature(L"F" + std::to_wstring(k), 1000 + k, aTypes[nKind], aSizes[nKind], 0));
        if (nAt != k) return nAt;
    }
    return nFeatures;
}

bool SetValue(QVClaFile* pFile, int k, int64_t llRow, int nSalt) {
    const auto n = static_cast<uint8_t>(k * 31 + llRow * 7 + nSalt);
    switch (k % 5) {
    case 0: return pFile->SetSampleData<int32_t>(k, llRow, n * 1000 + 1);
    case 1: return pFile->SetSampleData<bool>(k, llRow, (n & 1) != 0);
    case 2: return pFile->SetSampleData<RawBytes<3>>(k, llRow, RawBytes<3>{{n, 0x5A, static_cast<uint8_t>(~n)}});
    case 3: return pFile->SetSampleData<double>(k, llRow, n * 0.25);
    default: return pFile->SetSampleData<RawBytes<2>>(k, llRow, RawBytes<2>{{static_cast<uint8_t>(n + 1), n}});
    }
}

// True when value k of llRow reads back as SetValue(.., nSalt) wrote it.
bool ValueIs(const QVClaFile& file, int k, int64_t llRow, int nSalt) {
    const auto n = static_cast<uint8_t>(k * 31 + llRow * 7 + nSalt);
    switch (k % 5) {
    case 0: {
        int32_t v = 0;
        return file.GetSampleData<int32_t>(k, llRow, &v) && v == n * 1000 + 1;
    }
    case 1: {
        bool v = false;
        return file.GetSampleData<bool>(k, llRow, &v) && v == ((n & 1) != 0);
    }
    case 2: {
        RawBytes<3> v;
        return file.GetSampleData<RawBytes<3>>(k, llRow, &v) &&
               v.m_a == std::array<uint8_t, 3>{n, 0x5A, static_cast<uint8_t>(~n)};
    }
    case 3: {
        double v = 0;
        return file.GetSampleData<double>(k, llRow, &v) && v == n * 0.25;
    }
    default: {
        RawBytes<2> v;
        return file.GetSampleData<RawBytes<2>>(k, llRow, &v) &&
               v.m_a == std::array<uint8_t, 2>{static_cast<uint8_t>(n + 1), n};
    }
    }
}

class ClaRowCompletion : public ::testing::TestWithParam<int> {
protected:
    QVTest::TempDir m_dir{"cla-rows"};
    std::filesystem::path m_path = m_dir.File("a.cla");
};

// A row is committed (a live reader sees it) exactly when its last unset
// feature is set: setting one feature again does not count twice, in the
// reverse order as in the forward one; the next row may start early.
TEST_P(ClaRowCompletion, CommitsWhenEveryFeatureIsSetOnce) {
    const int nFeatures = GetParam();
    auto pWriter = std::make_unique<QVClaFile>(m_path, 553, 3, 0);
    ASSERT_TRUE(pWriter->IsValid());
    ASSERT_EQ(AddWideSchema(pWriter.get(), nFeatures), nFeatures);
    pWriter->WriteHeaderAndFeatures();
    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());

    for (int64_t llRow = 0; llRow < 3; ++llRow) {
        SCOPED_TRACE("row " + std::to_string(llRow));
        const bool bReverse = llRow == 1;
        for (int i = 0; i < nFeatures; ++i) {
            const int k = bReverse ? nFeatures - 1 - i : i;
            ASSERT_TRUE(SetValue(pWriter.get(), k, llRow, 0));
            if (i + 1 < nFeatures) {
                // The same value again (a repeat must not complete the row).
                ASSERT_TRUE(SetValue(pWriter.get(), k, llRow, 0));
                ASSERT_EQ(reader.GetNrOfSamples(), llRow) << "committed before feature " << k << " of " << nFeatures;
            }
        }
        EXPECT_EQ(reader.GetNrOfSamples(), llRow + 1);
        EXPECT_EQ(pWriter->GetNrOfSamples(), llRow + 1);
    }
    EXPECT_FALSE(SetValue(pWriter.get(), 0, 4, 0)) << "a row beyond the next";
    if (nFeatures == 1) return;

    // Row 3 partly set, then row 4 begun: row 3 is committed with zeros.
    ASSERT_TRUE(SetValue(pWriter.get(), 0, 3, 0));
    EXPECT_EQ(reader.GetNrOfSamples(), 3);
    ASSERT_TRUE(SetValue(pWriter.get(), nFeatures - 1, 4, 0));
    EXPECT_EQ(reader.GetNrOfSamples(), 4);
    EXPECT_FALSE(SetValue(pWriter.get(), 0, 6, 0)) << "a row beyond the next";
    pWriter.reset();

    ASSERT_EQ(reader.GetNrOfSamples(), 5) << "the close commits the row being filled";
    for (int64_t llRow = 0; llRow < 3; ++llRow) {
        for (int k = 0; k < nFeatures; ++k) EXPECT_TRUE(ValueIs(reader, k, llRow, 0)) << k << " row " << llRow;
    }
    EXPECT_TRUE(ValueIs(reader, 0, 3, 0));
    int32_t n = -1;
    bool b = true;
    EXPECT_TRUE(reader.GetSampleData<bool>(1, 3, &b));
    EXPECT_FALSE(b) << "unset in a row committed early";
    EXPECT_TRUE(reader.GetSampleData<int32_t>(0, 4, &n));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(ValueIs(reader, nFeatures - 1, 4, 0));
}

// 64 is the last count tracked in one word; 65 and 130 take the other way.
INSTANTIATE_TEST_SUITE_P(FeatureCounts, ClaRowCompletion, ::testing::Values(1, 2, 5, 63, 64, 65, 130));

class ClaReaderRowCache : public ::testing::Test {
protected:
    QVTest::TempDir m_dir{"cla-cache"};
    std::filesystem::path m_path = m_dir.File("a.cla");
    static constexpr int ms_nFeatures = 5;
    static constexpr int64_t ms_nRows = 6;

    void SetUp() override {
        QVClaFile writer(m_path, 553, 3, 0);
        ASSERT_EQ(AddWideSchema(&writer, ms_nFeatures), ms_nFeatures);
        writer.WriteHeaderAndFeatures();
        for (int64_t llRow = 0; llRow < ms_nRows; ++llRow) {
            for (int k = 0; k < ms_nFeatures; ++k) ASSERT_TRUE(SetValue(&writer, k, llRow, 0));
        }
    }
    // File offset of the first value byte of llRow.
    uint64_t RowStart(int64_t llRow) const {
        const std::vector<uint8_t> aBytes = QVTest::ReadBytes(m_path);
        const uint64_t nRowArea = Cla::GetLe64(aBytes.data() + Cla::g_nOffRowArea);
        const uint32_t nStride = Cla::GetLe32(aBytes.data() + Cla::g_nOffRowStride);
        return nRowArea + static_cast<uint64_t>(llRow) * nStride;
    }
};

// Rows read in any order, each value of each width, some twice; a damaged
// row is refused for every value (also right after a sound row was read,
// and again after it); its neighbours still read.
TEST_F(ClaReaderRowCache, EveryRowIsCheckedBeforeItsValuesAreUsed) {
    QVTest::FlipByte(m_path, RowStart(3) + 1);
    QVClaFile reader(m_path, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), ms_nRows);
    const int64_t aOrder[] = {0, 5, 2, 3, 2, 3, 4, 1, 1, 0};
    for (int64_t llRow : aOrder) {
        SCOPED_TRACE("row " + std::to_string(llRow));
        for (int k = 0; k < ms_nFeatures; ++k) {
            if (llRow == 3) {
                // The typed accessors pass a failed read on as zero bytes.
                int32_t n = 77;
                RawBytes<3> raw;
                raw.m_a = {9, 9, 9};
                EXPECT_FALSE(reader.GetSampleData<int32_t>(0, llRow, &n));
                EXPECT_EQ(n, 0);
                EXPECT_FALSE(reader.GetSampleData<RawBytes<3>>(2, llRow, &raw));
                EXPECT_EQ(raw.m_a, (std::array<uint8_t, 3>{0, 0, 0}));
                EXPECT_EQ(reader.GetStatus(), QVClaStatus::eDamaged);
            } else {
                EXPECT_TRUE(ValueIs(reader, k, llRow, 0)) << k;
                EXPECT_TRUE(ValueIs(reader, k, llRow, 0)) << k << " again";
            }
        }
    }
    // Arguments the reader must refuse, whatever row it checked last.
    double d = 1.5;
    EXPECT_TRUE(ValueIs(reader, 3, 4, 0));
    EXPECT_FALSE(reader.GetSampleData<double>(3, ms_nRows, &d));
    EXPECT_FALSE(reader.GetSampleData<double>(3, -1, &d));
    int64_t ll = 5;
    EXPECT_FALSE(reader.GetSampleData<int64_t>(0, 4, &ll)) << "wrong width";
    EXPECT_FALSE(reader.GetSampleData<double>(ms_nFeatures, 4, &d));
    EXPECT_FALSE(reader.GetSampleData<double>(-1, 4, &d));
}

}  // namespace
