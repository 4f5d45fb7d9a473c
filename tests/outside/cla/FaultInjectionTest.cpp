// Every failing OS call, one at a time: the n-th call of each kind fails
// (once, or from then on) for n = 1, 2, 3 ... until a run injects nothing.
// After each run the file is reopened with the real platform and what must
// hold is checked: no crash, no row that reads back wrong, every row whose
// writes all succeeded is there, and a successful Flush kept its rows.
#include "ClaTestFiles.h"
#include "FaultPlatform.h"
#include "TempDir.h"

#include <QVClaFile.h>
#include <QVClaVerify.h>

#include <gtest/gtest.h>

#include <string>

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

// The scenario run under the faulty platform: create, schema, a global,
// rows across several window moves and growth steps, a flush, more rows,
// an overwrite, a reader, the close.
Outcome RunScenario(const std::filesystem::path& path) {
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
    Rows(0, 4000);
    if (file.Flush()) outcome.m_llFlushedRows = file.GetNrOfSamples();
    Rows(4000, 20000);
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

struct FaultCase {
    CallKind m_eKind;
    FaultPlatform::Repeat m_eRepeat;
};

class ClaFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ClaFaults, EveryFailurePointKeepsWhatWasPromised) {
    const FaultCase& c = GetParam();
    QVTest::TempDir dir("cla-fault");
    uint64_t nInjectedRuns = 0;
    for (uint64_t nNth = 1; nNth < 500; ++nNth) {
        SCOPED_TRACE(std::string(Plat::CallKindName(c.m_eKind)) + " call " + std::to_string(nNth));
        const std::filesystem::path path = dir.File("f" + std::to_string(nNth) + ".cla");
        FaultPlatform faults;
        Outcome outcome;
        {
            Plat::ScopedPlatform scoped(faults);
            faults.FailNth(c.m_eKind, nNth, c.m_eRepeat);
            outcome = RunScenario(path);
        }
        if (faults.InjectedCount() == 0) break;  // every call of the kind has failed once
        ++nInjectedRuns;
        CheckAfter(path, outcome);
        std::filesystem::remove(path);
    }
    if (c.m_eKind != CallKind::eWrite && c.m_eKind != CallKind::eRead) {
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
};

INSTANTIATE_TEST_SUITE_P(Kinds, ClaFaults, ::testing::ValuesIn(g_aFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             std::string strName = Plat::CallKindName(info.param.m_eKind);
                             strName = strName.substr(strName.rfind(' ') + 1);  // "injected map" -> "map"
                             return strName +
                                    (info.param.m_eRepeat == FaultPlatform::Repeat::eOnce ? "_once" : "_from_then_on");
                         });

// A failed Flush is reported as such, and a later one can succeed.
TEST(ClaFaultsFlush, FailedSyncIsFalseAndRetryable) {
    QVTest::TempDir dir("cla-fault-flush");
    FaultPlatform faults;
    Plat::ScopedPlatform scoped(faults);
    SmallSchema schema;
    QVClaFile file(dir.File("f.cla"), 1, 1, 0);
    schema.Add(&file);
    file.WriteHeaderAndFeatures();
    schema.WriteRows(&file, 0, 10);
    for (uint64_t nNth = 1; nNth <= 6; ++nNth) {
        faults.FailNth(CallKind::eSync, nNth);
        const uint64_t nBefore = faults.InjectedCount();
        const bool bFlushed = file.Flush();
        EXPECT_EQ(bFlushed, faults.InjectedCount() == nBefore) << "sync call " << nNth;
        if (!bFlushed) {
            EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
        }
    }
    faults.DisarmAll();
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

}  // namespace
