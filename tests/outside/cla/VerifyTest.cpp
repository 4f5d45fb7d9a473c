// The verification pass, and the damage behind it: a damaged committed row
// or global is a finding and is never returned; an unsealed tail is what a
// crash leaves and is no damage.
#include "ClaTestFiles.h"
#include "FileCore.h"
#include "TempDir.h"

#include <QVClaFile.h>
#include <QVClaVerify.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using QVTest::SmallSchema;

class ClaVerify : public ::testing::Test {
protected:
    void SetUp() override {
        m_aBytes = WriteLog(m_path, false);
        ASSERT_FALSE(HasFailure());
        m_nRowArea = Cla::GetLe64(m_aBytes.data() + Cla::g_nOffRowArea);
        m_nStride = Cla::GetLe32(m_aBytes.data() + Cla::g_nOffRowStride);
    }
    // The fixture's log at path (the diff value set to 1, then 2; the rows;
    // a flush): its bytes after the clean close, or (bKilled) as a kill
    // just before the close would leave them.
    std::vector<uint8_t> WriteLog(const std::filesystem::path& path, bool bKilled) {
        std::vector<uint8_t> aBytes;
        {
            QVClaFile file(path, 553, 3, 0);
            m_schema.Add(&file);
            file.WriteHeaderAndFeatures();
            EXPECT_TRUE(file.SetGlobalData<QVCmnTimeDiff>(m_schema.m_nGlobalDiff, QVCmnTimeDiff(1)));
            EXPECT_TRUE(file.SetGlobalData<QVCmnTimeDiff>(m_schema.m_nGlobalDiff, QVCmnTimeDiff(2)));
            m_schema.WriteRows(&file, 0, m_llRows);
            EXPECT_TRUE(file.Flush());
            if (bKilled) aBytes = QVTest::ReadBytes(path);
        }
        if (!bKilled) aBytes = QVTest::ReadBytes(path);
        return aBytes;
    }
    size_t RowAt(int64_t llRow) const { return static_cast<size_t>(m_nRowArea + llRow * m_nStride); }
    // File offset of slot A (0) or B (1) of the global diff value.
    size_t DiffSlot(int nSlot) const {
        const size_t nGlobalArea = Cla::GetLe64(m_aBytes.data() + Cla::g_nOffGlobalArea);
        const size_t nRate = 2 * (8 + 8), nRaw = 2 * (12 + 8), nTime = 2 * (64 + 8);
        return nGlobalArea + nRate + nRaw + nTime + static_cast<size_t>(nSlot) * (8 + 8);
    }

    QVTest::TempDir m_dir{"cla-verify"};
    std::filesystem::path m_path = m_dir.File("v.cla");
    SmallSchema m_schema;
    const int64_t m_llRows = 20;
    std::vector<uint8_t> m_aBytes;
    uint64_t m_nRowArea = 0;
    uint64_t m_nStride = 0;
};

