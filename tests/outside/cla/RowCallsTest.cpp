// Whole-row calls against the per-value calls: the same bytes in the file
// and in the caller's buffer whichever path wrote or reads them, refusals
// that leave the buffer and the file alone, overwrites that never seal
// damage, and rows staged before the layout is written.
#include "ClaTestFiles.h"
#include "FileCore.h"
#include "Format.h"
#include "TempDir.h"

#include <QVClaFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using QVTest::RawBytes;

// A feature's place in m_aSamples is also its sample index: AddLayout adds the features in this
// order, and the helpers below use the loop counter k as the index in the per-value calls.
struct Layout {
    const char* m_pszName;
    std::vector<QVClaFeature> m_aSamples;
};

// The log's own ten sample features.
std::vector<QVClaFeature> LogFeatures() {
    // The third argument is the type that WidthOf maps to a byte width. The widths here are 8, 4,
    // 4, 4, 1, 4, 1, 8, 8 and 8, so a row holds 50 value bytes. They are packed without padding:
    // SignalValueType starts at the odd offset 21 and SignalValueLongLong at 26.
    return {{L"Time", 6000, 21, 0, 23},           {L"DeviceId", 6001, 5, 0, 12},
            {L"CommandId", 6002, 5, 0, 12},       {L"SignalId", 6003, 5, 0, 12},
            {L"SignalValueValid", 6017, 9, 0, 12}, {L"SignalValueType", 6011, 5, 0, 12},
            {L"SignalValueBoolean", 6012, 9, 0, 12}, {L"SignalValueLongLong", 6013, 10, 0, 12},
            {L"SignalValueDouble", 6014, 8, 0, 12}, {L"SignalValueDuration", 6015, 21, 0, 12}};
}

// Variants of the log layout that move, drop or add columns, so that a row path which assumes the
// log's fixed offsets gives wrong bytes. The row sizes are 50, 46, 50, 54, 57 and 0 bytes in the
// order returned. That order matters: a test below picks "odd raw" as element 4.
std::vector<Layout> Layouts() {
    std::vector<QVClaFeature> missing = LogFeatures();
    missing.erase(missing.begin() + 2);
    std::vector<QVClaFeature> reordered = LogFeatures();
    // Both features are 8 bytes wide, so this swap changes which feature sits at each end but no
    // offset. The next swap trades a 1-byte for an 8-byte column, which moves the columns between
    // them by 7 bytes.
    std::swap(reordered[0], reordered[9]);
    std::swap(reordered[4], reordered[7]);
    std::vector<QVClaFeature> repeated = LogFeatures();
    // The second DeviceId has the same name and id as the first. AddLayout asserts that it is
    // accepted, so it must become a column of its own with its own bytes.
    repeated.insert(repeated.begin() + 5, repeated[1]);
    std::vector<QVClaFeature> raw = LogFeatures();
    // A raw column of 7 bytes, a width no fixed type here has. It pushes SignalId from offset 16
    // to 23 and everything behind it by the same 7 bytes.
    raw.insert(raw.begin() + 3, QVClaFeature(L"Odd", 77, 100, 7, 0));
    return {{"log", LogFeatures()},       {"one missing", missing}, {"reordered", reordered},
            {"repeated", repeated},       {"odd raw", raw},         {"no samples", {}}};
}

// The expected widths are stated here separately from the library, so GetRowSize and
// GetSampleLayout are checked against an independent table. Only type 100 takes its width from
// m_nSize. A type missing here counts as 0 bytes, which SetValue and GetValue then report as a
// test failure.
size_t WidthOf(const QVClaFeature& feature) {
    switch (feature.m_nType) {
    case 5: return 4;
    case 8: case 10: case 21: return 8;
    case 9: return 1;
    case 100: return static_cast<size_t>(feature.m_nSize);
    default: return 0;
    }
}

