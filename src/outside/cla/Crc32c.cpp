#include "Crc32c.h"

#include <QVClaTypeTraits.h>

#include <array>
#include <cstring>
#include <utility>

#include "Crc32cSteps.h"

namespace Cla {

namespace {

constexpr uint32_t g_nCrc32cPoly = 0x82F63B78u;  // reflected Castagnoli polynomial

// Slicing by 4: table k gives the CRC of a byte followed by k zero bytes.
struct Crc32cTables {
    std::array<std::array<uint32_t, 256>, 4> m_a{};
    constexpr Crc32cTables() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ g_nCrc32cPoly : c >> 1;
            m_a[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n) {
            for (size_t t = 1; t < 4; ++t) m_a[t][n] = (m_a[t - 1][n] >> 8) ^ m_a[0][m_a[t - 1][n] & 0xFFu];
        }
    }
};
constexpr Crc32cTables g_tables;

uint32_t ExtendPortable(uint32_t nCrc, const uint8_t* p, size_t n) {
    uint32_t c = ~nCrc;
    const auto& t = g_tables.m_a;
    while (n >= 4) {
        c ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 24;
        c = t[3][c & 0xFFu] ^ t[2][(c >> 8) & 0xFFu] ^ t[1][(c >> 16) & 0xFFu] ^ t[0][c >> 24];
        p += 4;
        n -= 4;
    }
    while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFFu];
    return ~c;
}

#ifdef QV_CRC32C_X86
// The instruction computes the same reflected CRC step on 1 or 8 bytes
// (x86 is little-endian, so an 8-byte load is bytes in file order).
// Works on the inverted state: ~ExtendHardware(~c) chains without the
// inversions in between.
__attribute__((target("sse4.2"))) inline uint32_t RunHardware(uint32_t nState, const uint8_t* p, size_t n) {
    uint64_t c = nState;
    // Eight words per turn: the steps depend on each other anyway, so this
    // only saves the loop's own instructions. What is left (under 64
    // bytes) goes by the bits of its length, one step each, with no loop
    // or count kept: a row of a few dozen bytes is a few steps.
    while (n >= 64) {
        for (size_t k = 0; k < 64; k += 8) c = _mm_crc32_u64(c, Load64(p + k));
        p += 64;
        n -= 64;
    }
    if ((n & 32) != 0) {
        c = _mm_crc32_u64(c, Load64(p));
        c = _mm_crc32_u64(c, Load64(p + 8));
        c = _mm_crc32_u64(c, Load64(p + 16));
        c = _mm_crc32_u64(c, Load64(p + 24));
        p += 32;
    }
    if ((n & 16) != 0) {
        c = _mm_crc32_u64(c, Load64(p));
        c = _mm_crc32_u64(c, Load64(p + 8));
        p += 16;
    }
    if ((n & 8) != 0) {
        c = _mm_crc32_u64(c, Load64(p));
        p += 8;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    if ((n & 4) != 0) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        c32 = _mm_crc32_u32(c32, v);
        p += 4;
    }
    if ((n & 2) != 0) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        c32 = _mm_crc32_u16(c32, v);
        p += 2;
    }
    if ((n & 1) != 0) c32 = _mm_crc32_u8(c32, *p);
    return c32;
}

// Long inputs (a feature table of thousands of entries) in blocks of three
// lanes summed side by side: each step waits for the one before it in its
// lane only, so three lanes keep the instruction busy where one lane waits
// out its latency. The lanes are joined by linearity: the state after
// lanes A, B is Shift(state after A) ^ (B summed from state 0), Shift being
// g_nLane zero bytes.
constexpr size_t g_nLane = 1024;

// Shift, as four tables of one state byte each (the step is linear);
// built by the compiler, so no call pays for it.
struct LaneShift {
    std::array<std::array<uint32_t, 256>, 4> m_a{};
    constexpr LaneShift() {
        // Each state bit over g_nLane zero bytes, then every byte value as
        // the sum of its bits.
        std::array<uint32_t, 32> aBit{};
        for (size_t nBit = 0; nBit < aBit.size(); ++nBit) {
            uint32_t c = uint32_t{1} << nBit;
            for (size_t i = 0; i < g_nLane; ++i) c = (c >> 8) ^ g_tables.m_a[0][c & 0xFFu];
            aBit[nBit] = c;
        }
        for (size_t k = 0; k < 4; ++k) {
            for (uint32_t nByte = 0; nByte < 256; ++nByte) {
                uint32_t c = 0;
                for (size_t j = 0; j < 8; ++j) {
                    if ((nByte >> j & 1u) != 0) c ^= aBit[8 * k + j];
                }
                m_a[k][nByte] = c;
            }
        }
    }
    uint32_t operator()(uint32_t c) const {
        return m_a[0][c & 0xFFu] ^ m_a[1][(c >> 8) & 0xFFu] ^ m_a[2][(c >> 16) & 0xFFu] ^ m_a[3][c >> 24];
    }
};
constexpr LaneShift g_laneShift;

__attribute__((target("sse4.2"))) uint32_t RunHardwareLanes(uint32_t nState, const uint8_t* p, size_t n) {
    for (; n >= 3 * g_nLane; p += 3 * g_nLane, n -= 3 * g_nLane) {
        uint64_t c0 = nState;
        uint64_t c1 = 0;
        uint64_t c2 = 0;
        for (size_t i = 0; i < g_nLane; i += 8) {
            c0 = _mm_crc32_u64(c0, Load64(p + i));
            c1 = _mm_crc32_u64(c1, Load64(p + g_nLane + i));
            c2 = _mm_crc32_u64(c2, Load64(p + 2 * g_nLane + i));
        }
        nState = g_laneShift(g_laneShift(static_cast<uint32_t>(c0)) ^ static_cast<uint32_t>(c1)) ^ static_cast<uint32_t>(c2);
    }
    return RunHardware(nState, p, n);
}
static_assert(g_nLane % 8 == 0, "a lane is whole words");

