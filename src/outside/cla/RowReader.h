// The reader's rows: how many there are (decided at open from the
// committed count, the state and what the file really holds, then
// following a live writer), and reading and checking them in the mapping
// of the file. A sequential scan hands the pages it has passed back to the
// OS, so resident memory stays bounded whatever the file size.
#pragma once

#include "FileState.h"
#include "RowCrc.h"

#include <QVClaRowVisitor.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <utility>

namespace Cla {

// What the verification pass needs to know beyond the interface.
struct CoreFacts {
    uint64_t m_nFileSize = 0;
    int64_t m_llRowsInHeader = -1;  // as stored
    int64_t m_llRowsThatFit = 0;    // rows the file size can hold
    int64_t m_llRowsDurable = -1;
    mutable int64_t m_llRowsMissing = 0;       // counted rows the file no longer holds    // clean close: rows counted that the file no longer holds
    bool m_bStateValid = false;     // a state slot passed its check
    bool m_bCleanClose = false;
    bool m_bCountDamaged = false;   // clean close: the committed count fails its check
};

// A sequential scan hands back the pages more than this far behind it.
inline constexpr uint64_t g_nReleaseBehind = 64u << 20;

class RowReader {
public:
    explicit RowReader(FileState& file) : m_file(file) {}

    // m_file holds the decoded layout and the whole file (nFileSize bytes)
    // mapped; nHeaderCrcWord is the header CRC word as the decoded header
    // had it. Decides the row count. False on an I/O failure.
    [[nodiscard]] bool Open(uint64_t nFileSize, uint32_t nHeaderCrcWord);

    // Follows a live writer: its committed count, clamped to the file.
    int64_t Rows() const {
        if (LoadCommittedWord(m_pHead) == m_nHeaderRowsSeen && LoadHeaderCrcWord(m_pHead) == m_nHeaderCrcWord &&
            Plat::CutFaults() == m_file.m_nFaultsSeen) {
            return m_llRows;
        }
        return Follow();
    }
    bool GetValue(uint32_t nField, int64_t llRow, uint8_t* pValue) const;
    bool GetRow(int64_t llRow, uint8_t* pRow) const {
        if (Available(llRow, 1) == 0) return false;
        const uint8_t* pFrom = CheckedRow(llRow);
        if (pFrom == nullptr) return false;
        std::memcpy(pRow, pFrom, m_nRowBytes);
        if (NewCut() && llRow >= m_llRows) return false;  // read, but no longer in the file
        NoteRead(llRow, 1);
        return true;
    }
    size_t GetRows(int64_t llFirst, size_t nRows, uint8_t* pRows) const;
    // Rows llFirst .. llFirst + nRows - 1 checked where they lie, handed to
    // pfnVisit a run at a time in order; stops at the last row or before a
    // row that fails its check. The number of rows handed out: a cut or a
    // new life found after the visit takes back rows already visited (what
    // the visitor made of those is no result).
    size_t VisitRows(int64_t llFirst, size_t nRows, QVClaRowVisitor pfnVisit, void* pContext) const;
    // Rows llFirst .. llFirst + nRows - 1 (all of them in the file) mapped
    // on their own and checked there, the header's life included: the
    // mapping into *pMapping (left empty for no rows) and true, or false
    // with *pnSound the rows before the first that failed or was cut off
    // (damage noted), or the rows available when fewer are.
    bool MapRows(int64_t llFirst, size_t nRows, Plat::Mapping* pMapping, size_t* pnSound) const;
    // The same for one row (a random read): GetRow without the copy.
    bool VisitRow(int64_t llRow, QVClaRowVisitor pfnVisit, void* pContext) const {
        const uint8_t* pFrom = PeekRow(llRow);
        if (pFrom == nullptr) return false;
        pfnVisit(pContext, 0, 1, pFrom, m_nStride);
        return HoldsRow(llRow);
    }
    // One row checked where it lies (its seal, the life opened), or null.
    // The pointer stays valid until the next call on this reader: only a
    // call follows the writer (Remap), and the pages handed back lie far
    // behind the row. What is read from it is a result only once HoldsRow
    // confirms no cut took the row meanwhile. Counted as read at once.
    // As the routine chosen at the open for this file's row length (with
    // the crc32 instruction, its seal's steps inline: see PeekUnrolled).
    const uint8_t* PeekRow(int64_t llRow) const { return m_pfnPeek(*this, llRow); }
    // Row llRow is among the rows returned, a cut found just now included:
    // after PeekRow, the bytes read from its pointer came from the file.
    // A cut found before the peek lowered m_llRows already, and nothing
    // raises it again, so the bound alone decides.
    bool HoldsRow(int64_t llRow) const {
        if (Plat::CutFaults() != m_file.m_nFaultsSeen) return HoldsRowAfterFault(llRow);
        return static_cast<uint64_t>(llRow) < static_cast<uint64_t>(m_llRows);  // 0 <= m_llRows
    }
    // HoldsRow once a mapping of the process faulted (LookForCut first).
    [[gnu::noinline]] bool HoldsRowAfterFault(int64_t llRow) const;

