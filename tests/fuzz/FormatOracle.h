// An independent reader of the column archive format, written from
// docs/format.md alone, that the structured fuzz target compares the
// library against. It is plain on purpose: one pass over the bytes in the
// order of the document's "Reading" section, every count checked against
// the bytes it was given, no shortcut. Its work is bounded by the bytes it
// holds: it never visits a row the input does not contain.
#pragma once

#include <QVClaStatus.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QVFuzz {

// Two reading rules of docs/format.md that came after the first engine,
// each behind a switch so that a file can also be read as before them (to
// show what a rule changes). Both on: the oracle reads as the document's
// "Reading" section says.
struct OracleRules {
    // Reading rule 5: a file whose state slot says clean close has a final
    // committed count: no walk-back over failing rows; rows it counts that
    // fail their checksum, or that the file no longer holds, are damage.
    // The row count is still clamped to the rows the file holds (a count
    // cannot hand out rows that are not there). Off, a clean close's count
    // is walked back over as after a crash, and the rows walked over are
    // damage.
    bool m_bCleanCloseCountIsFinal = true;
    // Reading rule 5, state flag bit 1 ("count check present") beside the
    // clean-close bit: bytes 12-15 of the state value are CRC(salt,
    // committed count as u64); a mismatch is damage, and the count is then
    // the rows the file holds if their number passes the check, else found
    // as for an unclosed file (rule 6). Off, bit 1 and bytes 12-15 are not
    // looked at.
    bool m_bStateCountCheck = true;
    // Reading rule 8: after a clean close a slot pair (a global value, the
    // sample rate, the state) with a slot that is neither sound nor all zero
    // is damaged, its value unreadable. Off, the other slot's value stands
    // as before a clean close.
    bool m_bCleanCloseSlotsWhole = true;
};

struct OracleFeature {
    int32_t m_nId = 0;
    int32_t m_nType = 0;
    int32_t m_nSize = 0;
    int32_t m_nAttribute = 0;
    uint32_t m_nWidth = 0;
    std::vector<uint16_t> m_aName;  // UTF-16 code units as stored
    uint64_t m_nOffset = 0;         // global: file offset of its pair; sample: offset in the row
};

class FormatOracle {
public:
    FormatOracle(const uint8_t* pData, size_t nSize, OracleRules rules = OracleRules{});

    // eOk for a file that opens; otherwise the first reading rule it breaks.
    QVClaStatus GetOpenStatus() const { return m_eOpenStatus; }
    bool IsValid() const { return m_eOpenStatus == QVClaStatus::eOk; }
    // Which check refused the file, for messages.
    const std::string& GetReason() const { return m_strReason; }

    // The rest describes a valid file only.
    uint16_t GetMajor() const { return m_nMajor; }
    uint16_t GetMinor() const { return m_nMinor; }
    uint16_t GetContentType() const { return m_nContentType; }
    uint16_t GetContentVersion() const { return m_nContentVersion; }
    const std::vector<OracleFeature>& GetGlobalFeatures() const { return m_aGlobals; }
    const std::vector<OracleFeature>& GetSampleFeatures() const { return m_aSamples; }

    uint64_t GetCommittedWord() const { return m_nCommitted; }  // header bytes 80-87 as stored
    bool IsStateSound() const { return m_bStateSound; }
    uint64_t GetDurableRows() const { return m_nDurable; }
    bool IsCleanClose() const { return m_bCleanClose; }
    uint64_t GetRowsHeld() const { return m_nRowsHeld; }  // whole rows the file size holds
    int64_t GetRowCount() const { return m_llRowCount; }

    // Row r (0 <= r < rows held) passes its CRC.
    bool RowPasses(uint64_t nRow) const;
    // A read of row r succeeds: r is below the row count and passes its CRC.
    bool RowReadable(int64_t llRow) const;
    // The value bytes of sample feature i in row r (r < rows held).
    const uint8_t* SampleValue(uint64_t nRow, size_t nFeature) const;

    // The newer sound slot's value; empty when neither slot is sound.
    const std::optional<std::vector<uint8_t>>& GetGlobalValue(size_t nFeature) const { return m_aGlobalValues[nFeature]; }
    const std::optional<uint64_t>& GetSampleRateBits() const { return m_rateBits; }

