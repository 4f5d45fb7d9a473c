// The engine behind QVClaFile: one open or created column archive file.
//
// Writer: the header, feature table and global area are mapped for the
// object's life; the row area is reached through a window mapping that
// moves forward as rows are appended (so mapped memory does not grow with
// the file), with disk blocks reserved ahead in growing steps. Every value
// goes straight into the mapping: no user-space buffer holds data that was
// given, except what is set before WriteHeaderAndFeatures fixes the layout.
//
// Reader: the file is mapped read-only; the committed row count is taken
// from the header on each GetNrOfSamples, so rows that a live writer
// commits become visible.
//
// One thread per object. Const reading methods update caches (the last
// verified row, the reader's view of the committed count).
#pragma once

#include "FileLayout.h"
#include "Platform.h"

#include <QVClaFeature.h>
#include <QVClaFastView.h>
#include <QVClaStatus.h>
#include <QVClaTypeTraits.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

// The paths that decide every unusual case in full stay out of the fast
// paths that fall back on them, which then need no stack frame.
#if defined(__GNUC__) || defined(__clang__)
#define QV_CLA_SLOW_PATH __attribute__((noinline, cold))
#else
#define QV_CLA_SLOW_PATH
#endif

namespace Cla {

// What the verification pass needs to know beyond the interface.
struct CoreFacts {
    uint64_t m_nFileSize = 0;
    int64_t m_llRowsInHeader = -1;  // as stored
    int64_t m_llRowsThatFit = 0;    // rows the file size can hold
    int64_t m_llRowsDurable = -1;
    bool m_bStateValid = false;     // a state slot passed its check
    bool m_bCleanClose = false;
};

// Copies one value of a width the fast paths take (8, 4, 1 or 2 bytes, in
// the order of how common they are) as a single move; false for any other
// width, which the slow paths copy.
inline bool CopyFastValue(uint8_t* pTo, const uint8_t* pFrom, size_t nBytes) {
    if (nBytes == 8) {
        std::memcpy(pTo, pFrom, 8);
    } else if (nBytes == 4) {
        std::memcpy(pTo, pFrom, 4);
    } else if (nBytes == 1) {
        *pTo = *pFrom;
    } else if (nBytes == 2) {
        std::memcpy(pTo, pFrom, 2);
    } else {
        return false;
    }
    return true;
}

class FileCore {
public:
    // view: where the fast paths' state is kept (QVClaFile's own, read by
    // its inline members); it must outlive the core.
    explicit FileCore(FastView& view);
    ~FileCore();
    FileCore(const FileCore&) = delete;
    FileCore& operator=(const FileCore&) = delete;

    void Open(const std::filesystem::path& path);
    void Create(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
                size_t nReserved);

    bool IsValid() const { return m_bValid; }
    QVClaStatus GetStatus() const;

    bool ReadHeaderAndFeatures() const { return m_bValid; }
    std::pair<uint16_t, uint16_t> GetContentInfo() const {  // asked for every event read
        if (!m_bValid) return {0, 0};
        return {m_layout.m_nContentType, m_layout.m_nContentVersion};
    }
    size_t GetNrOfGlobalFeatures() const;
    size_t GetNrOfSampleFeatures() const;
    bool GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const;
    bool GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const;

    void ClearData();
    int32_t AddGlobalFeature(const QVClaFeature& feature);
    int32_t AddSampleFeature(const QVClaFeature& feature);
    void WriteHeaderAndFeatures();

    // The steady states (a writer appending, a reader reading committed
    // rows) are handled inline below; everything else goes out of line.
    int64_t GetNrOfSamples() const {
        int64_t llRows;
        if (m_view.KnownRows(&llRows)) return llRows;
        return GetNrOfSamplesSlow();
    }
    double GetSampleRate() const;
    bool SetSampleRate(double dRate);

