#include "StructuredSeeds.h"

#include "DocFormat.h"
#include "FuzzBytes.h"
#include "FormatOracle.h"
#include "FuzzFileModel.h"
#include "RawValue.h"

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVClaTypeTraits.h>
#include <QVCmnTime.h>
#include <QVCmnTimeDiff.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <system_error>

namespace QVFuzz {

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Globals of every type code and samples of several widths.
struct Schema {
    int32_t m_nInt = -1, m_nBool = -1, m_nDouble = -1, m_nRaw = -1, m_nDiff = -1;

    bool Add(QVClaFile* pFile) {
        bool bOk = pFile->AddGlobalFeature(QVClaFeature(L"Table", 1, 100, 12, 12)) == 0;
        bOk = pFile->AddGlobalFeature(QVClaFeature(L"Start", 2, 20, 0, 0)) == 1 && bOk;
        bOk = pFile->AddGlobalFeature(QVClaFeature(L"Length", 3, 21, 0, 23)) == 2 && bOk;
        bOk = pFile->AddGlobalFeature(QVClaFeature(L"Count", 4, 10, 0, 0)) == 3 && bOk;
        m_nInt = pFile->AddSampleFeature(QVClaFeature(L"Id", 10, 5, 0, 12));
        m_nBool = pFile->AddSampleFeature(QVClaFeature(L"Flag", 11, 9, 0, 12));
        m_nDouble = pFile->AddSampleFeature(QVClaFeature(L"Value", 12, 8, 0, 12));
        m_nRaw = pFile->AddSampleFeature(QVClaFeature(L"Blob", 13, 100, 3, 0));
        m_nDiff = pFile->AddSampleFeature(QVClaFeature(L"When", 14, 21, 0, 0));
        pFile->WriteHeaderAndFeatures();
        RawValue<12> table;
        for (size_t i = 0; i < table.m_a.size(); ++i) table.m_a[i] = static_cast<uint8_t>(i * 17);
        bOk = pFile->SetGlobalData(0, table) && bOk;
        bOk = pFile->SetGlobalData(2, QVCmnTimeDiff(5)) && bOk;
        bOk = pFile->SetGlobalData(2, QVCmnTimeDiff(6)) && bOk;  // both slots in use
        bOk = pFile->SetGlobalData<int64_t>(3, -2) && bOk;
        bOk = pFile->SetSampleRate(250.0) && bOk;
        return bOk && m_nDiff == 4;
    }
    bool Rows(QVClaFile* pFile, int64_t nFrom, int64_t nTo) const {
        bool bOk = true;
        for (int64_t n = nFrom; n < nTo; ++n) {
            RawValue<3> raw;
            raw.m_a = {static_cast<uint8_t>(n), 0xA5, static_cast<uint8_t>(n >> 8)};
            bOk = pFile->SetSampleData<int32_t>(m_nInt, n, static_cast<int32_t>(n * 3)) && bOk;
            bOk = pFile->SetSampleData<bool>(m_nBool, n, n % 3 == 0) && bOk;
            bOk = pFile->SetSampleData<double>(m_nDouble, n, static_cast<double>(n) / 4) && bOk;
            bOk = pFile->SetSampleData(m_nRaw, n, raw) && bOk;
            bOk = pFile->SetSampleData(m_nDiff, n, QVCmnTimeDiff(n * 1000)) && bOk;
        }
        return bOk;
    }
};

// How an assembled file was left: by a crash, by a clean close of a writer
// from before the count check, or by a clean close with it.
enum class Close { eNone, eClean, eCleanChecked };

// A file put together piece by piece, every checksum sealed.
std::vector<uint8_t> Assembled(uint32_t nSalt, const std::vector<ModelFeature>& aGlobals,
                               const std::vector<ModelFeature>& aSamples, uint64_t nRows, Close eClose) {
    FileModel model;
    std::copy(std::begin(g_aDocMagic), std::end(g_aDocMagic), model.m_aStatic.begin());
    PutLe16(model.m_aStatic.data() + g_nDocOffMajor, g_nDocMajor);
    PutLe16(model.m_aStatic.data() + g_nDocOffContentType, 77);
    PutLe16(model.m_aStatic.data() + g_nDocOffContentVersion, 1);
    PutLe32(model.m_aStatic.data() + g_nDocOffSalt, nSalt);
    model.m_aGlobals = aGlobals;
    model.m_aSamples = aSamples;
    model.m_aRatePair.assign(DocPairSize(g_nDocRateWidth), 0);
    uint8_t aRate[8];
    PutLe64(aRate, 0x4059000000000000);  // 100.0
    SetSlot(model, &model.m_aRatePair, 1, aRate, 1, g_nDocRateNumber);
    for (size_t i = 0; i < aGlobals.size(); ++i) {
        model.m_aGlobalPairs.emplace_back(DocPairSize(aGlobals[i].m_nWidth), 0);
        const std::vector<uint8_t> aValue(aGlobals[i].m_nWidth, static_cast<uint8_t>(0x30 + i));
        SetSlot(model, &model.m_aGlobalPairs.back(), 0, aValue.data(), 1, static_cast<uint32_t>(i));
    }
    model.m_nCommitted = nRows;
    std::vector<uint8_t> aState(2 * g_nDocStateSlot, 0);
    uint8_t aValue[g_nDocStateWidth] = {};
    const bool bCleanClose = eClose != Close::eNone;
    PutLe64(aValue, bCleanClose ? nRows : 0);
    if (eClose == Close::eCleanChecked) {
        PutLe32(aValue + g_nDocStateOffFlags, g_nDocFlagCleanClose | g_nDocFlagCountCheck);
        PutLe32(aValue + g_nDocStateOffCountCheck, DocCountCheck(model.m_aStatic.data() + g_nDocOffSalt, nRows));
    } else {
        PutLe32(aValue + g_nDocStateOffFlags, bCleanClose ? g_nDocFlagCleanClose : 0);
    }
    SetSlot(model, &aState, 0, aValue, 1, g_nDocStateNumber);
    std::copy(aState.begin(), aState.end(), model.m_aState.begin());
    const uint32_t nStride = model.Stride();
    for (uint64_t r = 0; r < nRows; ++r) {
        for (uint32_t i = 0; i + 4 < nStride; ++i) model.m_aRows.push_back(static_cast<uint8_t>(r * 31 + i));
        model.m_aRows.insert(model.m_aRows.end(), 4, 0);
    }
    std::vector<uint8_t> a = Compose(model);
    std::minstd_rand random(1);
    Reseal(&a, ResealMode::eAll, &random);
    return a;
}

// The salt that makes the row CRC of an all-zero row r (nValues value
// bytes) come out 0, so that the zero row passes its check. The CRC of
// (salt, fixed bytes) is affine in the salt's 32 bits and one-to-one, so the
// salt follows from 33 CRCs and an elimination over GF(2).
uint32_t SaltForPassingZeroRow(uint64_t nRow, size_t nValues) {
    const std::vector<uint8_t> aZero(nValues, 0);
    auto crcOf = [&](uint32_t nSalt) {
        uint8_t aSalt[4];
        PutLe32(aSalt, nSalt);
        return DocRowCrc(aSalt, nRow, aZero.data(), aZero.size());
    };
    const uint32_t nBase = crcOf(0);
    // Column i of the linear part, with the unit vector it came from.
    std::vector<std::pair<uint32_t, uint32_t>> aRows;
    for (int i = 0; i < 32; ++i) aRows.emplace_back(crcOf(uint32_t{1} << i) ^ nBase, uint32_t{1} << i);
    // Gaussian elimination: find salt bits whose columns sum to nBase.
    uint32_t nTarget = nBase, nSalt = 0;
    for (int nBit = 31; nBit >= 0; --nBit) {
        const uint32_t nMask = uint32_t{1} << nBit;
        auto it = std::find_if(aRows.begin(), aRows.end(), [nMask](const auto& r) { return (r.first & nMask) != 0; });
        if (it == aRows.end()) continue;
        const auto pivot = *it;
        aRows.erase(it);
        for (auto& r : aRows) {
            if ((r.first & nMask) != 0) {
                r.first ^= pivot.first;
                r.second ^= pivot.second;
            }
        }
        if ((nTarget & nMask) != 0) {
            nTarget ^= pivot.first;
            nSalt ^= pivot.second;
        }
    }
    return nSalt;
}

// Rows 0 and 2 sound, row 1 all zero bytes yet passing its CRC (the salt
// is chosen for it); committed nCommitted, durable 0, no clean close.
std::vector<uint8_t> PassingZeroRow(uint64_t nCommitted) {
    ModelFeature f;
    f.m_nId = 1;
    f.m_nType = 9;
    f.m_nWidth = 1;
    const uint32_t nSalt = SaltForPassingZeroRow(1, f.m_nWidth);
    std::vector<uint8_t> a = Assembled(nSalt, {}, {f}, 3, Close::eNone);
    const uint64_t nRowOffset = Le64(a.data() + g_nDocOffRowOffset);
    std::fill_n(a.begin() + static_cast<std::ptrdiff_t>(nRowOffset + 5), 5, 0);
    PutLe64(a.data() + g_nDocOffCommitted, nCommitted);
    return a;
}

ModelFeature Feature(int32_t nId, int32_t nType, int32_t nSize, uint32_t nWidth, std::vector<uint16_t> aName) {
    ModelFeature f;
    f.m_nId = nId;
    f.m_nType = nType;
    f.m_nSize = nSize;
    f.m_nAttribute = nId * 3;
    f.m_nWidth = nWidth;
    f.m_aName = std::move(aName);
    return f;
}

}  // namespace