// One value through the typed per-value calls, whatever its width.
bool SetValue(QVClaFile* pFile, int32_t nIndex, int64_t llRow, const uint8_t* p, size_t nWidth) {
    // The typed call needs its width at compile time, so the switch turns the run-time width into
    // a RawBytes type of that size. A new width in Layouts needs a case here and in GetValue.
    switch (nWidth) {
    case 1: { RawBytes<1> v; std::copy(p, p + 1, v.m_a.begin()); return pFile->SetSampleData(nIndex, llRow, v); }
    case 4: { RawBytes<4> v; std::copy(p, p + 4, v.m_a.begin()); return pFile->SetSampleData(nIndex, llRow, v); }
    case 7: { RawBytes<7> v; std::copy(p, p + 7, v.m_a.begin()); return pFile->SetSampleData(nIndex, llRow, v); }
    case 8: { RawBytes<8> v; std::copy(p, p + 8, v.m_a.begin()); return pFile->SetSampleData(nIndex, llRow, v); }
    default: ADD_FAILURE() << "width " << nWidth; return false;
    }
}
// Copies to p whether or not the read succeeded, so the bytes at p count only when the result is
// true. p must have room for N bytes either way.
template <size_t N>
bool GetRaw(const QVClaFile& file, int32_t nIndex, int64_t llRow, uint8_t* p) {
    RawBytes<N> v;
    const bool bOk = file.GetSampleData(nIndex, llRow, &v);
    std::copy(v.m_a.begin(), v.m_a.end(), p);
    return bOk;
}
// The counterpart of SetValue, with the same set of widths. An unlisted width fails the test and
// leaves p alone.
bool GetValue(const QVClaFile& file, int32_t nIndex, int64_t llRow, uint8_t* p, size_t nWidth) {
    switch (nWidth) {
    case 1: return GetRaw<1>(file, nIndex, llRow, p);
    case 4: return GetRaw<4>(file, nIndex, llRow, p);
    case 7: return GetRaw<7>(file, nIndex, llRow, p);
    case 8: return GetRaw<8>(file, nIndex, llRow, p);
    default: ADD_FAILURE() << "width " << nWidth; return false;
    }
}

// Row n's bytes, different in every byte and every row (never all zero).
std::vector<uint8_t> RowBytes(size_t nRowBytes, int64_t n, uint8_t nSeed = 0) {
    // Byte i of row n is (31n + 7i + nSeed + 1) modulo 256: row 0 starts 1, 8, 15 and row 2 starts
    // 63, 70, 77. A value read from the wrong column or a neighbouring row therefore shows up as a
    // mismatch. Another nSeed shifts every byte by the same amount, which gives an overwrite that
    // differs from the old row throughout.
    std::vector<uint8_t> aRow(nRowBytes);
    for (size_t i = 0; i < nRowBytes; ++i) aRow[i] = static_cast<uint8_t>(n * 31 + static_cast<int64_t>(i) * 7 + nSeed + 1);
    return aRow;
}

// Each test writes through one path and reads through another, with RowBytes as the common
// expectation. The helpers cut a row into values, or join values into a row, by adding up WidthOf
// in feature order.
class ClaRowCalls : public ::testing::Test {
protected:
    // Several tests compare whole files made by separate writers, so the salt must be the same for
    // them. Without a fixed one, equal rows would not have to give equal files.
    void SetUp() override { Cla::FileCore::SetSaltForTesting(0x5EED5EED); }
    // Set back to 0 so that the fixed salt does not carry over into other tests of the same
    // process.
    void TearDown() override { Cla::FileCore::SetSaltForTesting(0); }

