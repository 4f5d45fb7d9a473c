// Every failing OS call, one at a time: the n-th call of each kind fails
// (once, or from then on) for n = 1, 2, 3 ... until a run injects nothing.
// After each run the file is reopened with the real platform and what must
// hold is checked: no crash, no row that reads back wrong, every row whose
// writes all succeeded is there, and a successful Flush kept its rows.
// Two scenarios, value by value and whole rows (single and in batches),
// each on a file system with mappings and on a copy-on-write one, where the
// writer uses positional writes only.
#include "ClaTestFiles.h"
#include "FaultPlatform.h"
#include "TempDir.h"

#include <QVClaFile.h>
#include <QVClaVerify.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Plat::CallKind;
using Plat::FaultPlatform;
using QVTest::SmallSchema;

struct Outcome {
    bool m_bCreated = false;
    int64_t m_llRowsOk = 0;      // rows 0 .. n-1: every set returned true
    int64_t m_llFlushedRows = -1;  // rows when a Flush returned true
    bool m_bGlobalSet = false;
};

// How many rows a scenario writes. With mappings, enough for several window
// moves and growth steps; with positional writes every row is a write call
// (two with its count), so fewer rows keep every failure point reachable
// within the runs of a case.
struct Scale {
    int64_t m_llFlushAt;
    int64_t m_llEnd;
};
Scale ScaleFor(bool bCopyOnWrite) {
    return bCopyOnWrite ? Scale{40, 150} : Scale{4000, 20000};
}

// The scenario run under the faulty platform: create, schema, a global,
// rows across several window moves and growth steps, a flush, more rows,
// an overwrite, a reader, the close.
Outcome RunScenario(const std::filesystem::path& path, const Scale& scale) {
    Outcome outcome;
    SmallSchema schema;
    QVClaFile file(path, 1, 1, 4096);
    if (!file.IsValid()) return outcome;
    outcome.m_bCreated = true;
    file.ClearData();
    schema.Add(&file);
    file.WriteHeaderAndFeatures();
    outcome.m_bGlobalSet = file.SetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, QVCmnTimeDiff(42));
    bool bAllOk = true;
    const auto Rows = [&](int64_t nFrom, int64_t nTo) {
        for (int64_t n = nFrom; n < nTo; ++n) {
            const bool bOk = file.SetSampleData<int32_t>(schema.m_nInt, n, static_cast<int32_t>(n * 7 - 3)) &&
                             file.SetSampleData<bool>(schema.m_nBool, n, n % 2 == 0) &&
                             file.SetSampleData<double>(schema.m_nDouble, n, static_cast<double>(n) * 0.5) &&
                             file.SetSampleData<QVTest::RawBytes<3>>(schema.m_nRaw, n, SmallSchema::RawOf(n));
            bAllOk = bAllOk && bOk;
            if (bAllOk) outcome.m_llRowsOk = n + 1;
        }
    };
    Rows(0, scale.m_llFlushAt);
    if (file.Flush()) outcome.m_llFlushedRows = file.GetNrOfSamples();
    Rows(scale.m_llFlushAt, scale.m_llEnd);
    // An overwrite outside the window goes through ReadAt / WriteAt; it
    // writes the value the row already has, so the checks below hold
    // whatever happens to it.
    (void)file.SetSampleData<int32_t>(schema.m_nInt, 10, 10 * 7 - 3);
    QVClaFile reader(path, 0);
    if (reader.IsValid()) {
        int32_t nValue = 0;
        if (reader.GetSampleData<int32_t>(schema.m_nInt, 3, &nValue)) {
            EXPECT_EQ(nValue, 3 * 7 - 3);
        }
    }
    return outcome;
}

