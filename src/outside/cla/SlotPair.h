// Slot pairs: how a global value, the sample rate and the state are kept
// so that a write cut short falls back to the previous value. A pair is
// slots A and B; a slot is value | seq u32 | CRC u32 over (salt, global
// number u32, seq, value). The value of a pair is its sound slot with the
// newer seq; a write overwrites the other slot with seq + 1.
#pragma once

#include "Format.h"

#include <cstddef>
#include <cstdint>

namespace Cla {

// The index (0 = A, 1 = B) of the sound slot with the newer seq (its seq in
// *pnSeq), or -1 when neither slot is sound.
int NewerSlot(uint32_t nSaltCrc, const uint8_t* pPair, uint32_t nNumber, size_t nWidth, uint32_t* pnSeq);

// A reader's look at a pair, each slot's checksum computed once: what
// NewerSlot gives (m_nNewer, m_nSeq) and whether each slot of the pair is
// sound or all zero (never written). After a clean close every slot write
// has completed, so a slot that is neither is damage (m_bWhole false), and
// the pair's value cannot be told: the failing slot may have held the
// newer one.
struct PairLook {
    int m_nNewer = -1;
    uint32_t m_nSeq = 0;
    bool m_bWhole = false;
};
PairLook LookAtPair(uint32_t nSaltCrc, const uint8_t* pPair, uint32_t nNumber, size_t nWidth);

// Overwrites the slot that does not hold the current value; the byte
// offset of that slot in the pair (to write it out: nWidth + trailer bytes).
size_t WriteSlot(uint32_t nSaltCrc, uint8_t* pPair, uint32_t nNumber, const uint8_t* pValue, size_t nWidth);

// Slot A of a cleared pair with seq 1; slot B is left as it is (zero).
void WriteFreshSlot(uint32_t nSaltCrc, uint8_t* pPair, uint32_t nNumber, const uint8_t* pValue, size_t nWidth);

// The state value (the pair at g_nOffStateSlots).
struct StateValue {
    uint64_t m_nDurableRows = 0;
    uint32_t m_nFlags = 0;
    uint32_t m_nCountCheck = 0;  // with g_nFlagCountCheck: CountCheck(committed count)
};
void EncodeState(const StateValue& state, uint8_t* pValue);  // g_nStateValueSize bytes
StateValue DecodeState(const uint8_t* pValue);
// What a clean close stores beside its final count, so that a changed
// count word shows: CRC-32C(salt, count as u64).
uint32_t CountCheck(uint32_t nSaltCrc, uint64_t nCount);

}  // namespace Cla
