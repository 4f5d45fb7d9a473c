#include "SlotPair.h"

#include "Crc32c.h"

#include <QVClaTypeTraits.h>

#include <cstring>

namespace Cla {

namespace {

// Serial-number order of two slot sequence numbers (they differ by one
// when both slots are sound, so wrapping at 2^32 is harmless).
bool SeqNewer(uint32_t a, uint32_t b) {
    // With a = 0 and b = 0xFFFFFFFF the difference is 1, so 0 counts as newer.
    return static_cast<int32_t>(a - b) > 0;
}

// The CRC's prefix, (global number u32, seq u32) as stored, is one
// little-endian u64.
uint32_t SlotCrc(uint32_t nSaltCrc, const uint8_t* pSlot, uint32_t nNumber, size_t nWidth) {
    const uint64_t nPrefix = uint64_t{nNumber} | uint64_t{GetLe32(pSlot + nWidth)} << 32;
    return g_pfnCrc32cExtendU64(nSaltCrc, nPrefix, pSlot, nWidth);
}

bool IsSlotSound(uint32_t nSaltCrc, const uint8_t* pSlot, uint32_t nNumber, size_t nWidth) {
    return SlotCrc(nSaltCrc, pSlot, nNumber, nWidth) == GetLe32(pSlot + nWidth + 4);
}

// A word at a time (a slot is at least the 8 bytes of its trailer); the
// order of the bytes in a word does not matter for zero.
bool IsSlotZero(const uint8_t* pSlot, size_t nSlot) {
    uint64_t nAny = 0;
    size_t i = 0;
    for (; i + 8 <= nSlot; i += 8) {
        uint64_t nWord;
        std::memcpy(&nWord, pSlot + i, sizeof nWord);
        nAny |= nWord;
    }
    if (i + 4 <= nSlot) {
        uint32_t nWord;
        std::memcpy(&nWord, pSlot + i, sizeof nWord);
        nAny |= nWord;
        i += 4;
    }
    for (; i < nSlot; ++i) nAny |= pSlot[i];
    return nAny == 0;
}

// The newer of two slots by their soundness and seqs (see NewerSlot).
int Newer(bool bA, bool bB, const uint8_t* pPair, size_t nWidth, uint32_t* pnSeq) {
    const uint32_t nSeqA = GetLe32(pPair + nWidth);
    const uint32_t nSeqB = GetLe32(pPair + 2 * nWidth + g_nSlotTrailerSize);
    if (bA && (!bB || !SeqNewer(nSeqB, nSeqA))) {
        *pnSeq = nSeqA;
        return 0;
    }
    if (bB) {
        *pnSeq = nSeqB;
        return 1;
    }
    return -1;
}

}  // namespace

int NewerSlot(uint32_t nSaltCrc, const uint8_t* pPair, uint32_t nNumber, size_t nWidth, uint32_t* pnSeq) {
    const bool bA = IsSlotSound(nSaltCrc, pPair, nNumber, nWidth);
    const bool bB = IsSlotSound(nSaltCrc, pPair + nWidth + g_nSlotTrailerSize, nNumber, nWidth);
    return Newer(bA, bB, pPair, nWidth, pnSeq);
}

PairLook LookAtPair(uint32_t nSaltCrc, const uint8_t* pPair, uint32_t nNumber, size_t nWidth) {
    const size_t nSlot = nWidth + g_nSlotTrailerSize;
    const bool bA = IsSlotSound(nSaltCrc, pPair, nNumber, nWidth);
    const bool bB = IsSlotSound(nSaltCrc, pPair + nSlot, nNumber, nWidth);
    PairLook look;
    look.m_nNewer = Newer(bA, bB, pPair, nWidth, &look.m_nSeq);
    look.m_bWhole = (bA || IsSlotZero(pPair, nSlot)) && (bB || IsSlotZero(pPair + nSlot, nSlot));
    return look;
}

size_t WriteSlot(uint32_t nSaltCrc, uint8_t* pPair, uint32_t nNumber, const uint8_t* pValue, size_t nWidth) {
    uint32_t nSeq = 0;
    const int nNewer = NewerSlot(nSaltCrc, pPair, nNumber, nWidth, &nSeq);
    // Only a current A sends the write to B; with B current or neither sound (-1), A is written.
    const size_t nAt = nNewer == 0 ? nWidth + g_nSlotTrailerSize : 0;
    uint8_t* pSlot = pPair + nAt;
    std::memmove(pSlot, pValue, nWidth);
    PutLe32(pSlot + nWidth, nNewer < 0 ? 1 : nSeq + 1);
    // Must come last: SlotCrc reads the value and seq back from the slot.
    PutLe32(pSlot + nWidth + 4, SlotCrc(nSaltCrc, pSlot, nNumber, nWidth));
    return nAt;
}

void WriteFreshSlot(uint32_t nSaltCrc, uint8_t* pPair, uint32_t nNumber, const uint8_t* pValue, size_t nWidth) {
    std::memmove(pPair, pValue, nWidth);
    PutLe32(pPair + nWidth, 1);
    PutLe32(pPair + nWidth + 4, SlotCrc(nSaltCrc, pPair, nNumber, nWidth));
}

void EncodeState(const StateValue& state, uint8_t* pValue) {
    // Bytes that no field covers become zero, so equal states encode to equal bytes.
    std::memset(pValue, 0, g_nStateValueSize);
    PutLe64(pValue + g_nStateDurableRows, state.m_nDurableRows);
    PutLe32(pValue + g_nStateFlags, state.m_nFlags);
    PutLe32(pValue + g_nStateCountCheck, state.m_nCountCheck);
}

StateValue DecodeState(const uint8_t* pValue) {
    StateValue state;
    state.m_nDurableRows = GetLe64(pValue + g_nStateDurableRows);
    state.m_nFlags = GetLe32(pValue + g_nStateFlags);
    state.m_nCountCheck = GetLe32(pValue + g_nStateCountCheck);
    return state;
}

uint32_t CountCheck(uint32_t nSaltCrc, uint64_t nCount) {
    uint8_t aCount[8];
    PutLe64(aCount, nCount);
    return Crc32cExtend(nSaltCrc, aCount, sizeof aCount);
}

}  // namespace Cla
