// The writer's rows: where they go (a window mapping that moves forward as
// rows are appended, or, without mappings, positional writes from a row
// buffer), the disk space reserved ahead of them, and their commit.
//
// Rows 0 .. Committed()-1 are committed: sealed (their CRC written) and
// counted in the header's committed count, which is stored after the rows
// it counts. At most one row past them is pending (being filled value by
// value); committed rows always form a prefix, so starting a row commits
// the pending one first.
//
// Rows appended together go as a run: each is sealed in the file as it
// comes (so memory stays small however long the run), and one count at
// the run's end makes them all visible. A kill inside a run leaves the
// count where it was: the run's rows past it are an ignored tail, so a
// reader or a reopen sees none of the run or all of it.
//
// Rows are filled where they go (the window, or the run's buffer without
// mappings): PlaceRun hands out the place of the run's next rows, the
// caller writes their values there, SealPlaced seals them. A row past the
// count may hold anything until it is sealed and counted.
#pragma once

#include "FileState.h"
#include "RowCrc.h"

#include <QVClaFile.h>

#include <cassert>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <vector>

namespace Cla {

// The fill of one row as the fill of a run of one row: FillRun with a
// OneRowFill as its context.
struct OneRowFill {
    QVClaOneRowFill m_pfnFill;
    const void* m_pContext;
    static void FillRun(const void* pOneRowFill, size_t nFirst, size_t nRows, uint8_t* pRows, size_t nStride);
};

class RowWriter {
public:
    explicit RowWriter(FileState& file) : m_file(file) {}
    ~RowWriter() { Release(); }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // A new file: nothing reserved yet, growth from the first step.
    void StartGrowth();
    // Makes the file at least nEnd bytes long with its blocks reserved,
    // growing by the current step; when the disk cannot hold a step, by
    // smaller ones down to what nEnd needs. False (eIoError) only when not
    // even that fits.
    [[nodiscard]] bool ReserveTo(uint64_t nEnd);
    uint64_t Reserved() const { return m_nReserved; }

    // A new layout (m_file's fields and stride): no rows, nothing of the
    // old one mapped.
    void Reset();

    int64_t Committed() const { return m_llCommitted; }
    int64_t Rows() const { return m_llCommitted + (m_bPending ? 1 : 0); }

    // Arguments are checked by the caller (field, width, buffer); llRow is
    // any row. The per-value and the row path end in the same commit.
    bool SetValue(uint32_t nField, int64_t llRow, const uint8_t* pValue);
    bool SetRow(int64_t llRow, const uint8_t* pRow) {
        assert(CommitInvariant());
        // Appending into the window: one copy, one seal, one count.
        if (llRow == m_llCommitted && !m_bPending) {
            uint8_t* pTo = WindowRow(llRow);
            if (pTo != nullptr) {
                std::memcpy(pTo, pRow, m_file.m_nRowBytes);
                SealRow(m_file.m_nSaltCrc, pTo, llRow, m_file.m_nRowBytes);
                return PublishCount(llRow + 1);
            }
        }
        return SetRowSlow(llRow, pRow);
    }
    // One row after every row so far (a pending row is committed first),
    // its values written in place by pfnFill: its index, or -1 when it was
    // not stored. Appending where the last append left off in the window:
    // one fill, one seal, one count.
    int64_t AppendRow(QVClaOneRowFill pfnFill, const void* pContext) {
        assert(CommitInvariant() && m_eRun == RunState::eClosed);
        const int64_t llRow = m_llCommitted;
        if (m_llAppendRow != llRow) return AppendRowSlow(pfnFill, pContext);
        assert(!m_bPending && !m_file.Positional() && m_pAppendAt == WindowRow(llRow));
        uint8_t* const pTo = m_pAppendAt;
        pfnFill(pContext, pTo);
        SealRow(m_file.m_nSaltCrc, pTo, llRow, m_file.m_nRowBytes);
        // Through the head's mapping, as m_file.StoreCommitted would.
        StoreCommittedWord(m_file.m_mapHead.m_pData, static_cast<uint64_t>(llRow + 1));
        if (!CountPublished(llRow + 1)) return -1;
        // The next row, if it lies whole in the window too.
        m_pAppendAt = pTo + m_file.m_layout.m_nRowStride;
        m_llAppendRow = m_pAppendAt <= m_pAppendLast ? llRow + 1 : -1;
        return llRow;
    }
    // A run of nRows rows after every row so far, filled in place a placed
    // part at a time: StartRun, PlaceRun, SealPlaced, EndRun. The number
    // stored.
    size_t AppendRun(size_t nRows, QVClaRowFill pfnFill, const void* pContext);
    // A run of nRows rows from pRows: StartRun, StageRows, EndRun.
    size_t SetRows(int64_t llFirst, size_t nRows, const uint8_t* pRows) {
        if (!StartRun(llFirst)) return 0;
        StageRows(nRows, pRows);
        return EndRun();
    }
    // Opens a run at llFirst, which must be the next row or the pending
    // one (replaced whole by the run's first row); a pending row before
    // llFirst is committed first. False (no run) for any other row.
    // Between StartRun and EndRun no other call reaches this object.
    [[nodiscard]] bool StartRun(int64_t llFirst);
    // Seals nRows more rows (of m_nRowBytes each, packed) after the run's
    // rows in the file, not yet counted. Stops at the first row that finds
    // no space (a full disk): the rows before it stay in the run, and
    // later calls stage nothing. The number staged by this call.
    size_t StageRows(size_t nRows, const uint8_t* pRows);
    // Where the run's next rows go: at least one and at most nRows of them
    // (their number in *pnPlaced), row k at the result + k * stride; null
    // (none placed) when the run takes no more or no space could be had
    // (a full disk stops the run).
    uint8_t* PlaceRun(size_t nRows, size_t* pnPlaced);
    // Seals the first nRows rows that PlaceRun placed last, now filled,
    // into the run (without mappings, writes them out): the number sealed.
    // Fewer than nRows only when a write fails (a full disk): the run stops.
    size_t SealPlaced(size_t nRows);
    // Makes the run's rows visible with one count and closes the run: the
    // number of rows it stored. With none stored a row that was pending
    // at StartRun is pending again.
    size_t EndRun();
    bool GetValue(uint32_t nField, int64_t llRow, uint8_t* pValue) const;
    bool GetRow(int64_t llRow, uint8_t* pRow) const;

