// The operations of QVClaFile: features, global and sample data, the row
// rules, and what every bad argument and every invalid object answers.
#include "ClaTestFiles.h"
#include "FileCore.h"
#include "Format.h"
#include "TempDir.h"

#include <QVClaFile.h>
#include <QVClaFeatureSetupCt.h>
#include <QVClaVerify.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using QVTest::RawBytes;
using QVTest::SmallSchema;

// Fixture for the tests that work on one file. GoogleTest builds a new fixture object per test, so
// a file left by one test is not seen by the next.
class ClaFileOps : public ::testing::Test {
protected:
    // Must stay declared above m_path: members are initialised in declaration order, and m_path is
    // computed from this directory.
    QVTest::TempDir m_dir{"cla-ops"};
    std::filesystem::path m_path = m_dir.File("a.cla");

    // A created file with SmallSchema and its layout written.
    std::unique_ptr<QVClaFile> NewFile(SmallSchema* pSchema, uint16_t nType = 553, uint16_t nVersion = 3) {
        // The four-argument constructor creates a file for writing, while the two-argument form
        // used by the tests opens an existing one for reading.
        auto pFile = std::make_unique<QVClaFile>(m_path, nType, nVersion, 0);
        EXPECT_TRUE(pFile->IsValid());
        pFile->ClearData();
        pSchema->Add(pFile.get());
        // Fixes the layout. Callers can set values and rows on the result, but adding a feature
        // now answers -1 until ClearData starts over.
        pFile->WriteHeaderAndFeatures();
        // The file is still open for writing when it is handed over. The caller closes it by
        // resetting the pointer or letting it go out of scope.
        return pFile;
    }
};

TEST_F(ClaFileOps, FeaturesGetPositionsInAddOrderInTheirOwnList) {
    // The two features differ in name, id, type code and last field, so a mixed-up position shows
    // when whole features are compared.
    const QVClaFeature a(L"A", 7, 5, 0, 1), b(L"B", 8, 9, 0, 2);
    {
        QVClaFile writer(m_path, 1, 2, 0);
        EXPECT_EQ(writer.AddGlobalFeature(a), 0);
        // The same feature gets 0 again because global and sample features are numbered
        // separately. Adding a, b, a as globals gives 0, 1, 2, while a, b as samples gives 0, 1.
        EXPECT_EQ(writer.AddSampleFeature(a), 0);
        EXPECT_EQ(writer.AddGlobalFeature(b), 1);
        EXPECT_EQ(writer.AddGlobalFeature(a), 2) << "repeats allowed";
        EXPECT_EQ(writer.AddSampleFeature(b), 1);
        EXPECT_EQ(writer.GetNrOfGlobalFeatures(), 3u);
        writer.WriteHeaderAndFeatures();
        // Writing the layout ends the adding phase for both lists. The refusal is the value -1, so
        // callers must check the position before using it as an index.
        EXPECT_EQ(writer.AddGlobalFeature(a), -1) << "layout fixed";
        EXPECT_EQ(writer.AddSampleFeature(a), -1);
    }
    QVClaFile file(m_path, 0);
    ASSERT_TRUE(file.IsValid());
    EXPECT_TRUE(file.ReadHeaderAndFeatures());
    // The pair is the content type and version given to the creating constructor, in that order.
    EXPECT_EQ(file.GetContentInfo(), (std::pair<uint16_t, uint16_t>{1, 2}));
    ASSERT_EQ(file.GetNrOfGlobalFeatures(), 3u);
    ASSERT_EQ(file.GetNrOfSampleFeatures(), 2u);
    QVClaFeature got;
    EXPECT_TRUE(file.GetGlobalFeature(0, &got));
    EXPECT_EQ(got, a);
    EXPECT_TRUE(file.GetGlobalFeature(1, &got));
    EXPECT_EQ(got, b);
    EXPECT_TRUE(file.GetGlobalFeature(2, &got));
    EXPECT_EQ(got, a);
    EXPECT_TRUE(file.GetSampleFeature(1, &got));
    EXPECT_EQ(got, b);
    // With three globals and two sample features the valid positions are 0 to 2 and 0 to 1, so
    // these two calls ask for the first position past each list.
    EXPECT_FALSE(file.GetGlobalFeature(3, &got));
    EXPECT_FALSE(file.GetSampleFeature(2, &got));
    // Position 0 exists, so the null output pointer is the one reason for this call to fail.
    EXPECT_FALSE(file.GetSampleFeature(0, nullptr));
    EXPECT_EQ(file.AddGlobalFeature(a), -1) << "opened files take no features";
}

