// What every part of the engine shares about one open or created file: the
// handle, the layout, the salt's checksum state, the head bytes (header,
// feature table, global area) and the findings of its checks.
#pragma once

#include "FileLayout.h"
#include "FileMode.h"
#include "HeadWords.h"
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
    QVClaStatus m_eStatus = QVClaStatus::eOpenFailed;       // why invalid
    mutable QVClaStatus m_eLastFinding = QVClaStatus::eOk;  // of a valid object
    mutable Plat::OsError m_osError;

    FileMode Mode() const { return m_eMode; }
    void Enter(FileMode eMode) {
        assert(CanEnter(m_eMode, eMode));
        m_eMode = eMode;
    }
    bool IsValid() const { return m_eMode != FileMode::eInvalid; }
    bool IsReader() const { return m_eMode == FileMode::eReader; }
    bool IsWriter() const { return IsValid() && !IsReader(); }
    // A writer before its layout is in the file: values are staged.
    bool IsStaging() const { return m_eMode == FileMode::eStaging || m_eMode == FileMode::eStagingFailed; }
    bool IsFixed() const { return m_eMode == FileMode::eFixed; }
    bool Positional() const { return m_eWriteIo == WriteIo::ePositional; }

    FileLayout m_layout;
    uint32_t m_nSaltCrc = 0;             // CRC-32C state after the salt bytes
    std::vector<RowField> m_aFields;     // per sample feature of m_layout
    size_t m_nRowBytes = 0;              // values of a row: stride less the CRC

    // The head. Reader: the whole file as last mapped. Writer: header ..
    // end of the global area, mapped; or, with positional writes, a copy
    // in memory whose changes are written with WriteAt (Publish).
    mutable Plat::Mapping m_mapHead;
    std::vector<uint8_t> m_aHeadCopy;
    WriteIo m_eWriteIo = WriteIo::eMapping;

    uint8_t* Head() const { return Positional() ? const_cast<uint8_t*>(m_aHeadCopy.data()) : m_mapHead.m_pData; }
    // Puts changed head bytes [nOffset, nOffset + nBytes) into the file:
    // nothing to do through a mapping.
    [[nodiscard]] bool Publish(uint64_t nOffset, uint64_t nBytes) {
        if (!Positional() || nBytes == 0) return true;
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

    // The committed count and the header CRC word (see HeadWords.h).
    uint64_t LoadCommitted() const { return LoadCommittedWord(Head()); }
    [[nodiscard]] bool StoreCommitted(uint64_t n) {
        StoreCommittedWord(Head(), n);
        return Publish(g_nOffCommittedRows, 8);
    }

private:
    FileMode m_eMode = FileMode::eInvalid;
};

}  // namespace Cla
