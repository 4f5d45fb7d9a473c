// A file cut by another process under the readers and writers that map
// it: nobody dies of it. A reader keeps the rows still whole and reports
// damage; a writer's next call is an I/O error, its close leaves the cut
// file as it is, and what it had acknowledged that the file still holds
// reads back. Several files and threads at once, each case in its own.
// On Windows the OS refuses to cut a mapped file, and the writer goes on.
#include "ClaTestFiles.h"
#include "CutByAnotherProcess.h"
#include "Format.h"
#include "Platform.h"
#include "TempDir.h"

#include <QVClaFile.h>
#include <QVClaVerify.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using QVTest::SmallSchema;

constexpr int64_t g_llRows = 20000;  // some 700 KB: many pages past every cut

struct Geometry {
    uint64_t m_nRowArea = 0;
    uint64_t m_nStride = 0;
};

#ifndef _WIN32
// Where a case cuts, from the file's row area and stride.
enum class CutTo { eHalf, eOneRow, eHeader, eZero, eUncut };

struct CutCase {
    const char* m_pszName;
    CutTo m_eCut;
};

constexpr CutCase g_aCases[] = {
    {"half the rows, inside a row", CutTo::eHalf},
    {"one row", CutTo::eOneRow},
    {"the header", CutTo::eHeader},
    {"zero", CutTo::eZero},
    {"not cut (the others' neighbour)", CutTo::eUncut},
};

// The file length of a cut after llRows rows, and the rows it leaves whole.
uint64_t CutLength(CutTo eCut, const Geometry& geometry, int64_t llRows, int64_t* pllWhole) {
    const auto nRows = static_cast<uint64_t>(llRows);
    switch (eCut) {
        case CutTo::eHalf:
            *pllWhole = llRows / 2;
            return geometry.m_nRowArea + nRows / 2 * geometry.m_nStride + geometry.m_nStride / 2;
        case CutTo::eOneRow:
            *pllWhole = 1;
            return geometry.m_nRowArea + geometry.m_nStride;
        case CutTo::eHeader:
            *pllWhole = 0;
            return geometry.m_nRowArea;
        case CutTo::eZero:
            *pllWhole = 0;
            return 0;
        case CutTo::eUncut:
            break;
    }
    *pllWhole = llRows;
    return UINT64_MAX;
}

using QVTest::CutByAnotherProcess;
#endif

class CutFileTest : public ::testing::Test {
protected:
    // A cleanly closed file of llRows rows; its geometry.
    Geometry WriteClosed(const std::filesystem::path& path, int64_t llRows) {
        {
            QVClaFile file(path, 1, 1, 0);
            m_schema.Add(&file);
            file.WriteHeaderAndFeatures();
            for (int64_t n = 0; n < llRows; ++n) {
                const std::vector<uint8_t> aRow = SmallSchema::RowBytesOf(file, n);
                EXPECT_TRUE(file.SetSampleRow(n, aRow.data(), aRow.size()));
            }
        }
        const QVClaFile reader(path, 0);
        Geometry geometry;
        geometry.m_nStride = reader.GetRowSize() + Cla::g_nCrcSize;
        geometry.m_nRowArea = std::filesystem::file_size(path) - static_cast<uint64_t>(llRows) * geometry.m_nStride;
        return geometry;
    }

    // Every row below llRows of the file at path reads back as written.
    void ExpectRowsIntact(const QVClaFile& file, int64_t llRows, const std::string& strCase) {
        for (int64_t n = 0; n < llRows; ++n) {
            if (!m_schema.RowIsIntact(file, n)) {
                ADD_FAILURE() << strCase << ": row " << n << " of " << llRows << " does not read back";
                return;
            }
        }
    }

    SmallSchema m_schema;
    QVTest::TempDir m_dir{"cut-file"};
};

#ifndef _WIN32

// Waits for the threads of the cut files, which stop by themselves, and
// only then stops the uncut neighbours, which went on meanwhile.
template <class RunPtr>
void JoinCutFirst(const std::vector<RunPtr>& aRuns, std::vector<std::thread>* paThreads) {
    for (size_t i = 0; i < aRuns.size(); ++i) {
        if (aRuns[i]->m_case.m_eCut != CutTo::eUncut) (*paThreads)[i].join();
    }
    for (size_t i = 0; i < aRuns.size(); ++i) {
        if (aRuns[i]->m_case.m_eCut == CutTo::eUncut) {
            aRuns[i]->m_bStop = true;
            (*paThreads)[i].join();
        }
    }
}