// Ids without building features, names shared by neighbours of one name
// (a device table), and globals staged by position with the last set
// winning: the same answers while staging, after the layout write and
// after a reopen.
TEST_F(ClaFileOps, IdsNamesAndStagedGlobalsOfRepeatedFeatures) {
    // The ids differ throughout, so an answer from the wrong position is noticed even where names
    // are equal. "Devi" begins with "Dev" and sits between two "Dev" entries, which catches name
    // sharing that compares prefixes or stops at the first different neighbour.
    const std::vector<QVClaFeature> aGlobals = {
        {L"Dev", 5, Cla::g_nTypeRaw, 3, 0}, {L"Dev", 6, Cla::g_nTypeRaw, 3, 1}, {L"Devi", 7, Cla::g_nTypeRaw, 3, 2},
        {L"Dev", 8, Cla::g_nTypeRaw, 3, 3}, {L"", 9, Cla::g_nTypeRaw, 3, 4},    {L"", 10, Cla::g_nTypeRaw, 3, 5},
    };
    const QVClaFeature sample(L"Dev", 11, Cla::g_nTypeInt32, 0, 6);
    // Index -> value set last (none for 1, 2 and 5).
    const std::array<std::array<uint8_t, 3>, 6> aExpected = {{{7, 7, 7}, {}, {}, {3, 3, 3}, {4, 4, 4}, {}}};
    // Takes the file as const, so one set of checks serves both the writer and the reader. An
    // ASSERT that fails in here leaves the lambda but not the test, so the later calls still run
    // under their own trace text.
    const auto Check = [&](const QVClaFile& file, const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        ASSERT_EQ(file.GetNrOfGlobalFeatures(), aGlobals.size());
        QVClaFeature got;
        for (size_t i = 0; i < aGlobals.size(); ++i) {
            SCOPED_TRACE(i);
            int32_t nId = -1;
            EXPECT_TRUE(file.GetGlobalFeatureId(i, &nId));
            EXPECT_EQ(nId, aGlobals[i].m_nId);
            EXPECT_TRUE(file.GetGlobalFeature(i, &got));
            EXPECT_EQ(got, aGlobals[i]);
            std::array<uint8_t, 3> aValue{};
            EXPECT_TRUE(file.GetGlobalData(static_cast<int32_t>(i), aValue.data(), aValue.size()));
            EXPECT_EQ(aValue, aExpected[i]);
        }
        // 42 is none of the ids in use (5 to 11), so a call that claims success without writing
        // the id is caught.
        int32_t nId = 42;
        EXPECT_TRUE(file.GetSampleFeatureId(0, &nId));
        EXPECT_EQ(nId, sample.m_nId);
        EXPECT_TRUE(file.GetSampleFeature(0, &got));
        EXPECT_EQ(got, sample);
        // Set back to 42 after the successful read, so that the two failing calls below can be
        // shown to leave the output alone.
        nId = 42;
        EXPECT_FALSE(file.GetGlobalFeatureId(aGlobals.size(), &nId));
        EXPECT_FALSE(file.GetSampleFeatureId(1, &nId));
        EXPECT_EQ(nId, 42) << "untouched";
        EXPECT_FALSE(file.GetGlobalFeatureId(0, nullptr));
    };
    {
        QVClaFile writer(m_path, 1, 2, 0);
        for (const QVClaFeature& feature : aGlobals) ASSERT_GE(writer.AddGlobalFeature(feature), 0);
        ASSERT_EQ(writer.AddSampleFeature(sample), 0);
        // Position 0 is set to 1,1,1 here and to 7,7,7 in the loop below. Check expects 7,7,7,
        // which proves that the later set replaces the staged one.
        const std::array<uint8_t, 3> aFirst = {1, 1, 1};
        ASSERT_TRUE(writer.SetGlobalData(0, aFirst.data(), aFirst.size()));
        // Sets positions 4, 0 and 3 out of order, so values kept in the order of the calls instead
        // of by position would be read back under the wrong feature.
        for (size_t i : {4u, 0u, 3u}) ASSERT_TRUE(writer.SetGlobalData(static_cast<int32_t>(i), aExpected[i].data(), 3));
        // No layout has been written at this point, so these answers come from values that are
        // still staged.
        Check(writer, "staged");
        writer.WriteHeaderAndFeatures();
        Check(writer, "written");
    }
    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    Check(reader, "reopened");
    // Opening a missing path does not throw. It yields an object whose getters answer false and
    // leave the output as it was.
    const QVClaFile invalid(m_dir.File("missing.cla"), 0);
    int32_t nId = 42;
    EXPECT_FALSE(invalid.GetGlobalFeatureId(0, &nId));
    EXPECT_FALSE(invalid.GetSampleFeatureId(0, &nId));
    EXPECT_EQ(nId, 42);
}

TEST_F(ClaFileOps, FeatureEqualityAndSetupRecord) {
    // Being constexpr, the record is built at compile time. GetAsFeature then turns it into a
    // feature that owns its name as a string.
    static constexpr QVClaFeatureSetupCt g_setup = {L"Time", 6000, 21, 0, 23};
    const QVClaFeature f = g_setup.GetAsFeature();
    EXPECT_EQ(f, QVClaFeature(L"Time", 6000, 21, 0, 23));
    // Differs from f in the last field alone, and the next line in the name alone, so equality has
    // to look at both.
    EXPECT_NE(f, QVClaFeature(L"Time", 6000, 21, 0, 12));
    EXPECT_NE(f, QVClaFeature(L"Tim", 6000, 21, 0, 23));
    EXPECT_EQ(QVClaFeature().m_nId, -1);
    // A std::wstring must not be constructed from a null pointer, so GetAsFeature has to turn a
    // null name into an empty one itself.
    constexpr QVClaFeatureSetupCt nullName = {nullptr, 1, 5, 0, 0};
    EXPECT_EQ(nullName.GetAsFeature().m_strName, L"");
}

// One row of the width table: a type code and size as passed to the feature, and the byte count
// its values must then have.
struct WidthCase {
    // Becomes the suffix of the test name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* m_pszName;
    int32_t m_nType;
    // Decides the width for the raw code 100. The row int32_size_ignored passes 99 with code 5 and
    // still expects 4 bytes.
    int32_t m_nSize;
    int m_nWidth;  // -1: the add is refused
};

class ClaTypeWidth : public ::testing::TestWithParam<WidthCase> {};

// A feature of the type code accepts exactly its width, as global and as
// sample value; unknown codes and bad raw sizes are refused.
TEST_P(ClaTypeWidth, AcceptsExactlyItsWidth) {
    const WidthCase& c = GetParam();
    QVTest::TempDir dir("cla-width");
    QVClaFile file(dir.File("w.cla"), 1, 1, 0);
    // Both adds expect position 0 although they go to the same file, because the lists count
    // separately.
    const int32_t nGlobal = file.AddGlobalFeature(QVClaFeature(L"g", 1, c.m_nType, c.m_nSize, 0));
    const int32_t nSample = file.AddSampleFeature(QVClaFeature(L"s", 2, c.m_nType, c.m_nSize, 0));
    // A refused feature has no position to set or read a value at, so the test ends after checking
    // that both lists refused it.
    if (c.m_nWidth < 0) {
        EXPECT_EQ(nGlobal, -1);
        EXPECT_EQ(nSample, -1);
        return;
    }
    ASSERT_EQ(nGlobal, 0);
    ASSERT_EQ(nSample, 0);
    file.WriteHeaderAndFeatures();
    const size_t nWidth = static_cast<size_t>(c.m_nWidth);
    // One byte longer than the value, so that the oversized call below still points at memory the
    // test owns. For raw_max that is 65537 bytes.
    std::vector<uint8_t> aValue(nWidth + 1, 0x5A);
    EXPECT_FALSE(file.SetGlobalData(0, aValue.data(), nWidth + 1));
    // For the one-byte types this passes a count of 0, which must be refused like any other wrong
    // count.
    EXPECT_FALSE(file.SetGlobalData(0, aValue.data(), nWidth - 1));
    EXPECT_TRUE(file.SetGlobalData(0, aValue.data(), nWidth));
    // Starts as zeros while the value is 0x5A throughout, so a read that reports success without
    // copying would fail the comparison.
    std::vector<uint8_t> aBack(nWidth, 0);
    EXPECT_TRUE(file.GetGlobalData(0, aBack.data(), nWidth));
    EXPECT_EQ(aBack, std::vector<uint8_t>(nWidth, 0x5A));
}