    CoreFacts GetFacts() const;
    bool CleanClose() const { return m_bCleanClose; }  // as the state said at the open
    [[nodiscard]] bool IsRowSound(int64_t llRow) const;     // inside the file, CRC matches
    [[nodiscard]] bool RowHoldsBytes(int64_t llRow) const;  // inside the file, a byte not zero
    // A pass that checks rows in order in place (IsRowSound) hands back the
    // pages more than g_nReleaseBehind before row llRow, as a read run does.
    void ReleaseBefore(int64_t llRow) const;
    // The first row at or after llFrom that passes its check, or Rows()
    // when none does. Holes of a sparse file are passed without touching
    // them, so the time goes with the data the file really holds.
    int64_t NextSoundRow(int64_t llFrom) const;

private:
    int64_t Follow() const;
    // True once the file was found cut under the mapping (FileState::m_bCut),
    // a fault just now included (see OnCut).
    bool FileCut() const {
        NewCut();
        return m_file.m_bCut;
    }
    // For the hot paths: true when the head faulted since the last look
    // (OnCut has then cut the rows down). While no mapping of the process
    // faulted, one atomic load. Rows past a cut found before are out of
    // reach already: m_llRows bounds every read, and Follow no longer raises it.
    bool NewCut() const {
        if (Plat::CutFaults() == m_file.m_nFaultsSeen) return false;
        return LookForCut();
    }
    // NewCut once a mapping of the process faulted: out of line, so the
    // hot paths that call NewCut need no frame of their own.
    [[gnu::noinline]] bool LookForCut() const;
    void OnCut() const;
    [[nodiscard]] bool Remap(uint64_t nSize) const;
    // Rows llFirst .. llFirst + nRows - 1 exist (the count followed if need be).
    // One row: the same test, unsigned (m_llRows is never negative).
    bool AvailableOne(int64_t llRow) const {
        assert(m_llRows >= 0);
        return static_cast<uint64_t>(llRow) < static_cast<uint64_t>(m_llRows) || AvailableSlow(llRow, 1) == 1;
    }
    size_t Available(int64_t llFirst, size_t nRows) const {
        if (llFirst >= 0 && llFirst < m_llRows && static_cast<uint64_t>(m_llRows - llFirst) >= nRows) return nRows;
        return AvailableSlow(llFirst, nRows);
    }
    [[gnu::noinline]] size_t AvailableSlow(int64_t llFirst, size_t nRows) const;
    // Row llRow (< m_llRows) in the mapping once it passed its check and the
    // file is still in the life this reader opened; else null.
    const uint8_t* CheckedRow(int64_t llRow) const {
        const uint8_t* const pRow = RowAt(llRow);
        return InLife(llRow, pRow, m_pfnRowSealed(m_nSaltCrc, static_cast<uint64_t>(llRow), pRow, m_nRowBytes));
    }
    const uint8_t* RowAt(int64_t llRow) const {
        assert(llRow >= 0 && llRow < m_llRows);
        return m_pRows + static_cast<uint64_t>(llRow) * m_nStride;
    }
    // CheckedRow past the seal's check (bSealed: row llRow at pRow passed it).
    [[gnu::always_inline]] const uint8_t* InLife(int64_t llRow, const uint8_t* pRow, bool bSealed) const {
        if (!bSealed) {
            NoteFailedRow(llRow);
            return nullptr;
        }
        // Rows read after a new life began must not come from the old one
        // (a head cut off the file reads as no life at all: see OnCut).
        if (LoadHeaderCrcWord(m_pHead) != m_nHeaderCrcWord && !FileCut()) {
            MarkStale();
            return nullptr;
        }
        return pRow;
    }
    [[gnu::noinline]] void NoteFailedRow(int64_t llRow) const;
    // PeekRow: Available, CheckedRow, NoteRead. PeekUnrolled<N> is the same
    // for rows of N bytes, the seal's steps inline (RowSealedSteps), in the
    // instruction's target: no call and no frame on the way of a sound row.
    using PeekFn = const uint8_t* (*)(const RowReader& reader, int64_t llRow);
    static const uint8_t* PeekAnyLength(const RowReader& reader, int64_t llRow) {
        if (!reader.AvailableOne(llRow)) return nullptr;
        return reader.NotePeeked(llRow, reader.CheckedRow(llRow));
    }
    template <size_t N>
    static const uint8_t* PeekUnrolled(const RowReader& reader, int64_t llRow);
    static PeekFn PeekFor(size_t nRowBytes);
    template <size_t... N>
    static constexpr std::array<PeekFn, sizeof...(N)> UnrolledPeeks(std::index_sequence<N...>) {
        return {&PeekUnrolled<N>...};
    }
    [[gnu::always_inline]] const uint8_t* NotePeeked(int64_t llRow, const uint8_t* pRow) const {
        if (pRow != nullptr) NoteRead(llRow, 1);
        return pRow;
    }
    // Sequential reading hands back the pages it passed (see NoteRun).
    [[gnu::always_inline]] void NoteRead(int64_t llFirst, size_t nRows) const {
        const uint64_t nBytes = nRows * m_nStride;
        m_llLastRow += 1;  // the row a run that goes on starts at
        if (llFirst == m_llLastRow) {
            m_nRunBytes += nBytes;
        } else {
            // A new run hands back from where it starts: a second scan from
            // row 0 faults in again what the first one handed back.
            m_nRunBytes = nBytes;
            m_nReleasedTo = std::min(m_nReleasedTo, RowOffset(llFirst));
            m_llLastRow = llFirst + static_cast<int64_t>(nRows) - 1;
            // One row alone is shorter than the distance (a random read
            // hands nothing back).
            static_assert(g_nMaxRowStride < g_nReleaseBehind, "a row is shorter than the distance");
            if (nRows > 1 && m_nRunBytes >= g_nReleaseBehind) ReleaseBehind();
            return;
        }
        m_llLastRow = llFirst + static_cast<int64_t>(nRows) - 1;
        if (m_nRunBytes >= g_nReleaseBehind) ReleaseBehind();
    }
    [[gnu::noinline]] void ReleaseBehind() const;
    int64_t RowsAtOpen(uint64_t nCount) const;  // not closed cleanly: the unsealed tail left out
    // A run of file offsets [m_nStart, m_nEnd).
    struct DataSpan {
        uint64_t m_nStart;
        uint64_t m_nEnd;
    };
    // The walk over the tail, from one step to the next: data is known to
    // lie from m_nDataFrom up to where the walk is (when known: see
    // LastByteEnd), and [where the walk is, m_nUnreleased) was passed and
    // not yet handed back.
    struct TailScan {
        uint64_t m_nDataFrom;
        uint64_t m_nUnreleased;
    };
    uint64_t LastByteEnd(uint64_t nFrom, uint64_t nTo, TailScan* pScan) const;
    DataSpan DataEndBelow(uint64_t nFrom, uint64_t nTo) const;
    uint64_t LastNonZeroEnd(uint64_t nFrom, uint64_t nTo) const;
    [[gnu::noinline]] void MarkStale() const;

