// Size arithmetic shared by the engine's parts: whether a file size fits
// the address space, and rounding to the OS's mapping granularity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Cla {

// A 64-bit file size or offset that a size_t can hold (always on 64-bit
// hosts; a 32-bit host cannot map or allocate more).
inline bool FitsSizeT(uint64_t n) {
    return static_cast<uint64_t>(static_cast<size_t>(n)) == n;
}

// nGranule > 0; AlignUp's n is far enough below UINT64_MAX not to wrap
// (sizes here are checked against INT64_MAX first).
inline uint64_t AlignDown(uint64_t n, uint64_t nGranule) {
    return n - n % nGranule;
}
inline uint64_t AlignUp(uint64_t n, uint64_t nGranule) {
    return AlignDown(n + nGranule - 1, nGranule);
}

}  // namespace Cla
