// Stored forms of the typed values of the column archive library.
#pragma once

#include <QVClaExport.h>
#include <QVCmnTime.h>
#include <QVCmnTimeDiff.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

// QVClaTypeTraits<T> gives, for each value type the archive stores, the width
// of its stored form (ms_nSize), the array type of that width (Bytes) and the
// two conversions. Every stored form is little-endian (least-significant
// byte first) and the same bytes on every platform; no padding byte of a
// host object ever reaches the file.
template <class T>
struct QVClaTypeTraits;

namespace Cla {
// Little-endian byte order, said once: byte i holds bits 8*i .. 8*i+7.
// Written out in full so that compilers turn each into one load or store.
inline void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutLe64(uint8_t* p, uint64_t v) {
    PutLe32(p, static_cast<uint32_t>(v));
    PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t GetLe64(const uint8_t* p) {
    return static_cast<uint64_t>(GetLe32(p)) | static_cast<uint64_t>(GetLe32(p + 4)) << 32;
}
}  // namespace Cla

// bool: 1 byte, false is 0 and true is 1; on reading any byte other than 0 is true.
template <>
struct QVClaTypeTraits<bool> {
    static constexpr size_t ms_nSize = 1;
    using Bytes = std::array<uint8_t, ms_nSize>;
    static void Convert2Bytes(Bytes* pBytes, const bool& b) { (*pBytes)[0] = b ? 1 : 0; }
    static void Convert2Type(bool* pb, const Bytes* pBytes) { *pb = (*pBytes)[0] != 0; }
};

// int32_t: 4 bytes, two's complement.
template <>
struct QVClaTypeTraits<int32_t> {
    static constexpr size_t ms_nSize = 4;
    using Bytes = std::array<uint8_t, ms_nSize>;
    static void Convert2Bytes(Bytes* pBytes, const int32_t& n) {
        Cla::PutLe32(pBytes->data(), static_cast<uint32_t>(n));
    }
    static void Convert2Type(int32_t* pn, const Bytes* pBytes) {
        *pn = static_cast<int32_t>(Cla::GetLe32(pBytes->data()));
    }
};

// int64_t: 8 bytes, two's complement.
template <>
struct QVClaTypeTraits<int64_t> {
    static constexpr size_t ms_nSize = 8;
    using Bytes = std::array<uint8_t, ms_nSize>;
    static void Convert2Bytes(Bytes* pBytes, const int64_t& ll) {
        Cla::PutLe64(pBytes->data(), static_cast<uint64_t>(ll));
    }
    static void Convert2Type(int64_t* pll, const Bytes* pBytes) {
        *pll = static_cast<int64_t>(Cla::GetLe64(pBytes->data()));
    }
};

// double: the 8 bytes of its IEEE 754 binary64 bits; every bit pattern,
// NaN payloads and the sign of zero included, is kept.
template <>
struct QVClaTypeTraits<double> {
    static_assert(std::numeric_limits<double>::is_iec559, "double must be IEEE 754 binary64");
    static constexpr size_t ms_nSize = 8;
    using Bytes = std::array<uint8_t, ms_nSize>;
    static void Convert2Bytes(Bytes* pBytes, const double& d) {
        uint64_t u = 0;
        std::memcpy(&u, &d, sizeof u);
        Cla::PutLe64(pBytes->data(), u);
    }
    static void Convert2Type(double* pd, const Bytes* pBytes) {
        const uint64_t u = Cla::GetLe64(pBytes->data());
        std::memcpy(pd, &u, sizeof u);
    }
};

// QVCmnTimeDiff: 8 bytes, the count as a two's complement integer. Every
// count round-trips; an all-zero array reads as count 0.
template <>
struct QVClaTypeTraits<QVCmnTimeDiff> {
    static constexpr size_t ms_nSize = 8;
    using Bytes = std::array<uint8_t, ms_nSize>;
    static void Convert2Bytes(Bytes* pBytes, const QVCmnTimeDiff& td) {
        Cla::PutLe64(pBytes->data(), static_cast<uint64_t>(td.GetTimeDiff()));
    }
    static void Convert2Type(QVCmnTimeDiff* pTd, const Bytes* pBytes) {
        *pTd = QVCmnTimeDiff(static_cast<int64_t>(Cla::GetLe64(pBytes->data())));
    }
};

// QVCmnTime: 64 bytes. Layout (little-endian):
//   byte 0      layout version of this stored form; 1 today, 0 = never written
//   byte 1      1 when the time is valid, 0 when invalid
//   bytes 2-7   zero
//   bytes 8-15  nanoseconds since 1970-01-01 UTC, two's complement (0 if invalid)
//   bytes 16-63 zero, reserved for later layouts
// Reading: version 0 (an all-zero array among others) and every version this
// build does not know give the invalid time; version 1 gives the invalid time
// when byte 1 is 0, else the valid time of bytes 8-15. Reserved bytes are
// not looked at, so a later layout that keeps bytes 0-15 stays readable.
template <>
struct QVClaTypeTraits<QVCmnTime> {
    static constexpr size_t ms_nSize = 64;
    using Bytes = std::array<uint8_t, ms_nSize>;
    static QVCLA_API void Convert2Bytes(Bytes* pBytes, const QVCmnTime& tm);
    static QVCLA_API void Convert2Type(QVCmnTime* pTm, const Bytes* pBytes);
};
