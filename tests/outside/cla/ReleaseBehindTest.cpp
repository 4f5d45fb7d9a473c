// A reader that scans rows in order hands back the pages it has passed, on
// every scan of the file, not only the first: a tool that reads a log twice
// (a counting pass, then a drawing pass) stays near one scan's memory.
#include "FaultPlatform.h"
#include "RowReader.h"  // g_nReleaseBehind
#include "TempDir.h"

#include <QVClaFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t g_nRowBytes = 8000;  // one raw sample feature
constexpr size_t g_nRun = 512;        // rows a call

// Reads every row in runs; true when each came back whole.
bool Scan(const QVClaFile& file, int64_t llRows, std::vector<uint8_t>* paBuffer) {
    for (int64_t ll = 0; ll < llRows; ll += static_cast<int64_t>(g_nRun)) {
        const size_t nRows = static_cast<size_t>(std::min<int64_t>(llRows - ll, g_nRun));
        if (file.GetSampleRows(ll, nRows, paBuffer->data(), g_nRowBytes) != nRows) return false;
    }
    return true;
}

TEST(ClaReleaseBehind, EveryScanInOrderHandsBackThePagesItPassed) {
    QVTest::TempDir dir("cla-release-behind");
    const auto path = dir.File("a.cla");
    // Enough rows for the scan to pass the release distance twice over.
    const int64_t llRows = static_cast<int64_t>(3 * Cla::g_nReleaseBehind / g_nRowBytes);
    std::vector<uint8_t> aBuffer(g_nRun * g_nRowBytes);
    {
        QVClaFile writer(path, 1, 1, 0);
        writer.ClearData();
        ASSERT_GE(writer.AddSampleFeature(QVClaFeature(L"Blob", 1, 100, g_nRowBytes, 0)), 0);
        writer.WriteHeaderAndFeatures();
        ASSERT_TRUE(writer.IsValid());
        ASSERT_EQ(writer.GetRowSize(), g_nRowBytes);
        for (int64_t ll = 0; ll < llRows; ll += static_cast<int64_t>(g_nRun)) {
            const size_t nRows = static_cast<size_t>(std::min<int64_t>(llRows - ll, g_nRun));
            for (size_t i = 0; i < aBuffer.size(); ++i) aBuffer[i] = static_cast<uint8_t>(ll + static_cast<int64_t>(i));
            ASSERT_EQ(writer.SetSampleRows(ll, nRows, aBuffer.data(), g_nRowBytes), nRows);
        }
    }
    Plat::FaultPlatform platform;
    Plat::ScopedPlatform scoped(platform);
    const QVClaFile reader(path, 0);
    ASSERT_TRUE(reader.IsValid());
    ASSERT_EQ(reader.GetNrOfSamples(), llRows);
    ASSERT_TRUE(Scan(reader, llRows, &aBuffer));
    const uint64_t nFirstScan = platform.CallCount(Plat::CallKind::eRelease);
    EXPECT_GT(nFirstScan, 0u);
    ASSERT_TRUE(Scan(reader, llRows, &aBuffer));
    EXPECT_GT(platform.CallCount(Plat::CallKind::eRelease), nFirstScan) << "the second scan handed nothing back";
}

}  // namespace
