#include "RowWriter.h"

#include "RowCrc.h"
#include "Sizes.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Cla {

namespace {

// Growth of a created file: disk blocks are reserved ahead in steps that
// double from the first to the last size, and the row window doubles
// likewise, so small files stay small and cheap to create while large
// ones make a system call only every few MiB.
constexpr uint64_t g_nFirstReserveStep = 64u << 10;
constexpr uint64_t g_nLastReserveStep = 32u << 20;
constexpr size_t g_nFirstWindow = 64u << 10;
constexpr size_t g_nLastWindow = 4u << 20;
// Without mappings, rows of a run leave in writes of about this size.
constexpr size_t g_nRunBytes = 256u << 10;
// In the window, rows are placed about this many bytes at a time, so that
// they are still in the cache when they are sealed after their fill.
constexpr size_t g_nPlaceBytes = 32u << 10;

}  // namespace

void RowWriter::StartGrowth() {
    m_nReserved = 0;
    m_nReserveStep = g_nFirstReserveStep;
    m_nWindowTarget = g_nFirstWindow;
}

bool RowWriter::ReserveTo(uint64_t nEnd) {
    if (nEnd <= m_nReserved) return true;
    if (m_file.Positional()) return true;  // positional writes grow the file and report a full disk themselves
    if (m_file.m_bCut) {
        m_file.IoFailed();
        return false;
    }
    // Growth fills a file cut under this writer up again with zeros, which
    // would hide the cut from every later look: the file must still be as
    // long as reserved.
    if (m_nReserved > 0) {
        uint64_t nSize = 0;
        if (!m_file.m_platform.GetSize(m_file.m_hFile, &nSize, &m_file.m_osError)) {
            m_file.IoFailed();
            return false;
        }
        if (nSize < m_nReserved) {
            m_file.WriterCut();
            return false;
        }
    }
    const uint64_t nGranule = m_file.m_platform.MapGranularity();
    const uint64_t nNeed = AlignUp(nEnd, nGranule);
    // The first reservation is just what is asked (the header page), so
    // that a file that never gets rows stays small and cheap to close.
    uint64_t nTry = m_nReserved == 0 ? nNeed : std::max(nNeed, AlignUp(m_nReserved + m_nReserveStep, nGranule));
    bool bFullStep = true;
    for (;;) {
        // Only the new range: [0, m_nReserved) has its blocks (the first
        // reservation of a file, from 0, fills the holes an old file left).
        if (m_file.m_platform.Reserve(m_file.m_hFile, m_nReserved, nTry, &m_file.m_osError)) break;
        if (nTry == nNeed) {
            m_file.IoFailed();
            return false;
        }
        // The disk may hold less than a step: halve down to what is needed.
        nTry = std::max(nNeed, AlignUp(m_nReserved + (nTry - m_nReserved) / 2, nGranule));
        bFullStep = false;
    }
    const uint64_t nGrown = nTry - m_nReserved;
    m_nReserved = nTry;
    // After a fallback the step stays at what the disk held.
    m_nReserveStep = bFullStep ? std::min(m_nReserveStep * 2, g_nLastReserveStep)
                               : std::max<uint64_t>(nGranule, std::min(m_nReserveStep, nGrown));
    return true;
}

void RowWriter::Reset() {
    Release();
    m_llCommitted = 0;
    m_bPending = false;
    m_pPending = nullptr;
    const size_t nFields = m_file.m_aFields.size();
    m_nFullMask = nFields >= 64 ? ~uint64_t{0} : (uint64_t{1} << nFields) - 1;
    m_nSetMask = 0;
    m_nPendingSet = 0;
    m_aStamp.assign(nFields <= 64 ? 0 : nFields, -1);
    m_aRow.assign(m_file.Positional() ? m_file.m_layout.m_nRowStride : 0, 0);
    m_bWindowSyncLost = false;  // no row of a lost window is in this layout
}

void RowWriter::Release() {
    ForgetAppendPlace();
    m_file.m_platform.Unmap(&m_mapWindow);
    if (!m_file.Positional()) m_pPending = nullptr;  // it pointed into the window
}