    bool GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const;
    bool SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes);
    // Fast paths: leaves without a frame. Values of the reader's checked row
    // and the writer's pending row, except the completing one, never get here
    // (QVClaFile copies them inline). Anything the fast paths do not take (an
    // argument to refuse, an unusual width) goes to an out-of-line path that
    // decides it in full.
    bool GetSampleData(int32_t nIndex, int64_t llRow, uint8_t* pBuffer, size_t nBytes) const {
        const uint32_t nField = static_cast<uint32_t>(nIndex);
        if (nField < m_nFastGetFields && pBuffer != nullptr) {
            const RowField field = m_view.m_pFields[nField];
            if (nBytes == field.m_nWidth && static_cast<uint64_t>(llRow) < static_cast<uint64_t>(m_llDirectRows)) {
                return GetFromUncheckedRow(llRow, field, pBuffer);
            }
        }
        return GetSampleDataSlow(nIndex, llRow, pBuffer, nBytes);
    }
    bool SetSampleData(int32_t nIndex, int64_t llRow, const uint8_t* pBuffer, size_t nBytes) {
        const uint32_t nField = static_cast<uint32_t>(nIndex);
        if (nField < m_view.m_nSetFields && pBuffer != nullptr) {
            const RowField field = m_view.m_pFields[nField];
            if (nBytes == field.m_nWidth && llRow == m_view.m_llSetRow &&
                CopyFastValue(m_view.m_pSetRow + field.m_nOffset, pBuffer, nBytes)) {
                m_view.m_nSetMask |= uint64_t{1} << nField;
                if (m_view.m_nSetMask == m_view.m_nFullMask) return CommitPendingTrue();
                return true;
            }
        }
        if (llRow == m_llNextRow) return SetInNextRow(nIndex, llRow, pBuffer, nBytes);
        return SetSampleDataSlow(nIndex, llRow, pBuffer, nBytes);
    }

    bool Flush();

    // Tests only: every later create or ClearData uses this salt instead of
    // a random one (0 restores random salts), so a file's bytes are fixed.
    static void SetSaltForTesting(uint32_t nSalt);

    // Verification support (opened files).
    CoreFacts GetFacts() const;
    const FileLayout& GetLayout() const { return m_layout; }
    [[nodiscard]] bool IsRowSound(int64_t llRow) const;           // row inside the file, CRC matches
    [[nodiscard]] bool RowHoldsBytes(int64_t llRow) const;        // row inside the file, a byte not zero
    [[nodiscard]] bool IsGlobalSound(uint32_t nNumber) const;     // a slot passes (g_nSampleRateNumber too)
    const Plat::OsError& GetOsError() const { return m_osError; }

private:
    struct Staged {  // a set made before the layout was written
        bool m_bSample;
        int32_t m_nIndex;  // -1 with !m_bSample: the sample rate
        int64_t m_llRow;
        std::vector<uint8_t> m_aBytes;
    };
    struct SlotView {
        bool m_bValid = false;
        uint32_t m_nSeq = 0;
    };

    QV_CLA_SLOW_PATH int64_t GetNrOfSamplesSlow() const;
    QV_CLA_SLOW_PATH bool GetSampleDataSlow(int32_t nIndex, int64_t llRow, uint8_t* pBuffer, size_t nBytes) const;
    QV_CLA_SLOW_PATH bool SetSampleDataSlow(int32_t nIndex, int64_t llRow, const uint8_t* pBuffer, size_t nBytes);
    bool CommitPendingTrue();  // CommitPending, then true (a tail call of the fast path)
    // Reader: checks row llRow (< m_llDirectRows) once, then copies the field.
    bool GetFromUncheckedRow(int64_t llRow, RowField field, uint8_t* pBuffer) const;
    // Writer, llRow == m_llNextRow: the first value of a new row, set by
    // SetInNewRow when the arguments are sound, else by the slow path.
    bool SetInNextRow(int32_t nIndex, int64_t llRow, const uint8_t* pBuffer, size_t nBytes);
    bool SetInNewRow(uint32_t nField, int64_t llRow, const uint8_t* pBuffer);
    // Notes a field of the pending row as set; true when the row is complete.
    [[nodiscard]] bool MarkSet(uint32_t nField, int64_t llRow);
    void UpdateFastPaths() const;
    // Reader: row llRow (< m_llDirectRows) at pRow passed its check.
    void SetGetRow(int64_t llRow, const uint8_t* pRow) const;

