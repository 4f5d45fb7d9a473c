// What every part of the engine shares about one open or created file: the
// handle, the layout, the salt's checksum state, the head bytes (header,
// feature table, global area) and the findings of its checks.
#pragma once

#include "FileLayout.h"
#include "Platform.h"

#include <QVClaStatus.h>
#include <QVClaTypeTraits.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace Cla {

// A sample feature's place in the row.
struct RowField {
    uint32_t m_nOffset;  // bytes from the start of the row
    uint32_t m_nWidth;
};

struct FileState {
    FileState() : m_platform(Plat::Current()) {}

    Plat::Platform& m_platform;
    std::filesystem::path m_path;
    Plat::FileHandle m_hFile = Plat::g_hInvalidFile;
    bool m_bValid = false;
    bool m_bWriter = false;
    QVClaStatus m_eStatus = QVClaStatus::eOpenFailed;       // why invalid
    mutable QVClaStatus m_eLastFinding = QVClaStatus::eOk;  // of a valid object
    mutable Plat::OsError m_osError;

    FileLayout m_layout;
    uint32_t m_nSaltCrc = 0;             // CRC-32C state after the salt bytes
    std::vector<RowField> m_aFields;     // per sample feature of m_layout
    size_t m_nRowBytes = 0;              // values of a row: stride less the CRC

    // The head. Reader: the whole file as last mapped. Writer: header ..
    // end of the global area, mapped; or, without mappings (m_bNoMapping),
    // a copy in memory whose changes are written with WriteAt (Publish).
    mutable Plat::Mapping m_mapHead;
    std::vector<uint8_t> m_aHeadCopy;
    bool m_bNoMapping = false;

    uint8_t* Head() const { return m_bNoMapping ? const_cast<uint8_t*>(m_aHeadCopy.data()) : m_mapHead.m_pData; }
    // Puts changed head bytes [nOffset, nOffset + nBytes) into the file:
    // nothing to do through a mapping.
    [[nodiscard]] bool Publish(uint64_t nOffset, uint64_t nBytes) {
        if (!m_bNoMapping || nBytes == 0) return true;
        assert(nOffset + nBytes <= m_aHeadCopy.size());
        if (m_platform.WriteAt(m_hFile, nOffset, m_aHeadCopy.data() + nOffset, static_cast<size_t>(nBytes),
                               &m_osError)) {
            return true;
        }
        IoFailed();
        return false;
    }

    uint64_t RowOffset(int64_t llRow) const {
        assert(llRow >= 0);
        return m_layout.m_nRowAreaOffset + static_cast<uint64_t>(llRow) * m_layout.m_nRowStride;
    }
    int64_t RowsThatFit(uint64_t nFileSize) const {
        if (nFileSize <= m_layout.m_nRowAreaOffset) return 0;
        return static_cast<int64_t>((nFileSize - m_layout.m_nRowAreaOffset) / m_layout.m_nRowStride);
    }
    // Fills m_aFields and m_nRowBytes from m_layout's sample features.
    void RebuildRowFields() {
        m_aFields.clear();
        for (const FeatureSlot& slot : m_layout.m_aSample) {
            m_aFields.push_back(RowField{static_cast<uint32_t>(slot.m_nOffset), slot.m_nWidth});
        }
        m_nRowBytes = m_layout.m_nRowStride >= g_nCrcSize ? m_layout.m_nRowStride - g_nCrcSize : 0;
    }

    // Every corruption finding passes here (one breakpoint finds the check).
    void Corrupt(QVClaStatus eStatus) const { m_eLastFinding = CorruptionFound(eStatus); }
    void IoFailed() const { m_eLastFinding = QVClaStatus::eIoError; }

    // The file was cut under this object by someone else: a page of one of
    // its mappings faulted (Plat::WasCut), or a writer found the file
    // shorter than what it had put there. A reader goes on with the rows
    // the file still holds and reports damage; a writer writes, grows and
    // marks clean no more, and every later write call is an I/O error.
    // Final for the object.
    mutable bool m_bCut = false;
    // Plat::CutFaults() when the mappings' flags were last looked at.
    mutable uint32_t m_nFaultsSeen = Plat::CutFaults();
    // A writer's finding of a cut (see m_bCut).
    void WriterCut() const {
        m_bCut = true;
        IoFailed();
    }

    // The committed count: little-endian in the file, stored and loaded as
    // one aligned 64-bit word so that a reader never sees half of an
    // update. Stored (release) after the rows it counts are sealed.
    uint64_t LoadCommitted() const {
        const uint64_t nWord =
            __atomic_load_n(reinterpret_cast<const uint64_t*>(Head() + g_nOffCommittedRows), __ATOMIC_ACQUIRE);
        uint8_t aBytes[8];
        std::memcpy(aBytes, &nWord, sizeof aBytes);
        return GetLe64(aBytes);
    }
    [[nodiscard]] bool StoreCommitted(uint64_t n) {
        uint8_t aBytes[8];
        PutLe64(aBytes, n);
        uint64_t nWord;
        std::memcpy(&nWord, aBytes, sizeof nWord);
        __atomic_store_n(reinterpret_cast<uint64_t*>(Head() + g_nOffCommittedRows), nWord, __ATOMIC_RELEASE);
        return Publish(g_nOffCommittedRows, 8);
    }
    // The header CRC as stored (raw), loaded after the count: a writer that
    // rewrites the layout (ClearData, WriteHeaderAndFeatures) changes it
    // before it commits a row of the new layout, so a count that merely
    // came back to the same value is still told apart.
    uint32_t HeaderCrcWord() const {
        return __atomic_load_n(reinterpret_cast<const uint32_t*>(Head() + g_nOffHeaderCrc), __ATOMIC_ACQUIRE);
    }
};

}  // namespace Cla