bool RowWriter::EnsureWindow(int64_t llRow) {
    if (WindowRow(llRow) != nullptr) return true;
    Plat::Platform& platform = m_file.m_platform;
    const uint64_t nGranule = platform.MapGranularity();
    const uint64_t nStart = m_file.RowOffset(llRow);
    const uint64_t nOffset = AlignDown(nStart, nGranule);
    const uint64_t nMin = AlignUp(nStart + m_file.m_layout.m_nRowStride - nOffset, nGranule);
    const uint64_t nWant = std::max<uint64_t>(m_nWindowTarget, nMin);
    // Near a full disk the window shrinks to what could be reserved.
    const uint64_t nReservedBefore = m_nReserved;
    if (!ReserveTo(nOffset + nWant) && !ReserveTo(nOffset + nMin)) return false;
    if (m_nReserved != nReservedBefore && !LastRowKept(llRow)) return false;
    const uint64_t nBytes = std::min(nWant, m_nReserved - nOffset);
    assert(nBytes >= nMin);
    Plat::Mapping mapping;
    if (!platform.Map(m_file.m_hFile, nOffset, static_cast<size_t>(nBytes), true, &mapping, &m_file.m_osError)) {
        m_file.IoFailed();
        return false;
    }
    // Where a file sync misses the stores of a mapping that is gone
    // (Windows), a window is flushed before it goes (once every few MiB). A
    // failure here makes the next Flush false: those rows may not reach the
    // disk.
    if (!platform.SyncFileCoversUnmappedStores() && m_mapWindow.m_pData != nullptr &&
        !platform.SyncMapping(m_mapWindow, 0, m_mapWindow.m_nSize, &m_file.m_osError)) {
        m_file.IoFailed();
        m_bWindowSyncLost = true;
    }
    ForgetAppendPlace();
    platform.Unmap(&m_mapWindow);
    m_mapWindow = mapping;
    m_pAppendLast = m_mapWindow.m_pData + (m_mapWindow.m_nSize - m_file.m_layout.m_nRowStride);
    m_nWindowTarget = std::min(m_nWindowTarget * 2, g_nLastWindow);
    return true;
}

// A cut that came between the look at the size in ReserveTo and the
// reservation is filled up again with zeros by it, and no page faults for
// it any more: the row sealed last before llRow (the last one in the file)
// then reads as zeros. Rows after a cut are never sealed, so a cut below
// it always takes it; a cut of the reserved tail alone loses nothing.
bool RowWriter::LastRowKept(int64_t llRow) {
    if (llRow == 0) return true;
    m_aScratch.resize(m_file.m_layout.m_nRowStride);
    if (!m_file.m_platform.ReadAt(m_file.m_hFile, m_file.RowOffset(llRow - 1), m_aScratch.data(), m_aScratch.size(),
                                  &m_file.m_osError)) {
        m_file.IoFailed();
        return false;
    }
    if (IsRowSealed(m_file.m_nSaltCrc, m_aScratch.data(), llRow - 1, m_file.m_nRowBytes)) return true;
    m_file.WriterCut();
    return false;
}

uint8_t* RowWriter::PlaceRow(int64_t llRow) {
    if (m_file.Positional()) return m_aRow.data();
    if (!EnsureWindow(llRow)) return nullptr;
    return WindowRow(llRow);
}

bool RowWriter::SealPending() {
    assert(m_bPending && m_pPending != nullptr);
    SealRow(m_file.m_nSaltCrc, m_pPending, m_llCommitted, m_file.m_nRowBytes);
    if (m_file.Positional() &&
        !m_file.m_platform.WriteAt(m_file.m_hFile, m_file.RowOffset(m_llCommitted), m_pPending,
                                   m_file.m_layout.m_nRowStride, &m_file.m_osError)) {
        m_file.IoFailed();
        return false;
    }
    return true;
}

bool RowWriter::CommitPending() {
    assert(CommitInvariant());
    if (!m_bPending) return true;
    if (!SealPending() || !PublishCount(m_llCommitted + 1)) return false;
    m_bPending = false;
    m_pPending = nullptr;
    return true;
}

