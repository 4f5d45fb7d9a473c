// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of
// every checked structure of the archive file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Cla {

// The CRC of the concatenation of the bytes already summed into crc
// and the n bytes at p; Extend(0, p, n) is the CRC of those n bytes. Uses
// the SSE4.2 crc32 instruction when the CPU has it, else a table.
uint32_t Crc32cExtend(uint32_t nCrc, const void* p, size_t n);

// Extend over the 8 little-endian bytes of nPrefix, then the n bytes at p,
// in one pass (a row checksum: the row index, then the row).
uint32_t Crc32cExtendU64(uint32_t nCrc, uint64_t nPrefix, const void* p, size_t n);
// The same, as the routine this CPU runs (chosen when the library loads),
// so that a row's checksum costs one call and no test.
using Crc32cExtendU64Fn = uint32_t (*)(uint32_t nCrc, uint64_t nPrefix, const void* p, size_t n);
extern const Crc32cExtendU64Fn g_pfnCrc32cExtendU64;

// Rows checked in one pass: of nRows rows from pRows, nStride bytes apart,
// row k the row index nFirstIndex + k, how many lead whose 4 little-endian
// bytes after their nBytes equal Crc32cExtendU64(nCrc, index, row, nBytes)
// (RowCrc.h: a row's seal). As the routine this CPU runs, so the step from
// row to row costs no call.
using Crc32cSealedRunFn = size_t (*)(uint32_t nCrc, uint64_t nFirstIndex, const uint8_t* pRows, size_t nRows,
                                     size_t nStride, size_t nBytes);
extern const Crc32cSealedRunFn g_pfnCrc32cSealedRun;

// Whether a row is sealed: the 4 little-endian bytes after its nBytes equal
// Crc32cExtendU64(nCrc, nIndex, pRow, nBytes). Crc32cRowSealedFor gives the
// routine for rows of nBytes on this CPU: with the instruction and a row of
// at most g_nUnrolledRowBytes, one made for that length alone (its steps
// fixed, no test of the length left), so a random row read costs a few
// steps past the sums themselves. Chosen once, when a file's layout is known.
using Crc32cRowSealedFn = bool (*)(uint32_t nCrc, uint64_t nIndex, const uint8_t* pRow, size_t nBytes);
inline constexpr size_t g_nUnrolledRowBytes = 128;
Crc32cRowSealedFn Crc32cRowSealedFor(size_t nBytes);

inline uint32_t Crc32c(const void* p, size_t n) {
    return Crc32cExtend(0, p, n);
}

// The portable path alone, for tests that compare both.
uint32_t Crc32cExtendPortable(uint32_t nCrc, const void* p, size_t n);
// True when Crc32cExtend uses the instruction.
bool Crc32cIsHardware();

}  // namespace Cla
