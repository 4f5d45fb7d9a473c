// The two header words that change while other processes read: the
// committed count and the header CRC word, each loaded and stored as one
// aligned word so that a reader never sees half of an update. pHead is the
// start of the header (a mapping, or the writer's copy of the head).
#pragma once

#include "Format.h"

#include <QVClaTypeTraits.h>

#include <cstdint>
#include <cstring>

namespace Cla {

// The committed count: little-endian in the file; stored (release) after
// the rows it counts are sealed, loaded (acquire) before they are read.
inline uint64_t LoadCommittedWord(const uint8_t* pHead) {
    const uint64_t nWord =
        __atomic_load_n(reinterpret_cast<const uint64_t*>(pHead + g_nOffCommittedRows), __ATOMIC_ACQUIRE);
    uint8_t aBytes[8];
    std::memcpy(aBytes, &nWord, sizeof aBytes);
    return GetLe64(aBytes);
}
inline void StoreCommittedWord(uint8_t* pHead, uint64_t n) {
    uint8_t aBytes[8];
    PutLe64(aBytes, n);
    uint64_t nWord;
    std::memcpy(&nWord, aBytes, sizeof nWord);
    __atomic_store_n(reinterpret_cast<uint64_t*>(pHead + g_nOffCommittedRows), nWord, __ATOMIC_RELEASE);
}

// The header CRC as stored (raw, compared only for equality), loaded after
// the count: a writer that rewrites the layout (ClearData,
// WriteHeaderAndFeatures) changes it before it commits a row of the new
// layout, so a count that merely came back to the same value is still
// told apart.
inline uint32_t LoadHeaderCrcWord(const uint8_t* pHead) {
    static_assert(g_nOffHeaderCrc % 4 == 0, "the header CRC word is loaded atomically");
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(pHead + g_nOffHeaderCrc), __ATOMIC_ACQUIRE);
}

}  // namespace Cla