// The raw rows mark both ends of the allowed range: sizes 1 and 65536 are accepted, while 0, -4
// and 65537 are refused. To cover another type code, add a row here with its width, or with -1 if
// the add must fail.
INSTANTIATE_TEST_SUITE_P(TypeCodes, ClaTypeWidth,
                         ::testing::Values(WidthCase{"int32", 5, 0, 4}, WidthCase{"double", 8, 0, 8},
                                           WidthCase{"bool", 9, 0, 1}, WidthCase{"int64", 10, 0, 8},
                                           WidthCase{"time", 20, 0, 64}, WidthCase{"timediff", 21, 0, 8},
                                           WidthCase{"int32_size_ignored", 5, 99, 4},
                                           WidthCase{"raw12", 100, 12, 12}, WidthCase{"raw1", 100, 1, 1},
                                           WidthCase{"raw_max", 100, 65536, 65536},
                                           WidthCase{"raw0", 100, 0, -1}, WidthCase{"raw_negative", 100, -4, -1},
                                           WidthCase{"raw_too_big", 100, 65537, -1},
                                           WidthCase{"unknown_0", 0, 4, -1}, WidthCase{"unknown_7", 7, 4, -1},
                                           WidthCase{"unknown_minus1", -1, 0, -1}),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return info.param.m_pszName; });

TEST_F(ClaFileOps, ValuesRoundTripInWriterAndReader) {
    SmallSchema schema;
    auto pFile = NewFile(&schema);
    const std::array<uint8_t, 12> aTable = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(pFile->SetGlobalData(schema.m_nGlobalRaw, aTable.data(), aTable.size()));
    // A negative difference checks that the sign survives storage.
    ASSERT_TRUE(pFile->SetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, QVCmnTimeDiff(-1)));
    ASSERT_TRUE(pFile->SetSampleRate(1234.5));
    // The end row is exclusive: 0 and 50 write rows 0 to 49, hence the count of 50 further down.
    schema.WriteRows(pFile.get(), 0, 50);
    // Checks the rows through the writer first. If this passes and the same loop on the reader
    // fails, the trouble lies in closing or reopening.
    for (int64_t n = 0; n < 50; ++n) EXPECT_TRUE(schema.RowIsIntact(*pFile, n)) << "writer, row " << n;
    // Closes the writer, so the reader below sees the finished file and not one still being
    // written.
    pFile.reset();

    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetNrOfSamples(), 50);
    for (int64_t n = 0; n < 50; ++n) EXPECT_TRUE(schema.RowIsIntact(reader, n)) << "reader, row " << n;
    std::array<uint8_t, 12> aBack{};
    EXPECT_TRUE(reader.GetGlobalData(schema.m_nGlobalRaw, aBack.data(), aBack.size()));
    EXPECT_EQ(aBack, aTable);
    QVCmnTimeDiff td;
    EXPECT_TRUE(reader.GetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, &td));
    EXPECT_EQ(td.GetTimeDiff(), -1);
    EXPECT_EQ(reader.GetSampleRate(), 1234.5);
    QVCmnTime tm(QVCmnTime::EInit{});
    EXPECT_TRUE(reader.GetGlobalData<QVCmnTime>(schema.m_nGlobalTime, &tm)) << "never set: zero bytes";
}

TEST_F(ClaFileOps, NeverSetGlobalReadsAsZeroBytes) {
    SmallSchema schema;
    auto pFile = NewFile(&schema);
    std::array<uint8_t, 12> a;
    // Filled with a nonzero pattern, so the zeros expected below can only come from the call
    // itself.
    a.fill(0xEE);
    EXPECT_TRUE(pFile->GetGlobalData(schema.m_nGlobalRaw, a.data(), a.size()));
    EXPECT_EQ(a, (std::array<uint8_t, 12>{}));
}

TEST_F(ClaFileOps, SampleRateKeepsEveryBit) {
    // Builds the value from its bits: the exponent bits are all ones, the top fraction bit is
    // clear and the rest is nonzero, which makes a signalling NaN with a payload. Copying with
    // memcpy avoids arithmetic that might alter it.
    const double dNaNPayload = [] {
        const uint64_t n = 0x7FF4000000012345ull;
        double d;
        std::memcpy(&d, &n, sizeof d);
        return d;
    }();
    for (double dRate : {0.0, -0.0, -1.5, std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                         dNaNPayload}) {
        {
            SmallSchema schema;
            auto pFile = NewFile(&schema);
            // Stores another rate first, so that the second set has to replace it. Without this, a
            // lost set of 0.0 would go unnoticed, since a rate that was not set also reads as 0.0.
            ASSERT_TRUE(pFile->SetSampleRate(7.0));
            ASSERT_TRUE(pFile->SetSampleRate(dRate));
        }
        // Lives until the end of the loop pass. It must be gone before the next pass creates the
        // same path again, because a create is refused while a reader has the file open.
        QVClaFile reader(m_path, 0);
        const double dBack = reader.GetSampleRate();
        // Compares bytes because == cannot do this job: a NaN is unequal to itself, and 0.0 equals
        // -0.0.
        EXPECT_EQ(std::memcmp(&dBack, &dRate, sizeof dRate), 0) << dRate;
    }
}

TEST_F(ClaFileOps, RowRules) {
    SmallSchema schema;
    auto pFile = NewFile(&schema);
    EXPECT_EQ(pFile->GetNrOfSamples(), 0);
    // The count is 0, so row 0 is the one row that may be started. Row 1 would leave a gap and is
    // refused without changing the count.
    EXPECT_FALSE(pFile->SetSampleData<int32_t>(schema.m_nInt, 1, 5)) << "beyond the next row";
    EXPECT_EQ(pFile->GetNrOfSamples(), 0);
    EXPECT_TRUE(pFile->SetSampleData<int32_t>(schema.m_nInt, 0, 5)) << "at GetNrOfSamples adds a row";
    EXPECT_EQ(pFile->GetNrOfSamples(), 1);
    EXPECT_TRUE(pFile->SetSampleData<int32_t>(schema.m_nInt, 0, 6)) << "a later set fills/overwrites it";
    EXPECT_EQ(pFile->GetNrOfSamples(), 1);
    int32_t n = 0;
    // Starts as true so that the false expected below has to be written by the call.
    bool b = true;
    EXPECT_TRUE(pFile->GetSampleData<int32_t>(schema.m_nInt, 0, &n));
    EXPECT_EQ(n, 6);
    EXPECT_TRUE(pFile->GetSampleData<bool>(schema.m_nBool, 0, &b)) << "unset in the row being filled";
    EXPECT_FALSE(b);
    // Writes rows 1 to 4. Row 0 still lacks most of its values at this point, and starting row 1
    // closes it as it is.
    schema.WriteRows(pFile.get(), 1, 5);
    EXPECT_EQ(pFile->GetNrOfSamples(), 5);
    // Overwrite a committed row; its checksum follows.
    EXPECT_TRUE(pFile->SetSampleData<int32_t>(schema.m_nInt, 2, 4242));
    // With five rows, 0 to 4 can be overwritten and 5 can be started, so 6 is the first row out of
    // reach.
    EXPECT_FALSE(pFile->SetSampleData<int32_t>(schema.m_nInt, 6, 1));
    pFile.reset();

    QVClaFile reader(m_path, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), 5);
    EXPECT_TRUE(reader.GetSampleData<int32_t>(schema.m_nInt, 0, &n));
    EXPECT_EQ(n, 6) << "partial row 0 was committed when row 1 began";
    EXPECT_TRUE(reader.GetSampleData<bool>(schema.m_nBool, 0, &b));
    EXPECT_FALSE(b) << "unset values are zero";
    EXPECT_TRUE(reader.GetSampleData<int32_t>(schema.m_nInt, 2, &n));
    EXPECT_EQ(n, 4242);
    EXPECT_TRUE(schema.RowIsIntact(reader, 3));
    // Row 2 was changed after it had been committed, so an intact result here shows that its
    // checksum was renewed with the value.
    EXPECT_EQ(QVClaVerifyFile(m_path).m_eStatus, QVClaStatus::eOk);
}