// Each case's reader reads every row in a loop on its own thread while its
// file is cut; the loop ends at the first pass that comes up short, which
// must come for every cut file and never for the uncut one.
TEST_F(CutFileTest, ReadersInALoopKeepTheRowsStillWholeAndReportTheCut) {
    struct Run {
        CutCase m_case;
        std::filesystem::path m_path;
        Geometry m_geometry;
        std::unique_ptr<QVClaFile> m_pReader;
        std::atomic<int> m_nPasses{0};
        std::atomic<bool> m_bStop{false};
        int64_t m_llShortAt = -1;  // the row a pass stopped at
    };
    std::vector<std::unique_ptr<Run>> aRuns;
    for (const CutCase& cutCase : g_aCases) {
        auto pRun = std::make_unique<Run>();
        pRun->m_case = cutCase;
        pRun->m_path = m_dir.File(std::string("log") + std::to_string(aRuns.size()) + ".bin");
        pRun->m_geometry = WriteClosed(pRun->m_path, g_llRows);
        pRun->m_pReader = std::make_unique<QVClaFile>(pRun->m_path, 0);
        ASSERT_EQ(pRun->m_pReader->GetNrOfSamples(), g_llRows);
        aRuns.push_back(std::move(pRun));
    }
    std::vector<std::thread> aThreads;
    for (auto& pRun : aRuns) {
        Run* p = pRun.get();
        aThreads.emplace_back([p] {
            std::vector<uint8_t> aRows(256 * p->m_pReader->GetRowSize());
            while (!p->m_bStop.load()) {
                int64_t n = 0;
                while (n < g_llRows) {
                    const size_t nRead = p->m_pReader->GetSampleRows(n, 256, aRows.data(), p->m_pReader->GetRowSize());
                    n += static_cast<int64_t>(nRead);
                    if (nRead < 256 && n < g_llRows) break;
                }
                if (n < g_llRows) {
                    p->m_llShortAt = n;
                    return;
                }
                ++p->m_nPasses;
            }
        });
    }
    for (auto& pRun : aRuns) {
        while (pRun->m_nPasses.load() == 0 && pRun->m_llShortAt < 0) std::this_thread::yield();
    }
    for (auto& pRun : aRuns) {
        int64_t llWhole = 0;
        const uint64_t nLength = CutLength(pRun->m_case.m_eCut, pRun->m_geometry, g_llRows, &llWhole);
        if (pRun->m_case.m_eCut != CutTo::eUncut) {
            ASSERT_TRUE(CutByAnotherProcess(pRun->m_path, nLength)) << pRun->m_case.m_pszName;
        }
    }
    // The uncut neighbour reads on until every cut one has stopped.
    JoinCutFirst(aRuns, &aThreads);

    for (const auto& pRun : aRuns) {
        const Run& run = *pRun;
        const QVClaFile& reader = *run.m_pReader;
        int64_t llWhole = 0;
        CutLength(run.m_case.m_eCut, run.m_geometry, g_llRows, &llWhole);
        SCOPED_TRACE(run.m_case.m_pszName);
        if (run.m_case.m_eCut == CutTo::eUncut) {
            EXPECT_EQ(run.m_llShortAt, -1);
            EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk);
            EXPECT_EQ(reader.GetNrOfSamples(), g_llRows);
            continue;
        }
        // A pass under way when the cut came stops where it noticed it.
        EXPECT_GE(run.m_llShortAt, llWhole) << "a pass stopped short of the rows still whole";
        EXPECT_EQ(reader.GetStatus(), QVClaStatus::eDamaged);
        EXPECT_EQ(reader.GetNrOfSamples(), llWhole) << "rows that are gone are still counted";
        ExpectRowsIntact(reader, llWhole, run.m_case.m_pszName);
        std::vector<uint8_t> aRow(reader.GetRowSize());
        EXPECT_FALSE(reader.GetSampleRow(llWhole, aRow.data(), aRow.size()));
        // A fresh open tells the same story, from the file as the cut left it.
        const QVClaFile again(run.m_path, 0);
        if (run.m_case.m_eCut == CutTo::eZero) {
            EXPECT_FALSE(again.IsValid());
        } else {
            EXPECT_EQ(again.GetStatus(), QVClaStatus::eDamaged);
            EXPECT_EQ(again.GetNrOfSamples(), llWhole);
        }
    }
}

