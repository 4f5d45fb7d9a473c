// FileCore: opening, creating and closing a file, the feature queries, the
// checks of every row and value call and their dispatch to the part that
// serves it, and Flush.
#include "FileCore.h"

#include "Sizes.h"
#include "SlotPair.h"

#include <QVClaTypeTraits.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>

namespace Cla {

FileCore::~FileCore() {
    (void)Close();
}

bool FileCore::Close() {
    // An object already invalid completes nothing: true only after a
    // complete close (eOk); a writer that failed on the way (a cut, an I/O
    // error that ended it) or a file that never opened is false.
    bool bCompleted = m_file.IsValid() || m_file.m_eStatus == QVClaStatus::eOk;
    if (m_file.IsWriter() && FindCut()) {
        // A file cut under the writer is left as the cut left it: not marked
        // clean (its count is not what the file holds) and not cut or grown
        // to the writer's end.
        bCompleted = false;
    } else if (Writable()) {
        // Keep every write: a layout that was never written goes out now,
        // and a partial last row is committed with zeros for what is unset.
        if (HoldsUnwritten()) WriteHeaderAndFeatures();
        const bool bFixed = m_file.IsFixed();
        bool bClean = HoldsUnwritten() ? false : !bFixed || m_writer.CommitPending();
        // The final count, with a check of it where the slot's CRC covers it.
        StateValue state = m_slots.State();
        state.m_nFlags |= g_nFlagCleanClose | g_nFlagCountCheck;
        const uint64_t nRows = bFixed ? static_cast<uint64_t>(m_writer.Committed()) : 0;
        state.m_nCountCheck = CountCheck(m_file.m_nSaltCrc, nRows);
        bClean = bClean && m_file.LoadCommitted() == nRows;
        if (bClean && !m_slots.WriteState(state)) bClean = false;
        const uint64_t nEnd = bFixed ? m_file.RowOffset(m_writer.Committed()) : m_layoutWriter.FileRowArea();
        // A cut since the look above: the truncation below would grow the
        // file back to nEnd and hide it.
        bClean = bClean && !FindCut();
        m_writer.Release();
        m_file.m_platform.Unmap(&m_file.m_mapHead);
        // Trimming the reserved tail would fault a reader that maps it; the
        // claim keeps readers from starting between the look and the cut.
        if (bClean && m_file.m_platform.ClaimSoleUse(m_file.m_hFile, nullptr) &&
            !m_file.m_platform.Truncate(m_file.m_hFile, nEnd, &m_file.m_osError)) {
            m_file.IoFailed();  // the file is complete, only longer than its data
        }
        bCompleted = bClean;
    }
    ReleaseAll();
    if (m_file.IsValid()) {
        m_file.Enter(FileMode::eInvalid);
        m_file.m_eStatus = bCompleted ? QVClaStatus::eOk : QVClaStatus::eIoError;
    }
    return bCompleted;
}

bool FileCore::FindCut() const {
    if (m_writer.Cut() || m_file.m_bCut) return true;
    uint64_t nWritten = m_file.Positional() ? m_file.m_aHeadCopy.size() : m_writer.Reserved();
    if (m_file.Positional() && m_file.IsFixed()) nWritten = std::max(nWritten, m_file.RowOffset(m_writer.Committed()));
    uint64_t nSize = 0;
    if (!m_file.m_platform.GetSize(m_file.m_hFile, &nSize, nullptr) || nSize >= nWritten) return false;
    m_file.WriterCut();
    return true;
}

void FileCore::ReleaseAll() {
    m_writer.Release();
    m_file.m_platform.Unmap(&m_file.m_mapHead);
    if (m_file.m_hFile != Plat::g_hInvalidFile) {
        m_file.m_platform.Close(m_file.m_hFile);
        m_file.m_hFile = Plat::g_hInvalidFile;
    }
}

void FileCore::Fail(QVClaStatus eStatus) {
    m_file.m_eStatus = eStatus;
    m_file.Enter(FileMode::eInvalid);
    ReleaseAll();
}

// ---- Opening ----------------------------------------------------------------

void FileCore::Open(const std::filesystem::path& path) {
    Plat::Platform& platform = m_file.m_platform;
    m_file.m_path = path;
    if (!platform.OpenRead(path, &m_file.m_hFile, &m_file.m_osError)) {
        return Fail(m_file.m_osError.m_eKind == Plat::ErrorKind::eNotRegularFile ? QVClaStatus::eNotRegularFile
                                                                                 : QVClaStatus::eOpenFailed);
    }
    // Shared: lets a creator see that cutting the file would harm a reader.
    if (!platform.TryLock(m_file.m_hFile, Plat::Lock::eReader, &m_file.m_osError)) return Fail(QVClaStatus::eLocked);
    uint64_t nSize = 0;
    if (!platform.GetSize(m_file.m_hFile, &nSize, &m_file.m_osError)) return Fail(QVClaStatus::eIoError);
    if (nSize < g_nHeaderSize) return Fail(CorruptionFound(QVClaStatus::eTooSmall));

    alignas(8) uint8_t aHeader[g_nHeaderSize];
    if (!platform.ReadAt(m_file.m_hFile, 0, aHeader, sizeof aHeader, &m_file.m_osError)) {
        return Fail(QVClaStatus::eIoError);
    }
    FileLayout& layout = m_file.m_layout;
    QVClaStatus eStatus = layout.DecodeStaticHeader(aHeader, nSize);
    if (eStatus != QVClaStatus::eOk) return Fail(eStatus);
    m_file.m_nSaltCrc = SaltCrc(layout.m_nSalt);
    if (!FitsSizeT(nSize)) return Fail(QVClaStatus::eIoError);

    if (!platform.Map(m_file.m_hFile, 0, static_cast<size_t>(nSize), false, &m_file.m_mapHead, &m_file.m_osError)) {
        return Fail(QVClaStatus::eIoError);
    }
    // Decoded in the mapping: a sparse file makes a huge stated table cost
    // no disk, so nothing is allocated for it before its checks pass; what a
    // valid table needs may still exceed the memory there is.
    try {
        eStatus = layout.DecodeFeatureTable(m_file.Head() + layout.m_nFeatureTableOffset);
    } catch (const std::bad_alloc&) {
        return Fail(QVClaStatus::eIoError);
    }
    // A table read from zeros is no sign of its state: the file was cut.
    if (Plat::WasCut(m_file.m_mapHead)) return Fail(CorruptionFound(QVClaStatus::eDamaged));
    if (eStatus != QVClaStatus::eOk) return Fail(eStatus);
    m_file.RebuildRowFields();
    if (!m_reader.Open(nSize, LoadHeaderCrcWord(aHeader))) return Fail(QVClaStatus::eIoError);
    m_file.Enter(FileMode::eReader);
    // A head that lost a copy reads right from the other one, yet the file
    // is damaged: every reader of it says so from the open on.
    m_health = ComputeHealth();
    if (!m_health.m_bSound) m_file.Corrupt(QVClaStatus::eDamaged);
}

// ---- Creating ---------------------------------------------------------------

void FileCore::Create(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
                      size_t nReserved) {
    Plat::Platform& platform = m_file.m_platform;
    m_file.m_path = path;
    // Nothing at the path, not even a link: the open below makes the file,
    // and a create that fails after it may take it away again.
    std::error_code ecBefore;
    const bool bNew =
        std::filesystem::symlink_status(path, ecBefore).type() == std::filesystem::file_type::not_found;
    if (!platform.OpenWrite(path, &m_file.m_hFile, &m_file.m_osError)) {
        return Fail(m_file.m_osError.m_eKind == Plat::ErrorKind::eNotRegularFile ? QVClaStatus::eNotRegularFile
                                                                                 : QVClaStatus::eOpenFailed);
    }
    if (!platform.TryLock(m_file.m_hFile, Plat::Lock::eWriter, &m_file.m_osError)) return Fail(QVClaStatus::eLocked);
    // Readers map the file: cutting it under them would fault them. The
    // file stays as it is until nobody else has it open.
    if (!platform.NoOtherUsers(m_file.m_hFile, &m_file.m_osError)) return Fail(QVClaStatus::eLocked);
    // A copy-on-write file system may need new blocks for every store, so
    // space reserved ahead is no promise there and a store into a mapping
    // could fault on a full disk: such files are written with positional
    // writes, which report a full disk (WriteIo).
    bool bCow = false;
    // A failed question is no failure of the create: its OS error is not
    // kept, so that it never stands as the reason of a later one.
    Plat::OsError unasked;
    if (!platform.IsCopyOnWrite(m_file.m_hFile, &bCow, &unasked)) bCow = true;
    m_file.m_eWriteIo = bCow ? WriteIo::ePositional : WriteIo::eMapping;
    // The old contents are not cut here (cutting costs a file-system
    // transaction, and the clean close cuts anyway): everything this life
    // relies on is written before it is read (header, table, zeroed global
    // area, each row zeroed when it starts), and leftover bytes fail every
    // check under the new salt. Blocks are still reserved from offset 0
    // before anything is mapped, so holes of an old sparse file never fault.
    m_writer.StartGrowth();
    m_layoutWriter.SetReservedHint(nReserved);
    m_file.m_layout.m_nContentType = nContentType;
    m_file.m_layout.m_nContentVersion = nContentVersion;
    if (!m_layoutWriter.WriteEmpty()) {
        if (bNew) RemoveMadeFile();
        return Fail(QVClaStatus::eIoError);
    }
    m_file.Enter(FileMode::eStaging);
}

// A create that made its file and could not write the empty layout (a
// full disk, as a rule) leaves no file behind that nobody asked for: an
// empty or half-written file would only read as no archive. Removed only
// while nobody else uses it (the claim keeps readers out from here to the
// close) and while the path still names a regular file of the size this
// handle sees; anything in doubt stays. Best effort: a failed removal
// leaves the file, as before.
void FileCore::RemoveMadeFile() {
    Plat::Platform& platform = m_file.m_platform;
    m_writer.Release();
    platform.Unmap(&m_file.m_mapHead);
    uint64_t nSize = 0;
    if (!platform.ClaimSoleUse(m_file.m_hFile, nullptr) || !platform.GetSize(m_file.m_hFile, &nSize, nullptr)) {
        return;
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(m_file.m_path, ec);
    if (ec || status.type() != std::filesystem::file_type::regular) return;
    const uintmax_t nPathSize = std::filesystem::file_size(m_file.m_path, ec);
    if (ec || nPathSize != nSize) return;
    std::filesystem::remove(m_file.m_path, ec);
}

// ---- Features and header queries --------------------------------------------

std::pair<uint16_t, uint16_t> FileCore::GetContentInfo() const {
    if (!m_file.IsValid()) return {0, 0};
    return {m_file.m_layout.m_nContentType, m_file.m_layout.m_nContentVersion};
}

size_t FileCore::GetNrOfGlobalFeatures() const {
    return m_file.IsValid() ? m_file.m_layout.m_aGlobal.size() : 0;
}

size_t FileCore::GetNrOfSampleFeatures() const {
    return m_file.IsValid() ? m_file.m_layout.m_aSample.size() : 0;
}

bool FileCore::GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const {
    if (!m_file.IsValid() || pFeature == nullptr || nPosition >= m_file.m_layout.m_aGlobal.size()) return false;
    m_file.m_layout.GetFeature(m_file.m_layout.m_aGlobal[nPosition], pFeature);
    return true;
}

bool FileCore::GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const {
    if (!m_file.IsValid() || pFeature == nullptr || nPosition >= m_file.m_layout.m_aSample.size()) return false;
    m_file.m_layout.GetFeature(m_file.m_layout.m_aSample[nPosition], pFeature);
    return true;
}

bool FileCore::GetSampleLayout(size_t nPosition, size_t* pnOffset, size_t* pnWidth) const {
    if (!m_file.IsValid() || pnOffset == nullptr || pnWidth == nullptr || nPosition >= m_file.m_aFields.size()) {
        return false;
    }
    if (Staged()) return false;  // offsets are placed when the layout is written
    *pnOffset = m_file.m_aFields[nPosition].m_nOffset;
    *pnWidth = m_file.m_aFields[nPosition].m_nWidth;
    return true;
}

// ---- Rows -----------------------------------------------------------------------------

bool FileCore::GetSampleData(int32_t nIndex, int64_t llRow, uint8_t* pBuffer, size_t nBytes) const {
    if (!FieldOk(nIndex, pBuffer, nBytes) || llRow < 0) return false;
    const auto nField = static_cast<uint32_t>(nIndex);
    if (m_file.IsReader()) return m_reader.GetValue(nField, llRow, pBuffer);
    if (m_file.IsFixed()) return m_writer.GetValue(nField, llRow, pBuffer);
    if (llRow >= m_staging.Rows()) return false;
    m_staging.CopyOrZero(true, nIndex, llRow, pBuffer, nBytes);
    return true;
}

bool FileCore::SetSampleData(int32_t nIndex, int64_t llRow, const uint8_t* pBuffer, size_t nBytes) {
    if (!Writable() || !FieldOk(nIndex, pBuffer, nBytes) || llRow < 0) return false;
    if (m_file.IsFixed()) return m_writer.SetValue(static_cast<uint32_t>(nIndex), llRow, pBuffer);
    return m_file.Mode() == FileMode::eStaging && m_staging.SetSample(nIndex, llRow, pBuffer, nBytes);
}

size_t FileCore::GetSampleRows(int64_t llFirst, size_t nRows, uint8_t* pBuffer, size_t nRowBytes) const {
    if (!RowCallOk(pBuffer, nRowBytes) || llFirst < 0) return 0;
    if (m_file.IsReader()) return m_reader.GetRows(llFirst, nRows, pBuffer);
    size_t nRead = 0;
    while (nRead < nRows && GetSampleRow(llFirst + static_cast<int64_t>(nRead), pBuffer + nRead * nRowBytes, nRowBytes)) {
        ++nRead;
    }
    return nRead;
}

bool FileCore::GetStagedRow(int64_t llRow, uint8_t* pBuffer) const {
    if (llRow >= m_staging.Rows()) return false;
    size_t nOffset = 0;
    for (size_t n = 0; n < m_file.m_aFields.size(); ++n) {
        const size_t nWidth = m_file.m_aFields[n].m_nWidth;
        m_staging.CopyOrZero(true, static_cast<int32_t>(n), llRow, pBuffer + nOffset, nWidth);
        nOffset += nWidth;
    }
    return true;
}

size_t FileCore::SetSampleRows(int64_t llFirst, size_t nRows, const uint8_t* pBuffer, size_t nRowBytes) {
    if (!Writable() || !RowCallOk(pBuffer, nRowBytes) || llFirst < 0) return 0;
    if (m_file.IsFixed()) return m_writer.SetRows(llFirst, nRows, pBuffer);
    // Before the layout is written a row is its values, staged one by one
    // (their offsets are not placed yet: they follow in position order).
    if (m_file.Mode() == FileMode::eStagingFailed) return 0;
    size_t nStored = 0;
    for (; nStored < nRows; ++nStored) {
        const int64_t llRow = llFirst + static_cast<int64_t>(nStored);
        if (llRow > m_staging.Rows()) break;
        const uint8_t* pRow = pBuffer + nStored * nRowBytes;
        size_t nOffset = 0;
        for (size_t n = 0; n < m_file.m_aFields.size(); ++n) {
            const size_t nWidth = m_file.m_aFields[n].m_nWidth;
            const bool bSet = m_staging.SetSample(static_cast<int32_t>(n), llRow, pRow + nOffset, nWidth);
            assert(bSet);
            (void)bSet;
            nOffset += nWidth;
        }
    }
    return nStored;
}

size_t FileCore::AppendSampleRows(int64_t llFirst, size_t nRows, size_t nRowBytes, const QVClaRowSource& source) {
    if (!Writable() || nRowBytes != m_file.m_nRowBytes || nRowBytes == 0 || llFirst < 0 || !source) return 0;
    // The source fills a bounded buffer at a time (about 256 KiB of rows),
    // so memory stays small however many rows the run has.
    const size_t nPerFill = std::max<size_t>(1, (size_t{256} << 10) / nRowBytes);
    m_aSourced.resize(std::min(nRows, nPerFill) * nRowBytes);
    if (m_file.IsStaging()) {
        // Staged values are in memory only: no reader sees any of them yet.
        size_t nStored = 0;
        while (nStored < nRows) {
            const size_t nFill = std::min(nPerFill, nRows - nStored);
            source(nStored, nFill, m_aSourced.data());
            const size_t nDone =
                SetSampleRows(llFirst + static_cast<int64_t>(nStored), nFill, m_aSourced.data(), nRowBytes);
            nStored += nDone;
            if (nDone < nFill) break;
        }
        return nStored;
    }
    if (!m_writer.StartRun(llFirst)) return 0;
    for (size_t nStaged = 0; nStaged < nRows;) {
        const size_t nFill = std::min(nPerFill, nRows - nStaged);
        source(nStaged, nFill, m_aSourced.data());
        const size_t nDone = m_writer.StageRows(nFill, m_aSourced.data());
        nStaged += nDone;
        if (nDone < nFill) break;
    }
    return m_writer.EndRun();
}

size_t FileCore::AppendInPlaceElsewhere(size_t nRows, size_t nRowBytes, QVClaRowFill pfnFill, const void* pContext) {
    if (!Writable() || nRowBytes != m_file.m_nRowBytes || pfnFill == nullptr) return 0;
    assert(!m_file.IsFixed());  // a writable fixed layout took the inline path
    // Staged values are in memory only: no reader sees any of them yet.
    const size_t nPerFill = std::max<size_t>(1, (size_t{256} << 10) / std::max<size_t>(1, nRowBytes));
    m_aSourced.resize(std::min(nRows, nPerFill) * nRowBytes);
    size_t nStored = 0;
    while (nStored < nRows) {
        const size_t nFill = std::min(nPerFill, nRows - nStored);
        pfnFill(pContext, nStored, nFill, m_aSourced.data(), nRowBytes);
        const size_t nDone = SetSampleRows(m_staging.Rows(), nFill, m_aSourced.data(), nRowBytes);
        nStored += nDone;
        if (nDone < nFill) break;
    }
    return nStored;
}

int64_t FileCore::AppendRowElsewhere(size_t nRowBytes, QVClaOneRowFill pfnFill, const void* pContext) {
    if (pfnFill == nullptr) return -1;
    const OneRowFill one{pfnFill, pContext};
    const int64_t llRow = GetNrOfSamples();
    return AppendInPlaceElsewhere(1, nRowBytes, &OneRowFill::FillRun, &one) == 1 ? llRow : -1;
}

// ---- Durability ---------------------------------------------------------------------

bool FileCore::Flush() {
    if (!m_file.IsValid()) return false;
    if (m_file.IsReader()) return true;  // nothing written through this object
    if (FindCut()) return false;
    // Values set before the layout exists are in memory only.
    if (HoldsUnwritten()) return false;
    if (m_file.IsFixed() && !m_writer.CommitPending()) return false;
    if (m_writer.WindowSyncLost() || m_bWriteLost) return false;
    Plat::Platform& platform = m_file.m_platform;
    // Data first, then the durable count that vouches for it, then that. A
    // failed data sync is final (see m_bWriteLost); the folder's sync only
    // adds the name and is tried again.
    const bool bData = (m_file.Positional() ||
                        platform.SyncMapping(m_file.m_mapHead, 0, m_file.m_mapHead.m_nSize, &m_file.m_osError)) &&
                       m_writer.SyncRows() && platform.SyncFile(m_file.m_hFile, &m_file.m_osError);
    if (!bData) m_bWriteLost = true;
    if (!bData || !(m_bParentSynced || platform.SyncParentFolder(m_file.m_path, &m_file.m_osError))) {
        m_file.IoFailed();
        return false;
    }
    m_bParentSynced = true;
    StateValue state = m_slots.State();
    state.m_nDurableRows = m_file.IsFixed() ? static_cast<uint64_t>(m_writer.Committed()) : 0;
    if (!m_slots.WriteState(state) ||
        !(m_file.Positional() ||
          platform.SyncMapping(m_file.m_mapHead, g_nOffStateSlots, 2 * g_nStateSlotSize, &m_file.m_osError)) ||
        !platform.SyncFile(m_file.m_hFile, &m_file.m_osError)) {
        m_file.IoFailed();
        m_bWriteLost = true;
        return false;
    }
    // What was synced must still be in the file to be durable.
    return !FindCut();
}

// ---- Layout ---------------------------------------------------------------------------

void FileCore::ClearData() {
    if (!Writable()) return;
    // Readers of the old life follow the count to zero; rows of the new
    // life fail their checks under the old salt, so nothing mixes.
    if (!m_file.StoreCommitted(0)) {
        m_file.IoFailed();
        return;
    }
    m_file.Enter(FileMode::eStaging);
    m_bWriteLost = false;
    if (!m_layoutWriter.WriteEmpty()) m_file.IoFailed();
}

int32_t FileCore::AddGlobalFeature(const QVClaFeature& feature) {
    return m_layoutWriter.AddGlobalFeature(feature);
}

int32_t FileCore::AddSampleFeature(const QVClaFeature& feature) {
    return m_layoutWriter.AddSampleFeature(feature);
}

void FileCore::WriteHeaderAndFeatures() {
    if (!Staged()) return;
    if (!m_layoutWriter.WriteFixed()) {
        // The file keeps its empty layout; what was staged stays staged and
        // a later call may try again. Until one succeeds, new values are
        // refused: they could only be lost.
        m_file.Enter(FileMode::eStagingFailed);
        return;
    }
    m_file.Enter(FileMode::eFixed);
    m_bWriteLost = false;
    if (!ReplayStaged()) {
        m_file.IoFailed();
        m_bWriteLost = true;  // rows the caller was told were set are not in the file
    }
}

// Global values and the sample rate went out with the layout; rows are
// set again in their order, so the row rules apply as they did.
bool FileCore::ReplayStaged() {
    bool bOk = true;
    for (const Staging::Value& value : m_staging.TakeSamples()) {
        const bool bSet = SetSampleData(value.m_nIndex, value.m_llRow, value.m_aBytes.data(), value.m_aBytes.size());
        bOk = bOk && bSet;
    }
    return bOk;
}

// ---- File-wide values ------------------------------------------------------------------

bool FileCore::GetSampleRate(double* pdRate) const {
    *pdRate = 0.0;
    if (!m_file.IsValid()) return false;
    if (Staged()) {
        *pdRate = m_staging.Rate();
        return true;
    }
    QVClaTypeTraits<double>::Bytes aBytes{};
    if (!m_slots.Read(g_nSampleRateNumber, aBytes.data())) return false;
    QVClaTypeTraits<double>::Convert2Type(pdRate, &aBytes);
    return true;
}

bool FileCore::SetSampleRate(double dRate) {
    if (!Writable()) return false;
    switch (m_file.Mode()) {
        case FileMode::eStaging:
            m_staging.SetRate(dRate);
            return true;
        case FileMode::eFixed: {
            QVClaTypeTraits<double>::Bytes aBytes{};
            QVClaTypeTraits<double>::Convert2Bytes(&aBytes, dRate);
            return m_slots.WriteGlobal(g_nSampleRateNumber, aBytes.data(), aBytes.size());
        }
        case FileMode::eStagingFailed:
        case FileMode::eReader:
        case FileMode::eInvalid:
            break;
    }
    return false;
}

bool FileCore::GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    if (!GlobalOk(nIndex, pBuffer, nBytes)) return false;
    if (Staged()) {
        m_staging.CopyOrZero(false, nIndex, 0, pBuffer, nBytes);
        return true;
    }
    return m_slots.Read(static_cast<uint32_t>(nIndex), pBuffer);
}

bool FileCore::SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    if (!Writable() || !GlobalOk(nIndex, pBuffer, nBytes)) return false;
    switch (m_file.Mode()) {
        case FileMode::eStaging:
            m_staging.SetGlobal(nIndex, pBuffer, nBytes);
            return true;
        case FileMode::eFixed:
            return m_slots.WriteGlobal(static_cast<uint32_t>(nIndex), pBuffer, nBytes);
        case FileMode::eStagingFailed:
        case FileMode::eReader:
        case FileMode::eInvalid:
            break;
    }
    return false;
}

// ---- Verification support -------------------------------------------------------------

CoreFacts FileCore::GetFacts() const {
    CoreFacts facts;
    if (!m_file.IsValid()) return facts;
    if (m_file.IsReader()) return m_reader.GetFacts();
    facts.m_nFileSize = m_writer.Reserved();
    const uint64_t nHeader = m_file.LoadCommitted();
    facts.m_llRowsInHeader = nHeader > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(nHeader);
    facts.m_llRowsThatFit = m_file.RowsThatFit(facts.m_nFileSize);
    facts.m_llRowsDurable = static_cast<int64_t>(m_slots.State().m_nDurableRows);
    facts.m_bStateValid = true;
    return facts;
}

bool FileCore::IsRowSound(int64_t llRow) const {
    return m_file.IsReader() && m_reader.IsRowSound(llRow);
}

bool FileCore::RowHoldsBytes(int64_t llRow) const {
    return m_file.IsReader() && m_reader.RowHoldsBytes(llRow);
}

}  // namespace Cla
