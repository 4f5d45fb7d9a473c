// The structured fuzz target in every build: its seed corpora replayed
// through the comparison of the library with the independent reader of the
// format, the reader itself checked against the document's worked example,
// and the mutator's pieces (take apart, put together, reseal) checked to
// do what the fuzzer relies on.
#include "ClaOracleTarget.h"
#include "DocFormat.h"
#include "FormatOracle.h"
#include "FuzzBytes.h"
#include "FuzzFileModel.h"
#include "ReferenceCrc32c.h"
#include "StructuredMutator.h"
#include "StructuredSeeds.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using QVFuzz::FormatOracle;

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct NamedFile {
    std::string m_strName;
    std::vector<uint8_t> m_aBytes;
};

std::vector<NamedFile> FilesIn(const std::filesystem::path& folder) {
    std::vector<NamedFile> aFiles;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) aFiles.push_back({entry.path().filename().string(), ReadFile(entry.path())});
    }
    return aFiles;
}

// A stand-in for the fuzzer's byte mutator: flips, sets or cuts a few
// bytes, from a generator of its own.
size_t TestByteMutator(uint8_t* pData, size_t nSize, size_t nMaxSize) {
    static std::minstd_rand s_random(7);
    if (nSize == 0) return 0;
    const size_t nTimes = 1 + s_random() % 4;
    for (size_t i = 0; i < nTimes; ++i) {
        const size_t nAt = s_random() % nSize;
        switch (s_random() % 3) {
            case 0: pData[nAt] ^= static_cast<uint8_t>(1u << (s_random() % 8)); break;
            case 1: pData[nAt] = static_cast<uint8_t>(s_random()); break;
            default: pData[nAt] = 0; break;
        }
    }
    return s_random() % 8 == 0 ? nSize - s_random() % nSize : std::min(nSize, nMaxSize);
}

TEST(ClaFormatOracle, ReferenceCrcMatchesTheDocumentsCheckValue) {
    const char* psz = "123456789";
    EXPECT_EQ(QVFuzz::ReferenceCrc32c(0, psz, 9), 0xE3069283u);
    // Summed in two parts at every split point: the same value.
    for (size_t n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(QVFuzz::ReferenceCrc32c(QVFuzz::ReferenceCrc32c(0, psz, n), psz + n, 9 - n), 0xE3069283u);
    }
}

// The tiny file of docs/format.md, byte by byte, as the oracle reads it.
TEST(ClaFormatOracle, ReadsTheDocumentsWorkedExampleAsTheDocumentSays) {
    const std::vector<uint8_t> a = ReadFile(std::filesystem::path(QV_FUZZ_CORPUS_DIR) / "valid-format-example.cla");
    ASSERT_EQ(a.size(), 258u);
    const FormatOracle oracle(a.data(), a.size());
    ASSERT_TRUE(oracle.IsValid()) << oracle.GetReason();
    EXPECT_EQ(oracle.GetContentType(), 553);
    EXPECT_EQ(oracle.GetContentVersion(), 3);
    ASSERT_EQ(oracle.GetGlobalFeatures().size(), 1u);
    ASSERT_EQ(oracle.GetSampleFeatures().size(), 1u);
    const QVFuzz::OracleFeature& g = oracle.GetGlobalFeatures()[0];
    EXPECT_EQ(g.m_nId, 1);
    EXPECT_EQ(g.m_nType, 5);
    EXPECT_EQ(g.m_nWidth, 4u);
    EXPECT_EQ(g.m_aName, std::vector<uint16_t>{'G'});
    const QVFuzz::OracleFeature& s = oracle.GetSampleFeatures()[0];
    EXPECT_EQ(s.m_nId, 2);
    EXPECT_EQ(s.m_nType, 9);
    EXPECT_EQ(s.m_nAttribute, 12);
    ASSERT_TRUE(oracle.GetGlobalValue(0).has_value());
    EXPECT_EQ(*oracle.GetGlobalValue(0), (std::vector<uint8_t>{7, 0, 0, 0})) << "slot B, seq 2, is newer";
    ASSERT_TRUE(oracle.GetSampleRateBits().has_value());
    double dRate = 0;
    std::memcpy(&dRate, &*oracle.GetSampleRateBits(), sizeof dRate);
    EXPECT_EQ(dRate, 100.0);
    EXPECT_EQ(oracle.GetCommittedWord(), 2u);
    EXPECT_TRUE(oracle.IsCleanClose());
    EXPECT_EQ(oracle.GetDurableRows(), 0u);
    EXPECT_TRUE(oracle.IsCountFinal());
    EXPECT_FALSE(oracle.IsCountCheckFailed()) << "flags 3, bytes 12-15 = CRC(salt, 2 as u64)";
    ASSERT_EQ(oracle.GetRowCount(), 2);
    EXPECT_TRUE(oracle.RowReadable(0));
    EXPECT_TRUE(oracle.RowReadable(1));
    EXPECT_EQ(*oracle.SampleValue(0, 0), 1);
    EXPECT_EQ(*oracle.SampleValue(1, 0), 0);
    EXPECT_FALSE(oracle.IsDamaged());
}