// Each case's writer adds rows on its own thread until an add fails; its
// file is cut once it has acknowledged some. The failure is an I/O error,
// later adds and the flush fail too, the close leaves the file as cut, and
// every row acknowledged before the cut that the file still holds reads
// back after it.
TEST_F(CutFileTest, WritersFailWithAnIoErrorAndKeepWhatTheFileStillHolds) {
    constexpr int64_t llBeforeCut = 20000;
    constexpr int64_t llMaxRows = 2000000;  // an uncut writer stops here; a cut one long before
    struct Run {
        CutCase m_case;
        std::filesystem::path m_path;
        std::unique_ptr<QVClaFile> m_pWriter;
        std::atomic<int64_t> m_llAcknowledged{0};
        std::atomic<bool> m_bStop{false};
    };
    Geometry geometry;
    {
        // The geometry of the schema, from a closed file of one row.
        geometry = WriteClosed(m_dir.File("geometry.bin"), 1);
    }
    std::vector<std::unique_ptr<Run>> aRuns;
    for (const CutCase& cutCase : g_aCases) {
        auto pRun = std::make_unique<Run>();
        pRun->m_case = cutCase;
        pRun->m_path = m_dir.File(std::string("log") + std::to_string(aRuns.size()) + ".bin");
        pRun->m_pWriter = std::make_unique<QVClaFile>(pRun->m_path, 1, 1, 0);
        m_schema.Add(pRun->m_pWriter.get());
        pRun->m_pWriter->WriteHeaderAndFeatures();
        aRuns.push_back(std::move(pRun));
    }
    std::vector<std::thread> aThreads;
    for (auto& pRun : aRuns) {
        Run* p = pRun.get();
        aThreads.emplace_back([p] {
            QVClaFile& writer = *p->m_pWriter;
            for (int64_t n = 0; n < llMaxRows && !p->m_bStop.load(); ++n) {
                const std::vector<uint8_t> aRow = SmallSchema::RowBytesOf(writer, n);
                if (!writer.SetSampleRow(n, aRow.data(), aRow.size())) return;
                p->m_llAcknowledged = n + 1;
            }
        });
    }
    std::vector<int64_t> allCutAfter;
    for (auto& pRun : aRuns) {
        while (pRun->m_llAcknowledged.load() < llBeforeCut) std::this_thread::yield();
        const int64_t llAcknowledged = pRun->m_llAcknowledged.load();
        allCutAfter.push_back(llAcknowledged);
        int64_t llWhole = 0;
        const uint64_t nLength = CutLength(pRun->m_case.m_eCut, geometry, llBeforeCut, &llWhole);
        if (pRun->m_case.m_eCut != CutTo::eUncut) {
            ASSERT_TRUE(CutByAnotherProcess(pRun->m_path, nLength)) << pRun->m_case.m_pszName;
        }
    }
    JoinCutFirst(aRuns, &aThreads);

    for (size_t i = 0; i < aRuns.size(); ++i) {
        Run& run = *aRuns[i];
        SCOPED_TRACE(run.m_case.m_pszName);
        QVClaFile& writer = *run.m_pWriter;
        int64_t llWhole = 0;
        const uint64_t nLength = CutLength(run.m_case.m_eCut, geometry, llBeforeCut, &llWhole);
        if (run.m_case.m_eCut == CutTo::eUncut) {
            EXPECT_EQ(writer.GetStatus(), QVClaStatus::eOk);
            EXPECT_TRUE(writer.Flush());
            const int64_t llRows = run.m_llAcknowledged.load();
            run.m_pWriter.reset();
            const QVClaFile reader(run.m_path, 0);
            EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk);
            EXPECT_EQ(reader.GetNrOfSamples(), llRows);
            continue;
        }
        EXPECT_LT(run.m_llAcknowledged.load(), llMaxRows) << "the writer never noticed the cut";
        EXPECT_EQ(writer.GetStatus(), QVClaStatus::eIoError);
        const int64_t llNext = run.m_llAcknowledged.load();
        const std::vector<uint8_t> aRow = SmallSchema::RowBytesOf(writer, llNext);
        EXPECT_FALSE(writer.SetSampleRow(llNext, aRow.data(), aRow.size()));
        EXPECT_FALSE(writer.Flush());
        EXPECT_EQ(writer.GetStatus(), QVClaStatus::eIoError);
        EXPECT_FALSE(writer.Close()) << "a close cannot complete a file cut under it";
        EXPECT_EQ(writer.GetStatus(), QVClaStatus::eIoError);
        run.m_pWriter.reset();
        // (A cut that comes while the writer reserves space is filled up
        // again with zeros by the reservation: the file's length is then
        // not the cut's, but it holds no row past the cut either.)
        const QVClaFile reader(run.m_path, 0);
        if (nLength < Cla::g_nHeaderSize) {
            EXPECT_LE(reader.GetNrOfSamples(), 0) << "no archive, or no row, is left";
            continue;
        }
        ASSERT_TRUE(reader.IsValid());
        // Not marked clean by the close: the rows are found as after a kill,
        // the ones acknowledged before the cut included, and none past it.
        EXPECT_FALSE(QVClaVerifyFile(run.m_path).m_bCleanClose);
        EXPECT_EQ(reader.GetNrOfSamples(), std::min(llWhole, allCutAfter[i]));
        ExpectRowsIntact(reader, reader.GetNrOfSamples(), run.m_case.m_pszName);
    }
}

