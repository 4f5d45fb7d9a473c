// Appends filled in place (AppendRowInPlace, AppendRowsInPlace) against
// the row calls: the same file bytes for the same rows whatever other row
// and value calls come between them, through mapped windows and with
// positional writes; a run that no reader sees until its end, however
// many windows it fills, and that reports none of itself when the file is
// cut under it half-way; rows staged before the layout; refusals that call
// no fill and store nothing.
#include "ClaTestFiles.h"
#include "FaultPlatform.h"
#include "FileCore.h"
#include "TempDir.h"

#include <QVClaFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Four sample features of 8, 4, 1 and 8 bytes: 21 bytes a row.
void AddLayout(QVClaFile* pFile) {
    pFile->ClearData();
    pFile->AddGlobalFeature(QVClaFeature(L"G", 1, 5, 0, 0));
    pFile->AddSampleFeature(QVClaFeature(L"Time", 6000, 21, 0, 23));
    pFile->AddSampleFeature(QVClaFeature(L"Id", 6001, 5, 0, 12));
    pFile->AddSampleFeature(QVClaFeature(L"Flag", 6017, 9, 0, 12));
    pFile->AddSampleFeature(QVClaFeature(L"Value", 6014, 8, 0, 12));
}
constexpr size_t g_nRowBytes = 21;

// Row n's bytes, different in every byte and every row (never all zero).
std::vector<uint8_t> RowBytes(int64_t n) {
    std::vector<uint8_t> aRow(g_nRowBytes);
    for (size_t i = 0; i < g_nRowBytes; ++i) aRow[i] = static_cast<uint8_t>(n * 31 + static_cast<int64_t>(i) * 7 + 1);
    return aRow;
}

// The fills: rows from llFirst on, each row RowBytes of its index.
struct RowsFrom {
    int64_t m_llFirst;
};
void FillOne(const void* pContext, uint8_t* pRow) {
    const std::vector<uint8_t> aRow = RowBytes(static_cast<const RowsFrom*>(pContext)->m_llFirst);
    std::copy(aRow.begin(), aRow.end(), pRow);
}
void FillRun(const void* pContext, size_t nFirst, size_t nRows, uint8_t* pRows, size_t nStride) {
    const int64_t llFirst = static_cast<const RowsFrom*>(pContext)->m_llFirst + static_cast<int64_t>(nFirst);
    for (size_t k = 0; k < nRows; ++k) {
        const std::vector<uint8_t> aRow = RowBytes(llFirst + static_cast<int64_t>(k));
        std::copy(aRow.begin(), aRow.end(), pRows + k * nStride);
    }
}

std::vector<uint8_t> RowsBytes(int64_t llFirst, size_t nRows) {
    std::vector<uint8_t> aRows;
    for (size_t k = 0; k < nRows; ++k) {
        const std::vector<uint8_t> aRow = RowBytes(llFirst + static_cast<int64_t>(k));
        aRows.insert(aRows.end(), aRow.begin(), aRow.end());
    }
    return aRows;
}

class ClaInPlaceAppend : public ::testing::Test {
protected:
    void SetUp() override { Cla::FileCore::SetSaltForTesting(0x5EED5EED); }
    void TearDown() override { Cla::FileCore::SetSaltForTesting(0); }

    QVTest::TempDir m_dir{"cla-in-place"};
    std::filesystem::path m_pathA = m_dir.File("a.cla");
    std::filesystem::path m_pathB = m_dir.File("b.cla");
};

// One step of a script, done on file A with the in-place calls and on
// file B with the row calls that mean the same, or the same call on both.
enum class Step {
    eOne,        // A: AppendRowInPlace; B: SetSampleRow at GetNrOfSamples()
    eRun,        // A: AppendRowsInPlace; B: SetSampleRows at GetNrOfSamples()
    ePartial,    // both: the first value of the next row alone (a pending row)
    eRow,        // both: SetSampleRow at GetNrOfSamples()
    eOverwrite,  // both: SetSampleRow over row 1
    eFlush,      // both: Flush (commits a pending row)
    eRelayout,   // both: ClearData and the layout again (no rows)
};
struct ScriptStep {
    Step m_eStep;
    size_t m_nCount;  // eOne, eRow: how many in a row; eRun: its rows
};

