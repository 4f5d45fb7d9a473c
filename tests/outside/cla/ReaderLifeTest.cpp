// A reader beside a live writer: it follows the writer's count, and its
// view ends when the writer replaces the layout it opened, whatever the
// count does meanwhile.
#include "ClaTestFiles.h"
#include "FaultPlatform.h"  // ScopedPlatform
#include "Platform.h"
#include "TempDir.h"

#include <QVClaFile.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using QVTest::SmallSchema;

// Forwards to the real platform; runs a hook once, right after the next
// GetSize or the next probe for other users, so a test can act between two
// steps of an open or of a close.
class HookPlatform final : public Plat::Platform {
public:
    std::function<void()> m_afterSize;
    std::function<void()> m_afterProbe;  // NoOtherUsers or ClaimSoleUse

    bool OpenRead(const std::filesystem::path& path, Plat::FileHandle* pFile, Plat::OsError* pError) override {
        return m_inner.OpenRead(path, pFile, pError);
    }
    bool OpenWrite(const std::filesystem::path& path, Plat::FileHandle* pFile, Plat::OsError* pError) override {
        return m_inner.OpenWrite(path, pFile, pError);
    }
    void Close(Plat::FileHandle hFile) override { m_inner.Close(hFile); }
    bool TryLock(Plat::FileHandle hFile, Plat::Lock eLock, Plat::OsError* pError) override {
        return m_inner.TryLock(hFile, eLock, pError);
    }
    bool NoOtherUsers(Plat::FileHandle hFile, Plat::OsError* pError) override {
        const bool bAlone = m_inner.NoOtherUsers(hFile, pError);
        RunOnce(&m_afterProbe);
        return bAlone;
    }
    bool ClaimSoleUse(Plat::FileHandle hFile, Plat::OsError* pError) override {
        const bool bAlone = m_inner.ClaimSoleUse(hFile, pError);
        RunOnce(&m_afterProbe);
        return bAlone;
    }
    bool GetSize(Plat::FileHandle hFile, uint64_t* pnSize, Plat::OsError* pError) override {
        const bool bOk = m_inner.GetSize(hFile, pnSize, pError);
        RunOnce(&m_afterSize);
        return bOk;
    }
    bool FindData(Plat::FileHandle hFile, uint64_t nFrom, uint64_t* pnStart, uint64_t* pnEnd,
                  Plat::OsError* pError) override {
        return m_inner.FindData(hFile, nFrom, pnStart, pnEnd, pError);
    }
    bool IsCopyOnWrite(Plat::FileHandle hFile, bool* pbCow, Plat::OsError* pError) override {
        return m_inner.IsCopyOnWrite(hFile, pbCow, pError);
    }
    bool Reserve(Plat::FileHandle hFile, uint64_t nFrom, uint64_t nNewSize, Plat::OsError* pError) override {
        return m_inner.Reserve(hFile, nFrom, nNewSize, pError);
    }
    bool Truncate(Plat::FileHandle hFile, uint64_t nNewSize, Plat::OsError* pError) override {
        return m_inner.Truncate(hFile, nNewSize, pError);
    }
    bool ReadAt(Plat::FileHandle hFile, uint64_t nOffset, void* pBuffer, size_t nBytes,
                Plat::OsError* pError) override {
        return m_inner.ReadAt(hFile, nOffset, pBuffer, nBytes, pError);
    }
    bool WriteAt(Plat::FileHandle hFile, uint64_t nOffset, const void* pBuffer, size_t nBytes,
                 Plat::OsError* pError) override {
        return m_inner.WriteAt(hFile, nOffset, pBuffer, nBytes, pError);
    }
    bool Map(Plat::FileHandle hFile, uint64_t nOffset, size_t nBytes, bool bWritable, Plat::Mapping* pMapping,
             Plat::OsError* pError) override {
        return m_inner.Map(hFile, nOffset, nBytes, bWritable, pMapping, pError);
    }
    void Unmap(Plat::Mapping* pMapping) override { m_inner.Unmap(pMapping); }
    void ReleasePages(const Plat::Mapping& mapping, size_t nOffset, size_t nBytes) override {
        m_inner.ReleasePages(mapping, nOffset, nBytes);
    }
    bool SyncMapping(const Plat::Mapping& mapping, size_t nOffset, size_t nBytes, Plat::OsError* pError) override {
        return m_inner.SyncMapping(mapping, nOffset, nBytes, pError);
    }
    bool SyncFile(Plat::FileHandle hFile, Plat::OsError* pError) override { return m_inner.SyncFile(hFile, pError); }
    bool SyncParentFolder(const std::filesystem::path& path, Plat::OsError* pError) override {
        return m_inner.SyncParentFolder(path, pError);
    }
    bool SyncFileCoversUnmappedStores() const override { return m_inner.SyncFileCoversUnmappedStores(); }
    size_t MapGranularity() const override { return m_inner.MapGranularity(); }

private:
    static void RunOnce(std::function<void()>* pHook) {
        if (!*pHook) return;
        const std::function<void()> hook = std::move(*pHook);
        *pHook = nullptr;
        hook();
    }

