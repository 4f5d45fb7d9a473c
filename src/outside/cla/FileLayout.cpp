/*
 * Works out where each part of a column archive lies and turns that plan into header and table
 * bytes and back; it does no file access itself. The parts follow one another: header, feature
 * table, global area, rows. For writing, AddSlot collects the features, Place computes sizes and
 * offsets from them, and only then can the two encoders run. For reading, DecodeStaticHeader must
 * succeed before DecodeFeatureTable, which rebuilds the slots, runs Place again and accepts the
 * file only if the result equals what the header stated. Slots hold positions into the shared
 * m_aNames, so lists and names must change together.
 */
#include "FileLayout.h"

#include "Crc32c.h"
#include "Utf16Name.h"

#include <QVClaTypeTraits.h>

#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

namespace Cla {

// Hands its argument back unchanged. Each refusal in the two decoders returns through here, so
// this is the one spot they all pass.
QVClaStatus CorruptionFound(QVClaStatus eStatus) {
    return eStatus;
}

// The seed for the feature table's checksum. Encoder and decoder both start from it, so the same
// table bytes under another salt give a different checksum and are refused. The salt goes through
// PutLe32 first, which makes the seed independent of the machine's byte order.
uint32_t SaltCrc(uint32_t nSalt) {
    uint8_t aSalt[4];
    PutLe32(aSalt, nSalt);
    return Crc32cExtend(0, aSalt, sizeof aSalt);
}

// Derives all offsets and sizes from the two feature lists, so it must run again after any change
// to them. On false the row stride keeps its old value while the other fields are already new, and
// the layout must not be used.
bool FileLayout::Place() {
    uint64_t nTable = 0;
    for (const auto* pList : {&m_aGlobal, &m_aSample}) {
        // An entry is its fixed part plus two bytes per name unit: a name of 5 units takes 24 + 10
        // = 34 bytes. Names shared in m_aNames still count in full for each entry, because the
        // table repeats them.
        for (const FeatureSlot& slot : *pList) nTable += g_nEntFixedSize + 2 * uint64_t{slot.m_nNameUnits};
    }
    m_nFeatureTableOffset = g_nHeaderSize;
    m_nFeatureTableSize = nTable + g_nCrcSize;
    m_nGlobalAreaOffset = m_nFeatureTableOffset + m_nFeatureTableSize;

    // The sample rate's pair of slots opens the global area, so the first global feature starts
    // behind it. Each value gets room for two slots, each with its own trailer.
    uint64_t nOffset = m_nGlobalAreaOffset + 2 * (g_nSampleRateWidth + g_nSlotTrailerSize);
    for (FeatureSlot& slot : m_aGlobal) {
        slot.m_nOffset = nOffset;
        nOffset += 2 * (uint64_t{slot.m_nWidth} + g_nSlotTrailerSize);
    }
    m_nGlobalAreaSize = nOffset - m_nGlobalAreaOffset;
    m_nRowAreaOffset = nOffset;

    uint64_t nRow = 0;
    for (FeatureSlot& slot : m_aSample) {
        // Sample offsets count from the start of a row, unlike the global ones, which count from
        // the start of the file. Fields are packed without padding: widths 8, 4 and 2 give offsets
        // 0, 8 and 12, and the row's checksum follows at 14.
        slot.m_nOffset = nRow;
        nRow += slot.m_nWidth;
    }
    nRow += g_nCrcSize;
    // The sum is kept in 64 bits, so the limit is tested on the true size before it is narrowed to
    // 32.
    if (nRow > g_nMaxRowStride) return false;
    m_nRowStride = static_cast<uint32_t>(nRow);
    return true;
}

// The number is either g_nSampleRateNumber or an index into m_aGlobal; the index is not checked
// here. The result is where the value's pair of slots begins.
uint64_t FileLayout::GlobalSlotOffset(uint32_t nNumber) const {
    return nNumber == g_nSampleRateNumber ? m_nGlobalAreaOffset : m_aGlobal[nNumber].m_nOffset;
}

uint32_t FileLayout::GlobalWidth(uint32_t nNumber) const {
    return nNumber == g_nSampleRateNumber ? static_cast<uint32_t>(g_nSampleRateWidth) : m_aGlobal[nNumber].m_nWidth;
}

// Needs the results of Place. Clearing the block first matters: the reserved field is not set
// below, and DecodeStaticHeader refuses a header where it is not 0.
void FileLayout::EncodeStaticHeader(uint8_t* p) const {
    std::memset(p, 0, g_nStaticHeaderSize);
    std::memcpy(p + g_nOffMagic, g_aMagic, g_nMagicSize);
    // The major version takes the low half: major 1 with minor 2 is 0x00020001, stored as bytes 01
    // 00 02 00.
    PutLe32(p + g_nOffFormatMajor, g_nFormatMajor | uint32_t{m_nFormatMinor} << 16);  // two u16 fields
    PutLe32(p + g_nOffContentType, m_nContentType | uint32_t{m_nContentVersion} << 16);
    PutLe32(p + g_nOffSalt, m_nSalt);
    PutLe32(p + g_nOffNrGlobal, static_cast<uint32_t>(m_aGlobal.size()));
    PutLe32(p + g_nOffNrSample, static_cast<uint32_t>(m_aSample.size()));
    PutLe32(p + g_nOffRowStride, m_nRowStride);
    PutLe64(p + g_nOffFeatureTable, m_nFeatureTableOffset);
    PutLe64(p + g_nOffFeatureTableSize, m_nFeatureTableSize);
    PutLe64(p + g_nOffGlobalArea, m_nGlobalAreaOffset);
    PutLe64(p + g_nOffGlobalAreaSize, m_nGlobalAreaSize);
    PutLe64(p + g_nOffRowArea, m_nRowAreaOffset);
    // Must come last, since it covers the bytes before its own field.
    PutLe32(p + g_nOffHeaderCrc, Crc32c(p, g_nOffHeaderCrc));
}
static_assert(g_nOffFormatMinor == g_nOffFormatMajor + 2 && g_nOffContentVersion == g_nOffContentType + 2,
              "u16 pairs are written as one u32");

// The buffer is sized by the last Place, so no feature may be added between that call and this
// one, or the entries would run past its end.
std::vector<uint8_t> FileLayout::EncodeFeatureTable() const {
    std::vector<uint8_t> aTable(static_cast<size_t>(m_nFeatureTableSize));
    uint8_t* p = aTable.data();
    for (const auto* pList : {&m_aGlobal, &m_aSample}) {
        for (const FeatureSlot& slot : *pList) {
            PutLe32(p + g_nEntId, static_cast<uint32_t>(slot.m_nId));
            PutLe32(p + g_nEntType, static_cast<uint32_t>(slot.m_nType));
            PutLe32(p + g_nEntSize, static_cast<uint32_t>(slot.m_nSize));
            PutLe32(p + g_nEntAttribute, static_cast<uint32_t>(slot.m_nAttribute));
            PutLe32(p + g_nEntWidth, slot.m_nWidth);
            PutLe32(p + g_nEntNameUnits, slot.m_nNameUnits);
            p += g_nEntFixedSize;
            const size_t nNameBytes = 2 * size_t{slot.m_nNameUnits};
            // With no names at all m_aNames may have a null data pointer, which memcpy must not be
            // given even for zero bytes.
            if (nNameBytes > 0) std::memcpy(p, m_aNames.data() + slot.m_nNameAt, nNameBytes);
            p += nNameBytes;
        }
    }
    // Place() sized the table from the same entries.
    const auto nEntries = static_cast<size_t>(p - aTable.data());
    assert(nEntries + g_nCrcSize == aTable.size());
    PutLe32(p, Crc32cExtend(SaltCrc(m_nSalt), aTable.data(), nEntries));
    return aTable;
}

// On false the list is unchanged. The caller supplies the width; it is stored as given.
bool FileLayout::AddSlot(std::vector<FeatureSlot>* pList, const QVClaFeature& feature, uint32_t nWidth) {
    // Every character is at least one code unit: a longer name is refused
    // before anything is encoded.
    if (feature.m_strName.size() > g_nMaxNameUnits) return false;
    FeatureSlot slot;
    slot.m_nId = feature.m_nId;
    slot.m_nType = feature.m_nType;
    slot.m_nSize = feature.m_nSize;
    slot.m_nAttribute = feature.m_nAttribute;
    slot.m_nWidth = nWidth;
    // A name the same as the one before it in the list (a table of many
    // entries of one feature) shares that one's bytes.
    if (!pList->empty()) {
        const FeatureSlot& before = pList->back();
        if (IsUtf16Name(feature.m_strName, m_aNames.data() + before.m_nNameAt, before.m_nNameUnits)) {
            slot.m_nNameAt = before.m_nNameAt;
            slot.m_nNameUnits = before.m_nNameUnits;
            pList->push_back(slot);
            return true;
        }
    }
    // A position, not a pointer, because m_aNames may move as it grows.
    slot.m_nNameAt = m_aNames.size();
    if (!EncodeUtf16Name(feature.m_strName, &m_aNames, &slot.m_nNameUnits)) return false;
    if (slot.m_nNameUnits > g_nMaxNameUnits) {
        // The unit count is known only after encoding, when the name already sits at the end of
        // m_aNames; cutting back to its start removes it again.
        m_aNames.resize(static_cast<size_t>(slot.m_nNameAt));
        return false;
    }
    pList->push_back(slot);
    return true;
}

void FileLayout::ClearFeatures() {
    m_aGlobal.clear();
    m_aSample.clear();
    m_aNames.clear();
}

// The version is tested before the checksum, so a file of another major version is reported as
// such even if its header is arranged differently. Any minor version is accepted. Fields are
// stored before their ranges are checked, so after a failure they may hold refused values.
QVClaStatus FileLayout::DecodeStaticHeader(const uint8_t* p, uint64_t nFileSize) {
    if (nFileSize < g_nHeaderSize) return CorruptionFound(QVClaStatus::eTooSmall);
    if (std::memcmp(p + g_nOffMagic, g_aMagic, g_nMagicSize) != 0) return CorruptionFound(QVClaStatus::eBadMagic);
    const uint32_t nVersions = GetLe32(p + g_nOffFormatMajor);
    if ((nVersions & 0xFFFFu) != g_nFormatMajor) return CorruptionFound(QVClaStatus::eUnknownVersion);
    if (GetLe32(p + g_nOffHeaderCrc) != Crc32c(p, g_nOffHeaderCrc)) return CorruptionFound(QVClaStatus::eBadHeader);
    m_nFormatMinor = static_cast<uint16_t>(nVersions >> 16);
    const uint32_t nContent = GetLe32(p + g_nOffContentType);
    m_nContentType = static_cast<uint16_t>(nContent & 0xFFFFu);
    m_nContentVersion = static_cast<uint16_t>(nContent >> 16);
    m_nSalt = GetLe32(p + g_nOffSalt);
    m_nStatedGlobal = GetLe32(p + g_nOffNrGlobal);
    m_nStatedSample = GetLe32(p + g_nOffNrSample);
    m_nRowStride = GetLe32(p + g_nOffRowStride);
    m_nFeatureTableOffset = GetLe64(p + g_nOffFeatureTable);
    m_nFeatureTableSize = GetLe64(p + g_nOffFeatureTableSize);
    m_nGlobalAreaOffset = GetLe64(p + g_nOffGlobalArea);
    m_nGlobalAreaSize = GetLe64(p + g_nOffGlobalAreaSize);
    m_nRowAreaOffset = GetLe64(p + g_nOffRowArea);
    ClearFeatures();

    // The areas follow each other without gaps; each step is checked before
    // it is added, so nothing wraps.
    constexpr uint64_t nMax = std::numeric_limits<uint64_t>::max();
    // The order of the terms matters, as each relies on those before it. With an offset of 100, a
    // size of 2^64 - 50 would wrap to an end of 50; comparing it with nMax - 100 refuses it
    // instead.
    const bool bInOrder =
        m_nFeatureTableOffset == g_nHeaderSize && m_nFeatureTableSize >= g_nCrcSize &&
        m_nFeatureTableSize <= nMax - m_nFeatureTableOffset &&
        m_nGlobalAreaOffset == m_nFeatureTableOffset + m_nFeatureTableSize &&
        m_nGlobalAreaSize <= nMax - m_nGlobalAreaOffset &&
        m_nRowAreaOffset == m_nGlobalAreaOffset + m_nGlobalAreaSize;
    const bool bCounts = m_nStatedGlobal <= g_nMaxFeatures && m_nStatedSample <= g_nMaxFeatures &&
                         m_nRowStride >= g_nCrcSize && m_nRowStride <= g_nMaxRowStride &&
                         GetLe32(p + g_nOffReserved) == 0;
    // A sparse file makes any size "fit": the table must also be one the
    // stated features can fill (every entry 24 bytes plus its name).
    const uint64_t nCount = uint64_t{m_nStatedGlobal} + m_nStatedSample;
    // Three features, for example, need at least 72 bytes plus the checksum, and at most that plus
    // three names of full length.
    const bool bTableFits = bCounts && m_nFeatureTableSize >= nCount * g_nEntFixedSize + g_nCrcSize &&
                            m_nFeatureTableSize <= nCount * (g_nEntFixedSize + 2 * uint64_t{g_nMaxNameUnits}) + g_nCrcSize;
    if (!bInOrder || !bTableFits) return CorruptionFound(QVClaStatus::eBadHeader);
    // A sound header whose areas end past the file: the file was cut short.
    if (m_nRowAreaOffset > nFileSize) return CorruptionFound(QVClaStatus::eTooSmall);
    return QVClaStatus::eOk;
}

// The slot must belong to this layout, since its name position means nothing in another one's
// m_aNames.
void FileLayout::GetFeature(const FeatureSlot& slot, QVClaFeature* pFeature) const {
    pFeature->m_nId = slot.m_nId;
    pFeature->m_nType = slot.m_nType;
    pFeature->m_nSize = slot.m_nSize;
    pFeature->m_nAttribute = slot.m_nAttribute;
    // m_nNameAt and the unit count were checked against m_aNames by the
    // decode or the add.
    assert(slot.m_nNameAt + 2 * uint64_t{slot.m_nNameUnits} <= m_aNames.size());
    DecodeUtf16Name(m_aNames.data() + slot.m_nNameAt, slot.m_nNameUnits, &pFeature->m_strName);
}

// The caller provides m_nFeatureTableSize readable bytes at p.
QVClaStatus FileLayout::DecodeFeatureTable(const uint8_t* p) {
    const uint64_t nEntries = m_nFeatureTableSize - g_nCrcSize;  // >= 0: checked by DecodeStaticHeader
    if (GetLe32(p + nEntries) != Crc32cExtend(SaltCrc(m_nSalt), p, static_cast<size_t>(nEntries))) {
        return CorruptionFound(QVClaStatus::eBadFeatureTable);
    }
    // Each entry takes at least g_nEntFixedSize bytes: the counts must fit
    // the table before anything is allocated for them.
    const uint64_t nCount = uint64_t{m_nStatedGlobal} + m_nStatedSample;
    // Dividing rounds down: 100 bytes of entries admit at most 4 features of 24 bytes.
    if (nCount > nEntries / g_nEntFixedSize) return CorruptionFound(QVClaStatus::eBadFeatureTable);
    m_aGlobal.assign(m_nStatedGlobal, FeatureSlot{});
    m_aSample.assign(m_nStatedSample, FeatureSlot{});

    uint64_t nPos = 0;
    for (auto* pList : {&m_aGlobal, &m_aSample}) {
        for (FeatureSlot& slot : *pList) {
            // The count check above covered only the fixed parts; names of earlier entries may
            // have used up the room. nPos never exceeds nEntries, so the subtraction cannot wrap.
            if (nEntries - nPos < g_nEntFixedSize) return CorruptionFound(QVClaStatus::eBadFeatureTable);
            const uint8_t* pEnt = p + nPos;
            slot.m_nId = static_cast<int32_t>(GetLe32(pEnt + g_nEntId));
            slot.m_nType = static_cast<int32_t>(GetLe32(pEnt + g_nEntType));
            slot.m_nSize = static_cast<int32_t>(GetLe32(pEnt + g_nEntSize));
            slot.m_nAttribute = static_cast<int32_t>(GetLe32(pEnt + g_nEntAttribute));
            slot.m_nWidth = GetLe32(pEnt + g_nEntWidth);
            slot.m_nNameUnits = GetLe32(pEnt + g_nEntNameUnits);
            nPos += g_nEntFixedSize;
            // Known codes must state their own width; unknown ones any
            // width a raw value may have.
            const uint32_t nKnownWidth = WidthOfType(slot.m_nType, slot.m_nSize);
            const bool bWidthOk = IsKnownType(slot.m_nType)
                                      ? slot.m_nWidth == nKnownWidth && nKnownWidth != 0
                                      : slot.m_nWidth >= 1 && slot.m_nWidth <= g_nMaxRawSize;
            if (!bWidthOk || slot.m_nNameUnits > g_nMaxNameUnits ||
                2 * uint64_t{slot.m_nNameUnits} > nEntries - nPos) {
                return CorruptionFound(QVClaStatus::eBadFeatureTable);
            }
            // Counts from the start of the table, which fits because the whole table becomes
            // m_aNames at the end. If the first name has 5 units, it starts at 24, the second
            // entry at 34 and that entry's name at 58.
            slot.m_nNameAt = nPos;
            nPos += 2 * uint64_t{slot.m_nNameUnits};
        }
    }
    // Bytes left over after the last stated feature are refused too.
    if (nPos != nEntries) return CorruptionFound(QVClaStatus::eBadFeatureTable);

    // The header's layout must be exactly the one these features give
    // (on failure the object is discarded, so placing in place is fine).
    const FileLayout stated(m_nFeatureTableSize, m_nGlobalAreaOffset, m_nGlobalAreaSize, m_nRowAreaOffset,
                            m_nRowStride);
    if (!Place() || m_nFeatureTableSize != stated.m_nFeatureTableSize ||
        m_nGlobalAreaOffset != stated.m_nGlobalAreaOffset || m_nGlobalAreaSize != stated.m_nGlobalAreaSize ||
        m_nRowAreaOffset != stated.m_nRowAreaOffset || m_nRowStride != stated.m_nRowStride) {
        return CorruptionFound(QVClaStatus::eBadFeatureTable);
    }
    // Copied only now: a table that passed every check is one the features
    // really fill, never a size a hostile header made up.
    m_aNames.assign(p, p + m_nFeatureTableSize);
    return QVClaStatus::eOk;
}

}  // namespace Cla
