// The engine behind QVClaFile: one open or created column archive file.
// It checks every argument, keeps the file's state, mode and findings
// (FileState), and hands the work to the part that owns it: values staged
// before the layout is fixed (Staging), the layout's write (LayoutWriter),
// the writer's rows (RowWriter), the reader's rows (RowReader), the
// file-wide values in slot pairs (ValueSlots).
//
// One thread per object. Const reading methods update caches (the
// reader's view of the committed count).
#pragma once

#include "FileState.h"
#include "LayoutWriter.h"
#include "RowReader.h"
#include "RowWriter.h"
#include "Staging.h"
#include "ValueSlots.h"

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVClaHealth.h>
#include <QVClaStatus.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace Cla {

class FileCore {
public:
    FileCore()
        : m_writer(m_file), m_reader(m_file), m_slots(m_file, m_reader, m_writer), m_layoutWriter(m_file, m_writer, m_staging, m_slots) {}
    ~FileCore();
    // Closes the file (a writer's clean close: the pending row, the final
    // count, the trimmed tail) and releases it; the object is invalid from
    // then on, its status eOk, or eIoError when a writer's file could not
    // be completed (it then reads as a log whose writer did not close it).
    // False only then; a second call does nothing and is true.
    bool Close();
    FileCore(const FileCore&) = delete;
    FileCore& operator=(const FileCore&) = delete;

    void Open(const std::filesystem::path& path);
    void Create(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
                size_t nReserved);

    bool IsValid() const { return m_file.IsValid(); }
    QVClaStatus GetStatus() const { return m_file.IsValid() ? m_file.m_eLastFinding : m_file.m_eStatus; }

    bool ReadHeaderAndFeatures() const { return m_file.IsValid(); }
    std::pair<uint16_t, uint16_t> GetContentInfo() const;
    size_t GetNrOfGlobalFeatures() const;
    size_t GetNrOfSampleFeatures() const;
    bool GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const;
    bool GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const;
    // The id alone, from the layout's numbers (no name is decoded).
    bool GetGlobalFeatureId(size_t nPosition, int32_t* pnId) const {
        return FeatureId(m_file.m_layout.m_aGlobal, nPosition, pnId);
    }
    bool GetSampleFeatureId(size_t nPosition, int32_t* pnId) const {
        return FeatureId(m_file.m_layout.m_aSample, nPosition, pnId);
    }

    void ClearData();
    int32_t AddGlobalFeature(const QVClaFeature& feature);
    int32_t AddSampleFeature(const QVClaFeature& feature);
    void WriteHeaderAndFeatures();

    // The steady states (a writer appending, a reader reading) are
    // dispatched inline; the parts decide the rest.
    int64_t GetNrOfSamples() const {
        switch (m_file.Mode()) {
            case FileMode::eReader:
                return m_reader.Rows();
            case FileMode::eFixed:
                return m_writer.Rows();
            case FileMode::eStaging:
            case FileMode::eStagingFailed:
                return m_staging.Rows();
            case FileMode::eInvalid:
                break;
        }
        return -1;
    }
    bool GetSampleRate(double* pdRate) const;  // *pdRate 0 when false
    bool SetSampleRate(double dRate);