    // Every corruption finding passes here (one breakpoint finds the check).
    void Corrupt(QVClaStatus eStatus) const;
    void IoFailed() const;
    void Fail(QVClaStatus eStatus);  // the object becomes invalid
    void ReleaseAll();

    [[nodiscard]] bool MakeSlot(const QVClaFeature& feature, size_t nListSize, FeatureSlot* pSlot);
    uint32_t NewSalt();
    [[nodiscard]] bool WriteEmptyLayout();
    [[nodiscard]] bool WriteLayout();
    [[nodiscard]] bool MapHead(uint64_t nBytes);
    [[nodiscard]] bool ReserveTo(uint64_t nEnd);
    [[nodiscard]] bool EnsureWindow(int64_t llRow);
    void ResetRows();
    void RebuildRowFields();

    // Rows.
    uint64_t RowOffset(int64_t llRow) const {
        return m_layout.m_nRowAreaOffset + static_cast<uint64_t>(llRow) * m_layout.m_nRowStride;
    }
    uint8_t* WindowRow(int64_t llRow) const;  // null when the row is outside the window
    uint32_t RowCrc(const uint8_t* pRow, int64_t llRow) const;
    void CommitPending();
    [[nodiscard]] bool StartRow(int64_t llRow);
    [[nodiscard]] bool OverwriteRow(int64_t llRow, const RowField& field, const uint8_t* pBuffer);
    [[nodiscard]] bool ReadRow(int64_t llRow, const RowField& field, uint8_t* pBuffer) const;
    [[nodiscard]] bool ReadRowOutsideMapping(int64_t llRow) const;
    int64_t RowsThatFit(uint64_t nFileSize) const;
    int64_t SkipZeroRows(int64_t llRows) const;  // reader open: rows left after a tail of zero bytes
    int64_t ReaderRows() const;
    [[nodiscard]] bool RemapReader(uint64_t nNeededEnd) const;

    // Slot pairs (globals, sample rate, state).
    SlotView ViewSlot(const uint8_t* pSlot, uint32_t nNumber, size_t nWidth) const;
    int NewerSlot(const uint8_t* pPair, uint32_t nNumber, size_t nWidth, uint32_t* pnSeq) const;
    void WriteSlot(uint8_t* pPair, uint32_t nNumber, const uint8_t* pValue, size_t nWidth);
    void WriteFreshSlot(uint8_t* pPair, uint32_t nNumber, const uint8_t* pValue, size_t nWidth);
    [[nodiscard]] bool ReadSlot(uint32_t nNumber, uint8_t* pBuffer) const;
    void WriteState(uint64_t llDurable, uint32_t nFlags);
    void ReadState();

    // Staging before the layout is fixed.
    bool HasStaged() const;  // features or values that only WriteHeaderAndFeatures puts in the file
    const Staged* FindStaged(bool bSample, int32_t nIndex, int64_t llRow) const;
    [[nodiscard]] bool ReplayStaged();

    uint8_t* Head() const { return m_mapHead.m_pData; }
    void StoreCommitted(uint64_t n);
    // Little-endian in the file, loaded as one aligned 64-bit word so that
    // a reader never sees half of an update.
    uint64_t LoadCommitted() const {
        const uint64_t nWord = __atomic_load_n(reinterpret_cast<const uint64_t*>(Head() + g_nOffCommittedRows),
                                               __ATOMIC_ACQUIRE);
        uint8_t aBytes[8];
        std::memcpy(aBytes, &nWord, sizeof aBytes);
        return GetLe64(aBytes);
    }
    // The header CRC as stored (raw), loaded after the count: a writer that
    // rewrites the layout (ClearData, WriteHeaderAndFeatures) changes it
    // before it commits a row of the new layout, so a count that merely
    // came back to the same value is still told apart.
    uint32_t HeaderCrcWord() const {
        return __atomic_load_n(reinterpret_cast<const uint32_t*>(Head() + g_nOffHeaderCrc), __ATOMIC_RELAXED);
    }