TEST_F(ClaFileOps, ClearDataLeavesNoFeaturesDataOrRows) {
    SmallSchema schema;
    auto pFile = NewFile(&schema);
    schema.WriteRows(pFile.get(), 0, 10);
    ASSERT_TRUE(pFile->SetSampleRate(50.0));
    // Clears a file whose layout is already written and which holds rows and a rate, so each kind
    // of content has something to lose.
    pFile->ClearData();
    EXPECT_EQ(pFile->GetNrOfGlobalFeatures(), 0u);
    EXPECT_EQ(pFile->GetNrOfSampleFeatures(), 0u);
    EXPECT_EQ(pFile->GetNrOfSamples(), 0);
    EXPECT_EQ(pFile->GetSampleRate(), 0.0);
    int32_t n = 0;
    EXPECT_FALSE(pFile->GetSampleData<int32_t>(0, 0, &n));
    // A new, narrower schema on the same file: rows of the old life must
    // not come back under it.
    const int32_t nOnly = pFile->AddSampleFeature(QVClaFeature(L"Only", 1, 5, 0, 0));
    ASSERT_EQ(nOnly, 0);
    pFile->WriteHeaderAndFeatures();
    // The new row consists of this one value. The old life had ten rows, so a count other than 1
    // on reopening would mean that old rows had come through.
    ASSERT_TRUE(pFile->SetSampleData<int32_t>(nOnly, 0, 77));
    pFile.reset();

    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetNrOfGlobalFeatures(), 0u);
    EXPECT_EQ(reader.GetNrOfSampleFeatures(), 1u);
    EXPECT_EQ(reader.GetNrOfSamples(), 1);
    EXPECT_EQ(reader.GetSampleRate(), 0.0);
    EXPECT_TRUE(reader.GetSampleData<int32_t>(nOnly, 0, &n));
    EXPECT_EQ(n, 77);
}

TEST_F(ClaFileOps, DataSetBeforeAndAfterWriteHeaderStays) {
    SmallSchema schema;
    {
        // Built by hand and not with NewFile, which would write the layout at once and leave
        // nothing to stage.
        QVClaFile file(m_path, 553, 3, 0);
        file.ClearData();
        schema.Add(&file);
        const std::array<uint8_t, 12> aBefore = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        ASSERT_TRUE(file.SetGlobalData(schema.m_nGlobalRaw, aBefore.data(), aBefore.size()));
        ASSERT_TRUE(file.SetSampleRate(25.0));
        schema.WriteRows(&file, 0, 3);
        EXPECT_EQ(file.GetNrOfSamples(), 3);
        EXPECT_TRUE(schema.RowIsIntact(file, 1)) << "readable before the layout is written";
        // Flush reports whether the data is on disk, not whether the object is usable. Before the
        // layout is written it answers false even though rows and globals can be read back.
        EXPECT_FALSE(file.Flush()) << "staged values are not on disk yet";
        // Moves the staged globals, rate and rows into the file. The count stays 3, so the caller
        // continues with row 3 as if nothing had happened.
        file.WriteHeaderAndFeatures();
        EXPECT_EQ(file.GetNrOfSamples(), 3);
        schema.WriteRows(&file, 3, 6);
        ASSERT_TRUE(file.SetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, QVCmnTimeDiff(99)));
        EXPECT_TRUE(file.Flush());
    }
    QVClaFile reader(m_path, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), 6);
    for (int64_t n = 0; n < 6; ++n) EXPECT_TRUE(schema.RowIsIntact(reader, n)) << n;
    std::array<uint8_t, 12> a{};
    EXPECT_TRUE(reader.GetGlobalData(schema.m_nGlobalRaw, a.data(), a.size()));
    // The raw global was set before the layout was written and the time difference after it.
    // Reading both back shows that neither phase overwrites the other.
    EXPECT_EQ(a[0], 9);
    EXPECT_EQ(reader.GetSampleRate(), 25.0);
    QVCmnTimeDiff td;
    EXPECT_TRUE(reader.GetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, &td));
    EXPECT_EQ(td.GetTimeDiff(), 99);
}

TEST_F(ClaFileOps, DestructorWritesALayoutNeverWritten) {
    SmallSchema schema;
    {
        QVClaFile file(m_path, 5, 6, 0);
        schema.Add(&file);
        // The scope ends without a call to WriteHeaderAndFeatures, so closing has to write the
        // layout and both staged rows.
        schema.WriteRows(&file, 0, 2);
    }
    QVClaFile reader(m_path, 0);
    // SmallSchema has four sample features. The index tests rely on this number too, since they
    // use 4 as the first sample position past the list.
    EXPECT_EQ(reader.GetNrOfSampleFeatures(), 4u);
    EXPECT_EQ(reader.GetNrOfSamples(), 2);
    EXPECT_TRUE(schema.RowIsIntact(reader, 1));
}