TEST_F(ClaVerify, SoundFileIsOk) {
    const QVClaVerifyReport report = QVClaVerifyFile(m_path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
    EXPECT_EQ(report.m_nContentType, 553);
    EXPECT_EQ(report.m_nContentVersion, 3);
    EXPECT_EQ(report.m_nFormatVersion, 0x10000u);
    EXPECT_EQ(report.m_llRowsCommitted, m_llRows);
    EXPECT_EQ(report.m_llRowsInHeader, m_llRows);
    EXPECT_EQ(report.m_llRowsDurable, m_llRows);
    EXPECT_EQ(report.m_llUnsealedRows, 0);
    EXPECT_EQ(report.m_llFirstDamagedRow, -1);
    EXPECT_EQ(report.m_nFirstDamagedGlobal, -1);
    EXPECT_TRUE(report.m_bCleanClose);
    EXPECT_EQ(report.m_nFileSize, m_aBytes.size());
}

// A byte flipped inside a committed row: that row reads as a failure,
// its neighbours are fine, and the pass names it.
TEST_F(ClaVerify, DamagedRowIsAFindingAndNeverReturned) {
    for (int64_t llRow : {int64_t{0}, int64_t{7}}) {
        SCOPED_TRACE(llRow);
        std::vector<uint8_t> a = m_aBytes;
        a[RowAt(llRow) + 5] ^= 0x10;  // inside the double
        QVTest::WriteBytes(m_path, a);
        QVClaFile file(m_path, 0);
        ASSERT_TRUE(file.IsValid());
        EXPECT_EQ(file.GetNrOfSamples(), m_llRows);
        double d = 12345.0;
        EXPECT_FALSE(file.GetSampleData<double>(m_schema.m_nDouble, llRow, &d));
        EXPECT_EQ(d, 0.0) << "the zeroed buffer is all the caller gets";
        int32_t n = 0;
        EXPECT_FALSE(file.GetSampleData<int32_t>(m_schema.m_nInt, llRow, &n)) << "no value of that row";
        EXPECT_EQ(file.GetStatus(), QVClaStatus::eDamaged);
        EXPECT_TRUE(m_schema.RowIsIntact(file, llRow + 1));
        const QVClaVerifyReport report = QVClaVerifyFile(m_path);
        EXPECT_EQ(report.m_eStatus, QVClaStatus::eDamaged);
        EXPECT_EQ(report.m_llFirstDamagedRow, llRow);
        EXPECT_EQ(report.m_llDamagedRows, 1);
    }
}

// Its quiet twin: the last row torn in a file never flushed nor closed is
// what a crash leaves; the row count ends before it and nothing is reported.
TEST_F(ClaVerify, TornLastRowOfAnUnflushedFileIsAnUnsealedTail) {
    std::vector<uint8_t> a;
    {
        QVClaFile file(m_path, 1, 1, 0);
        m_schema.Add(&file);
        file.WriteHeaderAndFeatures();
        m_schema.WriteRows(&file, 0, m_llRows);
        // The file as a kill at this moment leaves it: no clean close.
        a = QVTest::ReadBytes(m_path);
    }
    a[RowAt(m_llRows - 1) + 1] ^= 0x01;
    QVTest::WriteBytes(m_path, a);
    QVClaFile file(m_path, 0);
    EXPECT_EQ(file.GetNrOfSamples(), m_llRows - 1);
    const QVClaVerifyReport report = QVClaVerifyFile(m_path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
    EXPECT_EQ(report.m_llRowsCommitted, m_llRows - 1);
    EXPECT_EQ(report.m_llUnsealedRows, 1);
}

// One slot of a pair that fails its check: in the file a kill leaves, a
// write cut short, and the other slot's (older) value stands; after a clean
// close every write completed, so it is damage and no value is handed out:
// the failing slot may have held the newer value. A byte in a slot never
// written (all zero) counts the same. Both slots failing is damage always.
TEST_F(ClaVerify, OneFailingSlotIsATornWriteBeforeACleanCloseAndDamageAfterIt) {
    const std::vector<uint8_t> aKilled = WriteLog(m_dir.File("killed.cla"), true);  // no clean close
    ASSERT_FALSE(HasFailure());
    // The same layout; the killed file still holds its reserved space.
    ASSERT_EQ(Cla::GetLe64(aKilled.data() + Cla::g_nOffGlobalArea), Cla::GetLe64(m_aBytes.data() + Cla::g_nOffGlobalArea));
    // Value 2 went to the slot with the higher seq (values zero, 1, 2 had seqs 1, 2, 3).
    const size_t nNewer = Cla::GetLe32(m_aBytes.data() + DiffSlot(0) + 8) > Cla::GetLe32(m_aBytes.data() + DiffSlot(1) + 8)
                              ? DiffSlot(0)
                              : DiffSlot(1);
    const size_t nOlder = nNewer == DiffSlot(0) ? DiffSlot(1) : DiffSlot(0);
    struct Case {
        const char* m_pszName;
        bool m_bClean;
        std::vector<size_t> m_anFlipped;
        bool m_bRead;     // the read of the value succeeds
        int64_t m_llValue;
    };
    const Case aCases[] = {
        {"killed: the newer slot torn", false, {nNewer}, true, 1},
        {"killed: the older slot torn", false, {nOlder}, true, 2},
        {"closed: the newer slot fails", true, {nNewer}, false, 0},
        {"closed: the older slot fails", true, {nOlder}, false, 0},
        {"killed: both fail", false, {nNewer, nOlder}, false, 0},
        {"closed: both fail", true, {nNewer, nOlder}, false, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        std::vector<uint8_t> a = c.m_bClean ? m_aBytes : aKilled;
        for (const size_t n : c.m_anFlipped) a[n] ^= 0x04;
        QVTest::WriteBytes(m_path, a);
        {
            QVClaFile file(m_path, 0);
            QVCmnTimeDiff td(77);
            EXPECT_EQ(file.GetGlobalData<QVCmnTimeDiff>(m_schema.m_nGlobalDiff, &td), c.m_bRead);
            EXPECT_EQ(td.GetTimeDiff(), c.m_bRead ? c.m_llValue : 0) << "a failed read leaves the zeroed buffer";
            EXPECT_EQ(file.GetStatus(), c.m_bRead ? QVClaStatus::eOk : QVClaStatus::eDamaged);
        }
        const QVClaVerifyReport report = QVClaVerifyFile(m_path);
        EXPECT_EQ(report.m_eStatus, c.m_bRead ? QVClaStatus::eOk : QVClaStatus::eDamaged) << report.m_strDetail;
        EXPECT_EQ(report.m_nFirstDamagedGlobal, c.m_bRead ? -1 : m_schema.m_nGlobalDiff);
        if (!c.m_bRead) {
            EXPECT_NE(report.m_strDetail.find(c.m_anFlipped.size() == 2 ? "has no sound slot" : "a copy fails its checksum"),
                      std::string::npos)
                << report.m_strDetail;
        }
    }

    // Slot B of the table value was never written: zero. A byte there is a
    // write cut short in the killed file, damage in the closed one.
    const size_t nGlobalArea = Cla::GetLe64(m_aBytes.data() + Cla::g_nOffGlobalArea);
    const size_t nTableSlotB = nGlobalArea + 2 * (8 + 8) + (12 + 8);
    ASSERT_TRUE(std::all_of(m_aBytes.begin() + static_cast<std::ptrdiff_t>(nTableSlotB),
                            m_aBytes.begin() + static_cast<std::ptrdiff_t>(nTableSlotB + 12 + 8),
                            [](uint8_t n) { return n == 0; }));
    for (const bool bClean : {false, true}) {
        SCOPED_TRACE(bClean ? "closed: a byte in a never written slot" : "killed: a byte in a never written slot");
        std::vector<uint8_t> a = bClean ? m_aBytes : aKilled;
        a[nTableSlotB + 3] = 0x5A;
        QVTest::WriteBytes(m_path, a);
        const QVClaVerifyReport report = QVClaVerifyFile(m_path);
        EXPECT_EQ(report.m_eStatus, bClean ? QVClaStatus::eDamaged : QVClaStatus::eOk) << report.m_strDetail;
        EXPECT_EQ(report.m_nFirstDamagedGlobal, bClean ? m_schema.m_nGlobalRaw : -1);
    }
}

TEST_F(ClaVerify, FileCutBelowItsDurableRowsIsDamage) {
    QVTest::CutAt(m_path, RowAt(m_llRows - 3));
    QVClaFile file(m_path, 0);
    EXPECT_EQ(file.GetNrOfSamples(), m_llRows - 3) << "a reader still gets every whole row";
    const QVClaVerifyReport report = QVClaVerifyFile(m_path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eDamaged) << report.m_strDetail;
}

// Without a flush, only the clean close vouches for the rows; a file cut
// after it still opens with every whole row, but the pass must call the lost
// rows damage, not the tail of a crashed writer (the quiet twin:
// TornLastRowOfAnUnflushedFileIsAnUnsealedTail).
TEST_F(ClaVerify, CleanlyClosedFileCutShortIsDamageNotATail) {
    const std::filesystem::path path = m_dir.File("unflushed.cla");
    {
        QVClaFile file(path, 553, 3, 0);
        m_schema.Add(&file);
        file.WriteHeaderAndFeatures();
        m_schema.WriteRows(&file, 0, m_llRows);
    }
    QVTest::CutAt(path, RowAt(m_llRows - 3) + 1);
    EXPECT_EQ(QVClaFile(path, 0).GetNrOfSamples(), m_llRows - 3);
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eDamaged) << report.m_strDetail;
    EXPECT_TRUE(report.m_bCleanClose);
    EXPECT_EQ(report.m_llRowsCommitted, m_llRows - 3);
    EXPECT_EQ(report.m_llRowsMissing, 3);
    EXPECT_EQ(report.m_llFirstDamagedRow, -1) << "every row that is left is sound";
}

// The same clean close, but the file keeps its length and its last rows
// fail: they are damaged rows, not missing ones, and not a crash tail.
TEST_F(ClaVerify, FailingLastRowsOfACleanlyClosedFileAreDamaged) {
    const std::filesystem::path path = m_dir.File("unflushed.cla");
    {
        QVClaFile file(path, 553, 3, 0);
        m_schema.Add(&file);
        file.WriteHeaderAndFeatures();
        m_schema.WriteRows(&file, 0, m_llRows);
    }
    std::vector<uint8_t> a = QVTest::ReadBytes(path);
    for (int64_t llRow = m_llRows - 3; llRow < m_llRows; ++llRow) a[RowAt(llRow) + 1] ^= 0x01;
    QVTest::WriteBytes(path, a);
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eDamaged) << report.m_strDetail;
    EXPECT_EQ(report.m_llRowsCommitted, m_llRows) << "the count of a clean close is final";
    EXPECT_EQ(report.m_llFirstDamagedRow, m_llRows - 3);
    EXPECT_EQ(report.m_llDamagedRows, 3);
    EXPECT_EQ(report.m_llRowsMissing, 0);
    EXPECT_EQ(report.m_llUnsealedRows, 0);
}

// A reader open at the writer's clean close keeps the file from being cut,
// so bytes of the file's earlier, longer life follow the rows: still no tail.
TEST_F(ClaVerify, OldBytesAfterACleanCloseAreNoTail) {
    {
        auto pWriter = std::make_unique<QVClaFile>(m_path, 553, 3, 0);
        m_schema.Add(pWriter.get());
        pWriter->WriteHeaderAndFeatures();
        m_schema.WriteRows(pWriter.get(), 0, 3);
        const QVClaFile reader(m_path, 0);
        ASSERT_TRUE(reader.IsValid());
        pWriter.reset();  // the clean close, with the reader still open
    }
    EXPECT_GT(QVTest::ReadBytes(m_path).size(), RowAt(3)) << "the old life's rows are still there";
    const QVClaVerifyReport report = QVClaVerifyFile(m_path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
    EXPECT_EQ(report.m_llRowsCommitted, 3);
    EXPECT_EQ(report.m_llUnsealedRows, 0);
}

TEST_F(ClaVerify, UnopenableFilesReportWhy) {
    struct Case {
        const char* m_pszName;
        size_t m_nFlipAt;
        QVClaStatus m_eStatus;
    } aCases[] = {{"magic", 1, QVClaStatus::eBadMagic},
                  {"header field", Cla::g_nOffRowStride, QVClaStatus::eBadHeader},
                  {"feature table", Cla::g_nHeaderSize + 2, QVClaStatus::eBadFeatureTable}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        std::vector<uint8_t> a = m_aBytes;
        a[c.m_nFlipAt] ^= 0x40;
        QVTest::WriteBytes(m_path, a);
        const QVClaVerifyReport report = QVClaVerifyFile(m_path);
        EXPECT_EQ(report.m_eStatus, c.m_eStatus) << report.m_strDetail;
        EXPECT_FALSE(report.m_strDetail.empty());
    }
    EXPECT_EQ(QVClaVerifyFile(m_dir.File("missing")).m_eStatus, QVClaStatus::eOpenFailed);
}

// A writer never seals damage: an overwrite of a damaged row is refused.
TEST_F(ClaVerify, OverwriteOfADamagedRowIsRefused) {
    // A writer cannot reopen a file, so damage the live writer's row by
    // another handle while it runs.
    QVClaFile writer(m_dir.File("w.cla"), 1, 1, 0);
    m_schema.Add(&writer);
    writer.WriteHeaderAndFeatures();
    m_schema.WriteRows(&writer, 0, 5);
    std::vector<uint8_t> w = QVTest::ReadBytes(m_dir.File("w.cla"));
    const size_t nRowArea = Cla::GetLe64(w.data() + Cla::g_nOffRowArea);
    {
        std::fstream io(m_dir.File("w.cla"), std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(static_cast<std::streamoff>(nRowArea + 2 * m_nStride + 1));
        const char c = static_cast<char>(w[nRowArea + 2 * m_nStride + 1] ^ 0x01);
        io.write(&c, 1);
    }
    EXPECT_FALSE(writer.SetSampleData<int32_t>(m_schema.m_nInt, 2, 5)) << "damage is not sealed over";
    EXPECT_EQ(writer.GetStatus(), QVClaStatus::eDamaged);
    EXPECT_TRUE(writer.SetSampleData<int32_t>(m_schema.m_nInt, 1, 5));
}

}  // namespace
