// The row checksum: CRC-32C over (salt, row index as u64, the row's value
// bytes), stored in the row's last 4 bytes. The one place a row is sealed
// and the one place its seal is checked.
#pragma once

#include "Crc32c.h"
#include "Format.h"

#include <QVClaTypeTraits.h>

#include <cstddef>
#include <cstdint>

namespace Cla {

// nSaltCrc: the CRC state after the salt; nRowBytes: the values' bytes
// (stride less the CRC).
inline uint32_t RowCrc(uint32_t nSaltCrc, const uint8_t* pRow, int64_t llRow, size_t nRowBytes) {
    return g_pfnCrc32cExtendU64(nSaltCrc, static_cast<uint64_t>(llRow), pRow, nRowBytes);
}


// Of nRows rows from pRows (nStride bytes apart, the first row llFirst),
// how many lead that are sealed: IsRowSealed of each in one pass.
inline size_t SealedRun(uint32_t nSaltCrc, const uint8_t* pRows, int64_t llFirst, size_t nRows, size_t nStride,
                        size_t nRowBytes) {
    return g_pfnCrc32cSealedRun(nSaltCrc, static_cast<uint64_t>(llFirst), pRows, nRows, nStride, nRowBytes);
}

inline bool IsRowSealed(uint32_t nSaltCrc, const uint8_t* pRow, int64_t llRow, size_t nRowBytes) {
    return RowCrc(nSaltCrc, pRow, llRow, nRowBytes) == GetLe32(pRow + nRowBytes);
}

inline void SealRow(uint32_t nSaltCrc, uint8_t* pRow, int64_t llRow, size_t nRowBytes) {
    PutLe32(pRow + nRowBytes, RowCrc(nSaltCrc, pRow, llRow, nRowBytes));
}

}  // namespace Cla