bool RowWriter::StartRow(int64_t llRow) {
    if (!CommitPending()) return false;
    assert(llRow == m_llCommitted && !m_bPending && m_eRun == RunState::eClosed);
    uint8_t* pRow = PlaceRow(llRow);
    if (pRow == nullptr) return false;
    std::memset(pRow, 0, m_file.m_layout.m_nRowStride);  // space reused after ClearData holds old bytes
    ForgetAppendPlace();
    m_pPending = pRow;
    m_bPending = true;
    m_nSetMask = 0;
    m_nPendingSet = 0;
    return true;
}

bool RowWriter::MarkSet(uint32_t nField) {
    if (m_aStamp.empty()) {
        m_nSetMask |= uint64_t{1} << nField;
        return m_nSetMask == m_nFullMask;
    }
    if (m_aStamp[nField] == m_llCommitted) return false;
    m_aStamp[nField] = m_llCommitted;
    return ++m_nPendingSet == m_aStamp.size();
}

bool RowWriter::SetValue(uint32_t nField, int64_t llRow, const uint8_t* pValue) {
    const RowField field = m_file.m_aFields[nField];
    if (llRow < m_llCommitted) return Overwrite(llRow, field.m_nOffset, pValue, field.m_nWidth);
    if (!(m_bPending && llRow == m_llCommitted)) {
        if (llRow != Rows() || !StartRow(llRow)) return false;
    }
    std::memcpy(m_pPending + field.m_nOffset, pValue, field.m_nWidth);
    if (Cut() || (MarkSet(nField) && !CommitPending())) return false;
    return true;
}

bool RowWriter::SetRowSlow(int64_t llRow, const uint8_t* pRow) {
    if (llRow >= 0 && llRow < m_llCommitted) return Overwrite(llRow, 0, pRow, m_file.m_nRowBytes);
    return SetRows(llRow, 1, pRow) == 1;
}

bool RowWriter::StartRun(int64_t llFirst) {
    assert(m_eRun == RunState::eClosed && CommitInvariant());
    // The row after a pending one commits it first, as a value set there would.
    if (m_bPending && llFirst == m_llCommitted + 1 && !CommitPending()) return false;
    if (llFirst != m_llCommitted) return false;
    // A pending row at llFirst is replaced whole; it stays pending if not
    // even the first row of the run can be stored.
    m_bRunWasPending = m_bPending;
    m_pRunWasPending = m_pPending;
    m_bPending = false;
    m_pPending = nullptr;
    m_llRunEnd = m_llCommitted;
    m_eRun = RunState::eOpen;
    ForgetAppendPlace();
    assert(CommitInvariant());
    return true;
}

void OneRowFill::FillRun(const void* pOneRowFill, size_t /*nFirst*/, size_t nRows, uint8_t* pRows, size_t /*nStride*/) {
    assert(nRows == 1);
    (void)nRows;
    const OneRowFill& one = *static_cast<const OneRowFill*>(pOneRowFill);
    one.m_pfnFill(one.m_pContext, pRows);
}

int64_t RowWriter::AppendRowSlow(QVClaOneRowFill pfnFill, const void* pContext) {
    const OneRowFill one{pfnFill, pContext};
    if (AppendRun(1, &OneRowFill::FillRun, &one) != 1) return -1;
    const int64_t llRow = m_llCommitted - 1;
    uint8_t* pNext = m_bPending ? nullptr : WindowRow(m_llCommitted);
    if (pNext != nullptr) {
        m_pAppendAt = pNext;
        m_llAppendRow = m_llCommitted;
    }
    return llRow;
}

size_t RowWriter::AppendRun(size_t nRows, QVClaRowFill pfnFill, const void* pContext) {
    if (!StartRun(Rows())) return 0;
    for (size_t nDone = 0; nDone < nRows;) {
        size_t nPlaced = 0;
        uint8_t* pRows = PlaceRun(nRows - nDone, &nPlaced);
        if (pRows == nullptr) break;
        pfnFill(pContext, nDone, nPlaced, pRows, m_file.m_layout.m_nRowStride);
        const size_t nSealed = SealPlaced(nPlaced);
        nDone += nSealed;
        if (nSealed < nPlaced) break;
    }
    return EndRun();
}