    // Stops short of WriteHeaderAndFeatures, which the caller must call itself. The tests for
    // staged rows depend on this, as they set rows in between. ASSERT_GE leaves only this function
    // on failure, so the calling test runs on with an incomplete layout.
    static void AddLayout(QVClaFile* pFile, const Layout& layout) {
        pFile->ClearData();
        pFile->AddGlobalFeature(QVClaFeature(L"G", 1, 5, 0, 0));
        for (const QVClaFeature& feature : layout.m_aSamples) ASSERT_GE(pFile->AddSampleFeature(feature), 0);
    }
    // The value bytes alone, as a caller's buffer holds them. In the file a row takes 4 bytes
    // more, which the overwrite test checks against the stride.
    static size_t RowSizeOf(const Layout& layout) {
        size_t n = 0;
        for (const QVClaFeature& feature : layout.m_aSamples) n += WidthOf(feature);
        return n;
    }
    // Row n value by value, each value the slice of RowBytes at its place.
    static void SetRowByValues(QVClaFile* pFile, const Layout& layout, int64_t n, uint8_t nSeed = 0) {
        // In the log layout DeviceId gets bytes 8 to 11 of the row and CommandId bytes 12 to 15.
        // The result in the file should thus equal one SetSampleRow call with the same RowBytes.
        const std::vector<uint8_t> aRow = RowBytes(RowSizeOf(layout), n, nSeed);
        size_t nAt = 0;
        for (size_t k = 0; k < layout.m_aSamples.size(); ++k) {
            const size_t nWidth = WidthOf(layout.m_aSamples[k]);
            ASSERT_TRUE(SetValue(pFile, static_cast<int32_t>(k), n, aRow.data() + nAt, nWidth)) << k;
            nAt += nWidth;
        }
    }
    // Uses EXPECT_TRUE because an ASSERT cannot return from a function with a result. A failed
    // read is reported with its column number and the remaining columns are still read.
    static std::vector<uint8_t> RowByValues(const QVClaFile& file, const Layout& layout, int64_t n) {
        std::vector<uint8_t> aRow(RowSizeOf(layout));
        size_t nAt = 0;
        for (size_t k = 0; k < layout.m_aSamples.size(); ++k) {
            const size_t nWidth = WidthOf(layout.m_aSamples[k]);
            EXPECT_TRUE(GetValue(file, static_cast<int32_t>(k), n, aRow.data() + nAt, nWidth)) << k;
            nAt += nWidth;
        }
        return aRow;
    }
    // The caller must make sure that aFile has at least 8 bytes from nAt on; nothing is checked
    // here.
    static uint64_t HeaderU64(const std::vector<uint8_t>& aFile, size_t nAt) { return Cla::GetLe64(aFile.data() + nAt); }

    // Must stay ahead of the paths: members are initialized in the order of their declaration, and
    // the paths are built from m_dir.
    QVTest::TempDir m_dir{"cla-row-calls"};
    std::filesystem::path m_pathA = m_dir.File("a.cla");
    std::filesystem::path m_pathB = m_dir.File("b.cla");
    std::filesystem::path m_pathC = m_dir.File("c.cla");
};

// Rows 0 to 5 exist once a test has filled its file, so row 6 is where the next append goes and
// row 7 would leave a gap.
constexpr int64_t g_llRows = 6;

TEST_F(ClaRowCalls, RowSizeAndLayoutFollowTheFeatures) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.m_pszName);
        QVClaFile file(m_pathA, 1, 1, 0);
        AddLayout(&file, layout);
        file.WriteHeaderAndFeatures();
        EXPECT_EQ(file.GetRowSize(), RowSizeOf(layout));
        size_t nAt = 0;
        for (size_t k = 0; k < layout.m_aSamples.size(); ++k) {
            // 99 is larger than any offset or width in these layouts, so an output the call failed
            // to set cannot pass as a right answer.
            size_t nOffset = 99, nWidth = 99;
            ASSERT_TRUE(file.GetSampleLayout(k, &nOffset, &nWidth)) << k;
            EXPECT_EQ(nOffset, nAt) << k;
            EXPECT_EQ(nWidth, WidthOf(layout.m_aSamples[k])) << k;
            nAt += nWidth;
        }
        size_t nOffset = 99, nWidth = 99;
        // The index just past the last feature, which is 0 for the layout without samples. The
        // refusal must leave both outputs at 99.
        EXPECT_FALSE(file.GetSampleLayout(layout.m_aSamples.size(), &nOffset, &nWidth));
        EXPECT_EQ(nOffset, 99u);
        EXPECT_EQ(nWidth, 99u);
    }
}

