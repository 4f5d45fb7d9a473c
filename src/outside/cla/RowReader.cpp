#include "RowReader.h"

#include "Crc32cSteps.h"
#include "RowCrc.h"
#include "Sizes.h"
#include "SlotPair.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

namespace Cla {

namespace {

// At open, the rows past the count that are walked back over one by one
// (an unsealed tail: at most one row after a kill, a few MiB after power
// loss) are bounded, so that no claimed count can drive the work; a longer
// run of unsound rows is left counted and reads as damage.
constexpr uint64_t g_nMaxWalkBackBytes = 64u << 20;
// Data regions walked forward from the durable rows before the end of the
// data is searched for by halving (a log's data is one region or a few).
constexpr int g_nForwardRegions = 8;
// The walk over the tail looks at data this much at a time, so a hole
// that a region query took for data costs at most this much reading.
constexpr uint64_t g_nScanChunk = 64u << 10;
// TailScan::m_nDataFrom before the end of the data below the walk is known.
constexpr uint64_t g_nDataEndUnknown = UINT64_MAX;
// Rows checked before they are handed to a visitor: 64 log rows are 3.4 KiB.
constexpr size_t g_nVisitRun = 64;

}  // namespace

bool RowReader::Open(uint64_t nFileSize, uint32_t nHeaderCrcWord) {
    m_nFileSize = nFileSize;
    m_nRowArea = m_file.m_layout.m_nRowAreaOffset;
    m_pHead = m_file.Head();
    m_pRows = m_pHead + m_nRowArea;
    m_nStride = m_file.m_layout.m_nRowStride;
    m_nSaltCrc = m_file.m_nSaltCrc;
    m_nRowBytes = m_file.m_nRowBytes;
    m_pfnRowSealed = Crc32cRowSealedFor(m_nRowBytes);
    m_pfnPeek = PeekFor(m_nRowBytes);
    m_nHeaderCrcWord = nHeaderCrcWord;

    const uint8_t* pPair = m_pHead + g_nOffStateSlots;
    uint32_t nSeq = 0;
    const int nNewer = NewerSlot(m_nSaltCrc, pPair, g_nStateNumber, g_nStateValueSize, &nSeq);
    m_bStateValid = nNewer >= 0;
    StateValue state;
    if (m_bStateValid) state = DecodeState(pPair + (nNewer == 0 ? 0 : g_nStateSlotSize));
    m_llDurable = state.m_nDurableRows > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                          : static_cast<int64_t>(state.m_nDurableRows);
    m_bCleanClose = (state.m_nFlags & g_nFlagCleanClose) != 0;

    m_nHeaderRowsSeen = LoadCommittedWord(m_pHead);
    // A layout rewritten since the header was read: this object's layout
    // describes a life that is gone (see Follow).
    m_bStaleLife = LoadHeaderCrcWord(m_pHead) != m_nHeaderCrcWord;
    // The size was taken before the count: a live writer may have grown the
    // file for the rows it counts since (it reserves before it commits), so
    // a count past the size looks again before it is taken as a cut file.
    if (m_nHeaderRowsSeen > static_cast<uint64_t>(RowsThatFit(m_nFileSize))) {
        uint64_t nNow = 0;
        if (!m_file.m_platform.GetSize(m_file.m_hFile, &nNow, &m_file.m_osError)) return false;
        if (nNow > m_nFileSize && !Remap(nNow)) return false;
    }
    const int64_t llFit = RowsThatFit(m_nFileSize);
    uint64_t nCount = m_nHeaderRowsSeen;
    int64_t llRows = 0;
    if (m_bCleanClose) {
        // The count is final: no tail to walk back over. Rows it counts that
        // fail their check are damage, found when read; rows it counts that
        // the file no longer holds are damage now.
        if ((state.m_nFlags & g_nFlagCountCheck) != 0 &&
            CountCheck(m_nSaltCrc, nCount) != state.m_nCountCheck) {
            m_bCountDamaged = true;
            m_file.Corrupt(QVClaStatus::eDamaged);
            // The close cut the file to its rows: their number may still
            // tell. Otherwise no count is to be trusted, and the rows are
            // found as after a crash.
            if (CountCheck(m_nSaltCrc, static_cast<uint64_t>(llFit)) != state.m_nCountCheck) {
                m_llRows = m_bStaleLife ? 0 : RowsAtOpen(nCount);
                return true;
            }
            nCount = static_cast<uint64_t>(llFit);
        }
        if (nCount > static_cast<uint64_t>(llFit)) {
            m_llRowsMissing = nCount - static_cast<uint64_t>(llFit) > static_cast<uint64_t>(INT64_MAX)
                                  ? INT64_MAX
                                  : static_cast<int64_t>(nCount - static_cast<uint64_t>(llFit));
            m_file.Corrupt(QVClaStatus::eDamaged);
        }
        llRows = std::min<uint64_t>(nCount, static_cast<uint64_t>(llFit));
    } else {
        llRows = RowsAtOpen(nCount);
    }
    m_llRows = m_bStaleLife ? 0 : llRows;
    // Cut while it was being opened: what was decided from zeros is cut
    // down to what the file holds now.
    if (m_file.m_bCut || Plat::WasCut(m_file.m_mapHead)) OnCut();
    return true;
}

// A killed writer leaves at most a partial row past the count; power loss
// may leave the count ahead of rows that never reached the disk. Both are
// walked back over, but not into rows a Flush made durable (a bad one there
// is damage, found when it is read). Rows of zero bytes only are passed
// freely (reserved space, or holes, which are never touched); rows that
// hold bytes and fail their check are passed up to the walk-back bound.
int64_t RowReader::RowsAtOpen(uint64_t nCount) const {
    int64_t llRows = RowsThatFit(m_nFileSize);
    if (nCount < static_cast<uint64_t>(llRows)) llRows = static_cast<int64_t>(nCount);
    if (llRows <= m_llDurable) return llRows;
    const uint64_t nStride = m_nStride;
    const uint64_t nRowArea = m_nRowArea;
    const uint64_t nFloor = RowOffset(m_llDurable);
    const int64_t llMaxSteps = static_cast<int64_t>(std::max<uint64_t>(1, g_nMaxWalkBackBytes / nStride));
    TailScan scan{g_nDataEndUnknown, RowOffset(llRows)};
    for (int64_t llSteps = 0;; ++llSteps) {
        // The row of the last byte that is not zero is the last one that
        // may have been written.
        const uint64_t nEnd = LastByteEnd(nFloor, RowOffset(llRows), &scan);
        if (nEnd == nFloor) return m_llDurable;
        llRows = static_cast<int64_t>((nEnd - nRowArea + nStride - 1) / nStride);
        if (IsRowSound(llRows - 1)) return llRows;
        if (llSteps == llMaxSteps) {
            m_file.Corrupt(QVClaStatus::eDamaged);
            return llRows;
        }
        --llRows;
    }
}

// The end of the last byte that is not zero in [nFrom, nTo) of the file,
// nFrom when there is none. Holes are jumped over (DataEndBelow); data is
// looked at backwards a chunk at a time, and a chunk that reaches below
// the data known first asks where its data starts, so that at most a chunk
// of a hole is ever read. The pages passed are handed back as the scan
// goes: memory stays flat however much zero data the file holds. *pScan
// carries what is known from one call to the next, lower, one.
uint64_t RowReader::LastByteEnd(uint64_t nFrom, uint64_t nTo, TailScan* pScan) const {
    uint64_t& nDataFrom = pScan->m_nDataFrom;
    uint64_t& nUnreleased = pScan->m_nUnreleased;
    assert(nTo <= nUnreleased);
    if (nDataFrom != g_nDataEndUnknown && nDataFrom > nTo) nDataFrom = nTo;
    while (nTo > nFrom) {
        if (nDataFrom == g_nDataEndUnknown) {
            const DataSpan span = DataEndBelow(nFrom, nTo);
            if (span.m_nEnd == nFrom) return nFrom;
            nTo = span.m_nEnd;
            nDataFrom = span.m_nStart;
        }
        uint64_t nLow = std::max(nFrom, nTo - 1 - (nTo - 1) % g_nScanChunk);
        bool bHoleBelow = false;
        uint64_t nStart = 0;
        uint64_t nEnd = 0;
        // Where the OS cannot tell, the chunk is taken as all data.
        if (nLow < nDataFrom &&
            m_file.m_platform.FindData(m_file.m_hFile, nLow, &nStart, &nEnd, &m_file.m_osError)) {
            if (nStart >= nTo || nStart >= nEnd) {
                // All a hole: the data below it is looked for.
                nTo = nLow;
                nDataFrom = g_nDataEndUnknown;
                continue;
            }
            bHoleBelow = nStart > nLow;
            nLow = std::max(nLow, nStart);
        }
        nDataFrom = std::min(nDataFrom, nLow);
        const uint64_t nLastEnd = LastNonZeroEnd(nLow, nTo);
        if (nLastEnd > nLow) return nLastEnd;
        nTo = nLow;
        if (bHoleBelow) nDataFrom = g_nDataEndUnknown;
        if (nUnreleased - nTo >= g_nReleaseBehind) {
            m_file.m_platform.ReleasePages(m_file.m_mapHead, static_cast<size_t>(nTo),
                                           static_cast<size_t>(nUnreleased - nTo));
            nUnreleased = nTo;
        }
    }
    return nFrom;
}

// Where the file's data ends below nTo (at or above nFrom), with a start
// from which it is known to be data up to there; {nFrom, nFrom} when
// [nFrom, nTo) is all a hole, the rest taken as data where the OS cannot
// tell. The OS names data regions forward only: the first few are walked
// from nFrom (a log's data is one region or a few), past them the end is
// found by halving the range, so a hole of any size costs at most 64 calls.
RowReader::DataSpan RowReader::DataEndBelow(uint64_t nFrom, uint64_t nTo) const {
    Plat::Platform& platform = m_file.m_platform;
    uint64_t nStart = 0;
    uint64_t nEnd = 0;
    if (!platform.FindData(m_file.m_hFile, nFrom, &nStart, &nEnd, &m_file.m_osError)) return {nFrom, nTo};
    if (nStart >= nTo || nStart >= nEnd) return {nFrom, nFrom};
    uint64_t nNextStart = 0;
    uint64_t nNextEnd = 0;
    for (int n = 0; n < g_nForwardRegions && nEnd < nTo; ++n) {
        if (!platform.FindData(m_file.m_hFile, nEnd, &nNextStart, &nNextEnd, &m_file.m_osError)) return {nStart, nTo};
        if (nNextStart >= nTo || nNextStart >= nNextEnd) return {nStart, nEnd};
        nStart = nNextStart;
        nEnd = nNextEnd;
    }
    if (nEnd >= nTo) return {nStart, nTo};
    // A data byte at nLast and none in [nHole, nTo): halved until they meet.
    uint64_t nLast = nEnd - 1;
    uint64_t nHole = nTo;
    while (nHole - nLast > 1) {
        const uint64_t nMid = nLast + (nHole - nLast) / 2;
        if (!platform.FindData(m_file.m_hFile, nMid, &nNextStart, &nNextEnd, &m_file.m_osError)) return {nLast, nTo};
        if (nNextStart < nHole && nNextStart < nNextEnd) {
            nStart = nNextStart;
            nLast = std::min(nNextEnd, nHole) - 1;
        } else {
            nHole = nMid;
        }
    }
    return {nStart, nHole};
}

// The end of the last byte that is not zero in [nFrom, nTo) of the
// mapping, nFrom when all are zero. A row of zero bytes only is taken as
// never written (its checksum would have to be 0).
uint64_t RowReader::LastNonZeroEnd(uint64_t nFrom, uint64_t nTo) const {
    while (nTo - nFrom >= 8) {
        uint64_t nWord;
        std::memcpy(&nWord, m_pHead + nTo - 8, sizeof nWord);
        if (nWord != 0) break;
        nTo -= 8;
    }
    while (nTo > nFrom && m_pHead[nTo - 1] == 0) --nTo;
    return nTo;
}

// The file was cut under the mapping by someone else: pages past its new
// end read as zeros. The reader no longer follows a writer (the header it
// would follow may be gone): it keeps the rows that the file still holds
// whole, which read as before, and reports the rest as damage, as for a
// cleanly closed file cut short. The flag is lowered again, so a further
// cut is seen as well and cuts the rows down again.
void RowReader::OnCut() const {
    Plat::ClearCut(m_file.m_mapHead);
    m_file.m_bCut = true;
    uint64_t nSize = 0;
    if (!m_file.m_platform.GetSize(m_file.m_hFile, &nSize, &m_file.m_osError)) nSize = 0;  // nothing is sure
    m_nFileSize = std::min(m_nFileSize, nSize);
    const int64_t llCounted = std::max<int64_t>(
        m_llRows, m_nHeaderRowsSeen > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                        : static_cast<int64_t>(m_nHeaderRowsSeen));
    m_llRows = std::min(m_llRows, RowsThatFit(m_nFileSize));
    if (!m_bStaleLife) m_llRowsMissing = std::max(m_llRowsMissing, llCounted - m_llRows);
    m_file.Corrupt(QVClaStatus::eDamaged);
}

void RowReader::MarkStale() const {
    m_bStaleLife = true;
    m_llRows = 0;
}

// A writer that clears the file starts a new life under a new salt and
// maybe another layout, and WriteHeaderAndFeatures replaces the empty
// layout under the same salt; either rewrites the static header. This
// reader's layout describes the old one, so its view of the file ends
// there (stale rows of the old life must not be paired with the new life's
// count, nor rows of the new layout read under the old one).
int64_t RowReader::Follow() const {
    const uint64_t nHeader = LoadCommittedWord(m_pHead);
    const uint32_t nCrcWord = LoadHeaderCrcWord(m_pHead);
    const uint32_t nSalt = GetLe32(m_pHead + g_nOffSalt);
    if (FileCut()) return m_llRows;
    m_nHeaderRowsSeen = nHeader;
    if (m_bStaleLife || nCrcWord != m_nHeaderCrcWord || nSalt != m_file.m_layout.m_nSalt) {
        MarkStale();
        return 0;
    }
    int64_t llFit = RowsThatFit(m_nFileSize);
    if (nHeader > static_cast<uint64_t>(llFit)) {
        uint64_t nSize = 0;
        if (m_file.m_platform.GetSize(m_file.m_hFile, &nSize, &m_file.m_osError)) {
            if (nSize < m_nFileSize) {
                OnCut();  // shorter than mapped: cut, though no page of the cut was touched yet
                return m_llRows;
            }
            if (nSize > m_nFileSize && !Remap(nSize)) m_file.IoFailed();
        } else {
            m_file.IoFailed();
        }
        llFit = RowsThatFit(m_nFileSize);
    }
    m_llRows = nHeader < static_cast<uint64_t>(llFit) ? static_cast<int64_t>(nHeader) : llFit;
    return m_llRows;
}

bool RowReader::Remap(uint64_t nSize) const {
    Plat::Mapping mapping;
    if (!FitsSizeT(nSize) ||
        !m_file.m_platform.Map(m_file.m_hFile, 0, static_cast<size_t>(nSize), false, &mapping, &m_file.m_osError)) {
        return false;
    }
    m_file.m_platform.Unmap(&m_file.m_mapHead);
    m_file.m_mapHead = mapping;
    m_pHead = m_file.Head();
    m_pRows = m_pHead + m_nRowArea;
    m_nFileSize = nSize;
    m_nReleasedTo = 0;
    return true;
}

size_t RowReader::AvailableSlow(int64_t llFirst, size_t nRows) const {
    if (llFirst < 0) return 0;
    int64_t llLeft = m_llRows - llFirst;
    if (llLeft <= 0 || static_cast<uint64_t>(llLeft) < nRows) llLeft = Rows() - llFirst;
    if (llLeft <= 0) return 0;
    return static_cast<uint64_t>(llLeft) < nRows ? static_cast<size_t>(llLeft) : nRows;
}

// A row that fails its check is damage, unless the writer has moved on to a
// new life meanwhile (it lowers the count before it reuses the space).
void RowReader::NoteFailedRow(int64_t llRow) const {
    // (The count at the open may have been taken from the file size, so
    // only a count that changed since tells of a writer.)
    const uint64_t nCommitted = LoadCommittedWord(m_pHead);
    const uint32_t nCrcWord = LoadHeaderCrcWord(m_pHead);
    // In a cut file (OnCut) a row that fails is damage, past the cut or not.
    if (FileCut()) {
        m_file.Corrupt(QVClaStatus::eDamaged);
        return;
    }
    // A cut inside the last page left touched faults nowhere: the bytes past
    // the new end only read as zeros. The size tells.
    uint64_t nSize = 0;
    if (m_file.m_platform.GetSize(m_file.m_hFile, &nSize, &m_file.m_osError) && nSize < m_nFileSize) {
        OnCut();
        return;
    }
    if (nCrcWord != m_nHeaderCrcWord ||
        (nCommitted != m_nHeaderRowsSeen && nCommitted <= static_cast<uint64_t>(llRow))) {
        MarkStale();
        return;
    }
    m_file.Corrupt(QVClaStatus::eDamaged);
}

bool RowReader::LookForCut() const {
    m_file.m_nFaultsSeen = Plat::CutFaults();
    if (!Plat::WasCut(m_file.m_mapHead)) return false;
    OnCut();
    return true;
}

#ifdef QV_CRC32C_X86
template <size_t N>
__attribute__((target("sse4.2"))) const uint8_t* RowReader::PeekUnrolled(const RowReader& reader, int64_t llRow) {
    if (!reader.AvailableOne(llRow)) return nullptr;
    const uint8_t* const pRow = reader.RowAt(llRow);
    const bool bSealed = RowSealedSteps<N>(reader.m_nSaltCrc, static_cast<uint64_t>(llRow), pRow);
    return reader.NotePeeked(llRow, reader.InLife(llRow, pRow, bSealed));
}

#endif

RowReader::PeekFn RowReader::PeekFor(size_t nRowBytes) {
#ifdef QV_CRC32C_X86
    // Entry n reads rows of n bytes.
    static constexpr std::array<PeekFn, g_nUnrolledRowBytes + 1> s_apfnUnrolled =
        UnrolledPeeks(std::make_index_sequence<g_nUnrolledRowBytes + 1>());
    if (Crc32cIsHardware() && nRowBytes < s_apfnUnrolled.size()) return s_apfnUnrolled[nRowBytes];
#endif
    return &PeekAnyLength;
}

bool RowReader::HoldsRowAfterFault(int64_t llRow) const {
    NewCut();
    return llRow >= 0 && llRow < m_llRows;
}

bool RowReader::GetValue(uint32_t nField, int64_t llRow, uint8_t* pValue) const {
    if (Available(llRow, 1) == 0) return false;
    const uint8_t* pRow = CheckedRow(llRow);
    if (pRow == nullptr) return false;
    const RowField field = m_file.m_aFields[nField];
    std::memcpy(pValue, pRow + field.m_nOffset, field.m_nWidth);
    if (NewCut() && llRow >= m_llRows) return false;  // read, but no longer in the file
    NoteRead(llRow, 1);
    return true;
}

size_t RowReader::GetRows(int64_t llFirst, size_t nRows, uint8_t* pRows) const {
    struct Copy {
        uint8_t* m_pTo;
        size_t m_nRowBytes;
        static void Visit(void* pContext, size_t nFirst, size_t nRun, const uint8_t* pFrom, size_t nStride) {
            const Copy& copy = *static_cast<const Copy*>(pContext);
            for (size_t i = 0; i < nRun; ++i) {
                std::memcpy(copy.m_pTo + (nFirst + i) * copy.m_nRowBytes, pFrom + i * nStride, copy.m_nRowBytes);
            }
        }
    };
    Copy copy{pRows, m_nRowBytes};
    return VisitRows(llFirst, nRows, &Copy::Visit, &copy);
}

size_t RowReader::VisitRows(int64_t llFirst, size_t nRows, QVClaRowVisitor pfnVisit, void* pContext) const {
    nRows = Available(llFirst, nRows);
    const size_t nRowBytes = m_nRowBytes;
    const uint32_t nSaltCrc = m_nSaltCrc;
    const size_t nStride = m_nStride;
    size_t nRead = 0;
    bool bFailed = false;
    // Checked and visited a short run at a time, so the visitor finds the
    // rows still in the first level of cache.
    while (nRead < nRows && !bFailed) {
        const size_t nRun = std::min(g_nVisitRun, nRows - nRead);
        // Available has followed the writer: the mapping stays as it is
        // until the call ends.
        const uint8_t* const pRun = m_pRows + (static_cast<uint64_t>(llFirst) + nRead) * nStride;
        const size_t nSound = SealedRun(nSaltCrc, pRun, llFirst + static_cast<int64_t>(nRead), nRun, nStride, nRowBytes);
        bFailed = nSound < nRun;
        if (nSound > 0) pfnVisit(pContext, nRead, nSound, pRun, nStride);
        nRead += nSound;
    }
    const uint32_t nCrcWord = LoadHeaderCrcWord(m_pHead);
    // Once per call: rows read whole from pages cut off the file since are
    // not handed out.
    if (FileCut()) {
        const int64_t llLeft = std::max<int64_t>(0, m_llRows - llFirst);
        if (static_cast<uint64_t>(llLeft) < nRead) nRead = static_cast<size_t>(llLeft);
        if (bFailed) m_file.Corrupt(QVClaStatus::eDamaged);
        if (nRead > 0) NoteRead(llFirst, nRead);
        return nRead;
    }
    if (bFailed) NoteFailedRow(llFirst + static_cast<int64_t>(nRead));
    if (nCrcWord != m_nHeaderCrcWord) {
        MarkStale();
        return 0;
    }
    if (nRead > 0) NoteRead(llFirst, nRead);
    return nRead;
}

bool RowReader::MapRows(int64_t llFirst, size_t nRows, Plat::Mapping* pMapping, size_t* pnSound) const {
    *pnSound = Available(llFirst, nRows);
    if (*pnSound < nRows) return false;
    *pnSound = 0;
    if (nRows == 0) return true;
    Plat::Platform& platform = m_file.m_platform;
    // From the file's start: an offset of 0 suits every platform's
    // alignment, and the header tells the life the rows belong to.
    const uint64_t nEnd = RowOffset(llFirst + static_cast<int64_t>(nRows));
    Plat::Mapping mapping;
    if (!FitsSizeT(nEnd) || !platform.Map(m_file.m_hFile, 0, static_cast<size_t>(nEnd), false, &mapping, &m_file.m_osError)) {
        // Shorter than the rows it counted a moment ago: cut under the call.
        uint64_t nSize = 0;
        if (m_file.m_platform.GetSize(m_file.m_hFile, &nSize, &m_file.m_osError) && nSize < nEnd) {
            OnCut();
            *pnSound = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(m_llRows - llFirst, static_cast<int64_t>(nRows))));
            return false;
        }
        m_file.IoFailed();
        return false;
    }
    const size_t nSound = SealedRun(m_nSaltCrc, mapping.m_pData + RowOffset(llFirst), llFirst, nRows, m_nStride, m_nRowBytes);
    const bool bNewLife = LoadHeaderCrcWord(mapping.m_pData) != m_nHeaderCrcWord;
    const bool bCut = Plat::WasCut(mapping);
    if (bCut || nSound < nRows || bNewLife) platform.Unmap(&mapping);
    if (bCut) {
        // Pages of it read as zeros: the rows the file still holds whole were sound.
        uint64_t nSize = 0;
        if (!m_file.m_platform.GetSize(m_file.m_hFile, &nSize, &m_file.m_osError)) nSize = 0;
        const int64_t llFit = std::max<int64_t>(0, RowsThatFit(nSize) - llFirst);
        *pnSound = std::min(nSound, static_cast<size_t>(std::min<int64_t>(llFit, static_cast<int64_t>(nRows))));
        m_file.Corrupt(QVClaStatus::eDamaged);
        NewCut();
        return false;
    }
    *pnSound = nSound;
    if (nSound < nRows) {
        NoteFailedRow(llFirst + static_cast<int64_t>(nSound));
        return false;
    }
    if (bNewLife) {
        MarkStale();
        return false;
    }
    *pMapping = mapping;
    return true;
}