size_t RowWriter::StageRows(size_t nRows, const uint8_t* pRows) {
    const size_t nRowBytes = m_file.m_nRowBytes;
    const size_t nStride = m_file.m_layout.m_nRowStride;
    size_t nStaged = 0;
    while (nStaged < nRows) {
        size_t nPlaced = 0;
        uint8_t* pTo = PlaceRun(nRows - nStaged, &nPlaced);
        if (pTo == nullptr) break;
        for (size_t k = 0; k < nPlaced; ++k) std::memcpy(pTo + k * nStride, pRows + (nStaged + k) * nRowBytes, nRowBytes);
        const size_t nSealed = SealPlaced(nPlaced);
        nStaged += nSealed;
        if (nSealed < nPlaced) break;
    }
    return nStaged;
}

uint8_t* RowWriter::PlaceRun(size_t nRows, size_t* pnPlaced) {
    assert(m_eRun != RunState::eClosed);
    *pnPlaced = 0;
    m_pPlaced = nullptr;
    m_nPlaced = 0;
    if (m_eRun != RunState::eOpen || nRows == 0) return nullptr;
    const size_t nStride = m_file.m_layout.m_nRowStride;
    if (m_file.Positional()) {
        m_nPlaced = std::min(nRows, std::max<size_t>(1, g_nRunBytes / nStride));
        m_aRun.resize(m_nPlaced * nStride);
        m_pPlaced = m_aRun.data();
    } else {
        uint8_t* pRow = WindowRow(m_llRunEnd);
        if (pRow == nullptr) {
            if (!EnsureWindow(m_llRunEnd)) {
                m_eRun = RunState::eStopped;
                return nullptr;
            }
            pRow = WindowRow(m_llRunEnd);
        }
        // Rows that fit whole in the window from here: at least this one.
        const auto nInWindow = static_cast<size_t>(m_mapWindow.m_pData + m_mapWindow.m_nSize - pRow) / nStride;
        assert(nInWindow >= 1);
        m_nPlaced = std::min({nRows, nInWindow, std::max<size_t>(1, g_nPlaceBytes / nStride)});
        m_pPlaced = pRow;
    }
    *pnPlaced = m_nPlaced;
    return m_pPlaced;
}

size_t RowWriter::SealPlaced(size_t nRows) {
    assert(m_eRun == RunState::eOpen && m_pPlaced != nullptr && nRows <= m_nPlaced);
    const size_t nRowBytes = m_file.m_nRowBytes;
    const size_t nStride = m_file.m_layout.m_nRowStride;
    uint8_t* const pRows = m_pPlaced;
    m_pPlaced = nullptr;
    m_nPlaced = 0;
    for (size_t k = 0; k < nRows; ++k) {
        SealRow(m_file.m_nSaltCrc, pRows + k * nStride, m_llRunEnd + static_cast<int64_t>(k), nRowBytes);
    }
    if (!m_file.Positional()) {
        m_llRunEnd += static_cast<int64_t>(nRows);
        return nRows;
    }
    size_t nWritten = 0;
    size_t nPerWrite = nRows;
    while (nWritten < nRows) {
        const size_t nWrite = std::min(nPerWrite, nRows - nWritten);
        if (m_file.m_platform.WriteAt(m_file.m_hFile, m_file.RowOffset(m_llRunEnd), pRows + nWritten * nStride,
                                      nWrite * nStride, &m_file.m_osError)) {
            nWritten += nWrite;
            m_llRunEnd += static_cast<int64_t>(nWrite);
            continue;
        }
        // Near a full disk a smaller write may still fit: halve down to one
        // row before the run stops.
        if (nWrite > 1) {
            nPerWrite = nWrite / 2;
            continue;
        }
        m_file.IoFailed();
        m_eRun = RunState::eStopped;
        break;
    }
    return nWritten;
}

