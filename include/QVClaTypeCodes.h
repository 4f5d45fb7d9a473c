// The type codes of the column archive: what the values of a feature are.
#pragma once

#include <cstdint>

// Every feature-table entry stores one of these codes, and the code fixes
// the width of the feature's values (docs/format.md, "Type codes"). They are
// in every archive file ever written: never change one. Plain constants, so
// nothing is exported: each module that includes this header has its own.
namespace Cla {

inline constexpr int32_t g_nTypeInt32 = 5;      // signed 32-bit integer, 4 bytes
inline constexpr int32_t g_nTypeDouble = 8;     // IEEE 754 binary64, 8 bytes
inline constexpr int32_t g_nTypeBool = 9;       // 1 byte: 0 false, any other byte true
inline constexpr int32_t g_nTypeInt64 = 10;     // signed 64-bit integer, 8 bytes
inline constexpr int32_t g_nTypeTime = 20;      // QVCmnTime stored form, 64 bytes
inline constexpr int32_t g_nTypeTimeDiff = 21;  // QVCmnTimeDiff stored form, 8 bytes
inline constexpr int32_t g_nTypeRaw = 100;      // raw bytes, as many as the feature's size (1 .. 65536)

}  // namespace Cla
