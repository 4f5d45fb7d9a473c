// What survives a kill, a cut, a full disk and a power loss.
#include "ClaTestFiles.h"
#include "FaultPlatform.h"
#include "FileLayout.h"
#include "TempDir.h"
#include "TrialSeed.h"

#include <QVClaFile.h>
#include <QVClaVerify.h>

#include <gtest/gtest.h>

#ifndef _WIN32  // the kill and full-disk tests need fork, signals and rlimits
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using QVTest::SmallSchema;

#ifndef _WIN32
// The child's schema adds one global that counts completed rows.
struct CrashSchema : SmallSchema {
    int32_t m_nCounter = -1;
    void Add(QVClaFile* pFile) {
        SmallSchema::Add(pFile);
        m_nCounter = pFile->AddGlobalFeature(QVClaFeature(L"Rows", 99, 10, 0, 0));
    }
};

// Sets every sample of row n without gtest (usable in a forked child).
bool SetRowPlain(QVClaFile* pFile, const SmallSchema& schema, int64_t n) {
    return pFile->SetSampleData<int32_t>(schema.m_nInt, n, static_cast<int32_t>(n * 7 - 3)) &&
           pFile->SetSampleData<bool>(schema.m_nBool, n, n % 2 == 0) &&
           pFile->SetSampleData<double>(schema.m_nDouble, n, static_cast<double>(n) * 0.5) &&
           pFile->SetSampleData<QVTest::RawBytes<3>>(schema.m_nRaw, n, SmallSchema::RawOf(n));
}

bool WriteAll(int nFd, const void* p, size_t n) {
    const auto* pByte = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t nDone = ::write(nFd, pByte, n);
        if (nDone < 0 && errno == EINTR) continue;
        if (nDone <= 0) return false;
        pByte += nDone;
        n -= static_cast<size_t>(nDone);
    }
    return true;
}

// Child of the crash test: appends rows forever, and after each completed
// row (and the counter global set to it) reports the row through the pipe.
[[noreturn]] void AppendAndReport(const std::filesystem::path& path, int nFd, size_t nHint) {
    CrashSchema schema;
    QVClaFile file(path, 9, 1, nHint);
    if (!file.IsValid()) ::_exit(2);
    schema.Add(&file);
    file.WriteHeaderAndFeatures();
    for (int64_t n = 0;; ++n) {
        if (!SetRowPlain(&file, schema, n) || !file.SetGlobalData<int64_t>(schema.m_nCounter, n)) ::_exit(3);
        if (n == 1000 && !file.Flush()) ::_exit(4);
        if (!WriteAll(nFd, &n, sizeof n)) ::_exit(5);
    }
}

