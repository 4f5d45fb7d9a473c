// The crc32 instruction's steps over a row, for the routines that check
// rows (Crc32c.cpp, and a reader's read of one row, which takes them inline
// for its file's row length). x86-64 only (QV_CRC32C_X86); every function
// here runs only where the CPU has SSE4.2 (Crc32cIsHardware).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_CRC32C_X86 1
#include <nmmintrin.h>

namespace Cla {

// x86 is little-endian: a load is the bytes in file order.
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);  // x86: a little-endian word as it is
    return v;
}

inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A row's bytes after its index, nWords words and then nTail (< 8) bytes,
// with no test made byte by byte: whole blocks of 8 words, then a jump into
// a run of the last words (each word one instruction at a fixed distance
// from their end), then a jump to the steps of the last bytes. For a run of
// rows of one length the split is made once (SealedRunHardware).
__attribute__((target("sse4.2"))) inline uint32_t RowSteps(uint64_t c, const uint8_t* p, size_t nWords, size_t nTail) {
    size_t n = nWords;
    for (; n >= 8; n -= 8, p += 64) {
        for (size_t w = 0; w < 8; ++w) c = _mm_crc32_u64(c, Load64(p + 8 * w));
    }
    const uint8_t* const pEnd = p + 8 * n;  // the end of the words, where the bytes left start
    switch (n) {
        case 7: c = _mm_crc32_u64(c, Load64(pEnd - 56)); [[fallthrough]];
        case 6: c = _mm_crc32_u64(c, Load64(pEnd - 48)); [[fallthrough]];
        case 5: c = _mm_crc32_u64(c, Load64(pEnd - 40)); [[fallthrough]];
        case 4: c = _mm_crc32_u64(c, Load64(pEnd - 32)); [[fallthrough]];
        case 3: c = _mm_crc32_u64(c, Load64(pEnd - 24)); [[fallthrough]];
        case 2: c = _mm_crc32_u64(c, Load64(pEnd - 16)); [[fallthrough]];
        case 1: c = _mm_crc32_u64(c, Load64(pEnd - 8)); [[fallthrough]];
        default: break;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    switch (nTail) {
        case 7: return _mm_crc32_u8(_mm_crc32_u16(_mm_crc32_u32(c32, Load32(pEnd)), Load16(pEnd + 4)), pEnd[6]);
        case 6: return _mm_crc32_u16(_mm_crc32_u32(c32, Load32(pEnd)), Load16(pEnd + 4));
        case 5: return _mm_crc32_u8(_mm_crc32_u32(c32, Load32(pEnd)), pEnd[4]);
        case 4: return _mm_crc32_u32(c32, Load32(pEnd));
        case 3: return _mm_crc32_u8(_mm_crc32_u16(c32, Load16(pEnd)), pEnd[2]);
        case 2: return _mm_crc32_u16(c32, Load16(pEnd));
        case 1: return _mm_crc32_u8(c32, pEnd[0]);
        default: return c32;
    }
}

// Whether the row of N bytes at pRow is sealed (RowCrc.h) for index
// nIndex: N a constant, so RowSteps folds to its steps alone.
template <size_t N>
__attribute__((target("sse4.2"))) inline bool RowSealedSteps(uint32_t nCrc, uint64_t nIndex, const uint8_t* pRow) {
    const uint64_t nState = _mm_crc32_u64(~nCrc, nIndex);
    return ~RowSteps(nState, pRow, N / 8, N % 8) == Load32(pRow + N);
}

}  // namespace Cla

#endif
