// N raw bytes as a typed value: the public typed sample accessors then read
// and write any width a feature has, byte for byte.
#pragma once

#include <QVClaTypeTraits.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace QVFuzz {
template <size_t N>
struct RawValue {
    std::array<uint8_t, N> m_a{};
};
}  // namespace QVFuzz

template <size_t N>
struct QVClaTypeTraits<QVFuzz::RawValue<N>> {
    static constexpr size_t ms_nSize = N;
    using Bytes = std::array<uint8_t, N>;
    static void Convert2Bytes(Bytes* pBytes, const QVFuzz::RawValue<N>& raw) { *pBytes = raw.m_a; }
    static void Convert2Type(QVFuzz::RawValue<N>* pRaw, const Bytes* pBytes) { pRaw->m_a = *pBytes; }
};