// Each reading rule that refuses a file, reached by one change to the
// example with its checksums resealed, refuses it with the rule's status.
TEST(ClaFormatOracle, EachReadingRuleRefusesWithItsStatus) {
    const std::vector<uint8_t> aExample =
        ReadFile(std::filesystem::path(QV_FUZZ_CORPUS_DIR) / "valid-format-example.cla");
    ASSERT_EQ(aExample.size(), 258u);
    struct Case {
        const char* m_pszName;
        size_t m_nAt;
        uint8_t m_nValue;
        bool m_bReseal;
        QVClaStatus m_eStatus;
    } aCases[] = {
        {"magic", 5, 'X', true, QVClaStatus::eBadMagic},
        {"major", QVFuzz::g_nDocOffMajor, 2, true, QVClaStatus::eUnknownVersion},
        {"header CRC", QVFuzz::g_nDocOffContentType, 0, false, QVClaStatus::eBadHeader},
        {"reserved", QVFuzz::g_nDocOffReserved, 1, true, QVClaStatus::eBadHeader},
        {"stride below 4", QVFuzz::g_nDocOffStride, 3, true, QVClaStatus::eBadHeader},
        {"table offset", QVFuzz::g_nDocOffTableOffset, 0x89, true, QVClaStatus::eBadHeader},
        {"table CRC", 0x88, 9, false, QVClaStatus::eBadFeatureTable},
        {"width of type 5", 0x98, 5, true, QVClaStatus::eBadFeatureTable},
        {"stride the entries give", QVFuzz::g_nDocOffStride, 6, true, QVClaStatus::eBadFeatureTable},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        std::vector<uint8_t> a = aExample;
        a[c.m_nAt] = c.m_nValue;
        if (c.m_bReseal) {
            std::minstd_rand random(1);
            QVFuzz::Reseal(&a, QVFuzz::ResealMode::eAll, &random);
        }
        const FormatOracle oracle(a.data(), a.size());
        EXPECT_EQ(oracle.GetOpenStatus(), c.m_eStatus) << oracle.GetReason();
        EXPECT_EQ(QVFuzz::CompareWithOracle(a.data(), a.size()), "");
    }
}

// The example's state slot B (the newer) rewritten and resealed.
void SetStateB(std::vector<uint8_t>* pBytes, uint64_t nDurable, uint32_t nFlags, uint32_t nCountCheck) {
    uint8_t* pB = pBytes->data() + QVFuzz::g_nDocOffStateB;
    QVFuzz::PutLe64(pB, nDurable);
    QVFuzz::PutLe32(pB + QVFuzz::g_nDocStateOffFlags, nFlags);
    QVFuzz::PutLe32(pB + QVFuzz::g_nDocStateOffCountCheck, nCountCheck);
    QVFuzz::PutLe32(pB + QVFuzz::g_nDocStateWidth + 4, QVFuzz::DocSlotCrc(pBytes->data() + QVFuzz::g_nDocOffSalt,
                                                                        QVFuzz::g_nDocStateNumber, pB,
                                                                        QVFuzz::g_nDocStateWidth));
}

