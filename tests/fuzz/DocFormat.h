// The layout numbers of docs/format.md, written down again from the
// document for the fuzz oracle and mutator: nothing here comes from the
// library's own layout header, so a number the library gets wrong shows as
// a disagreement instead of being shared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVFuzz {

// Header (136 bytes).
constexpr size_t g_nDocOffMagic = 0;
constexpr size_t g_nDocMagicSize = 8;
constexpr uint8_t g_aDocMagic[g_nDocMagicSize] = {0x89, 0x51, 0x56, 0x43, 0x4C, 0x41, 0x0D, 0x0A};
constexpr size_t g_nDocOffMajor = 8;               // u16
constexpr size_t g_nDocOffMinor = 10;              // u16
constexpr size_t g_nDocOffContentType = 12;        // u16
constexpr size_t g_nDocOffContentVersion = 14;     // u16
constexpr size_t g_nDocOffSalt = 16;               // u32, as its 4 stored bytes
constexpr size_t g_nDocOffGlobalCount = 20;        // u32
constexpr size_t g_nDocOffSampleCount = 24;        // u32
constexpr size_t g_nDocOffStride = 28;             // u32
constexpr size_t g_nDocOffTableOffset = 32;        // u64
constexpr size_t g_nDocOffTableSize = 40;          // u64
constexpr size_t g_nDocOffGlobalOffset = 48;       // u64
constexpr size_t g_nDocOffGlobalSize = 56;         // u64
constexpr size_t g_nDocOffRowOffset = 64;          // u64
constexpr size_t g_nDocOffReserved = 72;           // u32
constexpr size_t g_nDocOffHeaderCrc = 76;          // u32, CRC(bytes 0-75)
constexpr size_t g_nDocOffCommitted = 80;          // u64, no CRC
constexpr size_t g_nDocOffStateA = 88;             // 24-byte slot
constexpr size_t g_nDocOffStateB = 112;            // 24-byte slot
constexpr size_t g_nDocHeaderSize = 136;
static_assert(g_nDocOffStateB + 24 == g_nDocHeaderSize, "two state slots end the header");

constexpr uint16_t g_nDocMajor = 1;
constexpr uint32_t g_nDocMaxFeatures = 65536;      // per list
constexpr uint32_t g_nDocMinStride = 4;            // the row CRC alone
constexpr uint32_t g_nDocMaxStride = 16u << 20;    // 16 MiB
constexpr uint32_t g_nDocMaxWidth = 65536;
constexpr uint32_t g_nDocMaxNameUnits = 4096;

// Feature table entry: id, type, size, attribute (i32 each), width, name
// units (u32 each), then the name.
constexpr size_t g_nDocEntryFixed = 4 /* id */ + 4 /* type */ + 4 /* size */ + 4 /* attribute */ +
                                    4 /* width */ + 4 /* name units */;
static_assert(g_nDocEntryFixed == 24, "entry head of the format document");
constexpr size_t g_nDocTableCrcSize = 4;

// Slots: value, seq (u32), CRC (u32).
constexpr size_t g_nDocSlotExtra = 4 /* seq */ + 4 /* slot CRC */;
constexpr uint32_t g_nDocRateNumber = 0xFFFFFFFF;
constexpr uint32_t g_nDocStateNumber = 0xFFFFFFFE;
constexpr uint32_t g_nDocRateWidth = 8;
constexpr uint32_t g_nDocStateWidth = 8 /* durable rows */ + 4 /* flags */ + 4 /* count check */;
constexpr size_t g_nDocStateSlot = g_nDocStateWidth + g_nDocSlotExtra;
static_assert(g_nDocStateSlot == 24, "state slot of the format document");
constexpr uint32_t g_nDocFlagCleanClose = 1u << 0;
// Beside the clean close: state value bytes 12-15 hold
// CRC(salt, committed count as u64).
constexpr uint32_t g_nDocFlagCountCheck = 1u << 1;
constexpr size_t g_nDocStateOffFlags = 8;       // in the state value
constexpr size_t g_nDocStateOffCountCheck = 12;  // in the state value

constexpr size_t g_nDocRowCrcSize = 4;
// Reading rule 6: the walk back over rows that hold bytes covers at most
// this many bytes of rows (at least one row).
constexpr uint64_t g_nDocMaxWalkBackBytes = uint64_t{64} << 20;  // 64 MiB

// Bytes of a slot pair of width w.
constexpr uint64_t DocPairSize(uint64_t nWidth) {
    return 2 * (nWidth + g_nDocSlotExtra);
}
static_assert(DocPairSize(g_nDocRateWidth) == 32, "rate pair of the format document");

// The width a known type code requires; 0 for a code the document does
// not list (any width 1 .. 65536) and for type 100 (width = size).
constexpr uint32_t DocKnownWidth(int32_t nType) {
    switch (nType) {
        case 5: return 4;
        case 8: return 8;
        case 9: return 1;
        case 10: return 8;
        case 20: return 64;
        case 21: return 8;
        default: return 0;
    }
}
constexpr int32_t g_nDocTypeRaw = 100;

}  // namespace QVFuzz
