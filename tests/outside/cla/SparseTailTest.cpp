// A log grown sparsely far past its rows, its count made up, and a few
// bytes that are not zero written into the hole (the last byte, say): the
// open must find the rows that are really there without reading the hole.
// What it touched is measured as the file's pages the OS holds in memory
// after the open (a hole read in through a mapping becomes pages of zeros),
// not by the clock.
#include "ClaTestFiles.h"
#include "Format.h"
#include "TempDir.h"

#include <Platform.h>
#include <QVClaFile.h>
#include <QVClaStatus.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr uint64_t g_nApparentSize = uint64_t{2} << 30;
// Far below the apparent size, and above what the open may read of the
// data regions: the rows, a few garbage pages, the walk's chunk each.
constexpr uint64_t g_nMaxTouched = uint64_t{16} << 20;

// Bytes of the file the OS holds in memory (page cache), or -1 where this
// cannot be told.
int64_t ResidentBytes(const std::filesystem::path& path) {
#if defined(_WIN32)
    static_cast<void>(path);
    return -1;
#else
    const int nFd = ::open(path.c_str(), O_RDONLY);
    if (nFd < 0) return -1;
    const off_t nSize = ::lseek(nFd, 0, SEEK_END);
    void* pMap = nSize > 0 ? ::mmap(nullptr, static_cast<size_t>(nSize), PROT_READ, MAP_SHARED, nFd, 0) : MAP_FAILED;
    ::close(nFd);
    if (pMap == MAP_FAILED) return -1;
    const size_t nPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> aResident((static_cast<size_t>(nSize) + nPage - 1) / nPage);
    int64_t llBytes = -1;
    if (::mincore(pMap, static_cast<size_t>(nSize), aResident.data()) == 0) {
        llBytes = 0;
        for (const unsigned char n : aResident) llBytes += (n & 1) != 0 ? static_cast<int64_t>(nPage) : 0;
    }
    ::munmap(pMap, static_cast<size_t>(nSize));
    return llBytes;
#endif
}

void WriteAt(const std::filesystem::path& path, uint64_t nOffset, const std::vector<uint8_t>& aBytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(nOffset));
    out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
    ASSERT_TRUE(out.good()) << path << " at " << nOffset;
}

class ClaSparseTail : public ::testing::Test {
protected:
    // The bytes of a file with nRows rows as a killed writer leaves them
    // (no clean close, no count check) or as a clean close leaves them,
    // cut to the rows.
    std::vector<uint8_t> RowsFile(int64_t nRows, bool bCleanClose) {
        std::vector<uint8_t> aBytes = m_schema.RowsFile(m_dir.File("rows.cla"), nRows, bCleanClose);
        m_nRowArea = Cla::GetLe64(aBytes.data() + Cla::g_nOffRowArea);
        m_nStride = Cla::GetLe32(aBytes.data() + Cla::g_nOffRowStride);
        return aBytes;
    }
    QVTest::TempDir m_dir{"cla-sparse-tail"};
    QVTest::SmallSchema m_schema;
    uint64_t m_nRowArea = 0;
    uint32_t m_nStride = 0;
};

// Runs of bytes 0x5A in the hole, each given by how far before the file's
// end it ends and how long it is; the file ends on a row boundary or a
// few bytes into a row that is never whole.
struct ByteRun {
    uint64_t m_nFromEnd;
    size_t m_nBytes;
};
struct Litter {
    const char* m_pszName;
    uint64_t m_nPartialRow;  // bytes of the file past its last whole row
    std::vector<ByteRun> m_aRuns;
};

TEST_F(ClaSparseTail, OpenFindsTheRowsWithoutReadingTheHole) {
    const int64_t llRows = 3000;
    const uint64_t nMid = g_nApparentSize / 2;
    const Litter aLitter[] = {
        {"nothing but the hole", 0, {}},
        {"the last byte, past the last whole row", 1, {{0, 1}}},
        {"the last bytes of the last whole row", 0, {{0, 16}}},
        {"a run mid-hole and the last byte", 1, {{nMid, 16}, {0, 1}}},
        {"runs scattered far apart", 3, {{nMid + nMid / 2, 100}, {nMid / 3, 1}, {1u << 20, 4096}, {4096, 16}, {0, 2}}},
    };
    for (const bool bCleanClose : {false, true}) {
        const std::vector<uint8_t> aRows = RowsFile(llRows, bCleanClose);
        const uint64_t nWholeRowsEnd = m_nRowArea + (g_nApparentSize - m_nRowArea) / m_nStride * m_nStride;
        for (const Litter& litter : aLitter) {
            SCOPED_TRACE(std::string(bCleanClose ? "closed cleanly, " : "left by a killed writer, ") +
                         litter.m_pszName);
            std::vector<uint8_t> aBytes = aRows;
            // A made-up count: after a clean close it fails its check, so
            // the rows are found as after a crash.
            Cla::PutLe64(aBytes.data() + Cla::g_nOffCommittedRows, uint64_t{1} << 62);
            const std::filesystem::path path = m_dir.File("sparse.cla");
            QVTest::WriteBytes(path, aBytes);
            std::error_code error;
            ASSERT_LT(litter.m_nPartialRow, m_nStride);
            const uint64_t nSize = nWholeRowsEnd + litter.m_nPartialRow;
            std::filesystem::resize_file(path, nSize, error);
            if (error) GTEST_SKIP() << "the file system refuses a file of " << g_nApparentSize << " bytes";
            if (!QVTest::HasHoleAfter(path, aBytes.size())) {
                std::filesystem::remove(path);
                GTEST_SKIP() << "the file system does not keep holes (or cannot tell them)";
            }
            for (const ByteRun& run : litter.m_aRuns) {
                WriteAt(path, nSize - run.m_nFromEnd - run.m_nBytes, std::vector<uint8_t>(run.m_nBytes, 0x5A));
            }
            const int64_t llBefore = ResidentBytes(path);
            {
                QVClaFile file(path, 0);
                ASSERT_TRUE(file.IsValid()) << QVClaStatusText(file.GetStatus());
                EXPECT_EQ(file.GetNrOfSamples(), llRows);
                EXPECT_TRUE(m_schema.RowIsIntact(file, llRows - 1));
                EXPECT_TRUE(m_schema.RowIsIntact(file, 0));
                // The bytes past the rows are an unsealed tail unless a
                // clean close made the count final: its made-up value is
                // damage then.
                EXPECT_EQ(file.GetStatus(), bCleanClose ? QVClaStatus::eDamaged : QVClaStatus::eOk)
                    << QVClaStatusText(file.GetStatus());
            }
            const int64_t llAfter = ResidentBytes(path);
            if (llBefore >= 0 && llAfter >= 0) {
                EXPECT_LT(llAfter - llBefore, static_cast<int64_t>(g_nMaxTouched))
                    << "the open read the hole in: " << (llAfter - llBefore) << " bytes";
            }
            std::filesystem::remove(path);
        }
    }
}

}  // namespace