// Sequential reading hands back the pages it passed by more than
// g_nReleaseBehind; random reading keeps what it touched (the OS may still
// reclaim those clean file pages when memory runs short).
void RowReader::ReleaseBehind() const {
    m_nRunBytes = 0;
    const uint64_t nBehind = RowOffset(m_llLastRow);
    if (nBehind < g_nReleaseBehind) return;
    const uint64_t nTo = nBehind - g_nReleaseBehind;
    if (nTo > m_nReleasedTo) {
        m_file.m_platform.ReleasePages(m_file.m_mapHead, static_cast<size_t>(m_nReleasedTo),
                                       static_cast<size_t>(nTo - m_nReleasedTo));
        m_nReleasedTo = nTo;
    }
}

void RowReader::ReleaseBefore(int64_t llRow) const {
    if (llRow <= 0 || llRow > RowsThatFit(m_nFileSize)) return;
    const uint64_t nAt = RowOffset(llRow);
    if (nAt < g_nReleaseBehind) return;
    const uint64_t nTo = nAt - g_nReleaseBehind;
    if (nTo > m_nReleasedTo) {
        m_file.m_platform.ReleasePages(m_file.m_mapHead, static_cast<size_t>(m_nReleasedTo),
                                       static_cast<size_t>(nTo - m_nReleasedTo));
        m_nReleasedTo = nTo;
    }
}