    // What the verification pass must find.
    bool IsDamaged() const { return m_bDamaged; }
    int64_t GetFirstDamagedRow() const { return m_llFirstDamagedRow; }  // -1 when none
    int64_t GetDamagedRows() const { return m_llDamagedRows; }
    int32_t GetFirstDamagedGlobal() const { return m_nFirstDamagedGlobal; }  // -1 when none
    bool IsRateDamaged() const { return !m_rateBits.has_value(); }
    int64_t GetRowsMissing() const { return m_llRowsMissing; }  // counted by a clean close, not held
    // The row count ends below the durable rows (the file or its committed
    // count lost rows a flush had made durable).
    bool IsDurableRowMissing() const { return m_bDurableRowMissing; }
    bool IsCountCheckFailed() const { return m_bCountCheckFailed; }
    // The count was final (rule 5) rather than found by a walk-back (rule 6).
    bool IsCountFinal() const { return m_bCountFinal; }
    // The walk-back met its bound (64 MiB of rows that hold bytes) with rows
    // still failing: they stay counted, and the open reports damage.
    bool IsWalkBackBounded() const { return m_bWalkBackBounded; }
    // Damage a reader knows from its open, before reading a row: all that
    // the pass finds but failing rows (a count that fails its check, rows a
    // final count owes that the file does not hold, a walk-back cut off by
    // its bound, a lost durable row, a pair of the head with no sound slot
    // or a failing copy: a pair with one sound copy still reads right, yet
    // the file lost its redundancy).
    bool IsDamagedAtOpen() const {
        return m_bCountCheckFailed || (m_bCountFinal && m_llRowsMissing > 0) || m_bWalkBackBounded ||
               m_bDurableRowMissing || m_nFirstDamagedGlobal >= 0 || !m_rateBits.has_value() || !m_bStateSound ||
               m_bStateCopyDamaged;
    }

private:
    bool Refuse(QVClaStatus eStatus, std::string strReason);
    bool ReadHeader();
    bool ReadFeatureTable();
    bool ReadEntry(uint64_t* pnPos, uint64_t nEnd, OracleFeature* pFeature);
    // The value of the pair at nOffset (both slots inside the file), or empty.
    std::optional<std::vector<uint8_t>> ReadPair(uint64_t nOffset, uint32_t nWidth, uint32_t nNumber) const;
    // Each slot of the pair is sound or all zero.
    bool PairWhole(uint64_t nOffset, uint32_t nWidth, uint32_t nNumber) const;
    void ReadState();
    void CountRows();
    // Rule 6 from a count: clamped to the rows held, walked back over
    // failing rows above the durable count, within the bound.
    uint64_t WalkBack(uint64_t nCount);
    bool RowIsZero(uint64_t nRow) const;
    void FindDamage();

    std::vector<uint8_t> m_aBytes;
    OracleRules m_rules;
    QVClaStatus m_eOpenStatus = QVClaStatus::eOk;
    std::string m_strReason;

    uint16_t m_nMajor = 0, m_nMinor = 0, m_nContentType = 0, m_nContentVersion = 0;
    uint8_t m_aSalt[4] = {};
    uint32_t m_nGlobalCount = 0, m_nSampleCount = 0, m_nStride = 0;
    uint64_t m_nTableSize = 0, m_nGlobalOffset = 0, m_nGlobalSize = 0, m_nRowOffset = 0;
    std::vector<OracleFeature> m_aGlobals, m_aSamples;

    uint64_t m_nCommitted = 0;
    bool m_bStateSound = false;
    uint64_t m_nDurable = 0;
    uint32_t m_nFlags = 0;
    uint32_t m_nStateReserved = 0;
    bool m_bCleanClose = false;
    uint64_t m_nRowsHeld = 0;
    int64_t m_llRowCount = -1;

    std::vector<std::optional<std::vector<uint8_t>>> m_aGlobalValues;
    std::optional<uint64_t> m_rateBits;

    bool m_bDamaged = false;
    int64_t m_llFirstDamagedRow = -1;
    int64_t m_llDamagedRows = 0;
    int32_t m_nFirstDamagedGlobal = -1;
    int64_t m_llRowsMissing = 0;
    bool m_bDurableRowMissing = false;
    bool m_bCountCheckFailed = false;
    bool m_bStateCopyDamaged = false;  // rule 8 for the state pair
    bool m_bCountFinal = false;
    uint64_t m_nFinalCount = 0;  // with m_bCountFinal: the count rule 5 took (committed, or the rows held)
    bool m_bWalkBackBounded = false;
};

// CRC(salt, number as u32, seq as stored, value) of the slot at p of width w.
uint32_t DocSlotCrc(const uint8_t* pSalt, uint32_t nNumber, const uint8_t* pSlot, uint32_t nWidth);
// CRC(salt, r as u64, value bytes) of a row.
uint32_t DocRowCrc(const uint8_t* pSalt, uint64_t nRow, const uint8_t* pValues, size_t nValueBytes);
// CRC(salt, committed count as u64): the count check of a clean close.
uint32_t DocCountCheck(const uint8_t* pSalt, uint64_t nCommitted);

}  // namespace QVFuzz