size_t RowWriter::EndRun() {
    assert(m_eRun != RunState::eClosed && CommitInvariant());
    m_eRun = RunState::eClosed;
    const auto nStored = static_cast<size_t>(m_llRunEnd - m_llCommitted);
    if (nStored == 0 || !PublishCount(m_llRunEnd)) {
        m_bPending = m_bRunWasPending;
        m_pPending = m_pRunWasPending;
        assert(CommitInvariant());
        return 0;
    }
    return nStored;
}

bool RowWriter::ReadCommitted(int64_t llRow, uint8_t* pRow) const {
    const size_t nStride = m_file.m_layout.m_nRowStride;
    if (!m_file.m_platform.ReadAt(m_file.m_hFile, m_file.RowOffset(llRow), pRow, nStride, &m_file.m_osError)) {
        m_file.IoFailed();
        return false;
    }
    if (!IsRowSealed(m_file.m_nSaltCrc, pRow, llRow, m_file.m_nRowBytes)) {
        m_file.Corrupt(QVClaStatus::eDamaged);
        return false;
    }
    return true;
}

// An earlier row: its bytes change and its checksum is made again. A row
// that fails its check is left alone, so damage is never sealed over.
bool RowWriter::Overwrite(int64_t llRow, uint32_t nOffset, const uint8_t* pBytes, size_t nBytes) {
    const size_t nRowBytes = m_file.m_nRowBytes;
    uint8_t* pRow = WindowRow(llRow);
    if (pRow != nullptr) {
        if (!IsRowSealed(m_file.m_nSaltCrc, pRow, llRow, nRowBytes)) {
            m_file.Corrupt(QVClaStatus::eDamaged);
            return false;
        }
        std::memcpy(pRow + nOffset, pBytes, nBytes);
        SealRow(m_file.m_nSaltCrc, pRow, llRow, nRowBytes);
        return !Cut();
    }
    m_aScratch.resize(m_file.m_layout.m_nRowStride);
    if (!ReadCommitted(llRow, m_aScratch.data())) return false;
    std::memcpy(m_aScratch.data() + nOffset, pBytes, nBytes);
    SealRow(m_file.m_nSaltCrc, m_aScratch.data(), llRow, nRowBytes);
    if (!m_file.m_platform.WriteAt(m_file.m_hFile, m_file.RowOffset(llRow), m_aScratch.data(), m_aScratch.size(),
                                   &m_file.m_osError)) {
        m_file.IoFailed();
        return false;
    }
    return true;
}

const uint8_t* RowWriter::CheckedRow(int64_t llRow) const {
    if (m_bPending && llRow == m_llCommitted) return m_pPending;
    if (llRow < 0 || llRow >= m_llCommitted) return nullptr;
    const uint8_t* pRow = WindowRow(llRow);
    if (pRow == nullptr) {
        m_aScratch.resize(m_file.m_layout.m_nRowStride);
        return ReadCommitted(llRow, m_aScratch.data()) ? m_aScratch.data() : nullptr;
    }
    const bool bSealed = IsRowSealed(m_file.m_nSaltCrc, pRow, llRow, m_file.m_nRowBytes);
    // Zeros read from a cut page are no damage of the row: the file lost it.
    if (Cut() || m_file.m_bCut) return nullptr;
    if (!bSealed) {
        m_file.Corrupt(QVClaStatus::eDamaged);
        return nullptr;
    }
    return pRow;
}

bool RowWriter::GetValue(uint32_t nField, int64_t llRow, uint8_t* pValue) const {
    const uint8_t* pRow = CheckedRow(llRow);
    if (pRow == nullptr) return false;
    const RowField field = m_file.m_aFields[nField];
    std::memcpy(pValue, pRow + field.m_nOffset, field.m_nWidth);
    return !Cut();
}

bool RowWriter::GetRow(int64_t llRow, uint8_t* pRow) const {
    const uint8_t* pFrom = CheckedRow(llRow);
    if (pFrom == nullptr) return false;
    std::memcpy(pRow, pFrom, m_file.m_nRowBytes);
    return !Cut();
}

bool RowWriter::SyncRows() {
    return m_mapWindow.m_pData == nullptr ||
           m_file.m_platform.SyncMapping(m_mapWindow, 0, m_mapWindow.m_nSize, &m_file.m_osError);
}

}  // namespace Cla