int64_t RowReader::NextSoundRow(int64_t llFrom) const {
    const int64_t llRows = Rows();
    const uint64_t nArea = m_nRowArea;
    const uint64_t nStride = m_nStride;
    constexpr int64_t llReleaseEvery = 1 << 16;
    int64_t llRow = std::max<int64_t>(0, llFrom);
    while (llRow < llRows) {
        // The data region at or after the row; a row that starts in a hole
        // may still end in data, so the region's first row is the one it
        // begins in.
        uint64_t nStart = 0;
        uint64_t nEnd = 0;
        int64_t llDataEnd = llRows;
        if (m_file.m_platform.FindData(m_file.m_hFile, RowOffset(llRow), &nStart, &nEnd, &m_file.m_osError)) {
            if (nStart >= nEnd) return llRows;  // no data left
            const int64_t llFirst = static_cast<int64_t>((nStart - nArea) / nStride);
            llRow = std::max(llRow, llFirst);
            llDataEnd = std::min<int64_t>(llRows, static_cast<int64_t>((nEnd - nArea + nStride - 1) / nStride));
        }
        for (; llRow < llDataEnd; ++llRow) {
            if (llRow % llReleaseEvery == 0) ReleaseBefore(llRow);
            if (IsRowSound(llRow)) return llRow;
        }
    }
    return llRows;
}

