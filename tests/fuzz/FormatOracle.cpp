/*
 * Decodes one input held in memory by the reading rules of the format document and works out what
 * a reader should answer for it. The constructor does the whole job in a fixed order: header,
 * feature table, rate and global values, state, row count, damage. A refusal in the first two
 * steps ends it with a status and a reason. The later steps index the bytes without range errors
 * of their own, relying on the offsets and sizes those two steps checked. The row methods read the
 * stored bytes again on each call and need the row count to be settled first.
 */
#include "FormatOracle.h"

#include "DocFormat.h"
#include "FuzzBytes.h"
#include "ReferenceCrc32c.h"

#include <algorithm>
#include <limits>
#include <cassert>
#include <cstring>
#include <utility>

namespace QVFuzz {

// The sequence number is stored behind the value but goes into the CRC before it. The pair's
// number is included too, so a slot of global 3 copied into global 4 fails even if the widths
// match. pSlot must have nWidth + 4 readable bytes.
uint32_t DocSlotCrc(const uint8_t* pSalt, uint32_t nNumber, const uint8_t* pSlot, uint32_t nWidth) {
    uint8_t aNumber[4];
    PutLe32(aNumber, nNumber);
    uint32_t nCrc = ReferenceCrc32c(0, pSalt, 4);
    nCrc = ReferenceCrc32c(nCrc, aNumber, 4);
    nCrc = ReferenceCrc32c(nCrc, pSlot + nWidth, 4);  // seq as stored
    return ReferenceCrc32c(nCrc, pSlot, nWidth);
}

// The row number is part of the CRC, so a good row copied to another position fails. At the
// smallest stride, 4, there are no value bytes and the CRC covers just salt and row number.
uint32_t DocRowCrc(const uint8_t* pSalt, uint64_t nRow, const uint8_t* pValues, size_t nValueBytes) {
    uint8_t aRow[8];
    PutLe64(aRow, nRow);
    uint32_t nCrc = ReferenceCrc32c(0, pSalt, 4);
    nCrc = ReferenceCrc32c(nCrc, aRow, 8);
    return ReferenceCrc32c(nCrc, pValues, nValueBytes);
}

// The committed word has no CRC of its own in the header; this check, kept in the state value,
// ties it to the salt of its file.
uint32_t DocCountCheck(const uint8_t* pSalt, uint64_t nCommitted) {
    uint8_t aCount[8];
    PutLe64(aCount, nCommitted);
    return ReferenceCrc32c(ReferenceCrc32c(0, pSalt, 4), aCount, 8);
}

FormatOracle::FormatOracle(const uint8_t* pData, size_t nSize, OracleRules rules)
    : m_aBytes(pData, pData + nSize), m_rules(rules) {
    if (!ReadHeader() || !ReadFeatureTable()) return;
    m_rateBits.reset();
    if (auto rate = ReadPair(m_nGlobalOffset, g_nDocRateWidth, g_nDocRateNumber)) m_rateBits = Le64(rate->data());
    for (size_t i = 0; i < m_aGlobals.size(); ++i) {
        // The index in the list is the pair's number in the slot CRC, so the values must be read
        // in table order.
        m_aGlobalValues.push_back(
            ReadPair(m_aGlobals[i].m_nOffset, m_aGlobals[i].m_nWidth, static_cast<uint32_t>(i)));
    }
    ReadState();
    // Needs the flag from ReadState and must come before FindDamage, which looks for the values
    // reset here. After a clean close one damaged slot is enough to reject a value, although
    // ReadPair found the other slot sound.
    if (m_rules.m_bCleanCloseSlotsWhole && m_bCleanClose) {
        if (!PairWhole(m_nGlobalOffset, g_nDocRateWidth, g_nDocRateNumber)) m_rateBits.reset();
        for (size_t i = 0; i < m_aGlobals.size(); ++i) {
            if (!PairWhole(m_aGlobals[i].m_nOffset, m_aGlobals[i].m_nWidth, static_cast<uint32_t>(i))) {
                m_aGlobalValues[i].reset();
            }
        }
        // The state keeps its value, as the clean-close flag itself came from a sound slot of this
        // pair; the bad copy is just recorded as damage.
        m_bStateCopyDamaged = !PairWhole(g_nDocOffStateA, g_nDocStateWidth, g_nDocStateNumber);
    }
    CountRows();
    FindDamage();
}

// Returns false so that a check can record its reason and leave in one statement. Callers stop at
// once, so the first refusal stands.
bool FormatOracle::Refuse(QVClaStatus eStatus, std::string strReason) {
    m_eOpenStatus = eStatus;
    m_strReason = std::move(strReason);
    return false;
}

// Reading rules 1 and 2.
bool FormatOracle::ReadHeader() {
    const uint64_t nFile = m_aBytes.size();
    const uint8_t* p = m_aBytes.data();
    if (nFile < g_nDocHeaderSize) return Refuse(QVClaStatus::eTooSmall, "shorter than the header");
    if (std::memcmp(p + g_nDocOffMagic, g_aDocMagic, g_nDocMagicSize) != 0) return Refuse(QVClaStatus::eBadMagic, "magic");
    m_nMajor = Le16(p + g_nDocOffMajor);
    m_nMinor = Le16(p + g_nDocOffMinor);
    // Tested before the header CRC, so a file of another major version is reported as an unknown
    // version even if its header CRC does not match.
    if (m_nMajor != g_nDocMajor) return Refuse(QVClaStatus::eUnknownVersion, "format major");
    // The committed word and the state slots lie behind this CRC, so they can change without
    // touching it.
    if (ReferenceCrc32c(0, p, g_nDocOffHeaderCrc) != Le32(p + g_nDocOffHeaderCrc)) {
        return Refuse(QVClaStatus::eBadHeader, "header CRC");
    }
    m_nContentType = Le16(p + g_nDocOffContentType);
    m_nContentVersion = Le16(p + g_nDocOffContentVersion);
    std::memcpy(m_aSalt, p + g_nDocOffSalt, 4);
    m_nGlobalCount = Le32(p + g_nDocOffGlobalCount);
    m_nSampleCount = Le32(p + g_nDocOffSampleCount);
    m_nStride = Le32(p + g_nDocOffStride);
    const uint64_t nTableOffset = Le64(p + g_nDocOffTableOffset);
    m_nTableSize = Le64(p + g_nDocOffTableSize);
    m_nGlobalOffset = Le64(p + g_nDocOffGlobalOffset);
    m_nGlobalSize = Le64(p + g_nDocOffGlobalSize);
    m_nRowOffset = Le64(p + g_nDocOffRowOffset);

    if (m_nGlobalCount > g_nDocMaxFeatures || m_nSampleCount > g_nDocMaxFeatures) {
        return Refuse(QVClaStatus::eBadHeader, "feature count above 65536");
    }
    if (m_nStride < g_nDocMinStride || m_nStride > g_nDocMaxStride) return Refuse(QVClaStatus::eBadHeader, "stride");
    if (Le32(p + g_nDocOffReserved) != 0) return Refuse(QVClaStatus::eBadHeader, "reserved header field");
    if (nTableOffset != g_nDocHeaderSize) return Refuse(QVClaStatus::eBadHeader, "feature table offset");
    constexpr uint64_t nMax = std::numeric_limits<uint64_t>::max();
    // The first test keeps the sum from wrapping: a table size of 2^64 - 100 plus 136 would come
    // out as 36. The row offset below is guarded the same way.
    if (m_nTableSize > nMax - g_nDocHeaderSize || m_nGlobalOffset != g_nDocHeaderSize + m_nTableSize) {
        return Refuse(QVClaStatus::eBadHeader, "global area offset");
    }
    if (m_nGlobalSize > nMax - m_nGlobalOffset || m_nRowOffset != m_nGlobalOffset + m_nGlobalSize) {
        return Refuse(QVClaStatus::eBadHeader, "row area offset");
    }
    const uint64_t nFeatures = uint64_t{m_nGlobalCount} + m_nSampleCount;
    // One feature needs 24 + 4 = 28 bytes with an empty name and at most 24 + 8192 + 4 = 8220. The
    // lower bound also guarantees the 4 CRC bytes that ReadFeatureTable subtracts.
    const uint64_t nLeast = g_nDocEntryFixed * nFeatures + g_nDocTableCrcSize;
    const uint64_t nMost = (g_nDocEntryFixed + 2 * g_nDocMaxNameUnits) * nFeatures + g_nDocTableCrcSize;
    if (m_nTableSize < nLeast || m_nTableSize > nMost) {
        return Refuse(QVClaStatus::eBadHeader, "feature table size the features cannot fill");
    }
    // Rule 2's last check: a sound header whose areas end past the file.
    if (m_nRowOffset > nFile) return Refuse(QVClaStatus::eTooSmall, "areas past the end");
    return true;
}

// Advances *pnPos only if the entry is accepted. The position must not be past nEnd on entry, or
// the subtractions for the remaining bytes would wrap.
bool FormatOracle::ReadEntry(uint64_t* pnPos, uint64_t nEnd, OracleFeature* pFeature) {
    const uint8_t* p = m_aBytes.data();
    uint64_t nPos = *pnPos;
    if (nEnd - nPos < g_nDocEntryFixed) return Refuse(QVClaStatus::eBadFeatureTable, "entry past the table");
    pFeature->m_nId = static_cast<int32_t>(Le32(p + nPos + 0));
    pFeature->m_nType = static_cast<int32_t>(Le32(p + nPos + 4));
    pFeature->m_nSize = static_cast<int32_t>(Le32(p + nPos + 8));
    pFeature->m_nAttribute = static_cast<int32_t>(Le32(p + nPos + 12));
    pFeature->m_nWidth = Le32(p + nPos + 16);
    const uint32_t nUnits = Le32(p + nPos + 20);
    nPos += g_nDocEntryFixed;
    if (nUnits > g_nDocMaxNameUnits) return Refuse(QVClaStatus::eBadFeatureTable, "name length");
    if (nEnd - nPos < 2 * uint64_t{nUnits}) return Refuse(QVClaStatus::eBadFeatureTable, "name past the table");
    for (uint32_t i = 0; i < nUnits; ++i) pFeature->m_aName.push_back(Le16(p + nPos + 2 * i));
    nPos += 2 * uint64_t{nUnits};

    const uint32_t nWidth = pFeature->m_nWidth;
    // Three cases: type 20 needs width 64 whatever its size field says, type 100 with size 300
    // needs width 300, and a code the document does not list may have any width from 1 to 65536.
    const uint32_t nKnown = DocKnownWidth(pFeature->m_nType);
    bool bWidthOk;
    if (nKnown != 0) {
        bWidthOk = nWidth == nKnown;
    } else if (pFeature->m_nType == g_nDocTypeRaw) {
        bWidthOk = pFeature->m_nSize >= 1 && static_cast<uint32_t>(pFeature->m_nSize) <= g_nDocMaxWidth &&
                   nWidth == static_cast<uint32_t>(pFeature->m_nSize);
    } else {
        bWidthOk = nWidth >= 1 && nWidth <= g_nDocMaxWidth;
    }
    if (!bWidthOk) return Refuse(QVClaStatus::eBadFeatureTable, "width of the type code");
    *pnPos = nPos;
    return true;
}

// Reading rule 3.
bool FormatOracle::ReadFeatureTable() {
    const uint8_t* p = m_aBytes.data();
    const uint64_t nEnd = g_nDocHeaderSize + m_nTableSize - g_nDocTableCrcSize;  // entries end, CRC begins
    // The salt comes first, so a table taken from a file with a different salt fails even if its
    // bytes are intact.
    uint32_t nCrc = ReferenceCrc32c(0, m_aSalt, 4);
    nCrc = ReferenceCrc32c(nCrc, p + g_nDocHeaderSize, static_cast<size_t>(nEnd - g_nDocHeaderSize));
    if (nCrc != Le32(p + nEnd)) return Refuse(QVClaStatus::eBadFeatureTable, "table CRC");

    uint64_t nPos = g_nDocHeaderSize;
    // The rate pair takes the first 32 bytes of the global area. A first global of width 4 then
    // starts at 32 and takes 2 x (4 + 8) = 24 bytes, so the next one starts at 56.
    uint64_t nPairAt = m_nGlobalOffset + DocPairSize(g_nDocRateWidth);
    for (uint32_t i = 0; i < m_nGlobalCount; ++i) {
        OracleFeature feature;
        if (!ReadEntry(&nPos, nEnd, &feature)) return false;
        feature.m_nOffset = nPairAt;
        nPairAt += DocPairSize(feature.m_nWidth);
        m_aGlobals.push_back(std::move(feature));
    }
    // For samples m_nOffset counts from the start of the row, not of the file as for globals.
    // Widths 8 and 4 give the offsets 0 and 8, and with the row CRC the stride must be 16.
    uint64_t nInRow = 0;
    for (uint32_t i = 0; i < m_nSampleCount; ++i) {
        OracleFeature feature;
        if (!ReadEntry(&nPos, nEnd, &feature)) return false;
        feature.m_nOffset = nInRow;
        nInRow += feature.m_nWidth;
        m_aSamples.push_back(std::move(feature));
    }
    if (nPos != nEnd) return Refuse(QVClaStatus::eBadFeatureTable, "entries do not fill the table");
    // At most 65536 x 2 x (65536 + 8) bytes: no overflow.
    if (nPairAt - m_nGlobalOffset != m_nGlobalSize) return Refuse(QVClaStatus::eBadFeatureTable, "global area size");
    if (nInRow + g_nDocRowCrcSize != m_nStride) return Refuse(QVClaStatus::eBadFeatureTable, "row stride");
    return true;
}

// Gives the value of the newer sound slot, or nothing if both fail. One sound slot is enough, so a
// write that broke off in the other slot does not lose the value.
std::optional<std::vector<uint8_t>> FormatOracle::ReadPair(uint64_t nOffset, uint32_t nWidth, uint32_t nNumber) const {
    const uint64_t nSlot = nWidth + g_nDocSlotExtra;
    assert(nOffset + 2 * nSlot <= m_aBytes.size());
    const uint8_t* pA = m_aBytes.data() + nOffset;
    const uint8_t* pB = pA + nSlot;
    const bool bA = DocSlotCrc(m_aSalt, nNumber, pA, nWidth) == Le32(pA + nWidth + 4);
    const bool bB = DocSlotCrc(m_aSalt, nNumber, pB, nWidth) == Le32(pB + nWidth + 4);
    const uint8_t* pValue = nullptr;
    if (bA && bB) {
        // The signed difference keeps the order right when the sequence number wraps: A =
        // 0xFFFFFFFF and B = 0 give 1, so B is newer. Equal numbers choose A.
        const uint32_t nDelta = Le32(pB + nWidth) - Le32(pA + nWidth);
        pValue = static_cast<int32_t>(nDelta) > 0 ? pB : pA;
    } else if (bA) {
        pValue = pA;
    } else if (bB) {
        pValue = pB;
    } else {
        return std::nullopt;
    }
    return std::vector<uint8_t>(pValue, pValue + nWidth);
}

// Stricter than ReadPair: each slot must be sound or consist of zero bytes only. It does not say
// that there is a value, since two slots of zeros pass here.
bool FormatOracle::PairWhole(uint64_t nOffset, uint32_t nWidth, uint32_t nNumber) const {
    const uint64_t nSlot = nWidth + g_nDocSlotExtra;
    assert(nOffset + 2 * nSlot <= m_aBytes.size());
    for (const uint8_t* pSlot : {m_aBytes.data() + nOffset, m_aBytes.data() + nOffset + nSlot}) {
        if (DocSlotCrc(m_aSalt, nNumber, pSlot, nWidth) == Le32(pSlot + nWidth + 4)) continue;
        if (std::any_of(pSlot, pSlot + nSlot, [](uint8_t n) { return n != 0; })) return false;
    }
    return true;
}

// Reading rule 4.
void FormatOracle::ReadState() {
    const uint8_t* p = m_aBytes.data();
    // Read before the state is judged, because CountRows starts from this word even if neither
    // state slot is sound.
    m_nCommitted = Le64(p + g_nDocOffCommitted);
    const auto state = ReadPair(g_nDocOffStateA, g_nDocStateWidth, g_nDocStateNumber);
    m_bStateSound = state.has_value();
    if (!m_bStateSound) return;  // durable 0, no clean close
    m_nDurable = Le64(state->data());
    m_nFlags = Le32(state->data() + g_nDocStateOffFlags);
    // Kept as stored; CountRows takes it for a count check only if the flag for it is set along
    // with the clean close.
    m_nStateReserved = Le32(state->data() + g_nDocStateOffCountCheck);
    m_bCleanClose = (m_nFlags & g_nDocFlagCleanClose) != 0;
}

// The row must lie wholly within the file. Counted rows do, because CountRows never counts more
// than are held.
bool FormatOracle::RowPasses(uint64_t nRow) const {
    assert(nRow < m_nRowsHeld);
    const uint8_t* pRow = m_aBytes.data() + m_nRowOffset + nRow * m_nStride;
    const size_t nValues = m_nStride - g_nDocRowCrcSize;
    return DocRowCrc(m_aSalt, nRow, pRow, nValues) == Le32(pRow + nValues);
}

bool FormatOracle::RowIsZero(uint64_t nRow) const {
    const uint8_t* pRow = m_aBytes.data() + m_nRowOffset + nRow * m_nStride;
    return std::all_of(pRow, pRow + m_nStride, [](uint8_t n) { return n == 0; });
}

// The range tests come first: they keep a negative row out of the cast and meet the assertion in
// RowPasses.
bool FormatOracle::RowReadable(int64_t llRow) const {
    return llRow >= 0 && llRow < m_llRowCount && RowPasses(static_cast<uint64_t>(llRow));
}

// Points into the oracle's own bytes, so it is valid as long as the oracle. It does not check the
// row's CRC; callers ask RowReadable first.
const uint8_t* FormatOracle::SampleValue(uint64_t nRow, size_t nFeature) const {
    assert(nRow < m_nRowsHeld && nFeature < m_aSamples.size());
    return m_aBytes.data() + m_nRowOffset + nRow * m_nStride + m_aSamples[nFeature].m_nOffset;
}

// Reading rules 5 and 6.
void FormatOracle::CountRows() {
    // The division drops an incomplete last row: 1000 bytes at a stride of 300 hold 3 rows.
    m_nRowsHeld = (m_aBytes.size() - m_nRowOffset) / m_nStride;
    // The count check belongs to the clean close (rule 5): bit 1 without
    // bit 0 is nothing a writer leaves, and rule 6 reads no flag.
    const bool bCheck = m_rules.m_bStateCountCheck && m_bCleanClose && (m_nFlags & g_nDocFlagCountCheck) != 0;
    m_bCountCheckFailed = bCheck && m_nStateReserved != DocCountCheck(m_aSalt, m_nCommitted);
    uint64_t n = 0;
    if (!m_rules.m_bCleanCloseCountIsFinal || !m_bCleanClose) {
        n = WalkBack(m_nCommitted);
    } else if (!m_bCountCheckFailed) {
        m_bCountFinal = true;
        m_nFinalCount = m_nCommitted;
        // With 10 rows committed and 8 held the count is 8, while the final count stays 10, from
        // which FindDamage gets 2 missing rows.
        n = std::min(m_nCommitted, m_nRowsHeld);
    } else if (m_nStateReserved == DocCountCheck(m_aSalt, m_nRowsHeld)) {
        // The close cut the file to its rows, so their number may still tell.
        m_bCountFinal = true;
        // If the word was changed to 500 but the check was made for the 40 rows held, 40 is the
        // count. The failed check still marks the file as damaged.
        m_nFinalCount = m_nRowsHeld;
        n = m_nRowsHeld;
    } else {
        // Neither number matches the check, so the count is found as for a file that was not
        // closed cleanly, and it is not final.
        n = WalkBack(m_nCommitted);
    }
    // n <= rows held <= file size: fits an int64.
    m_llRowCount = static_cast<int64_t>(n);
}

// A row of zero bytes fails here whatever its CRC (the document: a reader
// may pass a zero tail 8 bytes at a time), and only the rows that hold
// bytes count toward the bound. The input has no holes: all its bytes are
// data.
uint64_t FormatOracle::WalkBack(uint64_t nCount) {
    uint64_t n = std::min(nCount, m_nRowsHeld);
    // At a stride of 1024 bytes the walk may pass 65536 failing rows that hold bytes.
    const uint64_t nMaxSteps = std::max<uint64_t>(1, g_nDocMaxWalkBackBytes / m_nStride);
    uint64_t nSteps = 0;
    // Rows below the durable count are not tested here, so a failing one stays counted and shows
    // up as damage. With 2 durable and 6 committed rows, row 5 zero, row 4 failing and row 3
    // sound, the walk ends at 4.
    while (n > m_nDurable) {
        if (!RowIsZero(n - 1)) {
            if (RowPasses(n - 1)) break;
            if (nSteps == nMaxSteps) {
                // The failing row at which the walk gives up stays in the count, and FindDamage
                // treats the flag as damage.
                m_bWalkBackBounded = true;
                break;
            }
            ++nSteps;
        }
        --n;
    }
    return n;
}

// The verification pass's view: damage is a failing row the count covers,
// a row a final count owes that is gone, a count that fails its check, a
// durable row that is gone, a global value without a sound slot.
void FormatOracle::FindDamage() {
    auto markRow = [this](uint64_t nRow) {
        // Rows are marked in rising order, so the first one marked is the lowest; a negative value
        // means none yet.
        if (m_llFirstDamagedRow < 0) m_llFirstDamagedRow = static_cast<int64_t>(nRow);
        ++m_llDamagedRows;
    };
    const uint64_t nCount = static_cast<uint64_t>(m_llRowCount);
    for (uint64_t r = 0; r < nCount; ++r) {
        if (!RowPasses(r)) markRow(r);
    }
    if (m_bCountFinal) {
        // No tail after a clean close: every row its count owes is held.
        if (m_nFinalCount > m_nRowsHeld) {
            const uint64_t nMissing = m_nFinalCount - m_nRowsHeld;
            // The committed word may be any 64-bit number, so a difference too large for the field
            // is cut to INT64_MAX.
            m_llRowsMissing = nMissing > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(nMissing);
        }
    } else if (m_bCleanClose && !m_rules.m_bCleanCloseCountIsFinal) {
        // Read as before rule 5: the walk-back ran, and the rows a clean
        // close counted that it walked over are damage.
        const uint64_t nHeldCounted = std::min(m_nCommitted, m_nRowsHeld);
        // With 10 rows committed, 8 held and the walk ending at 6, rows 6 and 7 are marked and 2
        // more are missing.
        for (uint64_t r = nCount; r < nHeldCounted; ++r) markRow(r);
        if (m_nCommitted > m_nRowsHeld) {
            const uint64_t nMissing = m_nCommitted - m_nRowsHeld;
            m_llRowsMissing = nMissing > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(nMissing);
        }
    }
    // Rows below the durable count are never missing: a count (committed
    // word or file size) that ends below it lost durable rows.
    m_bDurableRowMissing = m_nDurable > nCount;
    for (size_t i = 0; i < m_aGlobalValues.size(); ++i) {
        if (!m_aGlobalValues[i].has_value()) {
            // Just the first index is kept. Values the constructor reset after a clean close are
            // found here as well.
            m_nFirstDamagedGlobal = static_cast<int32_t>(i);
            break;
        }
    }
    // The state pair is a slot pair like a global's (number 0xFFFFFFFE): a
    // reader takes durable 0 from a pair without a sound slot, and the pass
    // calls it damage, as for any value that fails its checksum (a writer
    // never leaves both slots unsound).
    m_bDamaged = m_llDamagedRows > 0 || m_llRowsMissing > 0 || m_bDurableRowMissing || m_nFirstDamagedGlobal >= 0 ||
                 !m_rateBits.has_value() || !m_bStateSound || m_bStateCopyDamaged || m_bCountCheckFailed ||
                 m_bWalkBackBounded;
}

}  // namespace QVFuzz