const char* NameOf(Step eStep) {
    switch (eStep) {
    case Step::eOne: return "one in place";
    case Step::eRun: return "run in place";
    case Step::ePartial: return "partial row";
    case Step::eRow: return "row";
    case Step::eOverwrite: return "overwrite";
    case Step::eFlush: return "flush";
    case Step::eRelayout: return "relayout";
    }
    return "?";
}

void DoStep(QVClaFile* pA, QVClaFile* pB, const ScriptStep& step) {
    const int64_t llNext = pB->GetNrOfSamples();
    ASSERT_EQ(pA->GetNrOfSamples(), llNext);
    switch (step.m_eStep) {
    case Step::eOne:
        for (size_t i = 0; i < step.m_nCount; ++i) {
            // After a pending row the append goes after it (it is committed first).
            const int64_t llRow = pB->GetNrOfSamples();
            const RowsFrom from{llRow};
            ASSERT_EQ(pA->AppendRowInPlace(g_nRowBytes, &FillOne, &from), llRow) << "append " << i;
            ASSERT_TRUE(pB->SetSampleRow(llRow, RowBytes(llRow).data(), g_nRowBytes));
        }
        break;
    case Step::eRun: {
        const RowsFrom from{llNext};
        ASSERT_EQ(pA->AppendRowsInPlace(step.m_nCount, g_nRowBytes, &FillRun, &from), step.m_nCount);
        ASSERT_EQ(pB->SetSampleRows(llNext, step.m_nCount, RowsBytes(llNext, step.m_nCount).data(), g_nRowBytes),
                  step.m_nCount);
        break;
    }
    case Step::ePartial: {
        const int64_t llTime = 1000 + llNext;
        ASSERT_TRUE(pA->SetSampleData<int64_t>(0, llNext, llTime));
        ASSERT_TRUE(pB->SetSampleData<int64_t>(0, llNext, llTime));
        break;
    }
    case Step::eRow:
        for (int64_t llRow = llNext; llRow < llNext + static_cast<int64_t>(step.m_nCount); ++llRow) {
            ASSERT_TRUE(pA->SetSampleRow(llRow, RowBytes(llRow).data(), g_nRowBytes));
            ASSERT_TRUE(pB->SetSampleRow(llRow, RowBytes(llRow).data(), g_nRowBytes));
        }
        break;
    case Step::eOverwrite:
        ASSERT_TRUE(pA->SetSampleRow(1, RowBytes(7777).data(), g_nRowBytes));
        ASSERT_TRUE(pB->SetSampleRow(1, RowBytes(7777).data(), g_nRowBytes));
        break;
    case Step::eFlush:
        ASSERT_TRUE(pA->Flush());
        ASSERT_TRUE(pB->Flush());
        break;
    case Step::eRelayout:
        for (QVClaFile* pFile : {pA, pB}) {
            AddLayout(pFile);
            pFile->WriteHeaderAndFeatures();
        }
        break;
    }
    ASSERT_EQ(pA->GetNrOfSamples(), pB->GetNrOfSamples());
}