    // Commits a partial row (its unset values are zero bytes); true when
    // there is none.
    [[nodiscard]] bool CommitPending();
    // The rows' mapped pages to the file (the caller syncs the file).
    [[nodiscard]] bool SyncRows();
    // The window or the head faulted since the last look: the file was cut
    // (FileState::m_bCut, final for the writer, whose calls FileCore then
    // refuses). While no mapping of the process faulted, one atomic load.
    bool Cut() const { return Plat::CutFaults() != m_file.m_nFaultsSeen && LookAtFlags(); }
    bool LookAtFlags() const {
        m_file.m_nFaultsSeen = Plat::CutFaults();
        if (Plat::WasCut(m_mapWindow) || Plat::WasCut(m_file.m_mapHead)) m_file.WriterCut();
        return m_file.m_bCut;
    }
    // Windows: a window went without its pages being flushed; the rows
    // in it may miss the file's next sync.
    bool WindowSyncLost() const { return m_bWindowSyncLost; }
    void Release();

private:
    // Where row llRow (the next row) is to be filled: in the window, or the
    // row buffer without mappings. Null when no space could be had.
    uint8_t* PlaceRow(int64_t llRow);
    bool SetRowSlow(int64_t llRow, const uint8_t* pRow);
    // AppendRow as a run of one row; then notes where the next one goes.
    int64_t AppendRowSlow(QVClaOneRowFill pfnFill, const void* pContext);
    // Where AppendRow puts the next row: nowhere (it takes the slow path).
    void ForgetAppendPlace() { m_llAppendRow = -1; }
    // Null outside the window (always without mappings).
    uint8_t* WindowRow(int64_t llRow) const {
        const uint64_t nStart = m_file.RowOffset(llRow) - m_mapWindow.m_nOffset;  // wraps below the window
        if (m_mapWindow.m_pData == nullptr || nStart > m_mapWindow.m_nSize ||
            m_mapWindow.m_nSize - nStart < m_file.m_layout.m_nRowStride) {
            return nullptr;
        }
        return m_mapWindow.m_pData + nStart;
    }
    [[nodiscard]] bool EnsureWindow(int64_t llRow);
    // After growth: row llRow - 1 (sealed last) still reads whole from the file.
    [[nodiscard]] bool LastRowKept(int64_t llRow);
    [[nodiscard]] bool StartRow(int64_t llRow);
    // Notes a value of the pending row as set; true when the row is complete.
    [[nodiscard]] bool MarkSet(uint32_t nField);
    // The commit, in two steps: a row is sealed where it was filled (and,
    // without mappings, written out), then the count that makes the sealed
    // rows before llEnd visible is stored, once for a whole run.
    [[nodiscard]] bool SealPending();
    [[nodiscard]] bool PublishCount(int64_t llEnd) {
        assert(llEnd >= m_llCommitted);
        // Rows stored into pages cut off the file are not in it, nor is a
        // count stored into a cut head: nothing of it is acknowledged. (A
        // count that claims rows past the cut is no harm: readers take no
        // more rows than the file holds.)
        return m_file.StoreCommitted(static_cast<uint64_t>(llEnd)) && CountPublished(llEnd);
    }
    // The count llEnd was just stored: it holds unless the file was cut.
    [[nodiscard]] bool CountPublished(int64_t llEnd) {
        if (Cut()) return false;
        m_llCommitted = llEnd;
        // The count just stored states the prefix (with positional writes
        // in this writer's copy of the head), unless the head was cut since.
        assert(m_file.LoadCommitted() == static_cast<uint64_t>(m_llCommitted) ||
               Plat::CutFaults() != m_file.m_nFaultsSeen);
        assert(CommitInvariant());
        return true;
    }
    // Committed rows form a prefix, 0 .. m_llCommitted - 1, which the
    // header's count states (asserted where the count was just stored: a
    // head cut under the writer may read as zeros). Past it there is at
    // most one row pending, or one run open, never both (a run takes a
    // pending row over); an open run starts at the prefix.
    bool CommitInvariant() const {
        const bool bOneOpen = m_eRun == RunState::eClosed || !m_bPending;
        const bool bRunAtPrefix = m_eRun == RunState::eClosed || m_llRunEnd >= m_llCommitted;
        const bool bAppendPlace = m_llAppendRow != m_llCommitted || (!m_bPending && m_eRun == RunState::eClosed);
        return m_llCommitted >= 0 && bOneOpen && bRunAtPrefix && bAppendPlace;
    }
    // Row llRow's bytes once checked (pending, in the window, or read into
    // the scratch buffer), or null: out of range, unreadable or damaged.
    const uint8_t* CheckedRow(int64_t llRow) const;
    // A committed row outside the window, read and checked into pRow.
    [[nodiscard]] bool ReadCommitted(int64_t llRow, uint8_t* pRow) const;
    [[nodiscard]] bool Overwrite(int64_t llRow, uint32_t nOffset, const uint8_t* pBytes, size_t nBytes);