constexpr size_t g_nExampleRow0 = 0xf8;  // row 0's value byte; stride 5
constexpr size_t g_nExampleRow1 = 0xfd;

// Reading rule 6 on the example made unclosed: the walk-back over failing
// rows above the durable count, and its quiet twin below it.
TEST(ClaFormatOracle, RowCountWalksBackOnlyAboveTheDurableRows) {
    std::vector<uint8_t> a = ReadFile(std::filesystem::path(QV_FUZZ_CORPUS_DIR) / "valid-format-example.cla");
    ASSERT_EQ(a.size(), 258u);
    SetStateB(&a, 0, 0, 0);
    a[g_nExampleRow1] ^= 1;  // row 1's value: its CRC fails
    const FormatOracle tail(a.data(), a.size());
    EXPECT_EQ(tail.GetRowCount(), 1);
    EXPECT_FALSE(tail.IsDamaged()) << "an unclosed file's failing top row is its unfinished tail";
    EXPECT_FALSE(tail.IsCountFinal());

    a[g_nExampleRow0] ^= 1;  // row 0 too
    EXPECT_EQ(FormatOracle(a.data(), a.size()).GetRowCount(), 0);
    // Durable 2: no walk-back, both rows damaged.
    SetStateB(&a, 2, 0, 0);
    const FormatOracle durable(a.data(), a.size());
    EXPECT_EQ(durable.GetRowCount(), 2);
    EXPECT_EQ(durable.GetDamagedRows(), 2);
    EXPECT_FALSE(durable.RowReadable(0));
    EXPECT_FALSE(durable.IsDamagedAtOpen()) << "found when the rows are read";
}

// Reading rule 5 on the example (closed cleanly, count check of 2): the count
// is final, rows it counts that fail or are gone are damage; read as
// before the rule, the same failing row is walked back over.
TEST(ClaFormatOracle, CleanCloseCountIsFinal) {
    const std::vector<uint8_t> aExample =
        ReadFile(std::filesystem::path(QV_FUZZ_CORPUS_DIR) / "valid-format-example.cla");
    ASSERT_EQ(aExample.size(), 258u);
    std::vector<uint8_t> a = aExample;
    a[g_nExampleRow1] ^= 1;
    const FormatOracle failing(a.data(), a.size());
    EXPECT_TRUE(failing.IsCountFinal());
    EXPECT_EQ(failing.GetRowCount(), 2) << "no tail to walk back over";
    EXPECT_FALSE(failing.RowReadable(1));
    EXPECT_TRUE(failing.IsDamaged());
    EXPECT_EQ(failing.GetFirstDamagedRow(), 1);
    EXPECT_FALSE(failing.IsDamagedAtOpen()) << "found when the row is read";
    const FormatOracle before(a.data(), a.size(), QVFuzz::OracleRules{false, false});
    EXPECT_EQ(before.GetRowCount(), 1);
    EXPECT_EQ(before.GetFirstDamagedRow(), 1) << "the row the clean close counted is damage";

    // Cut after row 0 (a copy cut short): one row owed, known at the open.
    a = aExample;
    a.resize(a.size() - 5);
    const FormatOracle cut(a.data(), a.size());
    EXPECT_EQ(cut.GetRowCount(), 1);
    EXPECT_EQ(cut.GetRowsMissing(), 1);
    EXPECT_TRUE(cut.IsDamagedAtOpen());
    EXPECT_EQ(QVFuzz::CompareWithOracle(a.data(), a.size()), "");
}