__attribute__((target("sse4.2"))) uint32_t ExtendHardware(uint32_t nCrc, const uint8_t* p, size_t n) {
    return ~(n >= 3 * g_nLane ? RunHardwareLanes(~nCrc, p, n) : RunHardware(~nCrc, p, n));
}

__attribute__((target("sse4.2"))) uint32_t RowHardware(uint32_t nCrc, uint64_t nPrefix, const uint8_t* p, size_t n) {
    const uint64_t nState = _mm_crc32_u64(~nCrc, nPrefix);  // x86: the value's bytes are LE
    return ~RowSteps(nState, p, n / 8, n % 8);
}

__attribute__((target("sse4.2"))) uint32_t RowHardwareFn(uint32_t nCrc, uint64_t nPrefix, const void* p, size_t n) {
    return RowHardware(nCrc, nPrefix, static_cast<const uint8_t*>(p), n);
}

// RowHardware row after row, the split of the rows' one length made once.
__attribute__((target("sse4.2"))) size_t SealedRunHardware(uint32_t nCrc, uint64_t nFirstIndex, const uint8_t* pRows,
                                                            size_t nRows, size_t nStride, size_t nBytes) {
    const size_t nWords = nBytes / 8;
    const size_t nTail = nBytes % 8;
    const uint32_t nState = ~nCrc;
    size_t k = 0;
    for (; k < nRows; ++k, pRows += nStride) {
        const uint32_t c32 = RowSteps(_mm_crc32_u64(nState, nFirstIndex + k), pRows, nWords, nTail);
        if (~c32 != Load32(pRows + nBytes)) break;
    }
    return k;
}

template <size_t N>
__attribute__((target("sse4.2"))) bool RowSealedHardware(uint32_t nCrc, uint64_t nIndex, const uint8_t* pRow, size_t) {
    return RowSealedSteps<N>(nCrc, nIndex, pRow);
}

template <size_t... N>
constexpr std::array<Crc32cRowSealedFn, sizeof...(N)> UnrolledRowChecks(std::index_sequence<N...>) {
    return {&RowSealedHardware<N>...};
}
// Entry n checks rows of n bytes.
constexpr std::array<Crc32cRowSealedFn, g_nUnrolledRowBytes + 1> g_apfnUnrolledRowChecks =
    UnrolledRowChecks(std::make_index_sequence<g_nUnrolledRowBytes + 1>());

bool DetectHardware() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}
const bool g_bHardware = DetectHardware();
#else
const bool g_bHardware = false;
#endif

}  // namespace

uint32_t Crc32cExtend(uint32_t nCrc, const void* p, size_t n) {
#ifdef QV_CRC32C_X86
    if (g_bHardware) return ExtendHardware(nCrc, static_cast<const uint8_t*>(p), n);
#endif
    return ExtendPortable(nCrc, static_cast<const uint8_t*>(p), n);
}

uint32_t Crc32cExtendU64(uint32_t nCrc, uint64_t nPrefix, const void* p, size_t n) {
#ifdef QV_CRC32C_X86
    if (g_bHardware) return RowHardware(nCrc, nPrefix, static_cast<const uint8_t*>(p), n);
#endif
    uint8_t aPrefix[8];
    for (int i = 0; i < 8; ++i) aPrefix[i] = static_cast<uint8_t>(nPrefix >> (8 * i));
    return ExtendPortable(ExtendPortable(nCrc, aPrefix, sizeof aPrefix), static_cast<const uint8_t*>(p), n);
}

namespace {

size_t SealedRunPortable(uint32_t nCrc, uint64_t nFirstIndex, const uint8_t* pRows, size_t nRows, size_t nStride,
                         size_t nBytes) {
    size_t k = 0;
    for (; k < nRows; ++k, pRows += nStride) {
        if (Crc32cExtendU64(nCrc, nFirstIndex + k, pRows, nBytes) != GetLe32(pRows + nBytes)) break;
    }
    return k;
}

bool RowSealedAnyLength(uint32_t nCrc, uint64_t nIndex, const uint8_t* pRow, size_t nBytes) {
    return g_pfnCrc32cExtendU64(nCrc, nIndex, pRow, nBytes) == GetLe32(pRow + nBytes);
}

}  // namespace

Crc32cRowSealedFn Crc32cRowSealedFor(size_t nBytes) {
#ifdef QV_CRC32C_X86
    if (g_bHardware && nBytes < g_apfnUnrolledRowChecks.size()) return g_apfnUnrolledRowChecks[nBytes];
#endif
    return &RowSealedAnyLength;
}

#ifdef QV_CRC32C_X86
const Crc32cExtendU64Fn g_pfnCrc32cExtendU64 = g_bHardware ? &RowHardwareFn : &Crc32cExtendU64;
const Crc32cSealedRunFn g_pfnCrc32cSealedRun = g_bHardware ? &SealedRunHardware : &SealedRunPortable;
#else
const Crc32cExtendU64Fn g_pfnCrc32cExtendU64 = &Crc32cExtendU64;
const Crc32cSealedRunFn g_pfnCrc32cSealedRun = &SealedRunPortable;
#endif

uint32_t Crc32cExtendPortable(uint32_t nCrc, const void* p, size_t n) {
    return ExtendPortable(nCrc, static_cast<const uint8_t*>(p), n);
}

bool Crc32cIsHardware() {
    return g_bHardware;
}

}  // namespace Cla
