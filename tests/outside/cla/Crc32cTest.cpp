#include "Crc32c.h"
#include "TrialSeed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct CrcVector {
    const char* m_pszName;
    std::vector<uint8_t> m_aData;
    uint32_t m_nCrc;
};

std::vector<CrcVector> RfcVectors() {
    std::vector<CrcVector> a;
    a.push_back({"32 zero bytes", std::vector<uint8_t>(32, 0x00), 0x8A9136AAu});
    a.push_back({"32 bytes 0xFF", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43u});
    std::vector<uint8_t> aUp(32), aDown(32);
    for (uint8_t i = 0; i < 32; ++i) {
        aUp[i] = i;
        aDown[i] = static_cast<uint8_t>(31 - i);
    }
    a.push_back({"0 to 31", aUp, 0x46DD794Eu});
    a.push_back({"31 to 0", aDown, 0x113FDB5Cu});
    // An iSCSI SCSI Read (10) command PDU (RFC 3720, B.4).
    std::vector<uint8_t> aPdu = {0x01, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                                 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x18, 0x28, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    a.push_back({"read PDU", aPdu, 0xD9963A56u});
    a.push_back({"123456789", std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xE3069283u});
    // With no data the initial and final inversions of CRC-32C cancel, which gives 0. The vector's
    // data pointer may be null here, so this also covers a null pointer with length 0.
    a.push_back({"empty", {}, 0x00000000u});
    return a;
}

TEST(Crc32c, RfcVectorsOnBothPaths) {
    for (const CrcVector& v : RfcVectors()) {
        SCOPED_TRACE(v.m_pszName);
        EXPECT_EQ(Cla::Crc32c(v.m_aData.data(), v.m_aData.size()), v.m_nCrc);
        EXPECT_EQ(Cla::Crc32cExtendPortable(0, v.m_aData.data(), v.m_aData.size()), v.m_nCrc);
    }
}

// Extend over two parts equals the one-shot CRC at every split point, for
// lengths that cover the 8-byte and 4-byte loops and their tails.
TEST(Crc32c, ExtendAtEverySplitEqualsOneShot) {
    const uint32_t nSeed = QVTest::TrialSeed(20261223);
    std::mt19937 random(nSeed);
    SCOPED_TRACE(QVTest::SeedTrace(nSeed));
    std::vector<uint8_t> aData(131);
    for (uint8_t& b : aData) b = static_cast<uint8_t>(random());
    for (size_t nLength : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 131u}) {
        const uint32_t nWhole = Cla::Crc32c(aData.data(), nLength);
        EXPECT_EQ(nWhole, Cla::Crc32cExtendPortable(0, aData.data(), nLength)) << "length " << nLength;
        for (size_t nSplit = 0; nSplit <= nLength; ++nSplit) {
            const uint32_t nFirst = Cla::Crc32cExtend(0, aData.data(), nSplit);
            EXPECT_EQ(Cla::Crc32cExtend(nFirst, aData.data() + nSplit, nLength - nSplit), nWhole)
                << "length " << nLength << " split " << nSplit;
            const uint32_t nPortable = Cla::Crc32cExtendPortable(0, aData.data(), nSplit);
            EXPECT_EQ(Cla::Crc32cExtendPortable(nPortable, aData.data() + nSplit, nLength - nSplit), nWhole)
                << "portable, length " << nLength << " split " << nSplit;
        }
    }
}

// Long inputs are summed in blocks of three lanes joined by shifting (1024
// bytes a lane): lengths around one and two blocks, at odd starts and from
// a running state, give what the table path gives.
TEST(Crc32c, LongInputsAgreeWithTheTablePath) {
    std::mt19937 random(20270103);
    std::vector<uint8_t> aData(2 * 3 * 1024 + 64);
    for (uint8_t& b : aData) b = static_cast<uint8_t>(random());
    for (size_t nLength : {3 * 1024 - 1, 3 * 1024, 3 * 1024 + 1, 3 * 1024 + 13, 6 * 1024 - 8, 6 * 1024, 6 * 1024 + 57}) {
        for (size_t nStart : {0u, 3u}) {
            for (uint32_t nFrom : {0u, 0x9E3779B9u}) {
                SCOPED_TRACE(testing::Message() << "length " << nLength << ", start " << nStart << ", from " << nFrom);
                const uint8_t* p = aData.data() + nStart;
                EXPECT_EQ(Cla::Crc32cExtend(nFrom, p, nLength), Cla::Crc32cExtendPortable(nFrom, p, nLength));
            }
        }
    }
    // Every byte counts, in whichever lane it falls.
    const uint32_t nWhole = Cla::Crc32c(aData.data(), 6 * 1024);
    for (size_t nAt : {0u, 1023u, 1024u, 2047u, 2048u, 3071u, 3072u, 6143u}) {
        SCOPED_TRACE(nAt);
        aData[nAt] ^= 1;
        EXPECT_NE(Cla::Crc32c(aData.data(), 6 * 1024), nWhole);
        EXPECT_EQ(Cla::Crc32c(aData.data(), 6 * 1024), Cla::Crc32cExtendPortable(0, aData.data(), 6 * 1024));
        aData[nAt] ^= 1;
    }
}