// Written value by value and read as rows, written as rows and read value
// by value: the same bytes; and the two files are the same bytes too.
TEST_F(ClaRowCalls, PerValueAndRowPathsAgree) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.m_pszName);
        const size_t nRowBytes = RowSizeOf(layout);
        // SetRowByValues would loop over no columns here and create no row, so this layout cannot
        // go through the comparison below.
        if (layout.m_aSamples.empty()) {
            // Rows without values: only the row calls can make them.
            QVClaFile file(m_pathB, 1, 1, 0);
            AddLayout(&file, layout);
            file.WriteHeaderAndFeatures();
            // The row size is 0, but the call still gets the address of a real byte. The reading
            // side does the same with nOut, which must keep its 0xCC.
            const uint8_t nByte = 0;
            for (int64_t n = 0; n < g_llRows; ++n) ASSERT_TRUE(file.SetSampleRow(n, &nByte, 0)) << n;
            EXPECT_EQ(file.GetNrOfSamples(), g_llRows);
            uint8_t nOut = 0xCC;
            EXPECT_TRUE(file.GetSampleRow(g_llRows - 1, &nOut, 0));
            EXPECT_EQ(nOut, 0xCC);
            continue;
        }
        {
            // The inner scopes end each writer before the files are compared and reopened, so the
            // comparison sees closed files and not the state of a live writer.
            QVClaFile file(m_pathA, 1, 1, 0);
            AddLayout(&file, layout);
            file.WriteHeaderAndFeatures();
            for (int64_t n = 0; n < g_llRows; ++n) SetRowByValues(&file, layout, n);
        }
        {
            QVClaFile file(m_pathB, 1, 1, 0);
            AddLayout(&file, layout);
            file.WriteHeaderAndFeatures();
            for (int64_t n = 0; n < g_llRows; ++n) {
                const std::vector<uint8_t> aRow = RowBytes(nRowBytes, n);
                ASSERT_TRUE(file.SetSampleRow(n, aRow.data(), aRow.size())) << n;
            }
        }
        // Compares the files whole, so the header and the 4 extra bytes of each row must agree as
        // well as the values.
        EXPECT_EQ(QVTest::ReadBytes(m_pathA), QVTest::ReadBytes(m_pathB));

        const QVClaFile byValues(m_pathA, 0);
        const QVClaFile byRows(m_pathB, 0);
        ASSERT_EQ(byValues.GetNrOfSamples(), g_llRows);
        ASSERT_EQ(byRows.GetNrOfSamples(), g_llRows);
        std::vector<uint8_t> aAll(static_cast<size_t>(g_llRows) * nRowBytes);
        // Reads the file in a single run into one packed buffer. The loop then checks each row
        // both from this run and from its own GetSampleRow call.
        EXPECT_EQ(byValues.GetSampleRows(0, static_cast<size_t>(g_llRows), aAll.data(), nRowBytes),
                  static_cast<size_t>(g_llRows));
        for (int64_t n = 0; n < g_llRows; ++n) {
            SCOPED_TRACE(n);
            const std::vector<uint8_t> expected = RowBytes(nRowBytes, n);
            std::vector<uint8_t> aRow(nRowBytes);
            EXPECT_TRUE(byValues.GetSampleRow(n, aRow.data(), aRow.size()));
            EXPECT_EQ(aRow, expected) << "values read as a row";
            // Row n lies at n * nRowBytes in the packed buffer: for the log layout row 2 is bytes
            // 100 to 149.
            EXPECT_EQ(std::vector<uint8_t>(aAll.begin() + static_cast<std::ptrdiff_t>(n * nRowBytes),
                                           aAll.begin() + static_cast<std::ptrdiff_t>((n + 1) * nRowBytes)),
                      expected)
                << "values read as a run";
            EXPECT_EQ(RowByValues(byRows, layout, n), expected) << "a row read value by value";
        }
        EXPECT_EQ(byValues.GetStatus(), QVClaStatus::eOk);
        EXPECT_EQ(byRows.GetStatus(), QVClaStatus::eOk);
    }
}