std::vector<SeedFile> MakeStructuredSeeds(const std::filesystem::path& folder) {
    std::vector<SeedFile> aSeeds;
    const std::filesystem::path path = folder / "seed.cla";
    std::error_code error;
    Schema schema;

    // Flushed at 8 rows, 12 committed, closed cleanly (with the count
    // check); and a copy of it cut short by three rows and a half.
    std::filesystem::remove(path, error);
    {
        QVClaFile file(path, 553, 3, 0);
        if (!schema.Add(&file) || !schema.Rows(&file, 0, 8) || !file.Flush() || !schema.Rows(&file, 8, 12)) return {};
    }
    {
        std::vector<uint8_t> a = ReadFile(path);
        const uint64_t nStride = a.size() < g_nDocHeaderSize ? 0 : Le32(a.data() + g_nDocOffStride);
        std::vector<uint8_t> aCut = a;
        aCut.resize(static_cast<size_t>(aCut.size() - std::min<uint64_t>(aCut.size(), 3 * nStride + nStride / 2)));
        aSeeds.push_back({"valid-writer-clean-close.cla", std::move(a)});
        aSeeds.push_back({"valid-writer-clean-close-cut.cla", std::move(aCut)});
    }

    // A killed writer: the bytes while it is open, with its reserved zero tail.
    std::filesystem::remove(path, error);
    {
        QVClaFile file(path, 553, 3, 0);
        if (!schema.Add(&file) || !schema.Rows(&file, 0, 5) || !file.Flush() || !schema.Rows(&file, 5, 9)) return {};
        std::vector<uint8_t> a = ReadFile(path);
        // The committed rows and a little of the reserved zero tail, and
        // most of the tail (the fuzzer's inputs stay within 64 KiB).
        const uint64_t nRowArea = Le64(a.data() + g_nDocOffRowOffset);
        const uint64_t nStride = Le32(a.data() + g_nDocOffStride);
        std::vector<uint8_t> aLong = a;
        aLong.resize(std::min<size_t>(aLong.size(), 60000));
        a.resize(std::min<size_t>(a.size(), static_cast<size_t>(nRowArea + 12 * nStride)));
        aSeeds.push_back({"valid-writer-killed.cla", std::move(a)});
        aSeeds.push_back({"valid-writer-killed-reserved-tail.cla", std::move(aLong)});
    }

    // The empty layout a create writes before the features are fixed.
    std::filesystem::remove(path, error);
    { QVClaFile file(path, 1, 2, 0); }
    aSeeds.push_back({"valid-writer-empty-layout.cla", ReadFile(path)});

    // What the writer never makes: no sample features, unknown type codes,
    // a name beyond the BMP (a surrogate pair), a wide raw value.
    aSeeds.push_back({"valid-assembled-no-samples.cla",
                      Assembled(0x11223344, {Feature(1, 5, 0, 4, {'G'})}, {}, 5, Close::eNone)});
    aSeeds.push_back({"valid-assembled-unknown-codes.cla",
                      Assembled(0xCAFEF00D, {Feature(1, 1000, 7, 3, {'U', 0xD83D, 0xDE00}), Feature(2, 100, 72, 72, {})},
                                {Feature(3, 7, 0, 2, {0x00E9}), Feature(4, 9, 0, 1, {'b'}), Feature(5, 100, 100, 100, {'r'})},
                                6, Close::eClean)});
    aSeeds.push_back({"valid-assembled-wide-rows.cla",
                      Assembled(0x5A5A5A5A, {}, {Feature(1, 20, 0, 64, {'t'}), Feature(2, 100, 255, 255, {'w'})}, 3,
                                Close::eCleanChecked)});
    // Reading rule 5's zero row: below the count a passing zero row is a
    // row; at the top of the count it fails, whatever its CRC.
    aSeeds.push_back({"valid-assembled-zero-row-below-count.cla", PassingZeroRow(3)});
    aSeeds.push_back({"valid-assembled-zero-row-at-count.cla", PassingZeroRow(2)});
    std::filesystem::remove(path, error);
    return aSeeds;
}

}  // namespace QVFuzz