    Plat::Platform& m_inner = Plat::Native();
};

class ClaReaderLife : public ::testing::Test {
protected:
    std::unique_ptr<QVClaFile> NewWriter(SmallSchema* pSchema) {
        auto pFile = std::make_unique<QVClaFile>(m_path, 1, 1, 0);
        pSchema->Add(pFile.get());
        pFile->WriteHeaderAndFeatures();
        return pFile;
    }
    QVTest::TempDir m_dir{"cla-reader-life"};
    std::filesystem::path m_path = m_dir.File("a.cla");
};

// The writer grows the file and commits rows after the open took the size
// and before it read the count: the count past that size is no cut file,
// and the reader sees every row, then and later.
TEST_F(ClaReaderLife, RowsCommittedWhileTheReaderOpensAreSeen) {
    HookPlatform platform;
    Plat::ScopedPlatform scoped(platform);
    SmallSchema schema;
    auto pWriter = NewWriter(&schema);
    schema.WriteRows(pWriter.get(), 0, 10);
    const int64_t llRows = 20000;  // far past the first reserved step
    platform.m_afterSize = [&] { schema.WriteRows(pWriter.get(), 10, llRows); };
    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetNrOfSamples(), llRows);
    pWriter.reset();
    EXPECT_EQ(reader.GetNrOfSamples(), llRows) << "after the writer closed";
    EXPECT_TRUE(schema.RowIsIntact(reader, llRows - 1));
}

// The writer clears the file and writes as many rows as before: the count
// is back where the reader last saw it, but the rows are of another life.
// The reader ends its view there, also for the row it had checked.
TEST_F(ClaReaderLife, NewLifeWithTheSameCountIsNoticed) {
    SmallSchema schema;
    auto pWriter = NewWriter(&schema);
    schema.WriteRows(pWriter.get(), 0, 2);
    QVClaFile reader(m_path, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), 2);
    ASSERT_TRUE(schema.RowIsIntact(reader, 1));
    pWriter->ClearData();
    const int32_t nWide = pWriter->AddSampleFeature(QVClaFeature(L"Wide", 1, 10, 0, 0));
    pWriter->WriteHeaderAndFeatures();
    ASSERT_TRUE(pWriter->SetSampleData<int64_t>(nWide, 0, -1));
    ASSERT_TRUE(pWriter->SetSampleData<int64_t>(nWide, 1, -1));
    EXPECT_EQ(reader.GetNrOfSamples(), 0);
    int32_t nValue = 0;
    EXPECT_FALSE(reader.GetSampleData<int32_t>(schema.m_nInt, 1, &nValue));
    QVClaFile fresh(m_path, 0);
    EXPECT_EQ(fresh.GetNrOfSamples(), 2) << "a new open reads the new life";
}

// A reader opened before WriteHeaderAndFeatures knows the empty layout
// only; the salt stays, the layout does not. It reports no rows.
TEST_F(ClaReaderLife, ReaderOfTheEmptyLayoutDoesNotFollowTheRealOne) {
    SmallSchema schema;
    auto pWriter = std::make_unique<QVClaFile>(m_path, 1, 1, 0);
    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetNrOfSamples(), 0);
    schema.Add(pWriter.get());
    pWriter->WriteHeaderAndFeatures();
    schema.WriteRows(pWriter.get(), 0, 5);
    EXPECT_EQ(reader.GetNrOfSamples(), 0);
    EXPECT_EQ(reader.GetNrOfSampleFeatures(), 0u);
    QVClaFile fresh(m_path, 0);
    EXPECT_EQ(fresh.GetNrOfSamples(), 5);
}

// A reader that comes while the writer closes, between its look for other
// users and the cut to the end of the data, is refused (eLocked): it would
// otherwise map the reserved tail the cut removes, and fault on it.
TEST_F(ClaReaderLife, ReaderArrivingWhileTheWriterCutsIsRefused) {
    HookPlatform platform;
    Plat::ScopedPlatform scoped(platform);
    SmallSchema schema;
    auto pWriter = NewWriter(&schema);
    schema.WriteRows(pWriter.get(), 0, 10);
    QVClaStatus eLate = QVClaStatus::eOk;
    platform.m_afterProbe = [&] {
        QVClaFile late(m_path, 0);
        eLate = late.GetStatus();
    };
    pWriter.reset();
    EXPECT_EQ(eLate, QVClaStatus::eLocked) << QVClaStatusText(eLate);
    QVClaFile reader(m_path, 0);
    EXPECT_EQ(reader.GetNrOfSamples(), 10) << "after the close, readers are welcome";
    EXPECT_LT(std::filesystem::file_size(m_path), 4096u) << "cut to the end of its data, the reserved step gone";
}

}  // namespace