// Every other row call between two appends in place moves or takes the
// row the next one goes to (a pending row, a run, a window filled to its
// end, a flush): the appended rows must still land at the next row, with
// the seal of their own index. The first window holds about 2600 rows of
// this layout, so the runs and the single appends cross window ends; a new
// layout brings the count back to where an append left off before it.
TEST_F(ClaInPlaceAppend, AppendsAmongOtherRowCallsMatchTheRowCalls) {
    const std::vector<ScriptStep> script{
        {Step::eOne, 3},    {Step::ePartial, 0}, {Step::eOne, 1},     {Step::eRow, 1},     {Step::eOne, 2},
        {Step::eRun, 4000}, {Step::eOne, 5000},  {Step::eOverwrite, 0}, {Step::eOne, 1},  {Step::ePartial, 0},
        {Step::eRun, 1},    {Step::eOne, 1},     {Step::ePartial, 0}, {Step::eFlush, 0},   {Step::eOne, 2},
        {Step::eRun, 3},    {Step::eRow, 1},     {Step::eOne, 1},     {Step::eRelayout, 0},
        {Step::eRow, 9020}, {Step::eOne, 2},     {Step::ePartial, 0},
    };
    for (const bool bPositional : {false, true}) {
        SCOPED_TRACE(bPositional ? "positional writes" : "mapped windows");
        Plat::FaultPlatform platform;
        platform.SetCopyOnWrite(bPositional);
        Plat::ScopedPlatform scoped(platform);
        {
            QVClaFile fileA(m_pathA, 1, 1, 0);
            QVClaFile fileB(m_pathB, 1, 1, 0);
            AddLayout(&fileA);
            AddLayout(&fileB);
            fileA.WriteHeaderAndFeatures();
            fileB.WriteHeaderAndFeatures();
            ASSERT_EQ(fileA.GetRowSize(), g_nRowBytes);
            for (size_t i = 0; i < script.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i) + ", " + NameOf(script[i].m_eStep));
                DoStep(&fileA, &fileB, script[i]);
                if (HasFatalFailure()) return;
            }
            ASSERT_TRUE(fileA.Close());
            ASSERT_TRUE(fileB.Close());
        }
        EXPECT_EQ(QVTest::ReadBytes(m_pathA), QVTest::ReadBytes(m_pathB));
        const QVClaFile reader(m_pathA, 0);
        EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk);
        EXPECT_EQ(reader.GetNrOfSamples(), 9023);
    }
}

// A run is published with one count at its end: while it is being filled,
// part after part across several windows, a reader sees the rows before it
// and none of it. The parts follow each other from the run's start.
TEST_F(ClaInPlaceAppend, RunIsInvisibleUntilItsEndAcrossWindows) {
    constexpr size_t nRun = 100000;  // about 2.5 MiB of rows: several windows and growth steps
    for (const bool bPositional : {false, true}) {
        SCOPED_TRACE(bPositional ? "positional writes" : "mapped windows");
        Plat::FaultPlatform platform;
        platform.SetCopyOnWrite(bPositional);
        Plat::ScopedPlatform scoped(platform);
        QVClaFile file(m_pathA, 1, 1, 0);
        AddLayout(&file);
        file.WriteHeaderAndFeatures();
        const RowsFrom first{0};
        ASSERT_EQ(file.AppendRowsInPlace(3, g_nRowBytes, &FillRun, &first), 3u);
        struct Watch {
            const QVClaFile* m_pReader;
            size_t m_nNext = 0;   // the part expected next
            size_t m_nParts = 0;
            bool m_bSeen = false;  // a reader saw a row of the run, or a part came out of order
        };
        const QVClaFile reader(m_pathA, 0);
        ASSERT_EQ(reader.GetNrOfSamples(), 3);
        Watch watch{&reader};
        const QVClaRowFill pfnWatch = [](const void* pContext, size_t nFirst, size_t nRows, uint8_t* pRows,
                                         size_t nStride) {
            Watch& w = *const_cast<Watch*>(static_cast<const Watch*>(pContext));
            if (nFirst != w.m_nNext || nRows == 0 || nStride < g_nRowBytes || w.m_pReader->GetNrOfSamples() != 3) {
                w.m_bSeen = true;
            }
            w.m_nNext = nFirst + nRows;
            ++w.m_nParts;
            const RowsFrom from{3};
            FillRun(&from, nFirst, nRows, pRows, nStride);
        };
        ASSERT_EQ(file.AppendRowsInPlace(nRun, g_nRowBytes, pfnWatch, &watch), nRun);
        EXPECT_FALSE(watch.m_bSeen);
        EXPECT_EQ(watch.m_nNext, nRun);
        EXPECT_GT(watch.m_nParts, 2u);
        EXPECT_EQ(reader.GetNrOfSamples(), static_cast<int64_t>(3 + nRun));
        for (const int64_t llRow : {int64_t{3}, int64_t{50000}, static_cast<int64_t>(2 + nRun)}) {
            std::vector<uint8_t> aRow(g_nRowBytes);
            ASSERT_TRUE(reader.GetSampleRow(llRow, aRow.data(), aRow.size())) << llRow;
            EXPECT_EQ(aRow, RowBytes(llRow)) << llRow;
        }
    }
}