// Every data operation with a bad index, row, byte count or buffer answers
// false, changes nothing and leaves the caller's buffer alone.
TEST_F(ClaFileOps, BadArgumentsFailAndChangeNothing) {
    SmallSchema schema;
    auto pFile = NewFile(&schema);
    schema.WriteRows(pFile.get(), 0, 3);
    const std::array<uint8_t, 12> aTable = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(pFile->SetGlobalData(schema.m_nGlobalRaw, aTable.data(), aTable.size()));
    // Taken while the writer is still open, after the last valid change. The comparison at the end
    // covers the whole file, so even a stray byte behind the rows would show.
    const std::vector<uint8_t> aBefore = QVTest::ReadBytes(m_path);

    struct Case {
        const char* m_pszName;
        int32_t m_nIndex;
        int64_t m_llRow;
        size_t m_nBytes;
    };
    // Each case spoils one argument and keeps the others valid. Three rows exist, so row 3 could
    // be started and 4 is the first that is refused. The int feature takes 4 bytes, so 0, 3 and 8
    // are wrong counts.
    const Case aSampleCases[] = {
        {"index -1", -1, 0, 4},          {"index past the list", 4, 0, 4}, {"index far out", 1 << 30, 0, 4},
        {"row -1", schema.m_nInt, -1, 4}, {"row far out", schema.m_nInt, 1000, 4},
        {"row past next", schema.m_nInt, 4, 4}, {"bytes 0", schema.m_nInt, 0, 0},
        {"bytes 3", schema.m_nInt, 0, 3}, {"bytes 8", schema.m_nInt, 0, 8},
        {"int64 min row", schema.m_nInt, std::numeric_limits<int64_t>::min(), 4},
    };
    for (QVClaFile* pTarget : {pFile.get()}) {
        for (const Case& c : aSampleCases) {
            SCOPED_TRACE(c.m_pszName);
            std::vector<uint8_t> aBuffer(16, 0xCC);
            // Reach the byte-count checks through raw typed values.
            const auto Get = [&](size_t nBytes) {
                // The typed call takes its byte count from the template argument, so a count known
                // at run time has to be mapped to a type. A new count in the table needs its own
                // branch here and in Set, or it is tested as 4 bytes.
                switch (nBytes) {
                case 0: { RawBytes<0> r; return pTarget->GetSampleData<RawBytes<0>>(c.m_nIndex, c.m_llRow, &r); }
                case 3: { RawBytes<3> r; return pTarget->GetSampleData<RawBytes<3>>(c.m_nIndex, c.m_llRow, &r); }
                case 8: { RawBytes<8> r; return pTarget->GetSampleData<RawBytes<8>>(c.m_nIndex, c.m_llRow, &r); }
                default: {
                    RawBytes<4> r;
                    r.m_a.fill(0xCC);
                    const bool bOk = pTarget->GetSampleData<RawBytes<4>>(c.m_nIndex, c.m_llRow, &r);
                    // The typed read clears its output even when it fails, so 0xCC becomes 0. The
                    // global read through a pointer, tested further down, leaves the buffer as it
                    // was.
                    EXPECT_EQ(r.m_a, (std::array<uint8_t, 4>{0, 0, 0, 0})) << "zeroed buffer stays zero";
                    return bOk;
                }
                }
            };
            const auto Set = [&](size_t nBytes) {
                switch (nBytes) {
                case 0: return pTarget->SetSampleData<RawBytes<0>>(c.m_nIndex, c.m_llRow, RawBytes<0>{});
                case 3: return pTarget->SetSampleData<RawBytes<3>>(c.m_nIndex, c.m_llRow, RawBytes<3>{});
                case 8: return pTarget->SetSampleData<RawBytes<8>>(c.m_nIndex, c.m_llRow, RawBytes<8>{});
                default: return pTarget->SetSampleData<RawBytes<4>>(c.m_nIndex, c.m_llRow, RawBytes<4>{});
                }
            };
            EXPECT_FALSE(Set(c.m_nBytes));
            EXPECT_FALSE(Get(c.m_nBytes));
            // Checked after each case, so a refused set that still started a row is reported under
            // the name of its case.
            EXPECT_EQ(pTarget->GetNrOfSamples(), 3);
        }
        // SmallSchema has three globals, which makes 3 the first position past the list. The raw
        // global takes 12 bytes, so 11 and 13 miss it by one on either side, and a time takes 64,
        // not 8.
        const Case aGlobalCases[] = {
            {"index -1", -1, 0, 12},   {"index past the list", 3, 0, 12}, {"bytes 11", schema.m_nGlobalRaw, 0, 11},
            {"bytes 13", schema.m_nGlobalRaw, 0, 13}, {"bytes 0", schema.m_nGlobalRaw, 0, 0},
            {"time with 8 bytes", schema.m_nGlobalTime, 0, 8},
        };
        for (const Case& c : aGlobalCases) {
            SCOPED_TRACE(std::string("global ") + c.m_pszName);
            // Larger than the counts used in the table, so a call that wrongly went through would
            // stay inside the buffer and show up as a changed byte.
            std::vector<uint8_t> aBuffer(64, 0xCC);
            EXPECT_FALSE(pTarget->SetGlobalData(c.m_nIndex, aBuffer.data(), c.m_nBytes));
            EXPECT_FALSE(pTarget->GetGlobalData(c.m_nIndex, aBuffer.data(), c.m_nBytes));
            EXPECT_EQ(aBuffer, std::vector<uint8_t>(64, 0xCC)) << "buffer untouched";
        }
        // Position and byte count are valid here, so the null pointer alone must cause the
        // refusal.
        EXPECT_FALSE(pTarget->SetGlobalData(schema.m_nGlobalRaw, nullptr, 12));
        EXPECT_FALSE(pTarget->GetGlobalData(schema.m_nGlobalRaw, nullptr, 12));
    }
    EXPECT_EQ(QVTest::ReadBytes(m_path), aBefore) << "no byte of the file changed";
    for (int64_t n = 0; n < 3; ++n) EXPECT_TRUE(schema.RowIsIntact(*pFile, n));
}

TEST_F(ClaFileOps, ReaderRefusesEveryWrite) {
    SmallSchema schema;
    {
        auto pFile = NewFile(&schema);
        schema.WriteRows(pFile.get(), 0, 2);
    }
    // Read after the writer has closed, so the bytes can only change through the reader under
    // test.
    const std::vector<uint8_t> aBefore = QVTest::ReadBytes(m_path);
    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_FALSE(reader.SetSampleData<int32_t>(schema.m_nInt, 0, 1));
    // The file has two rows, so this tries to start a new one, while the call above tries to
    // overwrite an existing one.
    EXPECT_FALSE(reader.SetSampleData<int32_t>(schema.m_nInt, 2, 1));
    EXPECT_FALSE(reader.SetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, QVCmnTimeDiff(1)));
    EXPECT_FALSE(reader.SetSampleRate(1.0));
    EXPECT_EQ(reader.AddSampleFeature(QVClaFeature(L"x", 1, 5, 0, 0)), -1);
    // Nothing is returned here to check. The row count and the byte comparison below show that
    // neither this call nor the next one had an effect on a reader.
    reader.ClearData();
    reader.WriteHeaderAndFeatures();
    EXPECT_TRUE(reader.Flush()) << "nothing was written through it";
    EXPECT_EQ(reader.GetNrOfSamples(), 2);
    EXPECT_EQ(QVTest::ReadBytes(m_path), aBefore);
}