    bool GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const;
    bool SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes);
    bool GetSampleData(int32_t nIndex, int64_t llRow, uint8_t* pBuffer, size_t nBytes) const;
    bool SetSampleData(int32_t nIndex, int64_t llRow, const uint8_t* pBuffer, size_t nBytes);

    size_t GetRowSize() const { return m_file.IsValid() ? m_file.m_nRowBytes : 0; }
    bool GetSampleLayout(size_t nPosition, size_t* pnOffset, size_t* pnWidth) const;
    bool GetSampleRow(int64_t llRow, uint8_t* pBuffer, size_t nRowBytes) const {
        if (!RowCallOk(pBuffer, nRowBytes) || llRow < 0) return false;
        if (m_file.IsReader()) return m_reader.GetRow(llRow, pBuffer);
        return m_file.IsFixed() ? m_writer.GetRow(llRow, pBuffer) : GetStagedRow(llRow, pBuffer);
    }
    size_t GetSampleRows(int64_t llFirst, size_t nRows, uint8_t* pBuffer, size_t nRowBytes) const;
    size_t VisitSampleRows(int64_t llFirst, size_t nRows, size_t nRowBytes, QVClaRowVisitor pfnVisit,
                           void* pContext) const;
    // Readers only (RowReader::PeekRow, HoldsRow): checked once here, so
    // that a random read is one call for the row and one for its confirm.
    const uint8_t* PeekSampleRow(int64_t llRow, size_t nRowBytes) const {
        if (!m_file.IsReader() || nRowBytes != m_file.m_nRowBytes) return nullptr;
        return m_reader.PeekRow(llRow);
    }
    bool HoldsSampleRow(int64_t llRow) const { return m_file.IsReader() && m_reader.HoldsRow(llRow); }
    // Out of line, so the readers' path stays small.
    [[gnu::noinline]] size_t VisitWrittenRows(int64_t llFirst, size_t nRows, size_t nRowBytes,
                                              QVClaRowVisitor pfnVisit, void* pContext) const;
    std::unique_ptr<QVClaMappedRows> MapSampleRows(int64_t llFirst, size_t nRows, size_t nRowBytes,
                                                   size_t* pnSound) const;
    bool SetSampleRow(int64_t llRow, const uint8_t* pBuffer, size_t nRowBytes) {
        if (!Writable() || !RowCallOk(pBuffer, nRowBytes) || llRow < 0) return false;
        if (m_file.IsFixed()) return m_writer.SetRow(llRow, pBuffer);
        return SetSampleRows(llRow, 1, pBuffer, nRowBytes) == 1;
    }
    size_t SetSampleRows(int64_t llFirst, size_t nRows, const uint8_t* pBuffer, size_t nRowBytes);
    size_t AppendSampleRows(int64_t llFirst, size_t nRows, size_t nRowBytes, const QVClaRowSource& source);
    // Appending into a fixed layout is checked here once and goes straight
    // to the rows; anything else is decided by AppendInPlaceElsewhere.
    int64_t AppendRowInPlace(size_t nRowBytes, QVClaOneRowFill pfnFill, const void* pContext) {
        if (m_file.IsFixed() && !m_file.m_bCut && nRowBytes == m_file.m_nRowBytes && pfnFill != nullptr) {
            return m_writer.AppendRow(pfnFill, pContext);
        }
        return AppendRowElsewhere(nRowBytes, pfnFill, pContext);
    }
    size_t AppendRowsInPlace(size_t nRows, size_t nRowBytes, QVClaRowFill pfnFill, const void* pContext) {
        if (m_file.IsFixed() && !m_file.m_bCut && nRowBytes == m_file.m_nRowBytes && pfnFill != nullptr) {
            return m_writer.AppendRun(nRows, pfnFill, pContext);
        }
        return AppendInPlaceElsewhere(nRows, nRowBytes, pfnFill, pContext);
    }

    bool Flush();

    // Tests only: every later create or ClearData uses this salt instead of
    // a random one (0 restores random salts), so a file's bytes are fixed.
    static void SetSaltForTesting(uint32_t nSalt) { LayoutWriter::SetSaltForTesting(nSalt); }

    // Verification support (opened files).
    CoreFacts GetFacts() const;
    const FileLayout& GetLayout() const { return m_file.m_layout; }
    [[nodiscard]] bool IsRowSound(int64_t llRow) const;
    [[nodiscard]] bool RowHoldsBytes(int64_t llRow) const;
    // Readers: RowReader::NextSoundRow; -1 for an invalid object or a writer.
    int64_t NextSoundRow(int64_t llFrom) const {
        return m_file.IsReader() ? m_reader.NextSoundRow(llFrom) : -1;
    }
    void ReleaseRowsBefore(int64_t llRow) const {
        if (m_file.IsReader()) m_reader.ReleaseBefore(llRow);
    }
    // The value of a slot pair as a reader takes it (globals, g_nSampleRateNumber, g_nStateNumber).
    using PairHealth = ValueSlots::Health;
    PairHealth GetPairHealth(uint32_t nNumber) const { return m_slots.GetHealth(nNumber); }
    // The head's health as the open found it (sound for a writer).
    const QVClaHealth& GetHealth() const { return m_health; }
    const Plat::OsError& GetOsError() const { return m_file.m_osError; }
    // Another process cut the file under this writer or reader.
    bool WasCut() const { return m_file.m_bCut; }