#ifndef _WIN32
// A cut as truncate(1) makes it, by another process.
bool CutByAnotherProcess(const std::filesystem::path& path, uint64_t nLength) {
    const pid_t nPid = ::fork();
    if (nPid == 0) ::_exit(::truncate(path.c_str(), static_cast<off_t>(nLength)) == 0 ? 0 : 1);
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

// A run that finds the file cut under it half-way (another process cut
// it back to the rows before the run, while the run's later parts were
// still to be filled) stores nothing: none of it is reported, the writer
// writes no more, and the file keeps the rows before the run.
TEST_F(ClaInPlaceAppend, RunCutHalfWayReportsNoneOfIt) {
    constexpr int64_t llBefore = 3;
    uint64_t nBeforeBytes = 0;  // a file of the rows before the run, closed cleanly: cut to their end
    {
        QVClaFile file(m_pathB, 1, 1, 0);
        AddLayout(&file);
        file.WriteHeaderAndFeatures();
        ASSERT_EQ(file.SetSampleRows(0, llBefore, RowsBytes(0, llBefore).data(), g_nRowBytes), 3u);
    }
    nBeforeBytes = std::filesystem::file_size(m_pathB);
    Plat::FaultPlatform platform;
    platform.SetCopyOnWrite(false);  // a cut shows in the mapped window
    Plat::ScopedPlatform scoped(platform);
    QVClaFile file(m_pathA, 1, 1, 0);
    AddLayout(&file);
    file.WriteHeaderAndFeatures();
    const RowsFrom first{0};
    ASSERT_EQ(file.AppendRowsInPlace(llBefore, g_nRowBytes, &FillRun, &first), 3u);
    struct CutWhileFilling {
        std::filesystem::path m_path;
        uint64_t m_nLength;
        bool m_bCut = false;
    } cut{m_pathA, nBeforeBytes};
    const QVClaRowFill pfnCutting = [](const void* pContext, size_t nFirst, size_t nRows, uint8_t* pRows,
                                       size_t nStride) {
        auto& c = *const_cast<CutWhileFilling*>(static_cast<const CutWhileFilling*>(pContext));
        if (nFirst > 0 && !c.m_bCut) c.m_bCut = CutByAnotherProcess(c.m_path, c.m_nLength);
        const RowsFrom from{llBefore};
        FillRun(&from, nFirst, nRows, pRows, nStride);
    };
    EXPECT_EQ(file.AppendRowsInPlace(100000, g_nRowBytes, pfnCutting, &cut), 0u);
    ASSERT_TRUE(cut.m_bCut);
    EXPECT_EQ(file.GetStatus(), QVClaStatus::eIoError);
    const RowsFrom next{llBefore};
    EXPECT_EQ(file.AppendRowInPlace(g_nRowBytes, &FillOne, &next), -1);
    EXPECT_FALSE(file.Close());
    const QVClaFile reader(m_pathA, 0);
    ASSERT_EQ(reader.GetNrOfSamples(), llBefore);
    for (int64_t llRow = 0; llRow < llBefore; ++llRow) {
        std::vector<uint8_t> aRow(g_nRowBytes);
        ASSERT_TRUE(reader.GetSampleRow(llRow, aRow.data(), aRow.size())) << llRow;
        EXPECT_EQ(aRow, RowBytes(llRow)) << llRow;
    }
}
#endif

// Before the layout is written, appends in place are staged as rows set
// with the row call are, and go into the file with the layout.
TEST_F(ClaInPlaceAppend, AppendsBeforeTheLayoutAreStagedAndWrittenWithIt) {
    {
        QVClaFile file(m_pathA, 1, 1, 0);
        AddLayout(&file);
        const RowsFrom first{0};
        ASSERT_EQ(file.AppendRowInPlace(g_nRowBytes, &FillOne, &first), 0);
        const RowsFrom next{1};
        ASSERT_EQ(file.AppendRowsInPlace(2, g_nRowBytes, &FillRun, &next), 2u);
        EXPECT_EQ(file.GetNrOfSamples(), 3);
        file.WriteHeaderAndFeatures();
        const RowsFrom last{3};
        ASSERT_EQ(file.AppendRowInPlace(g_nRowBytes, &FillOne, &last), 3);
    }
    {
        QVClaFile file(m_pathB, 1, 1, 0);
        AddLayout(&file);
        file.WriteHeaderAndFeatures();
        ASSERT_EQ(file.SetSampleRows(0, 4, RowsBytes(0, 4).data(), g_nRowBytes), 4u);
    }
    EXPECT_EQ(QVTest::ReadBytes(m_pathA), QVTest::ReadBytes(m_pathB));
}

// A call the file refuses stores nothing and calls no fill: another row
// size, no fill, a reader, a closed writer.
TEST_F(ClaInPlaceAppend, RefusedAppendsCallNoFillAndStoreNothing) {
    const QVClaOneRowFill pfnNeverOne = [](const void*, uint8_t*) { ADD_FAILURE() << "a refused append was filled"; };
    const QVClaRowFill pfnNeverRun = [](const void*, size_t, size_t, uint8_t*, size_t) {
        ADD_FAILURE() << "a refused run was filled";
    };
    QVClaFile file(m_pathA, 1, 1, 0);
    AddLayout(&file);
    file.WriteHeaderAndFeatures();
    const RowsFrom first{0};
    ASSERT_EQ(file.AppendRowInPlace(g_nRowBytes, &FillOne, &first), 0);
    struct Case {
        const char* m_pszName;
        size_t m_nRowBytes;
        bool m_bFill;
    };
    for (const Case& c : {Case{"row size short", g_nRowBytes - 1, true}, Case{"row size long", g_nRowBytes + 1, true},
                          Case{"no fill", g_nRowBytes, false}}) {
        SCOPED_TRACE(c.m_pszName);
        EXPECT_EQ(file.AppendRowInPlace(c.m_nRowBytes, c.m_bFill ? pfnNeverOne : nullptr, nullptr), -1);
        EXPECT_EQ(file.AppendRowsInPlace(5, c.m_nRowBytes, c.m_bFill ? pfnNeverRun : nullptr, nullptr), 0u);
        EXPECT_EQ(file.GetNrOfSamples(), 1);
    }
    // The refusals left the place of the next append as it was.
    const RowsFrom second{1};
    EXPECT_EQ(file.AppendRowInPlace(g_nRowBytes, &FillOne, &second), 1);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(file.AppendRowInPlace(g_nRowBytes, pfnNeverOne, nullptr), -1) << "closed";
    EXPECT_EQ(file.AppendRowsInPlace(5, g_nRowBytes, pfnNeverRun, nullptr), 0u) << "closed";

    QVClaFile reader(m_pathA, 0);
    EXPECT_EQ(reader.AppendRowInPlace(g_nRowBytes, pfnNeverOne, nullptr), -1) << "reader";
    EXPECT_EQ(reader.AppendRowsInPlace(5, g_nRowBytes, pfnNeverRun, nullptr), 0u) << "reader";
    EXPECT_EQ(reader.GetNrOfSamples(), 2);
}

}  // namespace
