/*
 * Produces one mutated file from an input and a seed. Run either edits the file as a FileModel,
 * through Decompose, one to three random changes and Compose, or edits raw bytes when chance says
 * so or the file cannot be taken apart. It then cuts the result to the size limit and reseals
 * some, all or none of the checksums. The steps share one random generator, so a seed repeats its
 * choices as long as the byte mutator repeats its own.
 */
#include "StructuredMutator.h"

#include "DocFormat.h"
#include "FormatOracle.h"
#include "FuzzBytes.h"
#include "FuzzFileModel.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

namespace QVFuzz {

namespace {

// A byte range of the header that ByteLevel changes as one unit.
struct Field {
    size_t m_nOffset;
    size_t m_nSize;
};
// Header words, state slot parts and the committed count.
constexpr Field g_aHeaderFields[] = {
    {g_nDocOffMagic, g_nDocMagicSize}, {g_nDocOffMajor, 2},        {g_nDocOffMinor, 2},
    {g_nDocOffContentType, 2},         {g_nDocOffContentVersion, 2}, {g_nDocOffSalt, 4},
    {g_nDocOffGlobalCount, 4},         {g_nDocOffSampleCount, 4},  {g_nDocOffStride, 4},
    {g_nDocOffTableOffset, 8},         {g_nDocOffTableSize, 8},    {g_nDocOffGlobalOffset, 8},
    {g_nDocOffGlobalSize, 8},          {g_nDocOffRowOffset, 8},    {g_nDocOffReserved, 4},
    {g_nDocOffHeaderCrc, 4},           {g_nDocOffCommitted, 8},    {g_nDocOffStateA, 8},
    {g_nDocOffStateA + 8, 4},          {g_nDocOffStateA + 12, 4},  {g_nDocOffStateA + 16, 4},
    {g_nDocOffStateB, 8},              {g_nDocOffStateB + 8, 4},   {g_nDocOffStateB + 12, 4},
    {g_nDocOffStateB + 16, 4},
};

// Holds the working copy of one input for a single call of Run, which moves the bytes out at its
// end. Use a new object for each mutation.
class Mutation {
public:
    // The input is copied, so the caller's buffer is not touched while the mutation runs. Seed 0
    // is taken as 1, so those two seeds make the same choices.
    Mutation(const uint8_t* pData, size_t nSize, size_t nMaxSize, unsigned nSeed, ByteMutator mutate)
        : m_random(nSeed == 0 ? 1 : nSeed), m_mutate(mutate), m_a(pData, pData + nSize), m_nMax(nMaxSize) {}