    // Fast-path state first, in one or two cache lines; kept by
    // UpdateFastPaths, StartRow, CommitPending and the row checks.
    // m_view: m_pFields = m_aRowFields once the layout is fixed; the get
    // row is the reader's last checked row; the set row is the pending row
    // (m_llCommitted while m_bPending, else -1; its mask tracks up to 64
    // features, and m_nSetFields is their count while a row is pending in a
    // valid writer with at most 64 sample features, else 0).
    FastView& m_view;
    mutable uint32_t m_nFastGetFields = 0;    // valid reader: every sample feature, else 0
    int64_t m_llNextRow = -1;                 // writer: the row a set may start
    mutable int64_t m_llDirectRows = 0;       // reader rows readable at m_pDirectRows
    mutable const uint8_t* m_pDirectRows = nullptr;
    mutable uint32_t m_nDirectStride = 0;
    mutable bool m_bCountInMemory = false;    // valid writer with its layout in the file
    mutable bool m_bDirectRows = false;       // valid reader

    Plat::Platform& m_platform;
    std::filesystem::path m_path;
    Plat::FileHandle m_hFile = Plat::g_hInvalidFile;
    bool m_bValid = false;
    bool m_bWriter = false;
    QVClaStatus m_eStatus = QVClaStatus::eOpenFailed;  // why invalid
    mutable QVClaStatus m_eLastFinding = QVClaStatus::eOk;  // of a valid object
    mutable Plat::OsError m_osError;

    FileLayout m_layout;
    std::vector<RowField> m_aRowFields;  // per sample feature, for the fast paths
    std::vector<uint32_t> m_aGlobalWidths;
    bool m_bLayoutFixed = false;         // writer: m_layout's features are in the file
    bool m_bLayoutFailed = false;        // writer: the last WriteHeaderAndFeatures failed
    uint32_t m_nSaltCrc = 0;             // CRC-32C state after the salt bytes

    // Mappings. Writer: head = header .. end of the global area, window =
    // part of the row area. Reader: head = the whole file as last mapped.
    mutable Plat::Mapping m_mapHead;
    Plat::Mapping m_mapWindow;
    uint64_t m_nReserved = 0;      // writer: file size as reserved
    uint64_t m_nReserveStep = 0;   // writer: next growth step
    size_t m_nWindowTarget = 0;    // writer: next window size
    size_t m_nReservedHint = 0;
    bool m_bParentSynced = false;
    bool m_bWindowSyncLost = false;  // Windows: a window's pages may not have reached the file's sync
    // A data sync failed (the OS may have dropped pages, and a later sync
    // succeeds without them) or staged rows could not be written: Flush is
    // false for the rest of this layout's life (ResetRows clears it).
    bool m_bWriteLost = false;

    // Writer rows: rows 0 .. m_llCommitted-1 are committed; when m_bPending,
    // row m_llCommitted is being filled at m_view.m_pSetRow.
    int64_t m_llCommitted = 0;
    bool m_bPending = false;
    bool m_bMaskRows = false;       // at most 64 sample features: m_view.m_nSetMask tracks the row
    std::vector<int64_t> m_aStamp;  // more features: per feature, last row it was set in
    uint32_t m_nPendingSet = 0;     // more features: features of the pending row set so far
    int64_t m_llDurable = 0;
    uint32_t m_nStateFlags = 0;

    // Reader rows.
    mutable uint64_t m_nHeaderRowsSeen = 0;  // header count of the last look
    uint32_t m_nHeaderCrcWord = 0;           // reader: HeaderCrcWord() of the layout it opened
    mutable int64_t m_llReaderRows = 0;      // rows the reader returns
    mutable uint64_t m_nFileSize = 0;        // reader: size when last mapped
    mutable bool m_bStaleLife = false;       // reader: the writer cleared the file since the open
    bool m_bStateValid = false;

    mutable int64_t m_llVerifiedRow = -1;    // CRC checked, and unchanged since
    mutable std::vector<uint8_t> m_aScratch; // one row read outside the mapping
    std::vector<uint8_t> m_aNameScratch;     // a name encoded to check it

    std::vector<Staged> m_aStaged;
    int64_t m_llStagedRows = 0;
    double m_dStagedRate = 0.0;
    bool m_bRateStaged = false;
    uint64_t m_nFileRowArea = 0;  // writer: row area of the layout in the file
};

}  // namespace Cla