    FileState& m_file;

    // Space and window.
    uint64_t m_nReserved = 0;     // file size as reserved
    uint64_t m_nReserveStep = 0;  // next growth step
    size_t m_nWindowTarget = 0;   // next window size
    Plat::Mapping m_mapWindow;    // part of the row area
    bool m_bWindowSyncLost = false;

    // Rows.
    int64_t m_llCommitted = 0;
    // The open run, if any: its rows m_llCommitted .. m_llRunEnd - 1 are
    // sealed in the file and not yet counted.
    enum class RunState {
        eClosed,
        eOpen,     // staging rows
        eStopped,  // a row found no space: the run takes no more
    };
    RunState m_eRun = RunState::eClosed;
    int64_t m_llRunEnd = 0;
    uint8_t* m_pPlaced = nullptr;  // rows m_llRunEnd .. + m_nPlaced - 1, placed and not sealed
    size_t m_nPlaced = 0;
    bool m_bRunWasPending = false;  // a pending row at StartRun, replaced by the run
    uint8_t* m_pRunWasPending = nullptr;
    bool m_bPending = false;
    uint8_t* m_pPending = nullptr;  // the pending row's bytes (window or m_aRow)
    // AppendRow's place: while m_llAppendRow is m_llCommitted, that row lies
    // whole in the window at m_pAppendAt and no row is pending nor any run
    // open. Whatever else starts a row, opens a run or moves the window
    // forgets it (-1); only AppendRow's own appends keep it.
    int64_t m_llAppendRow = -1;
    uint8_t* m_pAppendAt = nullptr;
    const uint8_t* m_pAppendLast = nullptr;  // the last place in the window where a whole row starts
    uint64_t m_nSetMask = 0;        // at most 64 fields: bit n = field n of the pending row set
    uint64_t m_nFullMask = 0;
    std::vector<int64_t> m_aStamp;  // more fields: per field, the last row it was set in
    size_t m_nPendingSet = 0;       // more fields: fields of the pending row set so far
    // Without mappings: the pending row, and a run of rows on its way out.
    std::vector<uint8_t> m_aRow;
    std::vector<uint8_t> m_aRun;
    mutable std::vector<uint8_t> m_aScratch;  // a row read outside the window
};

}  // namespace Cla