TEST(ClaCrash, EveryReportedRowSurvivesSigkill) {
    QVTest::TempDir dir("cla-crash");
    const uint32_t nSeed = QVTest::FreshTrialSeed();
    SCOPED_TRACE(QVTest::SeedTrace(nSeed));
    std::mt19937 random(nSeed);
    for (int nTrial = 0; nTrial < 12; ++nTrial) {
        const std::filesystem::path path = dir.File("crash" + std::to_string(nTrial) + ".cla");
        int aPipe[2];
        ASSERT_EQ(::pipe(aPipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(aPipe[0]);
            AppendAndReport(path, aPipe[1], nTrial % 2 == 0 ? 0 : 4096);
        }
        ::close(aPipe[1]);
        // Wait for a random number of reports (at least one, so that every
        // trial has rows to check, on both sides of the flush at row 1000),
        // then kill without warning.
        const int64_t llReports = 1 + static_cast<int64_t>(random() % 4000);
        int64_t llLast = -1;
        int64_t llValue = 0;
        while (llLast + 1 < llReports && ::read(aPipe[0], &llValue, sizeof llValue) == sizeof llValue) {
            llLast = llValue;
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int nStatus = 0;
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "the child stopped by itself, status " << nStatus;
        while (::read(aPipe[0], &llValue, sizeof llValue) == sizeof llValue) llLast = llValue;
        ::close(aPipe[0]);
        ASSERT_GE(llLast, 0) << "the writer reported no row before it was killed";

        SCOPED_TRACE("trial " + std::to_string(nTrial) + ", last reported row " + std::to_string(llLast));
        QVClaFile reader(path, 0);
        ASSERT_TRUE(reader.IsValid()) << QVClaStatusText(reader.GetStatus());
        CrashSchema schema;
        schema.m_nInt = 0, schema.m_nBool = 1, schema.m_nDouble = 2, schema.m_nRaw = 3, schema.m_nCounter = 3;
        const int64_t llRows = reader.GetNrOfSamples();
        EXPECT_GE(llRows, llLast + 1);
        EXPECT_LE(llRows, llLast + 2) << "at most the row being written when killed";
        for (int64_t n = 0; n < llRows; ++n) {
            if (!schema.RowIsIntact(reader, n)) {
                ADD_FAILURE() << "row " << n << " of " << llRows << " not intact";
                break;
            }
        }
        int64_t llCounter = -1;
        EXPECT_TRUE(reader.GetGlobalData<int64_t>(schema.m_nCounter, &llCounter));
        EXPECT_GE(llCounter, llLast);
        EXPECT_LE(llCounter, llLast + 1);
        const QVClaVerifyReport report = QVClaVerifyFile(path);
        EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
        EXPECT_FALSE(report.m_bCleanClose);
        EXPECT_LE(report.m_llUnsealedRows, 1);
    }
}

// How the batch crash test's child hands its batches over.
enum class BatchCall {
    eBuffer,  // SetSampleRows: the whole batch in one buffer
    eSource,  // AppendSampleRows: filled in parts, batches past one part
};

// Rows in batch n of the batch crash test (0-based), known to parent and
// child alike: 1 to 3000 from a buffer, 1 to 40000 (a few fills of a
// source for this schema's rows) from a source.
size_t BatchSize(uint32_t nSeed, uint64_t n, BatchCall eCall) {
    return 1 + static_cast<size_t>((n * 2654435761u + nSeed) % (eCall == BatchCall::eBuffer ? 3000 : 40000));
}

// Child of the batch crash test: appends batches of whole rows until
// killed, on a copy-on-write file system (positional writes) if asked,
// and reports the rows stored after each completed call.
[[noreturn]] void AppendBatchesAndReport(const std::filesystem::path& path, int nFd, uint32_t nSeed, bool bCow,
                                         BatchCall eCall) {
    Plat::FaultPlatform platform;
    if (bCow) platform.SetCopyOnWrite(true);
    Plat::ScopedPlatform scoped(platform);
    SmallSchema schema;
    QVClaFile file(path, 9, 1, 0);
    if (!file.IsValid()) ::_exit(2);
    schema.Add(&file);
    file.WriteHeaderAndFeatures();
    int64_t llStored = 0;
    for (uint64_t nBatch = 0;; ++nBatch) {
        const size_t nSize = BatchSize(nSeed, nBatch, eCall);
        const std::vector<uint8_t> aRows = SmallSchema::RowsBytesOf(file, llStored, nSize);
        const size_t nRowBytes = file.GetRowSize();
        const size_t nStored =
            eCall == BatchCall::eBuffer
                ? file.SetSampleRows(llStored, nSize, aRows.data(), nRowBytes)
                : file.AppendSampleRows(llStored, nSize, nRowBytes, [&](size_t nFirst, size_t nRows, uint8_t* pTo) {
                      std::memcpy(pTo, aRows.data() + nFirst * nRowBytes, nRows * nRowBytes);
                  });
        if (nStored != nSize) ::_exit(3);
        llStored += static_cast<int64_t>(nSize);
        if (!WriteAll(nFd, &llStored, sizeof llStored)) ::_exit(5);
    }
}

// A writer killed inside SetSampleRows or AppendSampleRows: the file opens
// with every row of the batches reported stored and all or none of the
// batch being written, never a part of it, whether rows went through a
// mapping or positional writes.
TEST(ClaCrash, KillInsideABatchKeepsReportedBatchesWhole) {
    QVTest::TempDir dir("cla-crash-batch");
    const uint32_t nSeed = QVTest::FreshTrialSeed();
    SCOPED_TRACE(QVTest::SeedTrace(nSeed));
    std::mt19937 random(nSeed);
    for (int nTrial = 0; nTrial < 40; ++nTrial) {
        const bool bCow = nTrial % 2 == 1;
        const BatchCall eCall = nTrial % 4 < 2 ? BatchCall::eBuffer : BatchCall::eSource;
        SCOPED_TRACE("trial " + std::to_string(nTrial) + (bCow ? ", copy-on-write" : ", mapped") +
                     (eCall == BatchCall::eBuffer ? ", buffer" : ", source"));
        const std::filesystem::path path = dir.File("batch" + std::to_string(nTrial) + ".cla");
        const uint32_t nBatchSeed = static_cast<uint32_t>(random());
        int aPipe[2];
        ASSERT_EQ(::pipe(aPipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(aPipe[0]);
            AppendBatchesAndReport(path, aPipe[1], nBatchSeed, bCow, eCall);
        }
        ::close(aPipe[1]);
        // At least one completed batch before the kill: every trial has a
        // file and rows to check.
        const int nReports = 1 + static_cast<int>(random() % 30);
        int64_t llReported = 0;
        int64_t llValue = 0;
        for (int n = 0; n < nReports && ::read(aPipe[0], &llValue, sizeof llValue) == sizeof llValue; ++n) {
            llReported = llValue;
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int nStatus = 0;
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "the child stopped by itself, status " << nStatus;
        while (::read(aPipe[0], &llValue, sizeof llValue) == sizeof llValue) llReported = llValue;
        ::close(aPipe[0]);
        ASSERT_GT(llReported, 0) << "the writer reported no batch before it was killed";

        size_t nNext = 0;
        int64_t llAt = 0;
        for (uint64_t nBatch = 0; llAt <= llReported; ++nBatch) {
            nNext = BatchSize(nBatchSeed, nBatch, eCall);
            if (llAt == llReported) break;
            llAt += static_cast<int64_t>(nNext);
        }
        ASSERT_EQ(llAt, llReported) << "reports fall on batch ends";
        SCOPED_TRACE("reported " + std::to_string(llReported) + ", next batch " + std::to_string(nNext));
        QVClaFile reader(path, 0);
        ASSERT_TRUE(reader.IsValid()) << QVClaStatusText(reader.GetStatus());
        const int64_t llRows = reader.GetNrOfSamples();
        EXPECT_TRUE(llRows == llReported || llRows == llReported + static_cast<int64_t>(nNext))
            << llRows << " rows: a batch is kept whole or not at all";
        const size_t nRowBytes = reader.GetRowSize();
        if (llRows > 0 && nRowBytes > 0) {
            std::vector<uint8_t> aRead(static_cast<size_t>(llRows) * nRowBytes);
            EXPECT_EQ(reader.GetSampleRows(0, static_cast<size_t>(llRows), aRead.data(), nRowBytes),
                      static_cast<size_t>(llRows));
            EXPECT_TRUE(aRead == SmallSchema::RowsBytesOf(reader, 0, static_cast<size_t>(llRows)));
        }
        std::vector<uint8_t> aPast(nRowBytes + 1);
        EXPECT_FALSE(reader.GetSampleRow(llRows, aPast.data(), nRowBytes)) << "no row past the committed count";
        const QVClaVerifyReport report = QVClaVerifyFile(path);
        EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
        EXPECT_FALSE(report.m_bCleanClose);
    }
}

#endif  // _WIN32

#ifndef _WIN32  // fork; the Windows platform tests cover the lock across processes
// The writer lock holds across processes: while a child writes, a create
// here is refused and leaves the child's file alone; a reader may open it.
TEST(ClaLock, SecondWriterInAnotherProcessIsRefused) {
    QVTest::TempDir dir("cla-lock");
    const std::filesystem::path path = dir.File("locked.cla");
    int aReady[2], aGo[2];
    ASSERT_EQ(::pipe(aReady), 0);
    ASSERT_EQ(::pipe(aGo), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SmallSchema schema;
        int nExit = 0;
        {
            QVClaFile file(path, 1, 1, 0);
            schema.Add(&file);
            file.WriteHeaderAndFeatures();
            for (int64_t n = 0; n < 10; ++n) nExit |= SetRowPlain(&file, schema, n) ? 0 : 2;
            char c = 'r';
            nExit |= WriteAll(aReady[1], &c, 1) ? 0 : 4;
            nExit |= ::read(aGo[0], &c, 1) == 1 ? 0 : 8;  // hold the file until told
            for (int64_t n = 10; n < 20; ++n) nExit |= SetRowPlain(&file, schema, n) ? 0 : 16;
        }
        ::_exit(nExit);
    }
    char c = 0;
    ASSERT_EQ(::read(aReady[0], &c, 1), 1);
    {
        QVClaFile second(path, 1, 1, 0);
        EXPECT_FALSE(second.IsValid());
        EXPECT_EQ(second.GetStatus(), QVClaStatus::eLocked);
        QVClaFile reader(path, 0);
        EXPECT_EQ(reader.GetNrOfSamples(), 10) << "a reader may watch the writer";
    }
    ASSERT_TRUE(WriteAll(aGo[1], &c, 1));
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    for (int nFd : {aReady[0], aReady[1], aGo[0], aGo[1]}) ::close(nFd);
    QVClaFile reader(path, 0);
    SmallSchema schema;
    schema.m_nInt = 0, schema.m_nBool = 1, schema.m_nDouble = 2, schema.m_nRaw = 3;
    ASSERT_EQ(reader.GetNrOfSamples(), 20) << "the refused create left the writer's file whole";
    for (int64_t n = 0; n < 20; ++n) EXPECT_TRUE(schema.RowIsIntact(reader, n)) << n;
}

#endif  // _WIN32

class ClaDurability : public ::testing::Test {
protected:
    QVTest::TempDir m_dir{"cla-durable"};
    std::filesystem::path m_path = m_dir.File("d.cla");
};

// A small file cut at every length: a cut before the row area makes it
// invalid; a cut inside the rows keeps exactly the whole rows before it.
TEST_F(ClaDurability, CutAtEveryLengthKeepsAPrefixOfRows) {
    SmallSchema schema;
    const int64_t llRows = 6;
    {
        QVClaFile file(m_path, 1, 1, 0);
        schema.Add(&file);
        file.WriteHeaderAndFeatures();
        ASSERT_TRUE(file.SetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, QVCmnTimeDiff(5)));
        schema.WriteRows(&file, 0, llRows);
    }
    const std::vector<uint8_t> aWhole = QVTest::ReadBytes(m_path);
    const uint64_t nRowArea = Cla::GetLe64(aWhole.data() + Cla::g_nOffRowArea);
    const uint64_t nStride = Cla::GetLe32(aWhole.data() + Cla::g_nOffRowStride);
    ASSERT_EQ(aWhole.size(), nRowArea + llRows * nStride);
    const std::filesystem::path cut = m_dir.File("cut.cla");
    for (size_t nLength = 0; nLength <= aWhole.size(); ++nLength) {
        SCOPED_TRACE("length " + std::to_string(nLength));
        QVTest::WriteBytes(cut, std::vector<uint8_t>(aWhole.begin(), aWhole.begin() + static_cast<std::ptrdiff_t>(nLength)));
        QVClaFile file(cut, 0);
        if (nLength < nRowArea) {
            EXPECT_FALSE(file.IsValid());
            EXPECT_EQ(file.GetNrOfSamples(), -1);
            continue;
        }
        ASSERT_TRUE(file.IsValid());
        const int64_t llExpected = std::min<int64_t>(llRows, static_cast<int64_t>((nLength - nRowArea) / nStride));
        ASSERT_EQ(file.GetNrOfSamples(), llExpected);
        for (int64_t n = 0; n < llExpected; ++n) EXPECT_TRUE(schema.RowIsIntact(file, n)) << n;
        int32_t nValue = 0;
        EXPECT_FALSE(file.GetSampleData<int32_t>(schema.m_nInt, llExpected, &nValue));
        QVCmnTimeDiff td;
        EXPECT_TRUE(file.GetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, &td));
        EXPECT_EQ(td.GetTimeDiff(), 5);
    }
}

#ifndef _WIN32
// 64-bit offsets on the reading side: a sparse file whose last row lies
// past 4 GiB (only that row, and the first, are real).
TEST_F(ClaDurability, RowPastFourGibReadsBack) {
    SmallSchema schema;
    {
        QVClaFile file(m_path, 1, 1, 0);
        schema.Add(&file);
        file.WriteHeaderAndFeatures();
        schema.WriteRows(&file, 0, 1);
    }
    std::vector<uint8_t> aHead = QVTest::ReadBytes(m_path);
    const uint64_t nRowArea = Cla::GetLe64(aHead.data() + Cla::g_nOffRowArea);
    const uint32_t nStride = Cla::GetLe32(aHead.data() + Cla::g_nOffRowStride);
    const uint32_t nSalt = Cla::GetLe32(aHead.data() + Cla::g_nOffSalt);
    const int64_t llLast = (int64_t{1} << 32) / nStride + 100;
    const uint64_t nLastAt = nRowArea + static_cast<uint64_t>(llLast) * nStride;
    ASSERT_GT(nLastAt, uint64_t{1} << 32);

    // Row llLast as SetRow would write it: int, bool, double, 3 raw bytes, CRC.
    std::vector<uint8_t> aRow(nStride, 0);
    Cla::PutLe32(aRow.data(), static_cast<uint32_t>(static_cast<int32_t>(llLast * 7 - 3)));
    aRow[4] = llLast % 2 == 0 ? 1 : 0;
    QVClaTypeTraits<double>::Bytes aDouble{};
    QVClaTypeTraits<double>::Convert2Bytes(&aDouble, static_cast<double>(llLast) * 0.5);
    std::copy(aDouble.begin(), aDouble.end(), aRow.begin() + 5);
    const auto raw = SmallSchema::RawOf(llLast);
    std::copy(raw.m_a.begin(), raw.m_a.end(), aRow.begin() + 13);
    Cla::PutLe32(aRow.data() + nStride - 4,
                 Cla::Crc32cExtendU64(Cla::SaltCrc(nSalt), static_cast<uint64_t>(llLast), aRow.data(), nStride - 4));
    Cla::PutLe64(aHead.data() + Cla::g_nOffCommittedRows, static_cast<uint64_t>(llLast + 1));
    {
        std::fstream io(m_path, std::ios::in | std::ios::out | std::ios::binary);
        io.write(reinterpret_cast<const char*>(aHead.data()), static_cast<std::streamsize>(aHead.size()));
        io.seekp(static_cast<std::streamoff>(nLastAt));
        io.write(reinterpret_cast<const char*>(aRow.data()), static_cast<std::streamsize>(aRow.size()));
        ASSERT_TRUE(io.good());
    }
    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    ASSERT_EQ(reader.GetNrOfSamples(), llLast + 1);
    EXPECT_TRUE(schema.RowIsIntact(reader, llLast));
    EXPECT_TRUE(schema.RowIsIntact(reader, 0));
    int32_t nValue = 0;
    EXPECT_FALSE(reader.GetSampleData<int32_t>(schema.m_nInt, llLast / 2, &nValue)) << "a hole is no row";
}

// A full disk (the file size limit, with SIGXFSZ ignored) turns writes
// into false; nothing crashes and every row written before reads back.
TEST_F(ClaDurability, FullDiskFailsWritesAndKeepsWhatWasWritten) {
    int aPipe[2];
    ASSERT_EQ(::pipe(aPipe), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(aPipe[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {};
        limit.rlim_cur = limit.rlim_max = 300 * 1024;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        SmallSchema schema;
        int64_t llWhole = 0;
        int nFailures = 0;
        {
            QVClaFile file(m_path, 1, 1, 0);
            if (!file.IsValid()) ::_exit(3);
            schema.Add(&file);
            file.WriteHeaderAndFeatures();
            for (int64_t n = 0; n < 1000000 && nFailures < 20; ++n) {
                if (SetRowPlain(&file, schema, n)) {
                    if (nFailures == 0) llWhole = n + 1;
                } else {
                    ++nFailures;
                }
            }
            // Every write at the wall failed, and a flush still works for
            // what is in the file.
            if (nFailures == 0 || !file.Flush()) ::_exit(4);
        }
        WriteAll(aPipe[1], &llWhole, sizeof llWhole);
        ::_exit(0);
    }
    ::close(aPipe[1]);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus)) << "the child crashed, status " << nStatus;
    ASSERT_EQ(WEXITSTATUS(nStatus), 0);
    int64_t llWhole = -1;
    ASSERT_EQ(::read(aPipe[0], &llWhole, sizeof llWhole), static_cast<ssize_t>(sizeof llWhole));
    ::close(aPipe[0]);
    EXPECT_GT(llWhole, 1000) << "the limit leaves room for some rows";

    QVClaFile reader(m_path, 0);
    ASSERT_TRUE(reader.IsValid());
    SmallSchema schema;
    schema.m_nInt = 0, schema.m_nBool = 1, schema.m_nDouble = 2, schema.m_nRaw = 3;
    ASSERT_GE(reader.GetNrOfSamples(), llWhole);
    for (int64_t n = 0; n < llWhole; ++n) {
        if (!schema.RowIsIntact(reader, n)) {
            ADD_FAILURE() << "row " << n;
            break;
        }
    }
    EXPECT_EQ(QVClaVerifyFile(m_path).m_eStatus, QVClaStatus::eOk);
}

#endif  // _WIN32

// A disk of 8 MiB (FaultPlatform's space limit), filled by a writer that
// appends whole rows, one by one or in batches, until a call stores less
// than asked. The writer must use the disk to the end: growth falls back
// to smaller steps (with mappings), a batch keeps the rows before the one
// that did not fit, so the file ends less than one map granule and a few
// rows short of the limit, not a growth step or a batch short. Every row
// reported stored reads back after the close, and no other row shows up.
TEST_F(ClaDurability, FullDiskIsFilledToTheLastRowsAndKeepsEveryReportedRow) {
    struct Case {
        const char* m_pszName;
        bool m_bCopyOnWrite;
        size_t m_nBatch;  // rows per call; 0: SetSampleRow
        bool m_bSource;   // batches through AppendSampleRows
    };
    const Case aCases[] = {
        {"single rows, mapped", false, 0, false},
        {"single rows, copy-on-write", true, 0, false},
        {"batches of 5000, mapped", false, 5000, false},
        {"batches of 5000, copy-on-write", true, 5000, false},
        {"batches of 100000, mapped", false, 100000, false},
        {"batches of 100000, copy-on-write", true, 100000, false},
        {"sourced batches of 100000, mapped", false, 100000, true},
        {"sourced batches of 100000, copy-on-write", true, 100000, true},
    };
    const uint64_t nLimit = 8u << 20;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        const std::filesystem::path path = m_dir.File(std::string("full-") + (c.m_bCopyOnWrite ? "cow" : "map") +
                                                      std::to_string(c.m_nBatch) + (c.m_bSource ? "s" : "") + ".cla");
        Plat::FaultPlatform faults;
        faults.SetSpaceLimit(nLimit);
        if (c.m_bCopyOnWrite) faults.SetCopyOnWrite(true);
        int64_t llAcked = 0;
        size_t nRowBytes = 0;
        {
            Plat::ScopedPlatform scoped(faults);
            SmallSchema schema;
            QVClaFile file(path, 1, 1, 0);
            ASSERT_TRUE(file.IsValid());
            schema.Add(&file);
            file.WriteHeaderAndFeatures();
            ASSERT_EQ(file.GetStatus(), QVClaStatus::eOk);
            nRowBytes = file.GetRowSize();
            // No more rows than the disk holds: a writer past it means the
            // limit was not met.
            const int64_t llCap = static_cast<int64_t>(nLimit / nRowBytes);
            for (bool bFull = false; !bFull && llAcked <= llCap;) {
                if (c.m_nBatch == 0) {
                    bFull = !file.SetSampleRow(llAcked, SmallSchema::RowBytesOf(file, llAcked).data(), nRowBytes);
                    if (!bFull) ++llAcked;
                } else {
                    const std::vector<uint8_t> aRows = SmallSchema::RowsBytesOf(file, llAcked, c.m_nBatch);
                    const size_t nStored =
                        c.m_bSource ? file.AppendSampleRows(llAcked, c.m_nBatch, nRowBytes,
                                                            [&](size_t nFirst, size_t nRows, uint8_t* pTo) {
                                                                std::memcpy(pTo, aRows.data() + nFirst * nRowBytes,
                                                                            nRows * nRowBytes);
                                                            })
                                    : file.SetSampleRows(llAcked, c.m_nBatch, aRows.data(), nRowBytes);
                    ASSERT_LE(nStored, c.m_nBatch);
                    llAcked += static_cast<int64_t>(nStored);
                    bFull = nStored < c.m_nBatch;
                }
            }
            ASSERT_LE(llAcked, llCap) << "rows past the disk's size were reported stored";
            EXPECT_GT(faults.SpaceLimitHits(), 0u);
            EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
            EXPECT_EQ(file.GetNrOfSamples(), llAcked);
            const bool bOneMore = file.SetSampleRow(llAcked, SmallSchema::RowBytesOf(file, llAcked).data(), nRowBytes);
            EXPECT_FALSE(bOneMore) << "a single row still fits where the last call stopped";
            if (bOneMore) ++llAcked;
            EXPECT_TRUE(file.Flush()) << "what is in the file can still be made durable";
        }
        const uint64_t nSize = std::filesystem::file_size(path);
        const uint64_t nSlack = Plat::Native().MapGranularity() + 4 * (nRowBytes + 4);
        EXPECT_LE(nSize, nLimit);
        EXPECT_GE(nSize + nSlack, nLimit) << "the writer gave up " << (nLimit - nSize) << " bytes short of the limit";
        QVClaFile reader(path, 0);
        ASSERT_TRUE(reader.IsValid()) << QVClaStatusText(reader.GetStatus());
        ASSERT_EQ(reader.GetNrOfSamples(), llAcked) << "exactly the rows reported stored";
        std::vector<uint8_t> aRead(static_cast<size_t>(llAcked) * nRowBytes);
        ASSERT_EQ(reader.GetSampleRows(0, static_cast<size_t>(llAcked), aRead.data(), nRowBytes),
                  static_cast<size_t>(llAcked));
        EXPECT_TRUE(aRead == SmallSchema::RowsBytesOf(reader, 0, static_cast<size_t>(llAcked)));
        EXPECT_EQ(QVClaVerifyFile(path).m_eStatus, QVClaStatus::eOk);
        std::filesystem::remove(path);
    }
}

// Close says whether the file was completed. A clean-close state that
// cannot be written (positional writes refused, as on a full
// copy-on-write disk) makes it false and the status eIoError: the file
// then reads as one whose writer did not close it, with every row. The
// object is done either way.
TEST_F(ClaDurability, CloseReportsWhetherTheFileWasCompleted) {
    struct Case {
        const char* m_pszName;
        bool m_bCopyOnWrite;
        bool m_bFailWrites;  // every WriteAt fails from the close on
    };
    const Case aCases[] = {
        {"mapped", false, false},
        {"copy-on-write", true, false},
        {"copy-on-write, writes refused", true, true},
    };
    constexpr int64_t llRows = 300;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        const std::filesystem::path path = m_dir.File(std::string("close-") + c.m_pszName + ".cla");
        Plat::FaultPlatform faults;
        if (c.m_bCopyOnWrite) faults.SetCopyOnWrite(true);
        {
            Plat::ScopedPlatform scoped(faults);
            SmallSchema schema;
            QVClaFile file(path, 1, 1, 0);
            ASSERT_TRUE(file.IsValid());
            schema.Add(&file);
            file.WriteHeaderAndFeatures();
            const std::vector<uint8_t> aRows = SmallSchema::RowsBytesOf(file, 0, llRows);
            ASSERT_EQ(file.SetSampleRows(0, llRows, aRows.data(), file.GetRowSize()), static_cast<size_t>(llRows));
            if (c.m_bFailWrites) faults.FailNth(Plat::CallKind::eWrite, 1, Plat::FaultPlatform::Repeat::eFromThenOn);
            EXPECT_EQ(file.Close(), !c.m_bFailWrites);
            EXPECT_EQ(file.GetStatus(), c.m_bFailWrites ? QVClaStatus::eIoError : QVClaStatus::eOk);
            EXPECT_FALSE(file.IsValid());
            EXPECT_EQ(file.GetNrOfSamples(), -1);
            EXPECT_EQ(file.Close(), !c.m_bFailWrites) << "a second close gives the first one's outcome";
            faults.DisarmAll();
        }
        const QVClaVerifyReport report = QVClaVerifyFile(path);
        EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
        EXPECT_EQ(report.m_bCleanClose, !c.m_bFailWrites);
        EXPECT_EQ(report.m_llRowsCommitted, llRows);
    }
}