// Reading rule 5's count check, one change to the example each (2 rows
// held, salt 0x01020304).
TEST(ClaFormatOracle, CountCheckDecidesTheCountOfACleanClose) {
    const std::vector<uint8_t> aExample =
        ReadFile(std::filesystem::path(QV_FUZZ_CORPUS_DIR) / "valid-format-example.cla");
    ASSERT_EQ(aExample.size(), 258u);
    const uint8_t* pSalt = aExample.data() + QVFuzz::g_nDocOffSalt;
    constexpr uint32_t nClean = QVFuzz::g_nDocFlagCleanClose;
    constexpr uint32_t nChecked = QVFuzz::g_nDocFlagCleanClose | QVFuzz::g_nDocFlagCountCheck;
    struct Case {
        const char* m_pszName;
        uint64_t m_nCommitted;
        uint32_t m_nFlags;
        uint64_t m_nCheckOf;  // the count bytes 12-15 check
        bool m_bRow1Fails;
        bool m_bCheckFails;
        bool m_bFinal;
        int64_t m_llRows;
        int64_t m_llMissing;
    } aCases[] = {
        {"check holds", 2, nChecked, 2, false, false, true, 2, 0},
        {"check holds, 5 counted: 3 gone", 5, nChecked, 5, false, false, true, 2, 3},
        {"count changed, the rows held pass", 5, nChecked, 2, false, true, true, 2, 0},
        {"count changed below the rows held", 1, nChecked, 2, false, true, true, 2, 0},
        {"check changed, count = rows held: walked back", 2, nChecked, 3, true, true, false, 1, 0},
        {"check changed, nothing to walk back over", 2, nChecked, 3, false, true, false, 2, 0},
        {"both changed: found as after a crash", 7, nChecked, 9, true, true, false, 1, 0},
        {"no check bit: the word is not looked at", 2, nClean, 3, true, false, true, 2, 0},
        {"check bit without clean close: rule 6", 2, QVFuzz::g_nDocFlagCountCheck, 3, true, false, false, 1, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        std::vector<uint8_t> a = aExample;
        QVFuzz::PutLe64(a.data() + QVFuzz::g_nDocOffCommitted, c.m_nCommitted);
        SetStateB(&a, 0, c.m_nFlags, QVFuzz::DocCountCheck(pSalt, c.m_nCheckOf));
        if (c.m_bRow1Fails) a[g_nExampleRow1] ^= 1;
        const FormatOracle oracle(a.data(), a.size());
        EXPECT_EQ(oracle.IsCountCheckFailed(), c.m_bCheckFails);
        EXPECT_EQ(oracle.IsCountFinal(), c.m_bFinal);
        EXPECT_EQ(oracle.GetRowCount(), c.m_llRows);
        EXPECT_EQ(oracle.GetRowsMissing(), c.m_llMissing);
        EXPECT_EQ(oracle.IsDamagedAtOpen(), c.m_bCheckFails || c.m_llMissing > 0);
        const bool bRowDamage = c.m_bRow1Fails && c.m_llRows == 2;
        EXPECT_EQ(oracle.IsDamaged(), c.m_bCheckFails || c.m_llMissing > 0 || bRowDamage);
        // Without the switch the check word is not looked at.
        EXPECT_FALSE(FormatOracle(a.data(), a.size(), QVFuzz::OracleRules{true, false}).IsCountCheckFailed());
    }
}

// Every committed seed, both corpora, agrees with the library.
TEST(ClaFuzzOracle, EveryCommittedSeedAgreesWithTheLibrary) {
    int nSeeds = 0;
    for (const char* pszFolder : {QV_FUZZ_STRUCTURED_CORPUS_DIR, QV_FUZZ_CORPUS_DIR}) {
        for (const NamedFile& file : FilesIn(pszFolder)) {
            SCOPED_TRACE(file.m_strName);
            EXPECT_EQ(QVFuzz::CompareWithOracle(file.m_aBytes.data(), file.m_aBytes.size()), "");
            const bool bValid = FormatOracle(file.m_aBytes.data(), file.m_aBytes.size()).IsValid();
            if (file.m_strName.rfind("valid-", 0) == 0) {
                EXPECT_TRUE(bValid);
            } else if (file.m_strName.rfind("invalid-", 0) == 0) {
                EXPECT_FALSE(bValid);
            }
            ++nSeeds;
        }
    }
    EXPECT_GE(nSeeds, 20);
}

// Reading rule 5's zero row, on the two seeds made for it: row 1 is all
// zero bytes and yet passes its CRC.
TEST(ClaFormatOracle, ZeroRowFailsOnlyInTheWalkBack) {
    QVTest::TempDir dir("fuzz-zero-row");
    int nFound = 0;
    for (const QVFuzz::SeedFile& seed : QVFuzz::MakeStructuredSeeds(dir.Path())) {
        if (seed.m_strName.find("zero-row") == std::string::npos) continue;
        SCOPED_TRACE(seed.m_strName);
        ++nFound;
        const FormatOracle oracle(seed.m_aBytes.data(), seed.m_aBytes.size());
        ASSERT_TRUE(oracle.IsValid()) << oracle.GetReason();
        ASSERT_EQ(oracle.GetRowsHeld(), 3u);
        EXPECT_TRUE(oracle.RowPasses(1));
        EXPECT_EQ(*oracle.SampleValue(1, 0), 0);
        if (oracle.GetCommittedWord() == 3) {
            EXPECT_EQ(oracle.GetRowCount(), 3) << "row 2 passes: no walk-back reaches row 1";
            EXPECT_TRUE(oracle.RowReadable(1)) << "below the count the CRC decides";
        } else {
            EXPECT_EQ(oracle.GetRowCount(), 1) << "the walk-back passes over the zero row";
        }
        EXPECT_FALSE(oracle.IsDamaged());
    }
    EXPECT_EQ(nFound, 2);
}

// The seeds as this build's writer makes them now.
TEST(ClaFuzzOracle, FreshSeedsAgreeWithTheLibrary) {
    QVTest::TempDir dir("fuzz-seeds");
    const std::vector<QVFuzz::SeedFile> aSeeds = QVFuzz::MakeStructuredSeeds(dir.Path());
    ASSERT_FALSE(aSeeds.empty());
    for (const QVFuzz::SeedFile& seed : aSeeds) {
        SCOPED_TRACE(seed.m_strName);
        EXPECT_TRUE(FormatOracle(seed.m_aBytes.data(), seed.m_aBytes.size()).IsValid());
        EXPECT_EQ(QVFuzz::CompareWithOracle(seed.m_aBytes.data(), seed.m_aBytes.size()), "");
    }
}

// Taking a file apart and putting it together again gives the same bytes,
// and Reseal restores every checksum the format has.
TEST(ClaFuzzMutator, ModelRoundTripsAndResealRestoresEveryChecksum) {
    QVTest::TempDir dir("fuzz-model");
    const std::vector<QVFuzz::SeedFile> aSeeds = QVFuzz::MakeStructuredSeeds(dir.Path());
    ASSERT_FALSE(aSeeds.empty());
    for (const QVFuzz::SeedFile& seed : aSeeds) {
        SCOPED_TRACE(seed.m_strName);
        QVFuzz::FileModel model;
        ASSERT_TRUE(QVFuzz::Decompose(seed.m_aBytes, &model));
        EXPECT_EQ(QVFuzz::Compose(model), seed.m_aBytes);

        const FormatOracle before(seed.m_aBytes.data(), seed.m_aBytes.size());
        ASSERT_TRUE(before.IsValid());
        // Every checksum of the format broken, then resealed.
        std::vector<uint8_t> a = seed.m_aBytes;
        a[QVFuzz::g_nDocOffHeaderCrc] ^= 1;
        a[QVFuzz::g_nDocHeaderSize + QVFuzz::Le64(a.data() + QVFuzz::g_nDocOffTableSize) - 1] ^= 1;
        for (size_t nSlotCrc : {size_t{QVFuzz::g_nDocOffStateA + 20}, size_t{QVFuzz::g_nDocOffStateB + 20}}) a[nSlotCrc] ^= 1;
        const uint64_t nRowOffset = QVFuzz::Le64(a.data() + QVFuzz::g_nDocOffRowOffset);
        const uint64_t nStride = QVFuzz::Le32(a.data() + QVFuzz::g_nDocOffStride);
        for (uint64_t r = 0; r < before.GetRowsHeld(); ++r) a[nRowOffset + (r + 1) * nStride - 1] ^= 1;
        const uint64_t nGlobalOffset = QVFuzz::Le64(a.data() + QVFuzz::g_nDocOffGlobalOffset);
        for (size_t i = 0; i < 2; ++i) a[nGlobalOffset + 12 + 16 * i] ^= 1;  // both rate slot CRCs
        EXPECT_FALSE(FormatOracle(a.data(), a.size()).IsValid());
        std::minstd_rand random(3);
        QVFuzz::Reseal(&a, QVFuzz::ResealMode::eAll, &random);
        const FormatOracle after(a.data(), a.size());
        ASSERT_TRUE(after.IsValid()) << after.GetReason();
        EXPECT_TRUE(after.IsStateSound());
        EXPECT_TRUE(after.GetSampleRateBits().has_value());
        EXPECT_GE(after.GetRowCount(), before.GetRowCount());
        for (uint64_t r = 0; r < after.GetRowsHeld(); ++r) EXPECT_TRUE(after.RowPasses(r)) << r;
    }
}

// What the fuzzer relies on: the same seed gives the same mutant; mutants
// get past the checksums often (valid files with readable and with failing
// rows) and break them sometimes (invalid files).
TEST(ClaFuzzMutator, MutantsReachPastTheChecksumsAndSometimesBreakThem) {
    QVTest::TempDir dir("fuzz-mutants");
    const std::vector<QVFuzz::SeedFile> aSeeds = QVFuzz::MakeStructuredSeeds(dir.Path());
    ASSERT_FALSE(aSeeds.empty());
    const std::vector<uint8_t>& aSeed = aSeeds.front().m_aBytes;
    constexpr size_t nMax = 1 << 16;
    int nValid = 0, nInvalid = 0, nWithRows = 0, nWithFailingRow = 0;
    for (unsigned nSeed = 1; nSeed <= 400; ++nSeed) {
        std::vector<uint8_t> a = aSeed;
        a.resize(nMax);
        a.resize(QVFuzz::MutateStructured(a.data(), aSeed.size(), nMax, nSeed, &TestByteMutator));
        const FormatOracle oracle(a.data(), a.size());
        if (!oracle.IsValid()) {
            ++nInvalid;
            continue;
        }
        ++nValid;
        if (oracle.GetRowCount() > 0) ++nWithRows;
        for (uint64_t r = 0; r < oracle.GetRowsHeld(); ++r) {
            if (!oracle.RowPasses(r)) {
                ++nWithFailingRow;
                break;
            }
        }
    }
    EXPECT_GT(nValid, 100);
    EXPECT_GT(nInvalid, 20);
    EXPECT_GT(nWithRows, 50);
    EXPECT_GT(nWithFailingRow, 10);
}

TEST(ClaFuzzMutator, SameSeedSameMutant) {
    QVTest::TempDir dir("fuzz-determinism");
    const std::vector<QVFuzz::SeedFile> aSeeds = QVFuzz::MakeStructuredSeeds(dir.Path());
    ASSERT_FALSE(aSeeds.empty());
    // The byte mutator stands still here, so only the structured choices vary.
    auto noBytes = [](uint8_t*, size_t nSize, size_t) { return nSize; };
    for (unsigned nSeed : {1u, 2u, 99u, 12345u}) {
        SCOPED_TRACE(nSeed);
        std::vector<uint8_t> a = aSeeds.front().m_aBytes, b = a;
        a.resize(1 << 16);
        b.resize(1 << 16);
        a.resize(QVFuzz::MutateStructured(a.data(), aSeeds.front().m_aBytes.size(), a.size(), nSeed, noBytes));
        b.resize(QVFuzz::MutateStructured(b.data(), aSeeds.front().m_aBytes.size(), b.size(), nSeed, noBytes));
        EXPECT_EQ(a, b);
    }
}

}  // namespace