// A row call with another row size, or a row out of range, is refused: the
// buffer keeps its bytes, the file its rows.
TEST_F(ClaRowCalls, WrongSizeAndOutOfRangeAreRefusedUntouched) {
    const Layout layout{"log", LogFeatures()};
    const size_t nRowBytes = RowSizeOf(layout);
    QVClaFile writer(m_pathA, 1, 1, 0);
    AddLayout(&writer, layout);
    writer.WriteHeaderAndFeatures();
    for (int64_t n = 0; n < g_llRows; ++n) SetRowByValues(&writer, layout, n);

    struct Case {
        const char* m_pszName;
        int64_t m_llRow;
        size_t m_nBytes;
        bool m_bWriteAppends;  // a write with this row and size is allowed (appends)
    };
    // Each case breaks the size or the row, not both, except that the last one sits at the append
    // position, where the full size would be accepted. INT64_MAX stands for rows whose byte offset
    // would overflow if it were computed before the range check.
    const std::vector<Case> cases{
        {"one byte short", 0, nRowBytes - 1, false}, {"one byte more", 0, nRowBytes + 1, false},
        {"size 0", 0, 0, false},                       {"row -1", -1, nRowBytes, false},
        {"row past the end", g_llRows + 1, nRowBytes, false}, {"far row", INT64_MAX, nRowBytes, false},
        {"the end, short", g_llRows, nRowBytes - 1, false},
    };
    // Room for two rows of the largest size tried: 2 * 51 = 102 bytes against the 108 here. An
    // oversized call that went ahead would change the buffer visibly instead of running past its
    // end.
    const std::vector<uint8_t> aFill(2 * nRowBytes + 8, 0xCC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pszName);
        std::vector<uint8_t> aBuffer = aFill;
        EXPECT_FALSE(writer.GetSampleRow(c.m_llRow, aBuffer.data(), c.m_nBytes));
        EXPECT_EQ(aBuffer, aFill);
        EXPECT_EQ(writer.GetSampleRows(c.m_llRow, 2, aBuffer.data(), c.m_nBytes), 0u);
        EXPECT_EQ(aBuffer, aFill);
        // As long as the buffer, so a write with one byte too many still has a valid source. The
        // pattern of row 50 differs from that of rows 0 to 5, so a write that slipped through
        // shows in the final check.
        const std::vector<uint8_t> aRow = RowBytes(aFill.size(), 50);
        EXPECT_FALSE(writer.SetSampleRow(c.m_llRow, aRow.data(), c.m_nBytes));
        EXPECT_EQ(writer.SetSampleRows(c.m_llRow, 1, aRow.data(), c.m_nBytes), 0u);
        EXPECT_EQ(writer.GetNrOfSamples(), g_llRows);
        // Opened beside the live writer in each case, so the row count is checked in the file and
        // not just in the writer's own state.
        const QVClaFile reader(m_pathA, 0);
        EXPECT_EQ(reader.GetNrOfSamples(), g_llRows);
        EXPECT_FALSE(reader.GetSampleRow(c.m_llRow, aBuffer.data(), c.m_nBytes));
        EXPECT_EQ(aBuffer, aFill);
    }
    // The rows are as they were.
    for (int64_t n = 0; n < g_llRows; ++n) EXPECT_EQ(RowByValues(writer, layout, n), RowBytes(nRowBytes, n)) << n;
    // Leaves open which status a refused call sets; it must not be reported as damage to the file.
    EXPECT_NE(writer.GetStatus(), QVClaStatus::eDamaged);
}