// Power loss: the disk holds, page by page, either what it had at the last
// Flush or something later (pages reach the disk in any order). Rows up to
// the Flush stay, and no row comes back with bytes nobody wrote to it.
TEST_F(ClaDurability, PowerLossKeepsFlushedRowsAndNeverInventsBytes) {
    SmallSchema schema;
    auto pFile = std::make_unique<QVClaFile>(m_path, 1, 1, 0);
    schema.Add(pFile.get());
    pFile->WriteHeaderAndFeatures();
    const int64_t llFlushed = 3000;
    schema.WriteRows(pFile.get(), 0, llFlushed);
    ASSERT_TRUE(pFile->Flush());
    const std::vector<uint8_t> aAtFlush = QVTest::ReadBytes(m_path);
    schema.WriteRows(pFile.get(), llFlushed, 9000);
    ASSERT_TRUE(pFile->SetSampleData<int32_t>(schema.m_nInt, 9000, 1));  // a partial row as well
    const std::vector<uint8_t> aLater = QVTest::ReadBytes(m_path);
    pFile.reset();

    const uint32_t nSeed = QVTest::TrialSeed(4711);
    std::mt19937 random(nSeed);
    const size_t nPage = 4096;
    const std::filesystem::path image = m_dir.File("image.cla");
    for (int nTrial = 0; nTrial < 40; ++nTrial) {
        SCOPED_TRACE(QVTest::SeedTrace(nSeed) + ", trial " + std::to_string(nTrial));
        std::vector<uint8_t> aDisk(std::max(aAtFlush.size(), aLater.size()), 0);
        for (size_t nAt = 0; nAt < aDisk.size(); nAt += nPage) {
            const bool bLater = random() % 2 == 0;
            const std::vector<uint8_t>& aFrom = bLater ? aLater : aAtFlush;
            for (size_t i = nAt; i < std::min(nAt + nPage, aDisk.size()); ++i) aDisk[i] = i < aFrom.size() ? aFrom[i] : 0;
        }
        QVTest::WriteBytes(image, aDisk);
        QVClaFile file(image, 0);
        ASSERT_TRUE(file.IsValid());
        const int64_t llRows = file.GetNrOfSamples();
        ASSERT_GE(llRows, llFlushed);
        for (int64_t n = 0; n < llFlushed; ++n) ASSERT_TRUE(schema.RowIsIntact(file, n)) << n;
        for (int64_t n = llFlushed; n < llRows; ++n) {
            int32_t nValue = 0;
            if (file.GetSampleData<int32_t>(schema.m_nInt, n, &nValue)) {
                EXPECT_TRUE(schema.RowIsIntact(file, n)) << "a returned row holds only written bytes: " << n;
            }
        }
    }
}

}  // namespace