    std::vector<uint8_t> Run();

private:
    // Gives 0 to n - 1, and 0 for n = 0. An empty list therefore still yields index 0, and callers
    // have to test for emptiness themselves.
    uint32_t Below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    // Joins two draws of at most 31 bits each, so the result stays below 2^62; larger values come
    // from Interesting.
    uint64_t Next() { return (uint64_t{m_random()} << 31) ^ m_random(); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    uint64_t Interesting(uint64_t nNear);

    void Region(std::vector<uint8_t>* pBytes, size_t nAt, size_t nLen);
    void ByteLevel();
    bool Structural();  // false when the file cannot be taken apart

    ModelFeature NewFeature();
    void AddFeature(FileModel* pModel, bool bGlobal);
    void RemoveFeature(FileModel* pModel, bool bGlobal);
    void ChangeFeature(FileModel* pModel, bool bGlobal);
    void ChangeRows(FileModel* pModel);
    void ChangeState(FileModel* pModel);
    void ChangeGlobalSlot(FileModel* pModel);
    // Rows rebuilt for a new sample list: aMap[j] is the old feature whose
    // bytes feature j takes (cut or zero-padded to its width), or -1.
    void Repack(FileModel* pModel, const std::vector<ModelFeature>& aOld, const std::vector<int>& aMap);

    std::minstd_rand m_random;
    ByteMutator m_mutate;
    std::vector<uint8_t> m_a;
    // Single steps may go past this limit; Run enforces it before resealing.
    size_t m_nMax;
};

// Returns an edge value, a neighbour of nNear or noise. For nNear = 5 the neighbours are 4, 5, 6
// and 5 to 68; for 0, nNear - 1 wraps to all ones. Callers with 32-bit fields keep the low half,
// so 2^63 and 2^32 arrive there as 0 and INT64_MAX as 0xFFFFFFFF.
uint64_t Mutation::Interesting(uint64_t nNear) {
    switch (Below(12)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return nNear - 1;
        case 3: return nNear;
        case 4: return nNear + 1;
        case 5: return uint64_t{INT64_MAX};
        case 6: return uint64_t{1} << 63;
        case 7: return ~uint64_t{0};
        case 8: return uint64_t{1} << 32;
        case 9: return UINT32_MAX;
        case 10: return nNear + Below(64);
        default: return Next();
    }
}

// Runs the byte mutator on a copy of a range and writes it back. A range that runs over the end is
// shortened: 16 bytes asked for at 96 of 100 become 4. One that starts past the end changes
// nothing.
void Mutation::Region(std::vector<uint8_t>* pBytes, size_t nAt, size_t nLen) {
    if (nAt >= pBytes->size() || nLen == 0) return;
    nLen = std::min(nLen, pBytes->size() - nAt);
    std::vector<uint8_t> aPart(pBytes->begin() + static_cast<std::ptrdiff_t>(nAt),
                               pBytes->begin() + static_cast<std::ptrdiff_t>(nAt + nLen));
    // The region keeps its length: a shrink leaves the old bytes behind it.
    (void)m_mutate(aPart.data(), nLen, nLen);
    std::copy(aPart.begin(), aPart.end(), pBytes->begin() + static_cast<std::ptrdiff_t>(nAt));
}

// Needs no valid layout, so it also handles files that Decompose refuses. Two of the cases leave
// the bytes as they are when the file is too short for them.
void Mutation::ByteLevel() {
    switch (Below(4)) {
        case 0: {  // the whole file, which may grow or shrink
            const size_t nSize = m_a.size();
            // The buffer is opened to the full limit so the mutator has room to grow the data,
            // then cut to the length it returns. At least one byte is kept so that it gets a real
            // buffer even for a limit of 0.
            m_a.resize(std::max<size_t>(m_nMax, 1));
            m_a.resize(m_mutate(m_a.data(), nSize, m_a.size()));
            break;
        }
        case 1: {  // a header word or state part
            const Field& f = g_aHeaderFields[Below(std::size(g_aHeaderFields))];
            if (f.m_nOffset + f.m_nSize > m_a.size()) return;
            // Half of the 8 and 4 byte fields get an edge value near the current one; the rest,
            // and the 2 byte fields, go to the byte mutator.
            if (f.m_nSize == 8 && OneIn(2)) {
                PutLe64(m_a.data() + f.m_nOffset, Interesting(Le64(m_a.data() + f.m_nOffset)));
            } else if (f.m_nSize == 4 && OneIn(2)) {
                PutLe32(m_a.data() + f.m_nOffset, static_cast<uint32_t>(Interesting(Le32(m_a.data() + f.m_nOffset))));
            } else {
                Region(&m_a, f.m_nOffset, f.m_nSize);
            }
            break;
        }
        case 2: {  // a few bytes anywhere past the header
            if (m_a.size() <= g_nDocHeaderSize) return;
            const size_t nAt = g_nDocHeaderSize + Below(m_a.size() - g_nDocHeaderSize);
            Region(&m_a, nAt, 1 + Below(16));
            break;
        }
        default: {  // the file cut or grown a little, or grown by a zero tail as reserved space is
            // One time in four the file grows by up to m_nMax; otherwise any length up to 63 bytes
            // over the old one is drawn, so 200 bytes become 0 to 263. Growth is filled with one
            // repeated byte.
            const size_t nSize = OneIn(4) ? m_a.size() + Below(m_nMax + 1) : Below(m_a.size() + 64);
            m_a.resize(std::min(nSize, m_nMax), OneIn(2) ? uint8_t{0} : static_cast<uint8_t>(Next()));
            break;
        }
    }
}

// Builds a feature whose type, size and width mostly fit together, with a name of 0 to 5 units.
// Deliberate misfits are the exception, so that many new features are not plain nonsense.
ModelFeature Mutation::NewFeature() {
    static constexpr int32_t s_aTypes[] = {5, 8, 9, 10, 20, 21, 100, 100, 7, 1000, -1};
    static constexpr uint32_t s_aWidths[] = {1, 2, 3, 4, 7, 8, 12, 16, 64, 72, 100, 255};
    ModelFeature f;
    f.m_nId = OneIn(4) ? static_cast<int32_t>(Next()) : static_cast<int32_t>(Below(16));
    f.m_nType = s_aTypes[Below(std::size(s_aTypes))];
    f.m_nAttribute = OneIn(2) ? 0 : static_cast<int32_t>(Next());
    // A result of 0 means the type fixes no width, and one is then drawn from the list.
    const uint32_t nKnown = DocKnownWidth(f.m_nType);
    if (nKnown != 0) {
        f.m_nWidth = nKnown;
        f.m_nSize = OneIn(3) ? static_cast<int32_t>(Below(100)) : 0;
    } else {
        f.m_nWidth = s_aWidths[Below(std::size(s_aWidths))];
        f.m_nSize = f.m_nType == g_nDocTypeRaw || OneIn(2) ? static_cast<int32_t>(f.m_nWidth) : 0;
    }
    // Adding the converted -1 wraps around and subtracts 1: width 4 becomes 3, and width 1 becomes
    // 0, which the next line turns back into 1.
    if (OneIn(16)) f.m_nWidth += OneIn(2) ? 1 : static_cast<uint32_t>(-1);  // a width the type does not allow
    // TakeEntry refuses widths outside this range, and such a file could not be taken apart again
    // in a later round.
    if (f.m_nWidth == 0 || f.m_nWidth > g_nDocMaxWidth) f.m_nWidth = 1;
    const uint32_t nUnits = Below(6);
    for (uint32_t i = 0; i < nUnits; ++i) {
        switch (Below(10)) {
            case 0: f.m_aName.push_back(static_cast<uint16_t>(0xD800 + Below(0x400))); break;  // lone or paired
            case 1: f.m_aName.push_back(static_cast<uint16_t>(0xDC00 + Below(0x400))); break;
            case 2: f.m_aName.push_back(static_cast<uint16_t>(Next())); break;
            default: f.m_aName.push_back(static_cast<uint16_t>('A' + Below(26))); break;
        }
    }
    return f;
}

// Call this after m_aSamples holds the new list and while m_aRows still has the old layout; aMap
// needs one entry per new feature. The number of whole rows is kept, and bytes behind the last one
// are dropped.
void Mutation::Repack(FileModel* pModel, const std::vector<ModelFeature>& aOld, const std::vector<int>& aMap) {
    std::vector<size_t> aOldOffsets;
    // The sum starts with the CRC size, which is taken off again for each offset. Old widths 4, 8
    // and 2 give offsets 0, 4 and 12 and a stride of 14 plus the CRC.
    size_t nOldStride = g_nDocRowCrcSize;
    for (const ModelFeature& f : aOld) {
        aOldOffsets.push_back(nOldStride - g_nDocRowCrcSize);
        nOldStride += f.m_nWidth;
    }
    const size_t nRows = pModel->m_aRows.size() / nOldStride;
    std::vector<uint8_t> aRows;
    for (size_t r = 0; r < nRows; ++r) {
        const uint8_t* pOld = pModel->m_aRows.data() + r * nOldStride;
        for (size_t j = 0; j < pModel->m_aSamples.size(); ++j) {
            const size_t nWidth = pModel->m_aSamples[j].m_nWidth;
            const size_t nAt = aRows.size();
            aRows.resize(nAt + nWidth, 0);
            if (aMap[j] >= 0) {
                const auto nFrom = static_cast<size_t>(aMap[j]);
                // Copying the smaller width keeps both sides in bounds: 8 bytes cut to 4 lose
                // their last four, and 4 grown to 8 end in four zeros.
                std::memcpy(aRows.data() + nAt, pOld + aOldOffsets[nFrom], std::min<size_t>(nWidth, aOld[nFrom].m_nWidth));
            }
        }
        aRows.insert(aRows.end(), pOld + nOldStride - g_nDocRowCrcSize, pOld + nOldStride);  // the old CRC
    }
    pModel->m_aRows = std::move(aRows);
}

// Inserts at a random position, the end included. Globals behind a new one move up by one number,
// so their slot CRCs no longer fit until Reseal runs.
void Mutation::AddFeature(FileModel* pModel, bool bGlobal) {
    ModelFeature f = NewFeature();
    if (bGlobal) {
        const size_t nAt = Below(pModel->m_aGlobals.size() + 1);
        // Slot 0 gets the value with seq 1, while slot 1 stays all zero.
        std::vector<uint8_t> aPair(DocPairSize(f.m_nWidth), 0);
        const std::vector<uint8_t> aValue(f.m_nWidth, OneIn(2) ? uint8_t{0} : static_cast<uint8_t>(Next()));
        // Numbers follow positions: seal with the number the feature gets.
        SetSlot(*pModel, &aPair, 0, aValue.data(), 1, static_cast<uint32_t>(nAt));
        pModel->m_aGlobals.insert(pModel->m_aGlobals.begin() + static_cast<std::ptrdiff_t>(nAt), std::move(f));
        pModel->m_aGlobalPairs.insert(pModel->m_aGlobalPairs.begin() + static_cast<std::ptrdiff_t>(nAt), std::move(aPair));
        return;
    }
    // The old list is copied because Repack needs the old widths after the insertion.
    const std::vector<ModelFeature> aOld = pModel->m_aSamples;
    const size_t nAt = Below(aOld.size() + 1);
    std::vector<int> aMap;
    for (size_t j = 0; j < aOld.size(); ++j) aMap.push_back(static_cast<int>(j));
    // With three old features and nAt = 1 the map becomes 0, -1, 1, 2, so the new column starts as
    // zeros.
    aMap.insert(aMap.begin() + static_cast<std::ptrdiff_t>(nAt), -1);
    pModel->m_aSamples.insert(pModel->m_aSamples.begin() + static_cast<std::ptrdiff_t>(nAt), std::move(f));
    Repack(pModel, aOld, aMap);
}

// Does nothing on an empty list. A global loses its entry and its pair together, which keeps the
// two lists in step.
void Mutation::RemoveFeature(FileModel* pModel, bool bGlobal) {
    if (bGlobal) {
        if (pModel->m_aGlobals.empty()) return;
        const size_t nAt = Below(pModel->m_aGlobals.size());
        pModel->m_aGlobals.erase(pModel->m_aGlobals.begin() + static_cast<std::ptrdiff_t>(nAt));
        pModel->m_aGlobalPairs.erase(pModel->m_aGlobalPairs.begin() + static_cast<std::ptrdiff_t>(nAt));
        return;
    }
    if (pModel->m_aSamples.empty()) return;
    const std::vector<ModelFeature> aOld = pModel->m_aSamples;
    const size_t nAt = Below(aOld.size());
    std::vector<int> aMap;
    for (size_t j = 0; j < aOld.size(); ++j) {
        // Leaving out the removed index gives 0, 2 for three features and nAt = 1, so its bytes
        // are not carried over.
        if (j != nAt) aMap.push_back(static_cast<int>(j));
    }
    pModel->m_aSamples.erase(pModel->m_aSamples.begin() + static_cast<std::ptrdiff_t>(nAt));
    Repack(pModel, aOld, aMap);
}

void Mutation::ChangeFeature(FileModel* pModel, bool bGlobal) {
    std::vector<ModelFeature>& aList = bGlobal ? pModel->m_aGlobals : pModel->m_aSamples;
    if (aList.empty()) return;
    const size_t nAt = Below(aList.size());
    const std::vector<ModelFeature> aOld = aList;
    ModelFeature& f = aList[nAt];
    switch (Below(6)) {
        case 0: f.m_nId = static_cast<int32_t>(Interesting(static_cast<uint32_t>(f.m_nId))); break;
        case 1: f.m_nAttribute = static_cast<int32_t>(Next()); break;
        case 2: f.m_nType = static_cast<int32_t>(OneIn(2) ? Interesting(static_cast<uint32_t>(f.m_nType)) : Below(110)); break;
        case 3: f.m_nSize = static_cast<int32_t>(Interesting(static_cast<uint32_t>(f.m_nSize))); break;
        // Type, size and width are taken from the same new feature, so they suit each other; the
        // cases above can set type or size against the width.
        case 4: {  // a new width (and size, for raw bytes)
            const ModelFeature g = NewFeature();
            f.m_nType = g.m_nType;
            f.m_nSize = g.m_nSize;
            f.m_nWidth = g.m_nWidth;
            break;
        }
        default: f.m_aName = NewFeature().m_aName; break;
    }
    // With an unchanged width the stored bytes keep their layout, and there is nothing to move.
    if (f.m_nWidth == aOld[nAt].m_nWidth) return;
    if (bGlobal) {
        // The bytes are not shifted although slot B starts at half the pair. From width 4 to 8 the
        // pair grows from 24 to 32 bytes and slot B moves from byte 12 to 16, so the old seq of
        // slot A now lies in its value.
        pModel->m_aGlobalPairs[nAt].resize(DocPairSize(f.m_nWidth), 0);
        return;
    }
    std::vector<int> aMap;
    for (size_t j = 0; j < aOld.size(); ++j) aMap.push_back(static_cast<int>(j));
    Repack(pModel, aOld, aMap);
}

void Mutation::ChangeRows(FileModel* pModel) {
    const size_t nStride = pModel->Stride();
    const size_t nRows = pModel->m_aRows.size() / nStride;
    switch (Below(5)) {
        case 0: {  // rows added: copies, zeros or noise; the count may follow
            // Any tail is dropped first, so added rows start on a row boundary.
            pModel->m_aRows.resize(nRows * nStride);
            const size_t nAdd = 1 + Below(8);
            for (size_t i = 0; i < nAdd && pModel->m_aRows.size() + nStride <= m_nMax; ++i) {
                std::vector<uint8_t> aRow(nStride, 0);
                if (nRows > 0 && OneIn(2)) {
                    const uint8_t* p = pModel->m_aRows.data() + Below(nRows) * nStride;
                    // The row is copied out before the insert below, which may move the buffer it
                    // comes from.
                    aRow.assign(p, p + nStride);
                } else if (OneIn(2)) {
                    for (uint8_t& n : aRow) n = static_cast<uint8_t>(Next());
                }
                pModel->m_aRows.insert(pModel->m_aRows.end(), aRow.begin(), aRow.end());
            }
            if (OneIn(2)) pModel->m_nCommitted = pModel->m_aRows.size() / nStride;
            break;
        }
        case 1: {  // cut at, or just past, a row boundary
            const size_t nKeep = Below(nRows + 1) * nStride;
            // Half of the cuts fall on a boundary, a quarter one byte past it and a quarter
            // anywhere inside a row. The minimum in the next line keeps the cut from growing the
            // rows.
            const size_t nExtra = OneIn(2) ? 0 : OneIn(2) ? 1 : Below(nStride);
            pModel->m_aRows.resize(std::min(pModel->m_aRows.size(), nKeep + nExtra));
            break;
        }
        case 2:  // one row zeroed
            if (nRows > 0) std::fill_n(pModel->m_aRows.begin() + static_cast<std::ptrdiff_t>(Below(nRows) * nStride), nStride, 0);
            break;
        case 3:  // one row copied over another (its CRC then names the wrong row)
            if (nRows > 1) {
                std::copy_n(pModel->m_aRows.begin() + static_cast<std::ptrdiff_t>(Below(nRows) * nStride), nStride,
                            pModel->m_aRows.begin() + static_cast<std::ptrdiff_t>(Below(nRows) * nStride));
            }
            break;
        default:  // bytes of one row, or of one value in it
            if (nRows > 0) {
                const size_t nRow = Below(nRows) * nStride;
                // By default the whole row is changed, CRC included; the branch below narrows this
                // to one sample's value, whose offset is the sum of the widths before it.
                size_t nAt = 0, nLen = nStride;
                if (!pModel->m_aSamples.empty() && OneIn(2)) {
                    const size_t j = Below(pModel->m_aSamples.size());
                    for (size_t i = 0; i < j; ++i) nAt += pModel->m_aSamples[i].m_nWidth;
                    nLen = pModel->m_aSamples[j].m_nWidth;
                }
                Region(&pModel->m_aRows, nRow + nAt, nLen);
            }
            break;
    }
}

// Changes either the committed count or one state slot in a call, so the two can come to disagree.
void Mutation::ChangeState(FileModel* pModel) {
    const uint64_t nRows = pModel->m_aRows.size() / pModel->Stride();
    if (OneIn(3)) {
        pModel->m_nCommitted = Interesting(OneIn(2) ? nRows : pModel->m_nCommitted);
        return;
    }
    // The two state slots have the shape of a pair, so SetSlot can seal them: 48 / 2 - 8 gives a
    // value of 16 bytes, made of count, flags and a last word.
    std::vector<uint8_t> aPair(pModel->m_aState.begin(), pModel->m_aState.end());
    const int nSlot = static_cast<int>(Below(2));
    const uint32_t nOtherSeq = Le32(aPair.data() + static_cast<size_t>(1 - nSlot) * g_nDocStateSlot + g_nDocStateWidth);
    uint8_t aValue[g_nDocStateWidth];
    PutLe64(aValue, Interesting(OneIn(2) ? nRows : pModel->m_nCommitted));
    static constexpr uint32_t s_aFlags[] = {0, g_nDocFlagCleanClose, g_nDocFlagCountCheck,
                                            g_nDocFlagCleanClose | g_nDocFlagCountCheck, 0x80000001};
    const uint32_t nFlags = OneIn(8) ? static_cast<uint32_t>(Next()) : s_aFlags[Below(std::size(s_aFlags))];
    PutLe32(aValue + 8, nFlags);
    uint32_t nReserved = 0;
    if (OneIn(2) && (nFlags & g_nDocFlagCountCheck) != 0) {
        // The check is made over the model's committed count and not over the count just put into
        // this slot.
        nReserved = DocCountCheck(pModel->m_aStatic.data() + g_nDocOffSalt, pModel->m_nCommitted);
    } else if (OneIn(4)) {
        nReserved = static_cast<uint32_t>(Next());
    }
    PutLe32(aValue + 12, nReserved);
    // Steps are added to the other slot's seq with unsigned wrap. From 7 they lead to 8, 7, 6,
    // 0x80000007 and 0x80000006: newer, equal, older and about half the range away.
    static constexpr uint32_t s_aSteps[] = {1, 1, 1, 0, UINT32_MAX, 0x80000000, 0x7FFFFFFF};
    SetSlot(*pModel, &aPair, nSlot, aValue, nOtherSeq + s_aSteps[Below(std::size(s_aSteps))], g_nDocStateNumber);
    std::copy(aPair.begin(), aPair.end(), pModel->m_aState.begin());
}

void Mutation::ChangeGlobalSlot(FileModel* pModel) {
    // The extra index picks the rate pair, so a file without globals still has a pair to change.
    const size_t nPair = Below(pModel->m_aGlobals.size() + 1);  // the last is the sample rate
    const bool bRate = nPair == pModel->m_aGlobals.size();
    std::vector<uint8_t>& aPair = bRate ? pModel->m_aRatePair : pModel->m_aGlobalPairs[nPair];
    const uint32_t nNumber = bRate ? g_nDocRateNumber : static_cast<uint32_t>(nPair);
    const size_t nSlot = aPair.size() / 2;
    const size_t nWidth = nSlot - g_nDocSlotExtra;
    const int nWhich = static_cast<int>(Below(2));
    switch (Below(3)) {
        case 0: {  // a new value, sealed, newer or older than the other slot
            // Only the value is copied out and mutated, so the seq and CRC can be set afresh by
            // SetSlot.
            std::vector<uint8_t> aValue(aPair.begin() + static_cast<std::ptrdiff_t>(nWhich * nSlot),
                                        aPair.begin() + static_cast<std::ptrdiff_t>(nWhich * nSlot + nWidth));
            Region(&aValue, 0, aValue.size());
            const uint32_t nOtherSeq = Le32(aPair.data() + static_cast<size_t>(1 - nWhich) * nSlot + nWidth);
            static constexpr uint32_t s_aSteps[] = {1, 1, 0, UINT32_MAX, 0x80000000, 0x7FFFFFFF, 0x80000001};
            SetSlot(*pModel, &aPair, nWhich, aValue.data(), nOtherSeq + s_aSteps[Below(std::size(s_aSteps))], nNumber);
            break;
        }
        case 1:  // one slot zeroed
            std::fill_n(aPair.begin() + static_cast<std::ptrdiff_t>(nWhich * nSlot), nSlot, 0);
            break;
        default:  // bytes of one slot, value or seq
            // The longer range takes in the seq and CRC behind the value.
            Region(&aPair, static_cast<size_t>(nWhich) * nSlot, OneIn(2) ? nSlot : nWidth);
            break;
    }
}

// m_a is replaced only at the end, so on a false result ByteLevel still finds the input as it was.
bool Mutation::Structural() {
    FileModel model;
    if (!Decompose(m_a, &model)) return false;
    const int nSteps = 1 + static_cast<int>(Below(3));
    for (int i = 0; i < nSteps; ++i) {
        const bool bGlobal = OneIn(2);
        switch (Below(10)) {
            // The limit of 64 features holds back growth by this step alone; longer lists read
            // from a file are still changed in other ways.
            case 0: if (model.m_aGlobals.size() + model.m_aSamples.size() < 64) AddFeature(&model, bGlobal); break;
            case 1: RemoveFeature(&model, bGlobal); break;
            case 2: ChangeFeature(&model, bGlobal); break;
            case 3:
            case 4: ChangeRows(&model); break;
            case 5:
            case 6: ChangeState(&model); break;
            case 7: ChangeGlobalSlot(&model); break;
            // The salt goes into slot, table and row checksums, so a new one voids those already
            // stored. Slots sealed by later steps use the new salt.
            case 8: PutLe32(model.m_aStatic.data() + g_nDocOffSalt, static_cast<uint32_t>(Next())); break;
            default: {  // versions and content
                static constexpr size_t s_aAt[] = {g_nDocOffMajor, g_nDocOffMinor, g_nDocOffContentType,
                                                   g_nDocOffContentVersion};
                const size_t nAt = s_aAt[Below(std::size(s_aAt))];
                // The major version is drawn from 0 to 2. The other words get an edge value cut to
                // 16 bits, so UINT32_MAX arrives as 0xFFFF.
                PutLe16(model.m_aStatic.data() + nAt,
                        static_cast<uint16_t>(nAt == g_nDocOffMajor ? Below(3) : Interesting(Le16(model.m_aStatic.data() + nAt))));
                break;
            }
        }
    }
    m_a = Compose(model);
    return true;
}

std::vector<uint8_t> Mutation::Run() {
    // One run in three goes straight to bytes without trying Structural.
    if (Below(3) == 0 || !Structural()) ByteLevel();
    const uint32_t nMode = Below(10);
    // Of the ten draws, 0 to 5 reseal everything, 6 nothing, and 7 to 9 a random part.
    const ResealMode eMode = nMode < 6 ? ResealMode::eAll : nMode == 6 ? ResealMode::eNone : ResealMode::eSome;
    // The cut has to come before Reseal, so that the checksums are computed over the rows and
    // pieces that are really kept.
    if (m_a.size() > m_nMax) m_a.resize(m_nMax);
    Reseal(&m_a, eMode, &m_random);
    return std::move(m_a);
}

}  // namespace

// The caller's buffer must hold nMaxSize bytes. Run returns no more than that, so the copy fits
// even when the file has grown, and the result may be empty.
size_t MutateStructured(uint8_t* pData, size_t nSize, size_t nMaxSize, unsigned nSeed, ByteMutator mutate) {
    std::vector<uint8_t> a = Mutation(pData, nSize, nMaxSize, nSeed, mutate).Run();
    std::copy(a.begin(), a.end(), pData);
    return a.size();
}

}  // namespace QVFuzz