// An overwrite replaces just that row; over a row whose check already
// fails it is refused and the row stays damaged.
TEST_F(ClaRowCalls, OverwriteReplacesACommittedRowButNotADamagedOne) {
    const Layout layout{"log", LogFeatures()};
    const size_t nRowBytes = RowSizeOf(layout);
    QVClaFile writer(m_pathA, 1, 1, 0);
    AddLayout(&writer, layout);
    writer.WriteHeaderAndFeatures();
    for (int64_t n = 0; n < g_llRows; ++n) SetRowByValues(&writer, layout, n);

    // The seed 0x40 shifts each byte by 64, so no byte of the new row equals the old one at its
    // place and a partial overwrite cannot pass.
    const std::vector<uint8_t> aNew = RowBytes(nRowBytes, 2, 0x40);
    ASSERT_TRUE(writer.SetSampleRow(2, aNew.data(), aNew.size()));
    EXPECT_EQ(writer.GetNrOfSamples(), g_llRows);
    {
        const QVClaFile reader(m_pathA, 0);
        for (int64_t n = 0; n < g_llRows; ++n) {
            std::vector<uint8_t> aRow(nRowBytes);
            EXPECT_TRUE(reader.GetSampleRow(n, aRow.data(), aRow.size())) << n;
            EXPECT_EQ(aRow, n == 2 ? aNew : RowBytes(nRowBytes, n)) << n;
        }
    }

    // Damage row 4 under the live writer, through another handle.
    const std::vector<uint8_t> aHeader = QVTest::ReadBytes(m_pathA);
    // The row area and the stride are taken from the header, so the damage lands in row 4 wherever
    // the feature table ends.
    const uint64_t nRowArea = HeaderU64(aHeader, Cla::g_nOffRowArea);
    const uint32_t nStride = Cla::GetLe32(aHeader.data() + Cla::g_nOffRowStride);
    ASSERT_EQ(nStride, nRowBytes + 4);
    // With a stride of 54 this is 4 * 54 + 3 = 219 bytes into the row area, inside row 4 and clear
    // of rows 3 and 5.
    const uint64_t nDamagedAt = nRowArea + 4 * nStride + 3;
    {
        // Opened for input and output without truncation, so the other bytes stay. The end of the
        // scope closes the stream and flushes the changed byte before the file is read again.
        std::fstream io(m_pathA, std::ios::binary | std::ios::in | std::ios::out);
        io.seekg(static_cast<std::streamoff>(nDamagedAt));
        char c = 0;
        io.read(&c, 1);
        // Flipping a bit changes the byte whatever its value was; writing a constant could happen
        // to match it.
        c = static_cast<char>(c ^ 0x10);
        // The read moved the position on by one, and a file stream needs a seek between a read and
        // a write.
        io.seekp(static_cast<std::streamoff>(nDamagedAt));
        io.write(&c, 1);
        ASSERT_TRUE(io.good());
    }
    // Taken after the damage, as the state the refused overwrite must leave. It covers the whole
    // file, so a change to the header or to another row would be noticed too.
    const std::vector<uint8_t> aDamaged = QVTest::ReadBytes(m_pathA);
    const std::vector<uint8_t> aOther = RowBytes(nRowBytes, 4, 0x80);
    // The writer has to check the old row before it replaces it. If it simply wrote the new bytes
    // with a fresh check, the row would read as sound and the damage would no longer be known.
    EXPECT_FALSE(writer.SetSampleRow(4, aOther.data(), aOther.size()));
    EXPECT_EQ(writer.GetStatus(), QVClaStatus::eDamaged);
    EXPECT_EQ(QVTest::ReadBytes(m_pathA), aDamaged) << "nothing written over the damage";
    std::vector<uint8_t> aBuffer(nRowBytes, 0xCC);
    EXPECT_FALSE(writer.GetSampleRow(4, aBuffer.data(), aBuffer.size()));
    EXPECT_EQ(aBuffer, std::vector<uint8_t>(nRowBytes, 0xCC));
    // The rows beside it still take overwrites.
    const std::vector<uint8_t> aFive = RowBytes(nRowBytes, 5, 0x20);
    // The writer's status is already eDamaged here. That must not block work on rows whose own
    // checks hold.
    EXPECT_TRUE(writer.SetSampleRow(5, aFive.data(), aFive.size()));
    EXPECT_TRUE(writer.GetSampleRow(5, aBuffer.data(), aBuffer.size()));
    EXPECT_EQ(aBuffer, aFive);
}