void CheckAfter(const std::filesystem::path& path, const Outcome& outcome) {
    if (!outcome.m_bCreated) return;  // a failed create: nothing was promised
    QVClaFile file(path, 0);
    if (!file.IsValid()) {
        // Only a fault while the first layout went out may leave no valid
        // file, and then no row was written.
        EXPECT_EQ(outcome.m_llRowsOk, 0) << QVClaStatusText(file.GetStatus());
        return;
    }
    SmallSchema schema;
    schema.m_nInt = 0, schema.m_nBool = 1, schema.m_nDouble = 2, schema.m_nRaw = 3, schema.m_nGlobalDiff = 2;
    const int64_t llRows = file.GetNrOfSamples();
    EXPECT_GE(llRows, outcome.m_llRowsOk);
    if (outcome.m_llFlushedRows >= 0) {
        EXPECT_GE(llRows, outcome.m_llFlushedRows);
    }
    for (int64_t n = 0; n < outcome.m_llRowsOk; ++n) {
        if (!schema.RowIsIntact(file, n)) {
            ADD_FAILURE() << "row " << n << " of " << outcome.m_llRowsOk;
            return;
        }
    }
    if (outcome.m_bGlobalSet) {
        QVCmnTimeDiff td;
        EXPECT_TRUE(file.GetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, &td));
        EXPECT_EQ(td.GetTimeDiff(), 42);
    }
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
}

// The whole-row scenario: single rows, then batches of several sizes (one
// row, runs inside a window, runs across window moves and growth steps), a
// reader in between, the close. It stops at the first call that does not
// report every row stored, so the file must then hold exactly the rows
// reported: none lost, none that no call reported.
struct RowOutcome {
    bool m_bCreated = false;
    int64_t m_llAcked = 0;  // rows 0 .. n-1 reported stored
    int64_t m_llFlushedRows = -1;  // rows when a Flush returned true
};

RowOutcome RunRowScenario(const std::filesystem::path& path, bool bCopyOnWrite) {
    RowOutcome outcome;
    SmallSchema schema;
    QVClaFile file(path, 1, 1, 4096);
    if (!file.IsValid()) return outcome;
    outcome.m_bCreated = true;
    schema.Add(&file);
    file.WriteHeaderAndFeatures();
    const size_t nRowBytes = file.GetRowSize();
    const int64_t llSingle = bCopyOnWrite ? 20 : 3000;
    for (int64_t n = 0; n < llSingle; ++n) {
        if (!file.SetSampleRow(n, SmallSchema::RowBytesOf(file, n).data(), nRowBytes)) return outcome;
        outcome.m_llAcked = n + 1;
    }
    const std::vector<size_t> aBatches = bCopyOnWrite ? std::vector<size_t>{1, 7, 300, 20000, 1}
                                                      : std::vector<size_t>{1, 7, 300, 5000, 60000, 1, 40000};
    for (size_t i = 0; i < aBatches.size(); ++i) {
        const std::vector<uint8_t> aRows = SmallSchema::RowsBytesOf(file, outcome.m_llAcked, aBatches[i]);
        const size_t nStored = file.SetSampleRows(outcome.m_llAcked, aBatches[i], aRows.data(), nRowBytes);
        EXPECT_LE(nStored, aBatches[i]);
        outcome.m_llAcked += static_cast<int64_t>(nStored);
        if (nStored != aBatches[i]) return outcome;
        if (i == 1 && file.Flush()) outcome.m_llFlushedRows = outcome.m_llAcked;
        if (i == 2) {
            QVClaFile reader(path, 0);
            if (reader.IsValid() && reader.GetNrOfSamples() > 0) {
                std::vector<uint8_t> aRow(nRowBytes);
                if (reader.GetSampleRow(0, aRow.data(), nRowBytes)) {
                    EXPECT_EQ(aRow, SmallSchema::RowBytesOf(reader, 0));
                }
            }
        }
    }
    return outcome;
}

void CheckRowsAfter(const std::filesystem::path& path, const RowOutcome& outcome) {
    if (!outcome.m_bCreated) return;
    QVClaFile file(path, 0);
    if (!file.IsValid()) {
        EXPECT_EQ(outcome.m_llAcked, 0) << QVClaStatusText(file.GetStatus());
        return;
    }
    const int64_t llRows = file.GetNrOfSamples();
    EXPECT_EQ(llRows, outcome.m_llAcked) << "exactly the rows reported stored";
    EXPECT_GE(llRows, outcome.m_llFlushedRows);
    const size_t nRowBytes = file.GetRowSize();
    const int64_t llCheck = std::min(llRows, outcome.m_llAcked);
    if (llCheck > 0) {
        std::vector<uint8_t> aRead(static_cast<size_t>(llCheck) * nRowBytes);
        EXPECT_EQ(file.GetSampleRows(0, static_cast<size_t>(llCheck), aRead.data(), nRowBytes),
                  static_cast<size_t>(llCheck));
        EXPECT_TRUE(aRead == SmallSchema::RowsBytesOf(file, 0, static_cast<size_t>(llCheck)))
            << "a reported row reads back wrong";
    }
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
}

