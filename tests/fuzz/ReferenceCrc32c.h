// CRC-32C written from the format document alone (reflected polynomial
// 0x82F63B78, initial value and final XOR 0xFFFFFFFF), one byte a step, so
// that the fuzz oracle checks the library's checksums with code that
// shares nothing with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVFuzz {

// The CRC of the bytes already summed into nCrc followed by the n bytes at
// p; ReferenceCrc32c(0, p, n) is the CRC of those n bytes alone.
uint32_t ReferenceCrc32c(uint32_t nCrc, const void* p, size_t n);

}  // namespace QVFuzz
