/*
 * Splits a file's bytes into a FileModel, joins a model back into bytes, and recomputes stored
 * checksums in place. Decompose walks the pieces in the order they lie in the file; Compose writes
 * them in that order, then fills in the words that follow from their sizes. A changed model goes
 * through Compose first and Reseal last, since Compose leaves old checksums standing. Reseal works
 * from the header of the bytes it is given and not from a model, so it also serves bytes that
 * Decompose refused.
 */
#include "FuzzFileModel.h"

#include "DocFormat.h"
#include "FormatOracle.h"
#include "FuzzBytes.h"
#include "ReferenceCrc32c.h"

#include <algorithm>
#include <cstring>

namespace QVFuzz {

namespace {

// Lists longer than this are left to the byte mutator.
constexpr uint64_t g_nModelMaxFeatures = 4096;

// Reads one entry at *pnPos (before nEnd); false when it does not fit.
bool TakeEntry(const std::vector<uint8_t>& a, uint64_t* pnPos, uint64_t nEnd, ModelFeature* pFeature) {
    uint64_t nPos = *pnPos;
    // The order test comes first because the unsigned difference would wrap to a huge value if
    // nPos were past nEnd.
    if (nEnd < nPos || nEnd - nPos < g_nDocEntryFixed) return false;
    const uint8_t* p = a.data() + nPos;
    pFeature->m_nId = static_cast<int32_t>(Le32(p));
    pFeature->m_nType = static_cast<int32_t>(Le32(p + 4));
    pFeature->m_nSize = static_cast<int32_t>(Le32(p + 8));
    pFeature->m_nAttribute = static_cast<int32_t>(Le32(p + 12));
    pFeature->m_nWidth = Le32(p + 16);
    const uint32_t nUnits = Le32(p + 20);
    nPos += g_nDocEntryFixed;
    if (pFeature->m_nWidth < 1 || pFeature->m_nWidth > g_nDocMaxWidth) return false;
    // The unit count is widened to 64 bits before doubling, so the product cannot wrap: 5 units
    // need 10 bytes behind the fixed part.
    if (nUnits > g_nDocMaxNameUnits || nEnd - nPos < 2 * uint64_t{nUnits}) return false;
    pFeature->m_aName.clear();
    for (uint32_t i = 0; i < nUnits; ++i) pFeature->m_aName.push_back(Le16(a.data() + nPos + 2 * i));
    *pnPos = nPos + 2 * uint64_t{nUnits};
    return true;
}

// Appends one entry in the layout TakeEntry reads: a name of 3 units adds g_nDocEntryFixed + 6
// bytes. The write pointer is taken after the resize, which may move the buffer.
void PutEntry(std::vector<uint8_t>* pOut, const ModelFeature& f) {
    const size_t nAt = pOut->size();
    pOut->resize(nAt + g_nDocEntryFixed + 2 * f.m_aName.size());
    uint8_t* p = pOut->data() + nAt;
    PutLe32(p, static_cast<uint32_t>(f.m_nId));
    PutLe32(p + 4, static_cast<uint32_t>(f.m_nType));
    PutLe32(p + 8, static_cast<uint32_t>(f.m_nSize));
    PutLe32(p + 12, static_cast<uint32_t>(f.m_nAttribute));
    PutLe32(p + 16, f.m_nWidth);
    PutLe32(p + 20, static_cast<uint32_t>(f.m_aName.size()));
    for (size_t i = 0; i < f.m_aName.size(); ++i) PutLe16(p + g_nDocEntryFixed + 2 * i, f.m_aName[i]);
}

}  // namespace

uint32_t FileModel::Stride() const {
    // The sum is kept in 64 bits and capped, so very wide lists give UINT32_MAX and not a small
    // wrapped stride. Sample widths 4 and 8 give 12 plus the row CRC size.
    uint64_t n = g_nDocRowCrcSize;
    for (const ModelFeature& f : m_aSamples) n += f.m_nWidth;
    return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

// Fills a local model and moves it out at the end, so *pModel is unchanged when the result is
// false. Behind the table the pieces are taken back to back; the header's global and row offsets
// are not consulted.
bool Decompose(const std::vector<uint8_t>& a, FileModel* pModel) {
    if (a.size() < g_nDocHeaderSize) return false;
    FileModel model;
    std::copy(a.begin(), a.begin() + 80, model.m_aStatic.begin());
    model.m_nCommitted = Le64(a.data() + g_nDocOffCommitted);
    std::copy(a.begin() + g_nDocOffStateA, a.begin() + g_nDocHeaderSize, model.m_aState.begin());
    const uint64_t nGlobals = Le32(a.data() + g_nDocOffGlobalCount);
    const uint64_t nSamples = Le32(a.data() + g_nDocOffSampleCount);
    if (nGlobals + nSamples > g_nModelMaxFeatures) return false;
    // The table's end as the header gives it when that lies in the file,
    // else as far as the entries reach.
    const uint64_t nTableSize = Le64(a.data() + g_nDocOffTableSize);
    // The table size counts the table CRC, so the entries end that much earlier. Comparing with
    // the room behind the header, before any addition, keeps a huge size word from wrapping.
    const uint64_t nEnd = nTableSize >= g_nDocTableCrcSize && nTableSize <= a.size() - g_nDocHeaderSize
                              ? g_nDocHeaderSize + nTableSize - g_nDocTableCrcSize
                              : a.size();
    uint64_t nPos = g_nDocHeaderSize;
    for (uint64_t i = 0; i < nGlobals + nSamples; ++i) {
        ModelFeature f;
        if (!TakeEntry(a, &nPos, nEnd, &f)) return false;
        (i < nGlobals ? model.m_aGlobals : model.m_aSamples).push_back(std::move(f));
    }
    // The CRC is read right behind the last entry taken, even when the header puts the table's end
    // further on. TakeEntry keeps nPos within the bytes, so the difference cannot wrap.
    if (a.size() - nPos < g_nDocTableCrcSize) return false;
    std::copy_n(a.begin() + static_cast<std::ptrdiff_t>(nPos), g_nDocTableCrcSize, model.m_aTableCrc.begin());
    uint64_t nAt = nPos + g_nDocTableCrcSize;
    auto take = [&a, &nAt](uint64_t n, std::vector<uint8_t>* pOut) {
        if (nAt > a.size() || a.size() - nAt < n) return false;
        pOut->assign(a.begin() + static_cast<std::ptrdiff_t>(nAt), a.begin() + static_cast<std::ptrdiff_t>(nAt + n));
        nAt += n;
        return true;
    };
    if (!take(DocPairSize(g_nDocRateWidth), &model.m_aRatePair)) return false;
    // One pair is added for each global, in list order, so m_aGlobalPairs[i] belongs to
    // m_aGlobals[i]. Code that inserts or erases in one list has to do the same in the other.
    for (const ModelFeature& f : model.m_aGlobals) {
        model.m_aGlobalPairs.emplace_back();
        if (!take(DocPairSize(f.m_nWidth), &model.m_aGlobalPairs.back())) return false;
    }
    model.m_aRows.assign(a.begin() + static_cast<std::ptrdiff_t>(nAt), a.end());
    *pModel = std::move(model);
    return true;
}

// The committed count and state slots are written as the model holds them, even when they disagree
// with the number of rows.
std::vector<uint8_t> Compose(const FileModel& model) {
    std::vector<uint8_t> a(g_nDocHeaderSize, 0);
    std::copy(model.m_aStatic.begin(), model.m_aStatic.end(), a.begin());
    PutLe64(a.data() + g_nDocOffCommitted, model.m_nCommitted);
    std::copy(model.m_aState.begin(), model.m_aState.end(), a.begin() + g_nDocOffStateA);
    for (const ModelFeature& f : model.m_aGlobals) PutEntry(&a, f);
    for (const ModelFeature& f : model.m_aSamples) PutEntry(&a, f);
    a.insert(a.end(), model.m_aTableCrc.begin(), model.m_aTableCrc.end());
    // Measured once the table CRC is in, because the stored size includes it.
    const uint64_t nTableSize = a.size() - g_nDocHeaderSize;
    const uint64_t nGlobalOffset = a.size();
    a.insert(a.end(), model.m_aRatePair.begin(), model.m_aRatePair.end());
    for (const auto& pair : model.m_aGlobalPairs) a.insert(a.end(), pair.begin(), pair.end());
    const uint64_t nRowOffset = a.size();
    a.insert(a.end(), model.m_aRows.begin(), model.m_aRows.end());
    // These words can be set only now that all sizes are known, and they replace the stale ones
    // that came in with m_aStatic.
    PutLe32(a.data() + g_nDocOffGlobalCount, static_cast<uint32_t>(model.m_aGlobals.size()));
    PutLe32(a.data() + g_nDocOffSampleCount, static_cast<uint32_t>(model.m_aSamples.size()));
    PutLe32(a.data() + g_nDocOffStride, model.Stride());
    PutLe64(a.data() + g_nDocOffTableOffset, g_nDocHeaderSize);
    PutLe64(a.data() + g_nDocOffTableSize, nTableSize);
    PutLe64(a.data() + g_nDocOffGlobalOffset, nGlobalOffset);
    PutLe64(a.data() + g_nDocOffGlobalSize, nRowOffset - nGlobalOffset);
    PutLe64(a.data() + g_nDocOffRowOffset, nRowOffset);
    return a;
}

void SetSlot(const FileModel& model, std::vector<uint8_t>* pPair, int nSlot, const uint8_t* pValue, uint32_t nSeq,
             uint32_t nNumber) {
    // A pair is two equal slots of value, seq and CRC. For a pair of 24 bytes the width is 24 / 2
    // - 8 = 4, and slot 1 starts at byte 12. pValue must supply that many bytes.
    const size_t nWidth = pPair->size() / 2 - g_nDocSlotExtra;
    uint8_t* p = pPair->data() + static_cast<size_t>(nSlot) * (nWidth + g_nDocSlotExtra);
    std::memcpy(p, pValue, nWidth);
    PutLe32(p + nWidth, nSeq);
    // The value has to be in the slot before this call, since the CRC is taken from p and not from
    // pValue.
    PutLe32(p + nWidth + 4, DocSlotCrc(model.m_aStatic.data() + g_nDocOffSalt, nNumber, p, static_cast<uint32_t>(nWidth)));
}

// Changes checksum fields in place and never the length, so pointers into the bytes stay valid
// throughout. pRandom is dereferenced for eSome alone.
void Reseal(std::vector<uint8_t>* pBytes, ResealMode eMode, std::minstd_rand* pRandom) {
    if (eMode == ResealMode::eNone) return;
    std::vector<uint8_t>& a = *pBytes;
    const uint64_t nFile = a.size();
    // eSome: each checksum with a chance of 3 in 4, rows with a per-file chance.
    auto pick = [eMode, pRandom](unsigned nOutOf4) { return eMode == ResealMode::eAll || (*pRandom)() % 4 < nOutOf4; };
    if (nFile < g_nDocHeaderSize) {
        if (nFile >= 80 && pick(3)) PutLe32(a.data() + g_nDocOffHeaderCrc, ReferenceCrc32c(0, a.data(), g_nDocOffHeaderCrc));
        return;
    }
    const uint8_t* pSalt = a.data() + g_nDocOffSalt;
    auto resealSlot = [&a, pSalt](uint64_t nAt, uint32_t nWidth, uint32_t nNumber) {
        uint8_t* p = a.data() + nAt;
        PutLe32(p + nWidth + 4, DocSlotCrc(pSalt, nNumber, p, nWidth));
    };
    for (uint64_t nAt : {uint64_t{g_nDocOffStateA}, uint64_t{g_nDocOffStateB}}) {
        if (pick(3)) resealSlot(nAt, g_nDocStateWidth, g_nDocStateNumber);
    }

    const uint64_t nTableSize = Le64(a.data() + g_nDocOffTableSize);
    // Table and global slots are resealed only when the table starts right behind the header and
    // fits in the file; otherwise both are left as they are.
    if (Le64(a.data() + g_nDocOffTableOffset) == g_nDocHeaderSize && nTableSize >= g_nDocTableCrcSize &&
        nTableSize <= nFile - g_nDocHeaderSize) {
        const uint64_t nEnd = g_nDocHeaderSize + nTableSize - g_nDocTableCrcSize;
        // The widths, from the entries that lie inside the table.
        std::vector<uint32_t> aGlobalWidths;
        const uint64_t nGlobals = Le32(a.data() + g_nDocOffGlobalCount);
        const uint64_t nSamples = Le32(a.data() + g_nDocOffSampleCount);
        uint64_t nPos = g_nDocHeaderSize;
        for (uint64_t i = 0; i < std::min<uint64_t>(nGlobals + nSamples, g_nModelMaxFeatures); ++i) {
            ModelFeature f;
            // Widths gathered before an entry that does not fit are still used below.
            if (!TakeEntry(a, &nPos, nEnd, &f)) break;
            if (i < nGlobals) aGlobalWidths.push_back(f.m_nWidth);
        }
        if (pick(3)) {
            // The table CRC runs over the 4 salt bytes first and then the entries, chained by
            // passing the first result on.
            uint32_t nCrc = ReferenceCrc32c(0, pSalt, 4);
            nCrc = ReferenceCrc32c(nCrc, a.data() + g_nDocHeaderSize, static_cast<size_t>(nEnd - g_nDocHeaderSize));
            PutLe32(a.data() + nEnd, nCrc);
        }
        uint64_t nAt = Le64(a.data() + g_nDocOffGlobalOffset);
        if (nAt == g_nDocHeaderSize + nTableSize) {
            auto resealPair = [&](uint32_t nWidth, uint32_t nNumber) {
                const uint64_t nSlot = nWidth + g_nDocSlotExtra;
                if (nAt > nFile || nFile - nAt < 2 * nSlot) return false;
                for (int nSlotIndex = 0; nSlotIndex < 2; ++nSlotIndex) {
                    if (pick(3)) resealSlot(nAt + static_cast<uint64_t>(nSlotIndex) * nSlot, nWidth, nNumber);
                }
                nAt += 2 * nSlot;
                return true;
            };
            // The rate pair comes first and moves nAt to the first global. A pair that does not
            // fit stops the walk, since the position of the next one is then unknown.
            if (resealPair(g_nDocRateWidth, g_nDocRateNumber)) {
                for (size_t i = 0; i < aGlobalWidths.size(); ++i) {
                    if (!resealPair(aGlobalWidths[i], static_cast<uint32_t>(i))) break;
                }
            }
        }
    }

    const uint64_t nStride = Le32(a.data() + g_nDocOffStride);
    const uint64_t nRowOffset = Le64(a.data() + g_nDocOffRowOffset);
    // The lower bound on the stride also guards the division below, and the offset bound keeps
    // nFile - nRowOffset from wrapping.
    if (nStride >= g_nDocMinStride && nStride <= g_nDocMaxStride && nRowOffset >= g_nDocHeaderSize &&
        nRowOffset <= nFile) {
        // With eSome the chance is drawn once per file: 0 reseals no row, 2 about half, 4 every
        // row not skipped as zero.
        const unsigned nRowChance = eMode == ResealMode::eAll ? 4 : static_cast<unsigned>((*pRandom)() % 5);
        const bool bKeepZeroRows = eMode != ResealMode::eAll && (*pRandom)() % 2 == 0;
        // Only whole rows count: 100 bytes at a stride of 24 are 4 rows, and the last 4 bytes stay
        // untouched.
        for (uint64_t r = 0; r < (nFile - nRowOffset) / nStride; ++r) {
            uint8_t* p = a.data() + nRowOffset + r * nStride;
            if (eMode != ResealMode::eAll && (*pRandom)() % 4 >= nRowChance) continue;
            if (bKeepZeroRows && std::all_of(p, p + nStride, [](uint8_t n) { return n == 0; })) continue;
            // The row index enters the CRC, so equal bytes in two rows are sealed separately.
            PutLe32(p + nStride - g_nDocRowCrcSize, DocRowCrc(pSalt, r, p, static_cast<size_t>(nStride - g_nDocRowCrcSize)));
        }
    }
    if (pick(3)) PutLe32(a.data() + g_nDocOffHeaderCrc, ReferenceCrc32c(0, a.data(), g_nDocOffHeaderCrc));
}

}  // namespace QVFuzz