// One run, rows one at a time, values one at a time (the last with a row
// started value by value and then replaced whole): the same file bytes.
TEST_F(ClaRowCalls, RunOfRowsMatchesRowsAndValuesByteForByte) {
    for (const Layout& layout : Layouts()) {
        if (layout.m_aSamples.empty()) continue;
        SCOPED_TRACE(layout.m_pszName);
        const size_t nRowBytes = RowSizeOf(layout);
        // In the log layout this is 300 * 54 = 16200 bytes of rows, so the writers have to extend
        // the file while they append.
        constexpr int64_t llRows = 300;  // past one reserved page
        std::vector<uint8_t> aAll;
        for (int64_t n = 0; n < llRows; ++n) {
            const std::vector<uint8_t> aRow = RowBytes(nRowBytes, n);
            aAll.insert(aAll.end(), aRow.begin(), aRow.end());
        }
        {
            QVClaFile file(m_pathA, 1, 1, 0);
            AddLayout(&file, layout);
            file.WriteHeaderAndFeatures();
            // The run is split at row 10 so that the second part can start on a row that is
            // already begun.
            ASSERT_EQ(file.SetSampleRows(0, 10, aAll.data(), nRowBytes), 10u);
            // A row begun value by value is replaced whole by the run.
            ASSERT_TRUE(SetValue(&file, 0, 10, aAll.data(), WidthOf(layout.m_aSamples[0])));
            // The value set above came from row 0, whose first byte is 1, while row 10 starts with
            // 55. If any of it survived the run, the file would differ from the other two.
            ASSERT_EQ(file.SetSampleRows(10, static_cast<size_t>(llRows - 10), aAll.data() + 10 * nRowBytes, nRowBytes),
                      static_cast<size_t>(llRows - 10));
            // The begun row 10 and the row that replaced it are one row, so the count is 300 and
            // not 301.
            EXPECT_EQ(file.GetNrOfSamples(), llRows);
        }
        {
            QVClaFile file(m_pathB, 1, 1, 0);
            AddLayout(&file, layout);
            file.WriteHeaderAndFeatures();
            for (int64_t n = 0; n < llRows; ++n) {
                ASSERT_TRUE(file.SetSampleRow(n, aAll.data() + static_cast<size_t>(n) * nRowBytes, nRowBytes)) << n;
            }
        }
        {
            QVClaFile file(m_pathC, 1, 1, 0);
            AddLayout(&file, layout);
            file.WriteHeaderAndFeatures();
            for (int64_t n = 0; n < llRows; ++n) SetRowByValues(&file, layout, n);
        }
        const std::vector<uint8_t> aRun = QVTest::ReadBytes(m_pathA);
        EXPECT_EQ(aRun, QVTest::ReadBytes(m_pathB)) << "run and rows";
        EXPECT_EQ(aRun, QVTest::ReadBytes(m_pathC)) << "run and values";
        const QVClaFile reader(m_pathA, 0);
        std::vector<uint8_t> aBack(aAll.size());
        // Asks for 305 rows with room for 300. The reader must cut the count to the rows that
        // exist, or it would write past the buffer.
        EXPECT_EQ(reader.GetSampleRows(0, static_cast<size_t>(llRows) + 5, aBack.data(), nRowBytes),
                  static_cast<size_t>(llRows));
        EXPECT_EQ(aBack, aAll);
    }
}