TEST(Crc32c, UnalignedStartsAgree) {
    std::vector<uint8_t> aData(80);
    for (size_t i = 0; i < aData.size(); ++i) aData[i] = static_cast<uint8_t>(i * 37 + 11);
    // Eight neighbouring starts cover every alignment to 8 bytes, and the last one reads up to
    // byte 71 of the 80.
    for (size_t nStart = 0; nStart < 8; ++nStart) {
        EXPECT_EQ(Cla::Crc32c(aData.data() + nStart, 64), Cla::Crc32cExtendPortable(0, aData.data() + nStart, 64))
            << "start " << nStart;
    }
}

}  // namespace

namespace {

// The row form (an 8-byte little-endian prefix, then bytes) equals the
// plain CRC of the concatenation, on both paths, for every tail length.
TEST(Crc32c, U64PrefixFormEqualsConcatenation) {
    const uint64_t nPrefix = 0x0123456789ABCDEFull;
    // The bytes of nPrefix with the lowest first, as the prefix form must feed them to the CRC.
    std::vector<uint8_t> aAll = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    for (size_t n = 0; n < 40; ++n) {
        // Since 3 and 8 share no factor, each remainder of n modulo 8 meets both the zero and the
        // nonzero start within the 40 passes.
        const uint32_t nStart = n % 3 == 0 ? 0 : 0xDEADBEEFu;
        EXPECT_EQ(Cla::Crc32cExtendU64(nStart, nPrefix, aAll.data() + 8, n),
                  Cla::Crc32cExtendPortable(nStart, aAll.data(), aAll.size()))
            << "bytes " << n;
        // Appended after the comparison, so pass n sees the 8 prefix bytes and exactly n more;
        // pass 0 checks the prefix alone.
        aAll.push_back(static_cast<uint8_t>(n * 29 + 3));
    }
}

// The one-pass check of a run of rows agrees with the row form for every
// row length (each split into the instruction's widths) and stops exactly
// at the first row whose stored word is off (the routine this CPU runs).
TEST(Crc32c, SealedRunStopsAtTheFirstRowThatFails) {
    constexpr size_t nRows = 5;
    for (size_t nBytes = 0; nBytes < 40; ++nBytes) {
        const size_t nStride = nBytes + 4 + nBytes % 3;  // the check word, and bytes no row covers
        std::vector<uint8_t> aRows(nRows * nStride);
        for (size_t i = 0; i < aRows.size(); ++i) aRows[i] = static_cast<uint8_t>(i * 31 + nBytes);
        const uint32_t nStart = nBytes % 2 == 0 ? 0x1234567u : 0;
        for (size_t k = 0; k < nRows; ++k) {
            uint8_t* pRow = aRows.data() + k * nStride;
            const uint32_t nCrc = Cla::Crc32cExtendU64(nStart, 77 + k, pRow, nBytes);
            for (size_t b = 0; b < 4; ++b) pRow[nBytes + b] = static_cast<uint8_t>(nCrc >> (8 * b));
        }
        EXPECT_EQ(Cla::g_pfnCrc32cSealedRun(nStart, 77, aRows.data(), nRows, nStride, nBytes), nRows) << nBytes;
        for (size_t nBad = 0; nBad < nRows; ++nBad) {
            std::vector<uint8_t> aBad = aRows;
            // A flipped value byte, or the check word itself for an empty row.
            aBad[nBad * nStride + (nBytes == 0 ? 0 : nBytes - 1)] ^= 0x40;
            EXPECT_EQ(Cla::g_pfnCrc32cSealedRun(nStart, 77, aBad.data(), nRows, nStride, nBytes), nBad)
                << nBytes << " bytes, row " << nBad;
        }
        // Another first index is another seal.
        EXPECT_EQ(Cla::g_pfnCrc32cSealedRun(nStart, 78, aRows.data(), nRows, nStride, nBytes), 0u) << nBytes;
    }
}

// The check chosen for one row length (unrolled for that length up to
// g_nUnrolledRowBytes, the general one past it) agrees with the row form at
// every length on both sides of the bound, and a flipped byte anywhere in
// the row or its seal, or another row index, fails it.
TEST(Crc32c, RowCheckForEachLengthAgreesWithTheRowForm) {
    for (size_t nBytes = 0; nBytes <= Cla::g_nUnrolledRowBytes + 9; ++nBytes) {
        SCOPED_TRACE(nBytes);
        const Cla::Crc32cRowSealedFn pfnSealed = Cla::Crc32cRowSealedFor(nBytes);
        std::vector<uint8_t> aRow(nBytes + 4);
        for (size_t i = 0; i < nBytes; ++i) aRow[i] = static_cast<uint8_t>(i * 37 + nBytes);
        const uint32_t nStart = nBytes % 2 == 0 ? 0x89ABCDEFu : 0;
        const uint64_t nIndex = 0x0102030405060708ull + nBytes;
        const uint32_t nCrc = Cla::Crc32cExtendU64(nStart, nIndex, aRow.data(), nBytes);
        for (size_t b = 0; b < 4; ++b) aRow[nBytes + b] = static_cast<uint8_t>(nCrc >> (8 * b));
        EXPECT_TRUE(pfnSealed(nStart, nIndex, aRow.data(), nBytes));
        EXPECT_FALSE(pfnSealed(nStart, nIndex + 1, aRow.data(), nBytes));
        EXPECT_FALSE(pfnSealed(nStart ^ 1u, nIndex, aRow.data(), nBytes));
        for (size_t i = 0; i < aRow.size(); ++i) {
            aRow[i] ^= 0x01;
            EXPECT_FALSE(pfnSealed(nStart, nIndex, aRow.data(), nBytes)) << "byte " << i;
            aRow[i] ^= 0x01;
        }
    }
}

}  // namespace