// A log rotation that copies the live file and then cuts it to zero in
// place: the copy holds every row acknowledged before the copy began, the
// writer's next add fails with an I/O error instead of killing it, and its
// close leaves the emptied file empty.
TEST_F(CutFileTest, CopyThenTruncateRotationOfALiveRecording) {
    const std::filesystem::path path = m_dir.File("live.bin");
    const std::filesystem::path copy = m_dir.File("live.bin.1");
    auto pWriter = std::make_unique<QVClaFile>(path, 1, 1, 0);
    m_schema.Add(pWriter.get());
    pWriter->WriteHeaderAndFeatures();
    std::atomic<int64_t> llAcknowledged{0};
    std::thread recorder([&] {
        for (int64_t n = 0; n < 4000000; ++n) {
            const std::vector<uint8_t> aRow = SmallSchema::RowBytesOf(*pWriter, n);
            if (!pWriter->SetSampleRow(n, aRow.data(), aRow.size())) return;
            llAcknowledged = n + 1;
        }
    });
    while (llAcknowledged.load() < 50000) std::this_thread::yield();
    const int64_t llBeforeCopy = llAcknowledged.load();
    std::filesystem::copy_file(path, copy);
    ASSERT_TRUE(CutByAnotherProcess(path, 0));
    recorder.join();
    EXPECT_LT(llAcknowledged.load(), 4000000) << "the writer never noticed the cut";
    EXPECT_EQ(pWriter->GetStatus(), QVClaStatus::eIoError);
    EXPECT_FALSE(pWriter->Flush());
    pWriter.reset();
    {
        // The close put nothing back into the emptied file (a cut that came
        // during a reservation leaves zeros, no row).
        const QVClaFile emptied(path, 0);
        EXPECT_LE(emptied.GetNrOfSamples(), 0);
    }

    const QVClaFile rotated(copy, 0);
    ASSERT_TRUE(rotated.IsValid());
    EXPECT_GE(rotated.GetNrOfSamples(), llBeforeCopy);
    ExpectRowsIntact(rotated, rotated.GetNrOfSamples(), "the copy");
}

#else  // _WIN32

// Windows refuses to shorten a file that is mapped, from any handle: the
// cut fails and the writer goes on, and its file closes whole.
TEST_F(CutFileTest, ACutOfAMappedFileIsRefusedAndTheWriterGoesOn) {
    const std::filesystem::path path = m_dir.File("live.bin");
    int64_t llRows = 0;
    {
        QVClaFile writer(path, 1, 1, 0);
        m_schema.Add(&writer);
        writer.WriteHeaderAndFeatures();
        const auto Add = [&](int64_t llTo) {
            for (; llRows < llTo; ++llRows) {
                const std::vector<uint8_t> aRow = SmallSchema::RowBytesOf(writer, llRows);
                ASSERT_TRUE(writer.SetSampleRow(llRows, aRow.data(), aRow.size()));
            }
        };
        Add(g_llRows);
        Plat::Platform& platform = Plat::Native();
        Plat::FileHandle hOther = Plat::g_hInvalidFile;
        ASSERT_TRUE(platform.OpenWrite(path, &hOther, nullptr));
        for (const uint64_t nLength : {uint64_t{0}, uint64_t{4096}}) {
            Plat::OsError error;
            EXPECT_FALSE(platform.Truncate(hOther, nLength, &error)) << "cut to " << nLength;
            EXPECT_EQ(error.m_nCode, 1224) << "ERROR_USER_MAPPED_FILE";
        }
        platform.Close(hOther);
        Add(2 * g_llRows);
        EXPECT_TRUE(writer.Flush());
        EXPECT_EQ(writer.GetStatus(), QVClaStatus::eOk);
    }
    const QVClaFile reader(path, 0);
    EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk);
    EXPECT_EQ(reader.GetNrOfSamples(), llRows);
    ExpectRowsIntact(reader, llRows, "the refused cut");
}

#endif

}  // namespace