CoreFacts RowReader::GetFacts() const {
    CoreFacts facts;
    facts.m_nFileSize = m_nFileSize;
    // A cut file's header may be gone: the count is the last one seen.
    const uint64_t nHeader = m_file.m_bCut ? m_nHeaderRowsSeen : LoadCommittedWord(m_pHead);
    facts.m_llRowsInHeader = nHeader > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(nHeader);
    facts.m_llRowsThatFit = RowsThatFit(m_nFileSize);
    facts.m_llRowsDurable = m_llDurable;
    facts.m_llRowsMissing = m_llRowsMissing;
    facts.m_bStateValid = m_bStateValid;
    facts.m_bCleanClose = m_bCleanClose;
    facts.m_bCountDamaged = m_bCountDamaged;
    return facts;
}

bool RowReader::IsRowSound(int64_t llRow) const {
    if (llRow < 0 || llRow >= RowsThatFit(m_nFileSize)) return false;
    const bool bSound = IsRowSealed(m_nSaltCrc,
                                    m_pRows + static_cast<uint64_t>(llRow) * m_nStride, llRow,
                                    m_nRowBytes);
    return bSound && !(FileCut() && llRow >= RowsThatFit(m_nFileSize));
}

bool RowReader::RowHoldsBytes(int64_t llRow) const {
    if (llRow < 0 || llRow >= RowsThatFit(m_nFileSize)) return false;
    const uint8_t* pRow = m_pRows + static_cast<uint64_t>(llRow) * m_nStride;
    const bool bBytes = std::any_of(pRow, pRow + m_nStride, [](uint8_t b) { return b != 0; });
    return bBytes && !(FileCut() && llRow >= RowsThatFit(m_nFileSize));
}

}  // namespace Cla