    // The cached layout (as m_file's, which it copies at the open).
    uint64_t RowOffset(int64_t llRow) const {
        assert(llRow >= 0);
        return m_nRowArea + static_cast<uint64_t>(llRow) * m_nStride;
    }
    int64_t RowsThatFit(uint64_t nFileSize) const {
        if (nFileSize <= m_nRowArea) return 0;
        return static_cast<int64_t>((nFileSize - m_nRowArea) / m_nStride);
    }

    FileState& m_file;
    // Copies of what every read needs, kept beside each other: past the
    // open every read uses these, never m_file's originals (the layout
    // does not change under a reader; the mapping changes only in Remap).
    mutable const uint8_t* m_pHead = nullptr;  // the mapping of the file
    mutable const uint8_t* m_pRows = nullptr;  // row 0 in the mapping
    uint64_t m_nRowArea = 0;                   // the row area's file offset
    uint32_t m_nStride = 0;
    uint32_t m_nSaltCrc = 0;
    size_t m_nRowBytes = 0;
    Crc32cRowSealedFn m_pfnRowSealed = nullptr;  // IsRowSealed for rows of m_nRowBytes
    PeekFn m_pfnPeek = &PeekAnyLength;           // PeekRow for rows of m_nRowBytes
    mutable int64_t m_llRows = 0;              // rows returned
    mutable uint64_t m_nFileSize = 0;          // size when last mapped
    mutable uint64_t m_nHeaderRowsSeen = 0;    // the header's count at the last look (before a cut)
    uint32_t m_nHeaderCrcWord = 0;             // the header CRC word of the life opened
    mutable bool m_bStaleLife = false;         // the writer started a new life since the open

    // State at open.
    bool m_bStateValid = false;
    bool m_bCleanClose = false;
    bool m_bCountDamaged = false;
    int64_t m_llDurable = 0;
    mutable int64_t m_llRowsMissing = 0;       // counted rows the file no longer holds

    // Sequential reading: the run of consecutive rows so far, and the file
    // offset below which pages were handed back.
    mutable int64_t m_llLastRow = -2;
    mutable uint64_t m_nRunBytes = 0;
    mutable uint64_t m_nReleasedTo = 0;
};

}  // namespace Cla