struct FaultCase {
    CallKind m_eKind;
    FaultPlatform::Repeat m_eRepeat;
};

enum class Scenario { eValues, eRows };

// A fault case, the scenario, and whether the file system is copy-on-write.
using FaultParam = std::tuple<FaultCase, Scenario, bool>;

class ClaFaults : public ::testing::TestWithParam<FaultParam> {};

TEST_P(ClaFaults, EveryFailurePointKeepsWhatWasPromised) {
    const FaultCase& c = std::get<0>(GetParam());
    const Scenario eScenario = std::get<1>(GetParam());
    const bool bCopyOnWrite = std::get<2>(GetParam());
    QVTest::TempDir dir("cla-fault");
    uint64_t nInjectedRuns = 0;
    bool bAllReached = false;
    const uint64_t nMaxRuns = 500;
    for (uint64_t nNth = 1; nNth < nMaxRuns; ++nNth) {
        SCOPED_TRACE(std::string(Plat::CallKindName(c.m_eKind)) + " call " + std::to_string(nNth));
        const std::filesystem::path path = dir.File("f" + std::to_string(nNth) + ".cla");
        FaultPlatform faults;
        if (bCopyOnWrite) faults.SetCopyOnWrite(true);
        Outcome outcome;
        RowOutcome rowOutcome;
        {
            Plat::ScopedPlatform scoped(faults);
            faults.FailNth(c.m_eKind, nNth, c.m_eRepeat);
            if (eScenario == Scenario::eValues) {
                outcome = RunScenario(path, ScaleFor(bCopyOnWrite));
            } else {
                rowOutcome = RunRowScenario(path, bCopyOnWrite);
            }
        }
        if (faults.InjectedCount() == 0) {  // every call of the kind has failed once
            bAllReached = true;
            break;
        }
        ++nInjectedRuns;
        if (eScenario == Scenario::eValues) {
            CheckAfter(path, outcome);
        } else {
            CheckRowsAfter(path, rowOutcome);
        }
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(bAllReached) << "more than " << nMaxRuns << " calls of this kind: failure points left untried";
    // Calls a scenario may make none of: reads and writes (with mappings),
    // reservations (without: positional writes grow the file), the hint.
    const bool bMayBeUnused = c.m_eKind == CallKind::eRead || c.m_eKind == CallKind::eRelease ||
                              (c.m_eKind == CallKind::eWrite && !bCopyOnWrite) ||
                              (c.m_eKind == CallKind::eReserve && bCopyOnWrite);
    if (!bMayBeUnused) {
        EXPECT_GT(nInjectedRuns, 0u) << "the scenario makes calls of this kind";
    }
}

const FaultCase g_aFaultCases[] = {
    {CallKind::eOpen, FaultPlatform::Repeat::eOnce},         {CallKind::eLock, FaultPlatform::Repeat::eOnce},
    {CallKind::eSize, FaultPlatform::Repeat::eOnce},         {CallKind::eReserve, FaultPlatform::Repeat::eOnce},
    {CallKind::eReserve, FaultPlatform::Repeat::eFromThenOn}, {CallKind::eTruncate, FaultPlatform::Repeat::eOnce},
    {CallKind::eRead, FaultPlatform::Repeat::eOnce},         {CallKind::eWrite, FaultPlatform::Repeat::eOnce},
    {CallKind::eMap, FaultPlatform::Repeat::eOnce},          {CallKind::eMap, FaultPlatform::Repeat::eFromThenOn},
    {CallKind::eSync, FaultPlatform::Repeat::eOnce},         {CallKind::eSync, FaultPlatform::Repeat::eFromThenOn},
    {CallKind::eWrite, FaultPlatform::Repeat::eFromThenOn},  {CallKind::eFindData, FaultPlatform::Repeat::eOnce},
    {CallKind::eCopyOnWrite, FaultPlatform::Repeat::eOnce},  {CallKind::eRelease, FaultPlatform::Repeat::eOnce},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ClaFaults,
                         ::testing::Combine(::testing::ValuesIn(g_aFaultCases),
                                            ::testing::Values(Scenario::eValues, Scenario::eRows),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<FaultParam>& info) {
                             const FaultCase& c = std::get<0>(info.param);
                             std::string strName = Plat::CallKindName(c.m_eKind);
                             strName = strName.substr(strName.find(' ') + 1);  // "injected find data" -> "find data"
                             for (char& ch : strName) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             strName += c.m_eRepeat == FaultPlatform::Repeat::eOnce ? "_once" : "_from_then_on";
                             strName += std::get<1>(info.param) == Scenario::eValues ? "_values" : "_rows";
                             return strName + (std::get<2>(info.param) ? "_cow" : "_mapped");
                         });

// A failed data sync is final: the OS may have dropped the pages, and a
// later sync that succeeds does not write them, so every later Flush of
// that life is false and no durable count vouches for rows after the
// failure. Only the folder's sync (the file's name) is tried again. A
// ClearData starts a life whose bytes are all written again.
TEST(ClaFaultsFlush, FailedDataSyncStaysFailedUntilClearData) {
    // The sync calls of a first Flush: head pages, window pages, file,
    // folder, then the state slot's page and the file again.
    const bool abRetryable[] = {false, false, false, true, false, false};
    for (uint64_t nNth = 1; nNth <= 6; ++nNth) {
        SCOPED_TRACE("sync call " + std::to_string(nNth));
        QVTest::TempDir dir("cla-fault-flush");
        const std::filesystem::path path = dir.File("f.cla");
        FaultPlatform faults;
        {
            Plat::ScopedPlatform scoped(faults);
            SmallSchema schema;
            QVClaFile file(path, 1, 1, 0);
            schema.Add(&file);
            file.WriteHeaderAndFeatures();
            schema.WriteRows(&file, 0, 10);
            faults.FailNth(CallKind::eSync, nNth);
            EXPECT_FALSE(file.Flush());
            ASSERT_EQ(faults.InjectedCount(), 1u);
            EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
            schema.WriteRows(&file, 10, 20);
            EXPECT_EQ(file.Flush(), abRetryable[nNth - 1]);
            EXPECT_EQ(file.Flush(), abRetryable[nNth - 1]) << "a third try changes nothing";
            if (!abRetryable[nNth - 1]) {
                // No count past the failure: rows 0 .. 9 only when their
                // data sync had passed and the state slot's failed.
                EXPECT_EQ(QVClaVerifyFile(path).m_llRowsDurable, nNth <= 3 ? 0 : 10);
            }
            file.ClearData();
            schema.Add(&file);
            file.WriteHeaderAndFeatures();
            schema.WriteRows(&file, 0, 5);
            EXPECT_TRUE(file.Flush()) << "a new life starts clean";
        }
        EXPECT_EQ(QVClaVerifyFile(path).m_llRowsDurable, 5);
    }
}

// Where a file sync misses the stores of a mapping already gone (as on
// Windows), each row window is synced before it goes, and a failure of that
// sync makes the next Flush false: the window's rows may not be on the
// disk. Where the file sync covers them (as on Linux), a window goes
// without a sync. Both run here, whatever the OS, through the knob.
TEST(ClaFaultsFlush, ARowWindowThatCouldNotBeSyncedMakesFlushFalse) {
    for (const bool bCovers : {true, false}) {
        SCOPED_TRACE(bCovers ? "file sync covers unmapped stores" : "windows synced before they go");
        QVTest::TempDir dir("cla-fault-window");
        FaultPlatform faults;
        faults.SetCopyOnWrite(false);  // rows go through mapped windows
        faults.SetSyncFileCoversUnmappedStores(bCovers);
        Plat::ScopedPlatform scoped(faults);
        SmallSchema schema;
        QVClaFile file(dir.File("f.cla"), 1, 1, 0);
        schema.Add(&file);
        file.WriteHeaderAndFeatures();
        // Past the first two windows (64 KiB, then 128 KiB).
        const int64_t llRows = static_cast<int64_t>((3u << 16) / file.GetRowSize()) + 1;
        const uint64_t nSyncsBefore = faults.CallCount(CallKind::eSync);
        faults.FailNth(CallKind::eSync, 1);
        schema.WriteRows(&file, 0, llRows);
        const uint64_t nWindowSyncs = faults.CallCount(CallKind::eSync) - nSyncsBefore;
        if (bCovers) {
            EXPECT_EQ(nWindowSyncs, 0u);
            faults.DisarmAll();
            EXPECT_TRUE(file.Flush());
        } else {
            EXPECT_GE(nWindowSyncs, 2u) << "one per window that went";
            EXPECT_EQ(faults.InjectedCount(CallKind::eSync), 1u);
            EXPECT_EQ(file.GetNrOfSamples(), llRows) << "the rows themselves were set";
            EXPECT_FALSE(file.Flush());
            EXPECT_FALSE(file.Flush()) << "and stays false: the lost window is not written again";
        }
    }
}

// Rows set before the layout existed and then lost while it was written
// (the disk filled up as they went out) make Flush false: the caller was
// told they were set.
TEST(ClaFaultsFlush, StagedRowsLostWithTheLayoutMakeFlushFalse) {
    QVTest::TempDir dir("cla-fault-staged");
    FaultPlatform faults;
    Plat::ScopedPlatform scoped(faults);
    SmallSchema schema;
    QVClaFile file(dir.File("f.cla"), 1, 1, 0);
    schema.Add(&file);
    ASSERT_TRUE(file.SetSampleData<int32_t>(schema.m_nInt, 0, 11));
    // The head mapping of the empty layout holds this layout too: the
    // first map is the first row window.
    faults.FailNth(CallKind::eMap, 1, FaultPlatform::Repeat::eOnce);
    file.WriteHeaderAndFeatures();
    ASSERT_EQ(faults.InjectedCount(CallKind::eMap), 1u);
    EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
    EXPECT_FALSE(file.Flush());
    schema.WriteRows(&file, 0, 3);
    EXPECT_FALSE(file.Flush()) << "row 0 as first set is still lost";
    file.ClearData();
    schema.Add(&file);
    file.WriteHeaderAndFeatures();
    schema.WriteRows(&file, 0, 3);
    EXPECT_TRUE(file.Flush());
}

// A WriteHeaderAndFeatures that fails leaves the file as it was; values
// set afterwards are refused (they could only be lost) until a retry works.
TEST(ClaFaultsLayout, FailedLayoutRefusesValuesUntilARetryWorks) {
    QVTest::TempDir dir("cla-fault-layout");
    FaultPlatform faults;
    Plat::ScopedPlatform scoped(faults);
    SmallSchema schema;
    QVClaFile file(dir.File("f.cla"), 1, 1, 0);
    ASSERT_TRUE(file.IsValid());
    schema.Add(&file);
    // A wide global makes the layout outgrow the first page: writing it
    // must reserve more.
    ASSERT_GE(file.AddGlobalFeature(QVClaFeature(L"Wide", 50, 100, 65536, 0)), 0);
    ASSERT_TRUE(file.SetSampleData<int32_t>(schema.m_nInt, 0, 11)) << "staged before the layout";
    faults.FailNth(CallKind::eReserve, 1, FaultPlatform::Repeat::eOnce, 28 /* ENOSPC */);
    file.WriteHeaderAndFeatures();
    EXPECT_EQ(faults.InjectedCount(CallKind::eReserve), 1u);
    EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
    EXPECT_FALSE(file.SetSampleData<int32_t>(schema.m_nInt, 1, 12));
    EXPECT_FALSE(file.SetSampleRate(3.0));
    file.WriteHeaderAndFeatures();
    schema.WriteRows(&file, 1, 3);
    int32_t n = 0;
    EXPECT_TRUE(file.GetSampleData<int32_t>(schema.m_nInt, 0, &n));
    EXPECT_EQ(n, 11) << "the staged value went out with the retry";
    EXPECT_TRUE(schema.RowIsIntact(file, 2));
}

// WriteHeaderAndFeatures cut short before its header went in (here: the
// write of the bytes the empty layout's table and global area held fails,
// the last step before the header; a kill there leaves the same bytes):
// the file still opens as the empty layout, and a retry writes the layout.
TEST(ClaFaultsLayout, LayoutCutShortLeavesTheEmptyLayoutReadable) {
    QVTest::TempDir dir("cla-fault-order");
    const std::filesystem::path path = dir.File("f.cla");
    FaultPlatform faults;
    Plat::ScopedPlatform scoped(faults);
    SmallSchema schema;
    QVClaFile file(path, 1, 1, 0);
    schema.Add(&file);
    ASSERT_TRUE(file.SetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, QVCmnTimeDiff(42)));
    faults.FailNth(CallKind::eWrite, 1);
    file.WriteHeaderAndFeatures();
    ASSERT_EQ(faults.InjectedCount(CallKind::eWrite), 1u) << "the overlap goes out in one write, last";
    EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
    {
        QVClaFile reader(path, 0);
        ASSERT_TRUE(reader.IsValid()) << QVClaStatusText(reader.GetStatus());
        EXPECT_EQ(reader.GetNrOfSampleFeatures(), 0u);
        EXPECT_EQ(reader.GetNrOfSamples(), 0);
        EXPECT_EQ(QVClaVerifyFile(path).m_eStatus, QVClaStatus::eOk);
    }
    file.WriteHeaderAndFeatures();
    schema.WriteRows(&file, 0, 3);
    QVClaFile reader(path, 0);
    EXPECT_EQ(reader.GetNrOfSampleFeatures(), 4u);
    EXPECT_EQ(reader.GetNrOfSamples(), 3);
    QVCmnTimeDiff td;
    EXPECT_TRUE(reader.GetGlobalData<QVCmnTimeDiff>(schema.m_nGlobalDiff, &td));
    EXPECT_EQ(td.GetTimeDiff(), 42);
}