private:
    // A writer whose file was cut under it writes no more (FileState::m_bCut).
    bool Writable() const { return m_file.IsWriter() && !m_file.m_bCut; }
    // A writer before its layout is fixed: values are staged.
    bool Staged() const { return Writable() && m_file.IsStaging(); }
    // A writer's full look for a cut: a mapping's flag, or the file shorter
    // than what this writer put there (the one sign without mappings, and
    // of a cut past every page touched since). One fstat.
    [[nodiscard]] bool FindCut() const;
    // Features added or values set that only WriteHeaderAndFeatures puts in the file.
    bool HoldsUnwritten() const {
        return m_file.IsStaging() &&
               (!m_staging.IsEmpty() || !m_file.m_layout.m_aGlobal.empty() || !m_file.m_layout.m_aSample.empty());
    }
    bool RowCallOk(const void* pBuffer, size_t nRowBytes) const {
        return m_file.IsValid() && pBuffer != nullptr && nRowBytes == m_file.m_nRowBytes;
    }
    bool FieldOk(int32_t nIndex, const void* pBuffer, size_t nBytes) const {
        return m_file.IsValid() && pBuffer != nullptr && nIndex >= 0 &&
               static_cast<size_t>(nIndex) < m_file.m_aFields.size() &&
               nBytes == m_file.m_aFields[static_cast<size_t>(nIndex)].m_nWidth;
    }
    bool GlobalOk(int32_t nIndex, const void* pBuffer, size_t nBytes) const {
        return m_file.IsValid() && pBuffer != nullptr && nIndex >= 0 &&
               static_cast<size_t>(nIndex) < m_file.m_layout.m_aGlobal.size() &&
               nBytes == m_file.m_layout.m_aGlobal[static_cast<size_t>(nIndex)].m_nWidth;
    }

    bool FeatureId(const std::vector<FeatureSlot>& aList, size_t nPosition, int32_t* pnId) const {
        if (!m_file.IsValid() || pnId == nullptr || nPosition >= aList.size()) return false;
        *pnId = aList[nPosition].m_nId;
        return true;
    }
    // A row before the layout is written: its staged values in position
    // order, zero bytes for those never set.
    bool GetStagedRow(int64_t llRow, uint8_t* pBuffer) const;
    void Fail(QVClaStatus eStatus);  // the object becomes invalid
    void RemoveMadeFile();           // a failed create: takes away the file it made
    void ReleaseAll();
    // An append in place that is no steady append: refused, or, before the
    // layout is written, filled packed into a buffer and staged.
    size_t AppendInPlaceElsewhere(size_t nRows, size_t nRowBytes, QVClaRowFill pfnFill, const void* pContext);
    int64_t AppendRowElsewhere(size_t nRowBytes, QVClaOneRowFill pfnFill, const void* pContext);
    // Rows staged before the layout was written, set again in their order.
    [[nodiscard]] bool ReplayStaged();

    QVClaHealth ComputeHealth() const;  // an opened file, once its rows are decided

    FileState m_file;
    RowWriter m_writer;
    RowReader m_reader;
    Staging m_staging;
    ValueSlots m_slots;
    LayoutWriter m_layoutWriter;

    std::vector<uint8_t> m_aSourced;  // rows a source filled, on their way into a run
    bool m_bParentSynced = false;
    // A data sync failed (the OS may have dropped pages, and a later sync
    // succeeds without them) or staged rows could not be written: Flush is
    // false for the rest of this layout's life (a new layout clears it).
    // A fact of the layout's life, not a mode: a writer in any mode goes on
    // writing, only its Flush cannot vouch for what went before.
    bool m_bWriteLost = false;
    QVClaHealth m_health;  // reader: decided at the open
};

}  // namespace Cla
