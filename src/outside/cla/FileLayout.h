// Where everything lies in a column archive file, and the codec of the
// two structures that say so: the static header and the feature table.
#pragma once

#include "Format.h"

#include <QVClaFeature.h>
#include <QVClaStatus.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Cla {

// One feature of either list, with where its values lie: plain numbers,
// so that a layout of many features costs no object per feature. The name
// stays encoded in FileLayout::m_aNames until a caller asks for it.
struct FeatureSlot {
    int32_t m_nId = -1;
    int32_t m_nType = -1;          // type code
    int32_t m_nSize = 0;           // as stated (the width for type code 100)
    int32_t m_nAttribute = 0;      // kept unchanged
    uint32_t m_nNameUnits = 0;     // UTF-16 code units of the name
    uint32_t m_nWidth = 0;         // bytes per value
    uint64_t m_nOffset = 0;        // sample: offset in the row; global: file offset of slot A
    uint64_t m_nNameAt = 0;        // the name's first byte in FileLayout::m_aNames
};


struct FileLayout {
    FileLayout() = default;
    // Only the placement results, for comparing against a header.
    FileLayout(uint64_t nTableSize, uint64_t nGlobalOffset, uint64_t nGlobalSize, uint64_t nRowOffset,
               uint32_t nStride)
        : m_nFeatureTableSize(nTableSize), m_nGlobalAreaOffset(nGlobalOffset), m_nGlobalAreaSize(nGlobalSize),
          m_nRowAreaOffset(nRowOffset), m_nRowStride(nStride) {}

    uint16_t m_nFormatMinor = g_nFormatMinor;
    uint16_t m_nContentType = 0;
    uint16_t m_nContentVersion = 0;
    uint32_t m_nSalt = 0;
    std::vector<FeatureSlot> m_aGlobal;
    std::vector<FeatureSlot> m_aSample;
    uint64_t m_nFeatureTableOffset = g_nHeaderSize;
    uint64_t m_nFeatureTableSize = 0;  // entries plus the CRC
    uint64_t m_nGlobalAreaOffset = 0;  // the sample rate's slots come first
    uint64_t m_nGlobalAreaSize = 0;
    uint64_t m_nRowAreaOffset = 0;
    uint32_t m_nRowStride = 0;         // values plus the row CRC
    uint32_t m_nStatedGlobal = 0;      // feature counts a decoded header states
    uint32_t m_nStatedSample = 0;
    // The names of both lists, UTF-16LE, each slot's 2 * m_nNameUnits bytes
    // at its m_nNameAt: a decoded layout's checked feature table as read, a
    // staged layout's names appended as the features were added.
    std::vector<uint8_t> m_aNames;

    // Appends a feature to a staged list: its numbers, and its name encoded
    // into m_aNames. False (nothing changed) when the name cannot be stored
    // (see EncodeUtf16Name) or passes g_nMaxNameUnits.
    [[nodiscard]] bool AddSlot(std::vector<FeatureSlot>* pList, const QVClaFeature& feature, uint32_t nWidth);
    // No features: both lists and their names cleared.
    void ClearFeatures();

    // Places the features (widths and names already set) and fills every
    // offset and size above. False when the row stride would pass
    // g_nMaxRowStride.
    [[nodiscard]] bool Place();

    // The global slot pair's width (the sample rate for g_nSampleRateNumber).
    uint64_t GlobalSlotOffset(uint32_t nNumber) const;
    uint32_t GlobalWidth(uint32_t nNumber) const;

    // g_nStaticHeaderSize bytes, the header CRC included.
    void EncodeStaticHeader(uint8_t* p) const;
    // m_nFeatureTableSize bytes, the table CRC included.
    std::vector<uint8_t> EncodeFeatureTable() const;

    // Reads the static header of a file of nFileSize bytes (at least
    // g_nHeaderSize). Checks magic, major version, header CRC and that every
    // stated area lies inside the file, in order; leaves the feature lists
    // empty. eOk or the reason.
    QVClaStatus DecodeStaticHeader(const uint8_t* p, uint64_t nFileSize);
    // Reads the feature table (m_nFeatureTableSize bytes at p, with the
    // counts of the header), checks its CRC and every entry, then places the
    // features and checks the result against the header's offsets and
    // stride. Builds no feature object; keeps a copy of the bytes once they
    // passed (m_aNames), so that names are decoded only when asked for.
    QVClaStatus DecodeFeatureTable(const uint8_t* p);
    // The feature of a slot of this layout, its name decoded into the
    // storage *pFeature already has.
    void GetFeature(const FeatureSlot& slot, QVClaFeature* pFeature) const;
};

// The first feature-table checksum step: CRC-32C state after the salt.
uint32_t SaltCrc(uint32_t nSalt);

// Every finding that a file's bytes are wrong passes here and is returned
// unchanged: one breakpoint finds the first check that fired.
QVClaStatus CorruptionFound(QVClaStatus eStatus);

}  // namespace Cla