// Every kind of unusable path gives an invalid object that answers as
// documented and leaves what is at the path untouched.
TEST_F(ClaFileOps, InvalidObjectsAnswerAlike) {
    SmallSchema schema;
    { auto pFile = NewFile(&schema); schema.WriteRows(pFile.get(), 0, 3); }
    // A finished file that the cases below cut short or change in one place, so that one check at
    // a time decides the status.
    const std::vector<uint8_t> aGood = QVTest::ReadBytes(m_path);

    struct Case {
        std::string m_strName;
        std::vector<uint8_t> m_aBytes;
        QVClaStatus m_eStatus;
    };
    std::vector<Case> aCases;
    aCases.push_back({"empty", {}, QVClaStatus::eTooSmall});
    aCases.push_back({"foreign text", std::vector<uint8_t>(500, 'x'), QVClaStatus::eBadMagic});
    aCases.push_back({"cut in header", std::vector<uint8_t>(aGood.begin(), aGood.begin() + 100), QVClaStatus::eTooSmall});
    // A sound header whose layout ends past the file: cut short, not a bad header.
    aCases.push_back({"cut in feature table", std::vector<uint8_t>(aGood.begin(), aGood.begin() + 150),
                      QVClaStatus::eTooSmall});
    // The header stores where the rows begin. The global area ends there, so a file one byte
    // shorter than this offset has lost the end of its globals.
    const uint64_t nRowArea = Cla::GetLe64(aGood.data() + Cla::g_nOffRowArea);
    aCases.push_back({"cut in global area", std::vector<uint8_t>(aGood.begin(), aGood.begin() + nRowArea - 1),
                      QVClaStatus::eTooSmall});
    std::vector<uint8_t> aMangled = aGood;
    aMangled[6] = '\n';  // CR LF became LF LF
    aCases.push_back({"line ends mangled", aMangled, QVClaStatus::eBadMagic});
    std::vector<uint8_t> aHeaderFlip = aGood;
    // Flips one bit and leaves the stored checksum alone, so the header no longer matches it.
    aHeaderFlip[Cla::g_nOffNrSample] ^= 1;
    aCases.push_back({"header checksum", aHeaderFlip, QVClaStatus::eBadHeader});
    std::vector<uint8_t> aTableFlip = aGood;
    // The changed byte lies behind the header, so the header checksum still matches and the
    // feature table is the first part to fail.
    aTableFlip[Cla::g_nHeaderSize + 30] ^= 1;
    aCases.push_back({"feature table checksum", aTableFlip, QVClaStatus::eBadFeatureTable});
    std::vector<uint8_t> aMajor = aGood;
    aMajor[Cla::g_nOffFormatMajor] = 2;
    // The checksum must be renewed after the change. Otherwise the file would be refused as a bad
    // header before its version counted. The two cases below need this for the same reason.
    QVTest::FixHeaderChecksum(&aMajor);
    aCases.push_back({"format major 2", aMajor, QVClaStatus::eUnknownVersion});
    std::vector<uint8_t> aCount = aGood;
    // The largest 32-bit count. It must be refused from the header alone, before it is used to
    // reserve memory or to compute a size.
    Cla::PutLe32(aCount.data() + Cla::g_nOffNrGlobal, 0xFFFFFFFFu);
    QVTest::FixHeaderChecksum(&aCount);
    aCases.push_back({"huge feature count", aCount, QVClaStatus::eBadHeader});
    std::vector<uint8_t> aTableSize = aGood;
    // A size of 2 to the power of 62 is far past the end of the file. The checksum matches again,
    // so the value itself has to be found impossible.
    Cla::PutLe64(aTableSize.data() + Cla::g_nOffFeatureTableSize, uint64_t{1} << 62);
    QVTest::FixHeaderChecksum(&aTableSize);
    aCases.push_back({"table size beyond file", aTableSize, QVClaStatus::eBadHeader});

    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_strName);
        const std::filesystem::path path = m_dir.File("bad.cla");
        QVTest::WriteBytes(path, c.m_aBytes);
        {
            QVClaFile file(path, 0);
            EXPECT_FALSE(file.IsValid());
            EXPECT_EQ(file.GetStatus(), c.m_eStatus) << QVClaStatusText(file.GetStatus());
            EXPECT_FALSE(file.ReadHeaderAndFeatures());
            EXPECT_EQ(file.GetNrOfGlobalFeatures(), 0u);
            EXPECT_EQ(file.GetNrOfSampleFeatures(), 0u);
            // -1 sets an invalid object apart from a valid file without rows, which answers 0.
            EXPECT_EQ(file.GetNrOfSamples(), -1);
            EXPECT_FALSE(file.SetSampleRate(1.0));
            EXPECT_FALSE(file.Flush());
            std::array<uint8_t, 4> a{};
            EXPECT_FALSE(file.GetGlobalData(0, a.data(), a.size()));
            EXPECT_FALSE(file.SetGlobalData(0, a.data(), a.size()));
            int32_t n = 0;
            EXPECT_FALSE(file.GetSampleData<int32_t>(0, 0, &n));
            EXPECT_EQ(n, 0);
            EXPECT_FALSE(file.SetSampleData<int32_t>(0, 0, 1));
        }
        // Compared after the object is gone, so this covers closing as well as opening and the
        // refused calls.
        EXPECT_EQ(QVTest::ReadBytes(path), c.m_aBytes) << "opening changes nothing";
    }
}

TEST_F(ClaFileOps, PathsThatAreNoFileGiveInvalidObjects) {
#ifdef _WIN32
    const std::filesystem::path fifo = "NUL";  // no FIFOs on Windows: a device is the file that is none
#else
    // Opening a FIFO the usual way waits until the other end is opened. Nothing opens it here, so
    // a blocking open would hang the test instead of failing it.
    const std::filesystem::path fifo = m_dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
    struct Case {
        const char* m_pszName;
        std::filesystem::path m_path;
    } aCases[] = {{"missing", m_dir.File("missing.cla")},
                  {"folder", m_dir.Path()},
                  {"fifo", fifo},
                  {"missing folder", m_dir.File("no/such/a.cla")}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        QVClaFile reader(c.m_path, 0);  // a FIFO must not hang here
        EXPECT_FALSE(reader.IsValid());
        EXPECT_EQ(reader.GetNrOfSamples(), -1);
        // The missing path is left out because creating a file there would succeed, and the check
        // after the loop needs it to stay absent.
        if (std::string(c.m_pszName) != "missing") {
            QVClaFile writer(c.m_path, 1, 1, 0);
            EXPECT_FALSE(writer.IsValid());
            EXPECT_EQ(writer.AddSampleFeature(QVClaFeature(L"x", 1, 5, 0, 0)), -1);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("missing.cla"))) << "opening creates nothing";
#ifndef _WIN32
    // The refused create must not have replaced the FIFO with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
#endif
}