// Rows set with the row call before WriteHeaderAndFeatures are kept and
// written by it, as if set after.
TEST_F(ClaRowCalls, RowsStagedBeforeTheLayoutAreWrittenWithIt) {
    // Element 4 of Layouts, so the name here and the order there must be kept in step. Its 7-byte
    // column makes the row 57 bytes.
    const Layout layout{"odd raw", Layouts()[4].m_aSamples};
    const size_t nRowBytes = RowSizeOf(layout);
    {
        QVClaFile file(m_pathA, 1, 1, 0);
        AddLayout(&file, layout);
        // The row size is known from the added features alone, before any layout is written, so
        // callers can size their buffers for staging.
        EXPECT_EQ(file.GetRowSize(), nRowBytes);
        std::vector<uint8_t> aRow = RowBytes(nRowBytes, 0);
        ASSERT_TRUE(file.SetSampleRow(0, aRow.data(), aRow.size()));
        // Rows 1 and 2 back to back, so both the single call and the run are used for staging.
        std::vector<uint8_t> aRun = RowBytes(nRowBytes, 1);
        const std::vector<uint8_t> aTwo = RowBytes(nRowBytes, 2);
        aRun.insert(aRun.end(), aTwo.begin(), aTwo.end());
        ASSERT_EQ(file.SetSampleRows(1, 2, aRun.data(), nRowBytes), 2u);
        EXPECT_EQ(file.GetNrOfSamples(), 3);
        EXPECT_EQ(RowByValues(file, layout, 1), RowBytes(nRowBytes, 1)) << "staged, read value by value";
        file.WriteHeaderAndFeatures();
        aRow = RowBytes(nRowBytes, 3);
        // A row added after the layout was written must follow the three staged ones directly, at
        // row 3.
        ASSERT_TRUE(file.SetSampleRow(3, aRow.data(), aRow.size()));
    }
    {
        QVClaFile file(m_pathB, 1, 1, 0);
        AddLayout(&file, layout);
        file.WriteHeaderAndFeatures();
        for (int64_t n = 0; n < 4; ++n) SetRowByValues(&file, layout, n);
    }
    // The other file had its layout first and its rows value by value, so equality shows that
    // staging leaves no trace in the file.
    EXPECT_EQ(QVTest::ReadBytes(m_pathA), QVTest::ReadBytes(m_pathB));
    const QVClaFile reader(m_pathA, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), 4);
    for (int64_t n = 0; n < 4; ++n) {
        std::vector<uint8_t> aRow(nRowBytes);
        EXPECT_TRUE(reader.GetSampleRow(n, aRow.data(), aRow.size())) << n;
        EXPECT_EQ(aRow, RowBytes(nRowBytes, n)) << n;
    }
}

// A staged row is in range (GetNrOfSamples counts it) and its values read
// back one by one; read as a row it must give the same bytes.
TEST_F(ClaRowCalls, StagedRowReadsBackAsARowBeforeTheLayout) {
    const Layout layout{"log", LogFeatures()};
    const size_t nRowBytes = RowSizeOf(layout);
    QVClaFile file(m_pathA, 1, 1, 0);
    AddLayout(&file, layout);
    const std::vector<uint8_t> aRow = RowBytes(nRowBytes, 0);
    ASSERT_TRUE(file.SetSampleRow(0, aRow.data(), aRow.size()));
    ASSERT_EQ(file.GetNrOfSamples(), 1);
    // Checked first, and as an assertion, so that a failure of the row read below points to the
    // row path and not to a value that was never staged.
    ASSERT_EQ(RowByValues(file, layout, 0), aRow);
    std::vector<uint8_t> aBack(nRowBytes);
    EXPECT_TRUE(file.GetSampleRow(0, aBack.data(), aBack.size()));
    EXPECT_EQ(aBack, aRow);
    EXPECT_EQ(file.GetSampleRows(0, 1, aBack.data(), aBack.size()), 1u);
}

// Rows of a file without sample features hold no bytes; a run of them
// reads like single rows do, writer or reader.
TEST_F(ClaRowCalls, RowsWithoutValuesReadAsARun) {
    {
        QVClaFile file(m_pathA, 1, 1, 0);
        // The layout still has its global feature; just the sample features are missing.
        AddLayout(&file, {"no samples", {}});
        file.WriteHeaderAndFeatures();
        const uint8_t nByte = 0;
        ASSERT_EQ(file.SetSampleRows(0, 3, &nByte, 0), 3u);
        uint8_t nOut = 0xCC;
        ASSERT_TRUE(file.GetSampleRow(2, &nOut, 0));
        // Asks for more rows than exist. With a row size of 0 the number of rows cannot be worked
        // out from a byte length, so it has to come from the row count.
        EXPECT_EQ(file.GetSampleRows(0, 10, &nOut, 0), 3u) << "writer";
    }
    const QVClaFile reader(m_pathA, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), 3);
    uint8_t nOut = 0xCC;
    ASSERT_TRUE(reader.GetSampleRow(2, &nOut, 0));
    EXPECT_EQ(reader.GetSampleRows(0, 10, &nOut, 0), 3u) << "reader";
    // Starting at row 1 leaves rows 1 and 2, so the start must be taken off the count even though
    // it moves no byte offset.
    EXPECT_EQ(reader.GetSampleRows(1, 10, &nOut, 0), 2u) << "reader";
    EXPECT_EQ(nOut, 0xCC);
}

}  // namespace
