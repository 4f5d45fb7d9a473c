// Layout constants of the column archive file, shared by the writing and
// the reading side. docs/format.md describes the same layout for people;
// every number here appears there. All integers are little-endian
// (Cla::PutLe32 / GetLe32 / PutLe64 / GetLe64).
//
// File = header | feature table | global area | row area
#pragma once

#include <QVClaTypeCodes.h>

#include <cstddef>
#include <cstdint>

namespace Cla {

// ---- Header (offset 0) --------------------------------------------------
// The static part is written when the layout is fixed (create, ClearData,
// WriteHeaderAndFeatures) and covered by the header checksum; the mutable
// part changes while the file is written and carries its own checks.

// 0x89 (not ASCII: catches 7-bit transfers), "QVCLA", CR LF (catches text
// mode line-end conversions).
constexpr uint8_t g_aMagic[8] = {0x89, 'Q', 'V', 'C', 'L', 'A', '\r', '\n'};
constexpr size_t g_nMagicSize = sizeof g_aMagic;

constexpr uint16_t g_nFormatMajor = 1;  // a reader refuses any other major version
constexpr uint16_t g_nFormatMinor = 0;  // later minors only add what older readers may ignore

constexpr size_t g_nOffMagic = 0;                                              // 8 bytes
constexpr size_t g_nOffFormatMajor = g_nOffMagic + g_nMagicSize;               // u16
constexpr size_t g_nOffFormatMinor = g_nOffFormatMajor + 2;                    // u16
constexpr size_t g_nOffContentType = g_nOffFormatMinor + 2;                    // u16
constexpr size_t g_nOffContentVersion = g_nOffContentType + 2;                 // u16
constexpr size_t g_nOffSalt = g_nOffContentVersion + 2;                        // u32, random per file life
constexpr size_t g_nOffNrGlobal = g_nOffSalt + 4;                              // u32, global features
constexpr size_t g_nOffNrSample = g_nOffNrGlobal + 4;                          // u32, sample features
constexpr size_t g_nOffRowStride = g_nOffNrSample + 4;                         // u32, bytes per row
constexpr size_t g_nOffFeatureTable = g_nOffRowStride + 4;                     // u64, offset
constexpr size_t g_nOffFeatureTableSize = g_nOffFeatureTable + 8;              // u64, bytes incl. CRC
constexpr size_t g_nOffGlobalArea = g_nOffFeatureTableSize + 8;                // u64, offset
constexpr size_t g_nOffGlobalAreaSize = g_nOffGlobalArea + 8;                  // u64, bytes
constexpr size_t g_nOffRowArea = g_nOffGlobalAreaSize + 8;                     // u64, offset of row 0
constexpr size_t g_nOffReserved = g_nOffRowArea + 8;                           // u32, zero
constexpr size_t g_nOffHeaderCrc = g_nOffReserved + 4;                         // u32, CRC of bytes [0, here)
constexpr size_t g_nStaticHeaderSize = g_nOffHeaderCrc + 4;
static_assert(g_nStaticHeaderSize == 80, "static header is 80 bytes");
static_assert(g_nOffFeatureTable % 8 == 0, "64-bit fields are 8-aligned");

// Committed row count: stored (release order) after the row's bytes and
// checksum, so a reader that sees n may read rows 0 .. n-1. Not covered by
// any checksum; readers clamp it to the file size and check the last row.
constexpr size_t g_nOffCommittedRows = g_nStaticHeaderSize;                    // u64
static_assert(g_nOffCommittedRows % 8 == 0, "the committed count is stored atomically");

// Two state slots, a slot pair like those of the global area (below) with
// a 16-byte value and global number g_nStateNumber; Flush and the clean
// close write the older slot, so a torn slot falls back to the previous
// state.
constexpr size_t g_nStateDurableRows = 0;                                      // u64, rows on disk at the last Flush
constexpr size_t g_nStateFlags = g_nStateDurableRows + 8;                      // u32, g_nFlagCleanClose
constexpr size_t g_nStateCountCheck = g_nStateFlags + 4;                       // u32, see g_nFlagCountCheck
constexpr size_t g_nStateValueSize = g_nStateCountCheck + 4;
constexpr size_t g_nStateSlotSize = g_nStateValueSize + 4 /* seq */ + 4 /* crc */;
static_assert(g_nStateSlotSize == 24, "a state slot is 24 bytes");
constexpr uint32_t g_nFlagCleanClose = 1;            // the writer closed the file normally
// The count-check word holds CRC-32C(salt, committed count as u64), written
// by the clean close, so a changed committed count shows. Files without
// this flag (written before it existed) keep 0 there.
constexpr uint32_t g_nFlagCountCheck = 2;
constexpr uint32_t g_nStateNumber = 0xFFFFFFFEu;     // global number of the state slots

constexpr size_t g_nOffStateSlots = g_nOffCommittedRows + 8;
constexpr size_t g_nHeaderSize = g_nOffStateSlots + 2 * g_nStateSlotSize;
static_assert(g_nHeaderSize == 136, "header is 136 bytes");
static_assert(g_nHeaderSize % 8 == 0, "feature table starts 8-aligned");

// ---- Feature table (offset g_nHeaderSize) -------------------------------
// All global features, then all sample features, in list order; then a
// CRC over (salt, every entry byte).
constexpr size_t g_nEntId = 0;                          // i32
constexpr size_t g_nEntType = g_nEntId + 4;             // i32, type code
constexpr size_t g_nEntSize = g_nEntType + 4;           // i32, size (width for type code 100)
constexpr size_t g_nEntAttribute = g_nEntSize + 4;      // i32, kept unchanged
constexpr size_t g_nEntWidth = g_nEntAttribute + 4;     // u32, bytes per value
constexpr size_t g_nEntNameUnits = g_nEntWidth + 4;     // u32, UTF-16 code units of the name
constexpr size_t g_nEntFixedSize = g_nEntNameUnits + 4; // then 2 bytes per code unit, UTF-16LE
static_assert(g_nEntFixedSize == 24, "fixed part of a feature entry is 24 bytes");
constexpr size_t g_nCrcSize = 4;

// ---- Global area ---------------------------------------------------------
// The sample rate, then each global feature in list order, each as two
// slots A and B. Slot = value bytes | seq u32 | CRC u32 over (salt,
// global number u32, seq, value bytes). A read takes the valid slot with
// the newer seq; a set overwrites the other one with seq + 1.
constexpr size_t g_nSlotTrailerSize = 4 /* seq */ + 4 /* crc */;
constexpr uint32_t g_nSampleRateNumber = 0xFFFFFFFFu;  // global number of the sample rate slots
constexpr size_t g_nSampleRateWidth = 8;               // IEEE 754 binary64 bits

// ---- Row area ------------------------------------------------------------
// Row r at row-area offset + r * stride: sample values in list order, then
// a CRC over (salt u32, row index u64, value bytes).
constexpr size_t g_nRowCrcPrefixSize = 4 /* salt */ + 8 /* row index */;

// ---- Type codes and limits -----------------------------------------------
// The type codes (g_nTypeInt32 ... g_nTypeRaw) are public: QVClaTypeCodes.h.

constexpr uint32_t g_nMaxRawSize = 65536;            // widest raw value
constexpr uint32_t g_nMaxFeatures = 65536;           // per list
constexpr uint32_t g_nMaxNameUnits = 4096;           // UTF-16 code units per name
constexpr uint32_t g_nMaxRowStride = 16u << 20;      // bytes per row, checksum included

// Width of a value of the type code, or 0 when the code is unknown (or a
// raw feature has a size out of range). Unknown codes cannot be added; a
// reader takes the width a file states for them.
constexpr uint32_t WidthOfType(int32_t nType, int32_t nSize) {
    switch (nType) {
    case g_nTypeInt32: return 4;
    case g_nTypeDouble: return 8;
    case g_nTypeBool: return 1;
    case g_nTypeInt64: return 8;
    case g_nTypeTime: return 64;
    case g_nTypeTimeDiff: return 8;
    case g_nTypeRaw:
        return nSize >= 1 && static_cast<uint32_t>(nSize) <= g_nMaxRawSize ? static_cast<uint32_t>(nSize) : 0;
    default: return 0;
    }
}
constexpr bool IsKnownType(int32_t nType) {
    return nType == g_nTypeInt32 || nType == g_nTypeDouble || nType == g_nTypeBool || nType == g_nTypeInt64 ||
           nType == g_nTypeTime || nType == g_nTypeTimeDiff || nType == g_nTypeRaw;
}

}  // namespace Cla