TEST_F(ClaFileOps, OneWriterPerFileAndNoCutUnderAReader) {
    SmallSchema schema;
    auto pFirst = NewFile(&schema);
    schema.WriteRows(pFirst.get(), 0, 4);
    {
        // Refused while the first writer is open. The status tells this apart from a damaged file:
        // eLocked means that the path can be tried again later.
        QVClaFile second(m_path, 1, 1, 0);
        EXPECT_FALSE(second.IsValid());
        EXPECT_EQ(second.GetStatus(), QVClaStatus::eLocked);
    }
    // Goes on writing after the refusal, to show that the second attempt disturbed neither the
    // lock nor the rows of the first writer.
    schema.WriteRows(pFirst.get(), 4, 6);
    // Ends the writer, so the next refusal can only be due to the reader.
    pFirst.reset();
    {
        QVClaFile reader(m_path, 0);
        ASSERT_EQ(reader.GetNrOfSamples(), 6);
        QVClaFile creator(m_path, 1, 1, 0);
        EXPECT_FALSE(creator.IsValid()) << "a reader maps the file: no create may cut it";
        EXPECT_EQ(creator.GetStatus(), QVClaStatus::eLocked);
        for (int64_t n = 0; n < 6; ++n) EXPECT_TRUE(schema.RowIsIntact(reader, n)) << n;
    }
    QVClaFile reader(m_path, 0);
    EXPECT_EQ(reader.GetNrOfSamples(), 6) << "the refused creates left the file alone";
}

TEST_F(ClaFileOps, LiveReaderFollowsTheWriter) {
    SmallSchema schema;
    // A small reservation step makes the reader remap as the file grows.
    auto pWriter = std::make_unique<QVClaFile>(m_path, 1, 1, 4096);
    // The step between layout and rows is done by hand because NewFile passes 0 as the last
    // argument and this test needs 4096.
    schema.Add(pWriter.get());
    pWriter->WriteHeaderAndFeatures();
    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetNrOfSamples(), 0);
    int64_t llWritten = 0;
    for (int nRound = 0; nRound < 6; ++nRound) {
        // The batches grow by 3000 rows per round. Round 0 writes up to row 1 and then adds one
        // more, which makes 2. Round 1 writes up to 2 + 1 + 3000 = 3003 and ends at 3004. After
        // six rounds there are 45012 rows.
        const int64_t llTo = llWritten + 1 + nRound * 3000;
        schema.WriteRows(pWriter.get(), llWritten, llTo);
        llWritten = llTo;
        // A half-filled row is not committed and not visible.
        ASSERT_TRUE(pWriter->SetSampleData<int32_t>(schema.m_nInt, llWritten, 1));
        const int64_t llSeen = reader.GetNrOfSamples();
        // The writer counts a row as soon as it is started, but the reader sees it once it is
        // committed, so the reader must stop just before the half-filled one.
        EXPECT_EQ(llSeen, llWritten) << "round " << nRound;
        // Looks at the first, middle and last visible row, so rows from before and after a growth
        // step are both read. In round 0 these are the same row.
        for (int64_t n : {int64_t{0}, llSeen / 2, llSeen - 1}) EXPECT_TRUE(schema.RowIsIntact(reader, n)) << n;
        int32_t nValue = 0;
        EXPECT_FALSE(reader.GetSampleData<int32_t>(schema.m_nInt, llWritten, &nValue)) << "partial row";
        // Fills the same row completely. It then counts as written, and the next round starts
        // behind it.
        schema.SetRow(pWriter.get(), llWritten);
        ++llWritten;
    }
    pWriter.reset();
    // Closing the writer removes reserved space from the end of the file, and the open reader must
    // still give the full count afterwards.
    EXPECT_EQ(reader.GetNrOfSamples(), llWritten);
}

// A reader that keeps a file open while its writer clears it and starts a
// new life: its view ends with the old life. Neither rows of the new life
// (read under the old layout) nor leftover rows of the old one come back.
TEST_F(ClaFileOps, ReaderOfAClearedFileGetsNoMixedRows) {
    SmallSchema schema;
    auto pWriter = NewFile(&schema);
    schema.WriteRows(pWriter.get(), 0, 50);
    QVClaFile reader(m_path, 0);
    // The writer is still open and has not started row 50, so a row becomes visible once its last
    // value is set, without a flush or a close.
    ASSERT_EQ(reader.GetNrOfSamples(), 50);
    pWriter->ClearData();
    EXPECT_EQ(reader.GetNrOfSamples(), 0) << "the reader follows the count down";
    // The new row has a single 8-byte value, unlike the old one. Read with the old layout, its
    // bytes would give plausible but wrong numbers.
    const int32_t nWide = pWriter->AddSampleFeature(QVClaFeature(L"Wide", 1, 10, 0, 0));
    pWriter->WriteHeaderAndFeatures();
    // Writes more rows than the 50 of the old life, so the loop below covers rows that existed
    // before as well as rows that exist only now.
    for (int64_t n = 0; n < 80; ++n) ASSERT_TRUE(pWriter->SetSampleData<int64_t>(nWide, n, n));
    EXPECT_EQ(reader.GetNrOfSamples(), 0);
    for (int64_t n = 0; n < 80; ++n) {
        int32_t nValue = 0;
        EXPECT_FALSE(reader.GetSampleData<int32_t>(schema.m_nInt, n, &nValue)) << "row " << n;
    }
    // The old reader stays at 0 for good, so whoever wants the new content has to open the file
    // again.
    QVClaFile fresh(m_path, 0);
    EXPECT_EQ(fresh.GetNrOfSamples(), 80) << "a new open sees the new life";
}

// A create over an old, longer file does not cut it first; nothing of the
// old life may show in the new one, even if the writer is killed.
TEST_F(ClaFileOps, CreateOverAnOldFileShowsNothingOfIt) {
    SmallSchema schema;
    {
        auto pOld = NewFile(&schema);
        schema.WriteRows(pOld.get(), 0, 5000);
    }
    // The size to compare with: the file must not be smaller than this while the new writer is
    // open, and must be smaller after it closes.
    const uintmax_t nOldSize = std::filesystem::file_size(m_path);
    {
        auto pNew = NewFile(&schema);
        schema.WriteRows(pNew.get(), 0, 3);
        // What a kill now would leave: copy the file while it is written.
        const std::filesystem::path killed = m_dir.File("killed.cla");
        // The copy is made while the writer is open, so it lacks whatever a close would do.
        // Opening it shows what can be recovered from that state alone.
        QVTest::WriteBytes(killed, QVTest::ReadBytes(m_path));
        EXPECT_GE(std::filesystem::file_size(killed), nOldSize) << "old bytes still behind the new data";
        QVClaFile reader(killed, 0);
        ASSERT_EQ(reader.GetNrOfSamples(), 3);
        for (int64_t n = 0; n < 3; ++n) EXPECT_TRUE(schema.RowIsIntact(reader, n));
        int32_t nValue = 0;
        // Row 3 existed in the old life and its bytes may still be in the copy, so the new row
        // count has to keep it out.
        EXPECT_FALSE(reader.GetSampleData<int32_t>(schema.m_nInt, 3, &nValue));
        // The leftover bytes must not be taken for damaged rows either.
        EXPECT_EQ(QVClaVerifyFile(killed).m_llDamagedRows, 0);
    }
    QVClaFile reader(m_path, 0);
    EXPECT_EQ(reader.GetNrOfSamples(), 3);
    EXPECT_LT(std::filesystem::file_size(m_path), nOldSize) << "the clean close cut the old tail";
}