// A ClearData whose empty layout cannot be written (every positional write
// fails from its first on, as on a disk gone read-only) leaves the file in
// its old life: the old header and salt. What the writer seals afterwards
// (the state slot of the close) must still pass its check under that salt,
// so the file verifies as sound with its old rows gone or kept, not damaged.
TEST(ClaFaultsLayout, FailedClearDataKeepsSlotsSealedUnderTheFileSalt) {
    QVTest::TempDir dir("cla-fault-clear");
    const std::filesystem::path path = dir.File("f.cla");
    FaultPlatform faults;
    {
        Plat::ScopedPlatform scoped(faults);
        QVClaFile file(path, 1, 1, 0);
        ASSERT_TRUE(file.IsValid());
        faults.FailNth(CallKind::eWrite, 1, FaultPlatform::Repeat::eFromThenOn);
        file.ClearData();
        ASSERT_EQ(faults.InjectedCount(CallKind::eWrite), 1u) << "the empty layout's table goes out in one write";
        EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
    }
    QVClaFile reader(path, 0);
    ASSERT_TRUE(reader.IsValid()) << QVClaStatusText(reader.GetStatus());
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
}

// The size hint is best effort: a hint the disk cannot hold (ENOSPC) or no
// file offset can reach falls back to the default first step, and the
// layout, rows and Flush work as without a hint.
TEST(ClaFaultsLayout, SizeHintThatCannotBeReservedFallsBack) {
    struct Case {
        const char* m_pszName;
        size_t m_nHint;
        bool m_bDiskFull;  // the hint's reservation fails with ENOSPC
    };
    const Case aCases[] = {
        {"1 GiB on a full disk", size_t{1} << 30, true},
        {"2^63 bytes", ~(~size_t{0} >> 1), false},
        {"the largest size_t", ~size_t{0}, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        QVTest::TempDir dir("cla-fault-hint");
        const std::filesystem::path path = dir.File("f.cla");
        FaultPlatform faults;
        {
            Plat::ScopedPlatform scoped(faults);
            SmallSchema schema;
            QVClaFile file(path, 1, 1, c.m_nHint);
            ASSERT_TRUE(file.IsValid());
            schema.Add(&file);
            if (c.m_bDiskFull) faults.FailNth(CallKind::eReserve, 1, FaultPlatform::Repeat::eOnce, 28 /* ENOSPC */);
            file.WriteHeaderAndFeatures();
            EXPECT_EQ(faults.InjectedCount(), c.m_bDiskFull ? 1u : 0u);
            EXPECT_EQ(file.GetStatus(), QVClaStatus::eOk) << QVClaStatusText(file.GetStatus());
            schema.WriteRows(&file, 0, 100);
            EXPECT_TRUE(file.Flush());
            EXPECT_LT(std::filesystem::file_size(path), uint64_t{1} << 20) << "only the first step is reserved";
        }
        QVClaFile reader(path, 0);
        EXPECT_EQ(reader.GetNrOfSamples(), 100);
    }
}

// A create that cannot write its empty layout (a full disk) removes the
// file when it made it, and only then: a file that was there before (even
// an empty one), a link, and a file someone else opened meanwhile (the
// claim of sole use fails) stay as they were.
TEST(ClaFaultsCreate, AFailedCreateRemovesTheFileItMadeAndNothingElse) {
    enum class Before { eNothing, eEmptyFile, eTextFile, eDanglingLink };
    enum class Fault { eFullDisk, eMapFails, eFullDiskCopyOnWrite, eFullDiskAndAnotherUser };
    struct Case {
        const char* m_pszName;
        Before m_eBefore;
        Fault m_eFault;
        bool m_bRemoved;
    };
    const Case aCases[] = {
        {"nothing there, full disk", Before::eNothing, Fault::eFullDisk, true},
        {"nothing there, no mapping", Before::eNothing, Fault::eMapFails, true},
        {"nothing there, full copy-on-write disk", Before::eNothing, Fault::eFullDiskCopyOnWrite, true},
        {"nothing there, another user meanwhile", Before::eNothing, Fault::eFullDiskAndAnotherUser, false},
        {"an empty file there", Before::eEmptyFile, Fault::eFullDisk, false},
        {"a text file there", Before::eTextFile, Fault::eFullDisk, false},
        {"a text file there, no mapping", Before::eTextFile, Fault::eMapFails, false},
#ifndef _WIN32
        {"a dangling link there", Before::eDanglingLink, Fault::eFullDisk, false},
#endif
    };
    const std::string strText = "notes, not an archive";
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        QVTest::TempDir dir("cla-fault-create");
        const std::filesystem::path path = dir.File("f.cla");
        if (c.m_eBefore == Before::eEmptyFile) std::ofstream(path, std::ios::binary).close();
        if (c.m_eBefore == Before::eTextFile) std::ofstream(path, std::ios::binary) << strText;
        if (c.m_eBefore == Before::eDanglingLink) std::filesystem::create_symlink("made.cla", path);
        FaultPlatform faults;
        {
            Plat::ScopedPlatform scoped(faults);
            if (c.m_eFault == Fault::eMapFails) {
                faults.FailNth(CallKind::eMap, 1, FaultPlatform::Repeat::eFromThenOn);
            } else {
                faults.SetSpaceLimit(strText.size());
            }
            if (c.m_eFault == Fault::eFullDiskCopyOnWrite) faults.SetCopyOnWrite(true);
            // The lock calls of a create: the writer lock, the look for
            // other users, then the claim before a removal.
            if (c.m_eFault == Fault::eFullDiskAndAnotherUser) faults.FailNth(CallKind::eLock, 3);
            const QVClaFile file(path, 1, 1, 0);
            EXPECT_FALSE(file.IsValid());
            EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
            EXPECT_EQ(faults.InjectedCount(CallKind::eLock), c.m_eFault == Fault::eFullDiskAndAnotherUser ? 1u : 0u);
        }
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
        EXPECT_EQ(status.type() == std::filesystem::file_type::not_found, c.m_bRemoved);
        if (c.m_eBefore == Before::eEmptyFile) {
            EXPECT_EQ(std::filesystem::file_size(path), 0u);
        }
        if (c.m_eBefore == Before::eTextFile) {
            std::ifstream stream(path, std::ios::binary);
            const std::string strNow((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            // Its bytes stay (a reservation that passed before the map
            // failed may have added zeros; a full disk adds nothing).
            EXPECT_EQ(strNow.substr(0, strText.size()), strText);
            if (c.m_eFault != Fault::eMapFails) {
                EXPECT_EQ(strNow.size(), strText.size());
            }
        }
        if (c.m_eBefore == Before::eDanglingLink) {
            EXPECT_EQ(status.type(), std::filesystem::file_type::symlink);
        }
    }
}

}  // namespace

// GetOsError gives the number the OS failed with when the status is its
// refusal (eOpenFailed, eIoError), and 0 for any other status: a lock held
// elsewhere is no OS failure, nor is a question the create could do
// without (whether the file system copies on write).
TEST(ClaFaultsOsError, TheOsNumberStandsBehindItsStatusOnly) {
    constexpr int g_nNoAccess = 13;   // EACCES; a code is passed through whatever it means
    constexpr int g_nNoHandles = 24;  // EMFILE
    constexpr int g_nNoSuchCall = 95;
    struct Case {
        const char* m_pszName;
        bool m_bCreate;
        CallKind m_eKind;
        int m_nCode;
        bool m_bRows;  // rows are written (under a space limit) after the create
        QVClaStatus m_eStatus;
        int m_nOsError;
    };
    const Case aCases[] = {
        {"open refused", false, CallKind::eOpen, g_nNoAccess, false, QVClaStatus::eOpenFailed, g_nNoAccess},
        {"create out of handles", true, CallKind::eOpen, g_nNoHandles, false, QVClaStatus::eOpenFailed,
         g_nNoHandles},
        {"lock held", true, CallKind::eLock, 11, false, QVClaStatus::eLocked, 0},
        {"no copy-on-write answer", true, CallKind::eCopyOnWrite, g_nNoSuchCall, false, QVClaStatus::eOk, 0},
        {"disk full", true, CallKind::eRelease, 0, true, QVClaStatus::eIoError, Plat::g_nDiskFullCode},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        QVTest::TempDir dir("cla-fault-os-error");
        const std::filesystem::path path = dir.File("f.cla");
        {
            SmallSchema schema;
            QVClaFile file(path, 1, 1, 0);
            schema.Add(&file);
            file.WriteHeaderAndFeatures();
            ASSERT_EQ(file.GetOsError(), 0);
        }
        FaultPlatform faults;
        Plat::ScopedPlatform scoped(faults);
        if (c.m_nCode != 0) faults.FailNth(c.m_eKind, 1, FaultPlatform::Repeat::eOnce, c.m_nCode);
        if (c.m_bRows) faults.SetSpaceLimit(64 * 1024);
        if (c.m_bCreate) {
            SmallSchema schema;
            QVClaFile file(path, 1, 1, 0);
            if (c.m_bRows) {
                schema.Add(&file);
                file.WriteHeaderAndFeatures();
                // Whole rows until the disk is full (64 KiB hold far fewer).
                const std::vector<uint8_t> aRows = SmallSchema::RowsBytesOf(file, 0, 100000);
                EXPECT_LT(file.SetSampleRows(0, 100000, aRows.data(), file.GetRowSize()), size_t{100000});
            }
            EXPECT_EQ(file.GetStatus(), c.m_eStatus) << QVClaStatusText(file.GetStatus());
            EXPECT_EQ(file.GetOsError(), c.m_nOsError);
        } else {
            const QVClaFile file(path, 0);
            EXPECT_EQ(file.GetStatus(), c.m_eStatus) << QVClaStatusText(file.GetStatus());
            EXPECT_EQ(file.GetOsError(), c.m_nOsError);
        }
    }
}
