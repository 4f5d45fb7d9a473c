#include "ReferenceCrc32c.h"

#include <array>

namespace QVFuzz {

namespace {

constexpr uint32_t g_nPolynomial = 0x82F63B78;  // reflected Castagnoli

std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> a{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int nBit = 0; nBit < 8; ++nBit) c = (c & 1) != 0 ? (c >> 1) ^ g_nPolynomial : c >> 1;
        a[n] = c;
    }
    return a;
}

}  // namespace

uint32_t ReferenceCrc32c(uint32_t nCrc, const void* p, size_t n) {
    static const std::array<uint32_t, 256> s_aTable = MakeTable();
    const auto* pByte = static_cast<const uint8_t*>(p);
    // The stored CRC is the register inverted; undo that to go on summing.
    uint32_t c = ~nCrc;
    for (size_t i = 0; i < n; ++i) c = s_aTable[(c ^ pByte[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace QVFuzz