TEST_F(ClaFileOps, ManyRowsAcrossWindowsWithOverwritesOutsideTheWindow) {
    SmallSchema schema;
    auto pFile = NewFile(&schema);
    // 40000 rows of 20 bytes make 800000 bytes. Row 5 starts 100 bytes into the rows and is far
    // behind the writing position by the time it is used below.
    const int64_t llRows = 40000;  // 20-byte rows: several window moves
    schema.WriteRows(pFile.get(), 0, llRows);
    EXPECT_TRUE(schema.RowIsIntact(*pFile, 5)) << "read outside the window";
    // The row was committed long ago, so both its value and its checksum have to be rewritten in
    // place. The verify at the end would report a stale checksum.
    ASSERT_TRUE(pFile->SetSampleData<int32_t>(schema.m_nInt, 5, 555)) << "overwrite outside the window";
    int32_t n = 0;
    EXPECT_TRUE(pFile->GetSampleData<int32_t>(schema.m_nInt, 5, &n));
    EXPECT_EQ(n, 555);
    pFile.reset();

    QVClaFile reader(m_path, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), llRows);
    // Steps of 997 check 41 rows from 0 to 39880, spread over the whole file. Row 5 was
    // overwritten and no longer matches the schema, which is why it is exempt should the step
    // change.
    for (int64_t r = 0; r < llRows; r += 997) {
        if (r != 5) {
            EXPECT_TRUE(schema.RowIsIntact(reader, r)) << r;
        }
    }
    EXPECT_TRUE(reader.GetSampleData<int32_t>(schema.m_nInt, 5, &n));
    EXPECT_EQ(n, 555);
    const QVClaVerifyReport report = QVClaVerifyFile(m_path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
    // The overwrite of row 5 must not have changed the number of committed rows.
    EXPECT_EQ(report.m_llRowsCommitted, llRows);
}

TEST_F(ClaFileOps, CleanCloseLeavesOnlyData) {
    SmallSchema schema;
    {
        auto pFile = NewFile(&schema);
        schema.WriteRows(pFile.get(), 0, 1000);
        ASSERT_TRUE(pFile->SetSampleData<int32_t>(schema.m_nInt, 1000, 3));  // partial: kept
    }
    QVClaFile reader(m_path, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), 1001);
    const QVClaVerifyReport report = QVClaVerifyFile(m_path);
    EXPECT_TRUE(report.m_bCleanClose);
    EXPECT_EQ(report.m_llUnsealedRows, 0);
    // The four values of a row take 4, 1, 8 and 3 bytes, and another 4 bytes follow per row. That
    // makes 20 without padding, so a change to SmallSchema must be repeated here.
    const uint64_t nStride = 4 + 1 + 8 + 3 + 4;
    const uint64_t nSize = std::filesystem::file_size(m_path);
    std::vector<uint8_t> aBytes = QVTest::ReadBytes(m_path);
    const uint64_t nRowArea = Cla::GetLe64(aBytes.data() + Cla::g_nOffRowArea);
    // 1000 full rows and the partial one give 1001 * 20 = 20020 bytes behind the start of the
    // rows, and the file must end exactly there.
    EXPECT_EQ(nSize, nRowArea + 1001 * nStride) << "no reserved space left behind";
}

TEST_F(ClaFileOps, FlushMakesRowsDurable) {
    SmallSchema schema;
    auto pFile = NewFile(&schema);
    schema.WriteRows(pFile.get(), 0, 7);
    // Starts an eighth row with one value, so that the flush has a partial row to deal with.
    ASSERT_TRUE(pFile->SetSampleData<int32_t>(schema.m_nInt, 7, 1));
    EXPECT_TRUE(pFile->Flush());
    EXPECT_EQ(pFile->GetNrOfSamples(), 8) << "the partial row was committed";
    const QVClaVerifyReport report = QVClaVerifyFile(m_path);
    EXPECT_EQ(report.m_llRowsDurable, 8);
    // The writer is still open, so the rows are durable but the file is not marked as cleanly
    // closed. A flush does not stand in for a close.
    EXPECT_FALSE(report.m_bCleanClose);
}

TEST_F(ClaFileOps, NamesWithNonAsciiCharactersRoundTrip) {
    std::wstring strName = L"Ger\u00e4t \u6e29\u5ea6";
    // A character above 0xFFFF fits into one wchar_t only where that type has four bytes, so it is
    // added on those platforms alone.
    if constexpr (sizeof(wchar_t) == 4) strName += static_cast<wchar_t>(0x1F321);
    {
        QVClaFile file(m_path, 1, 1, 0);
        ASSERT_EQ(file.AddSampleFeature(QVClaFeature(strName, 1, 5, 0, 0)), 0);
        if constexpr (sizeof(wchar_t) == 4) {  // no scalar value: refused
            // 0xD800 is a surrogate, which is half of a UTF-16 pair and no character of its own,
            // so it cannot be encoded as text.
            EXPECT_EQ(file.AddSampleFeature(QVClaFeature(std::wstring(1, static_cast<wchar_t>(0xD800)), 2, 5, 0, 0)),
                      -1);
        }
        EXPECT_EQ(file.AddGlobalFeature(QVClaFeature(std::wstring(5000, L'n'), 3, 5, 0, 0)), -1) << "name too long";
        // The refused names left nothing behind: the layout is written as usual and the reader
        // finds the accepted feature at position 0.
        file.WriteHeaderAndFeatures();
    }
    QVClaFile reader(m_path, 0);
    QVClaFeature f;
    ASSERT_TRUE(reader.GetSampleFeature(0, &f));
    EXPECT_EQ(f.m_strName, strName);
}

TEST_F(ClaFileOps, EmptyCreatedFileIsValid) {
    { QVClaFile file(m_path, 7, 8, 0); }
    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetContentInfo(), (std::pair<uint16_t, uint16_t>{7, 8}));
    // Valid but empty gives 0 here, where an invalid object would give -1.
    EXPECT_EQ(reader.GetNrOfSamples(), 0);
    EXPECT_EQ(reader.GetNrOfSampleFeatures(), 0u);
}

}  // namespace
