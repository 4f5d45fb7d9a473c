#include "FileCore.h"

#include "Crc32c.h"
#include "SlotPair.h"
#include "Utf16Name.h"

#include <QVClaTypeTraits.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <random>

namespace Cla {

namespace {

#ifdef _WIN32
constexpr int g_nNotRegularCode = 222;  // ERROR_BAD_FILE_TYPE
#else
constexpr int g_nNotRegularCode = ENXIO;
#endif

// Room for the first rows comes with the layout: the size hint, or this.
constexpr uint64_t g_nFirstRows = 64u << 10;

uint64_t AlignUp(uint64_t n, uint64_t nGranule) {
    return (n + nGranule - 1) / nGranule * nGranule;
}

bool FitsSizeT(uint64_t n) {
    return static_cast<uint64_t>(static_cast<size_t>(n)) == n;
}

uint32_t g_nTestSalt = 0;  // see SetSaltForTesting

}  // namespace

FileCore::~FileCore() {
    if (Writable()) {
        // Keep every write: a layout that was never written goes out now,
        // and a partial last row is committed with zeros for what is unset.
        if (!m_bLayoutFixed && (!m_staging.IsEmpty() || !m_file.m_layout.m_aGlobal.empty() ||
                                !m_file.m_layout.m_aSample.empty())) {
            WriteHeaderAndFeatures();
        }
        bool bClean = !m_bLayoutFixed || m_writer.CommitPending();
        // The final count, with a check of it where the slot's CRC covers it.
        StateValue state = m_state;
        state.m_nFlags |= g_nFlagCleanClose | g_nFlagCountCheck;
        const uint64_t nRows = m_bLayoutFixed ? static_cast<uint64_t>(m_writer.Committed()) : 0;
        state.m_nCountCheck = CountCheck(m_file.m_nSaltCrc, nRows);
        bClean = bClean && m_file.LoadCommitted() == nRows;
        if (bClean && !WriteState(state)) bClean = false;
        const uint64_t nEnd = m_bLayoutFixed ? m_file.RowOffset(m_writer.Committed()) : m_nFileRowArea;
        m_writer.Release();
        m_file.m_platform.Unmap(&m_file.m_mapHead);
        // Trimming the reserved tail would fault a reader that maps it; the
        // claim keeps readers from starting between the look and the cut.
        if (bClean && m_file.m_platform.ClaimSoleUse(m_file.m_hFile, nullptr) &&
            !m_file.m_platform.Truncate(m_file.m_hFile, nEnd, &m_file.m_osError)) {
            m_file.IoFailed();
        }
    }
    ReleaseAll();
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
    m_file.m_bValid = false;
    ReleaseAll();
}

// ---- Opening ----------------------------------------------------------------

void FileCore::Open(const std::filesystem::path& path) {
    Plat::Platform& platform = m_file.m_platform;
    m_file.m_path = path;
    m_file.m_bWriter = false;
    if (!platform.OpenRead(path, &m_file.m_hFile, &m_file.m_osError)) {
        return Fail(m_file.m_osError.m_nCode == g_nNotRegularCode ? QVClaStatus::eNotRegularFile
                                                                  : QVClaStatus::eOpenFailed);
    }
    // Shared: lets a creator see that cutting the file would harm a reader.
    if (!platform.TryLock(m_file.m_hFile, Plat::Lock::eReader, &m_file.m_osError)) return Fail(QVClaStatus::eLocked);
    uint64_t nSize = 0;
    if (!platform.GetSize(m_file.m_hFile, &nSize, &m_file.m_osError)) return Fail(QVClaStatus::eIoError);
    if (nSize < g_nHeaderSize) return Fail(CorruptionFound(QVClaStatus::eTooSmall));

    uint8_t aHeader[g_nHeaderSize];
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
    if (eStatus != QVClaStatus::eOk) return Fail(eStatus);
    m_file.RebuildRowFields();
    m_aGlobalWidths.clear();
    for (const FeatureSlot& slot : layout.m_aGlobal) m_aGlobalWidths.push_back(slot.m_nWidth);
    uint32_t nHeaderCrcWord = 0;
    std::memcpy(&nHeaderCrcWord, aHeader + g_nOffHeaderCrc, sizeof nHeaderCrcWord);
    if (!m_reader.Open(nSize, nHeaderCrcWord)) return Fail(QVClaStatus::eIoError);
    m_file.m_bValid = true;
}

// ---- Creating ---------------------------------------------------------------

void FileCore::Create(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
                      size_t nReserved) {
    Plat::Platform& platform = m_file.m_platform;
    m_file.m_path = path;
    m_file.m_bWriter = true;
    if (!platform.OpenWrite(path, &m_file.m_hFile, &m_file.m_osError)) {
        return Fail(m_file.m_osError.m_nCode == g_nNotRegularCode ? QVClaStatus::eNotRegularFile
                                                                  : QVClaStatus::eOpenFailed);
    }
    if (!platform.TryLock(m_file.m_hFile, Plat::Lock::eWriter, &m_file.m_osError)) return Fail(QVClaStatus::eLocked);
    // Readers map the file: cutting it under them would fault them. The
    // file stays as it is until nobody else has it open.
    if (!platform.NoOtherUsers(m_file.m_hFile, &m_file.m_osError)) return Fail(QVClaStatus::eLocked);
    // A copy-on-write file system may need new blocks for every store, so
    // space reserved ahead is no promise there and a store into a mapping
    // could fault on a full disk: such files are written with positional
    // writes, which report a full disk.
    bool bCow = false;
    if (!platform.IsCopyOnWrite(m_file.m_hFile, &bCow, &m_file.m_osError)) bCow = true;
    m_file.m_bNoMapping = bCow;
    // The old contents are not cut here (cutting costs a file-system
    // transaction, and the clean close cuts anyway): everything this life
    // relies on is written before it is read (header, table, zeroed global
    // area, each row zeroed when it starts), and leftover bytes fail every
    // check under the new salt. Blocks are still reserved from offset 0
    // before anything is mapped, so holes of an old sparse file never fault.
    m_writer.StartGrowth();
    m_nReservedHint = nReserved;
    m_file.m_layout.m_nContentType = nContentType;
    m_file.m_layout.m_nContentVersion = nContentVersion;
    if (!WriteEmptyLayout()) return Fail(QVClaStatus::eIoError);
    m_file.m_bValid = true;
}

void FileCore::SetSaltForTesting(uint32_t nSalt) {
    g_nTestSalt = nSalt;
}

uint32_t FileCore::NewSalt() {
    if (g_nTestSalt != 0) return g_nTestSalt;
    // Only needs to differ between lives of a file, so that bytes of an
    // earlier life never pass a check of this one.
    static uint32_t ms_nCounter = 0;
    uint64_t nMix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    nMix ^= static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 1;
    nMix ^= reinterpret_cast<uintptr_t>(this) ^ (uint64_t{++ms_nCounter} << 40);
    try {
        std::random_device device;
        nMix ^= uint64_t{device()} << 16;
    } catch (...) {
        // No entropy source: the clock and counter above still differ.
    }
    uint8_t aMix[8];
    PutLe64(aMix, nMix);
    const uint32_t nSalt = Crc32c(aMix, sizeof aMix) ^ static_cast<uint32_t>(nMix >> 32);
    return nSalt == m_file.m_layout.m_nSalt ? nSalt + 1 : nSalt;
}

// The head's bytes [0, nBytes): mapped (reserved first), or in memory.
bool FileCore::PrepareHead(uint64_t nBytes) {
    if (!FitsSizeT(nBytes)) {
        m_file.IoFailed();
        return false;
    }
    if (m_file.m_bNoMapping) {
        if (m_file.m_aHeadCopy.size() < nBytes) m_file.m_aHeadCopy.resize(static_cast<size_t>(nBytes), 0);
        return true;
    }
    if (m_file.m_mapHead.m_pData != nullptr && m_file.m_mapHead.m_nSize >= nBytes) return true;
    Plat::Mapping mapping;
    if (!m_writer.ReserveTo(nBytes) ||
        !m_file.m_platform.Map(m_file.m_hFile, 0, static_cast<size_t>(nBytes), true, &mapping, &m_file.m_osError)) {
        m_file.IoFailed();
        return false;
    }
    m_file.m_platform.Unmap(&m_file.m_mapHead);
    m_file.m_mapHead = mapping;
    return true;
}

// The file as a valid archive without features or rows: what a create or
// ClearData leaves until WriteHeaderAndFeatures.
bool FileCore::WriteEmptyLayout() {
    FileLayout& layout = m_file.m_layout;
    layout.m_aGlobal.clear();
    layout.m_aSample.clear();
    layout.m_nSalt = NewSalt();
    m_file.m_nSaltCrc = SaltCrc(layout.m_nSalt);
    if (!layout.Place()) return false;
    m_file.RebuildRowFields();
    m_aGlobalWidths.clear();
    m_writer.Reset();
    m_bLayoutFixed = false;
    m_staging.Clear();
    m_bLayoutFailed = false;
    m_bWriteLost = false;
    return WriteLayout();
}

// Writes header, feature table and global area for m_layout. The static
// header goes last: until then the file's old header describes it.
bool FileCore::WriteLayout() {
    const FileLayout& layout = m_file.m_layout;
    const uint64_t nGranule = m_file.m_platform.MapGranularity();
    const uint64_t nHead = m_file.m_bNoMapping ? layout.m_nRowAreaOffset : AlignUp(layout.m_nRowAreaOffset, nGranule);
    // The hint is best effort: one the disk cannot hold (or no file offset
    // can reach) falls back to the first step, and is no failure.
    const uint64_t nHint = m_nReservedHint;
    const uint64_t nSmall = nHint > 0 ? std::min(nHint, g_nFirstRows) : g_nFirstRows;
    const uint64_t nFirst = layout.m_nRowAreaOffset + (m_bLayoutFixed ? nSmall : 0);
    bool bReserved = false;
    if (m_bLayoutFixed && nHint > nSmall &&
        nHint < static_cast<uint64_t>(INT64_MAX) - layout.m_nRowAreaOffset - nGranule) {
        const QVClaStatus eFinding = m_file.m_eLastFinding;
        bReserved = m_writer.ReserveTo(std::max(nHead, layout.m_nRowAreaOffset + nHint));
        m_file.m_eLastFinding = eFinding;
    }
    if (!bReserved && !m_writer.ReserveTo(std::max(nHead, nFirst))) return false;
    if (!PrepareHead(nHead)) return false;
    uint8_t* pHead = m_file.Head();

    if (!m_file.StoreCommitted(0)) return false;
    // A kill must leave a file that opens. Until the new header is in, the
    // old one describes the file, so the bytes of its table and global area,
    // [header end, old row area), change last: what goes there is gathered
    // in aOverlap and written just before the header; the rest goes into the
    // head first. (ClearData's empty layout lies wholly in the old table:
    // there only the window is small.)
    const uint64_t nOverlapEnd =
        std::min(std::max<uint64_t>(m_nFileRowArea, g_nHeaderSize), layout.m_nRowAreaOffset);
    std::vector<uint8_t> aOverlap(static_cast<size_t>(nOverlapEnd - g_nHeaderSize), 0);
    const auto Put = [&](uint64_t nAt, const uint8_t* pBytes, uint64_t nBytes) {  // null pBytes: zeros
        if (nAt + nBytes > nOverlapEnd) {
            const uint64_t nFrom = std::max(nAt, nOverlapEnd);
            const auto n = static_cast<size_t>(nAt + nBytes - nFrom);
            if (pBytes != nullptr) {
                std::memcpy(pHead + nFrom, pBytes + (nFrom - nAt), n);
            } else {
                std::memset(pHead + nFrom, 0, n);
            }
        }
        if (nAt < nOverlapEnd) {
            const auto n = static_cast<size_t>(std::min(nAt + nBytes, nOverlapEnd) - nAt);
            uint8_t* pTo = aOverlap.data() + (nAt - g_nHeaderSize);
            if (pBytes != nullptr) {
                std::memcpy(pTo, pBytes, n);
            } else {
                std::memset(pTo, 0, n);
            }
        }
    };
    const std::vector<uint8_t> aTable = layout.EncodeFeatureTable();
    Put(layout.m_nFeatureTableOffset, aTable.data(), aTable.size());
    // Bytes of an earlier life must not pass as slots: clear, then slot A
    // of every pair holds the value staged last for it, or zero.
    Put(layout.m_nGlobalAreaOffset, nullptr, layout.m_nGlobalAreaSize);
    const std::vector<uint8_t> aZero(g_nMaxRawSize, 0);
    std::vector<uint8_t> aSlot(g_nMaxRawSize + g_nSlotTrailerSize);
    QVClaTypeTraits<double>::Bytes aRate{};
    QVClaTypeTraits<double>::Convert2Bytes(&aRate, m_staging.HasRate() ? m_staging.Rate() : 0.0);
    WriteFreshSlot(m_file.m_nSaltCrc, aSlot.data(), g_nSampleRateNumber, aRate.data(), g_nSampleRateWidth);
    Put(layout.GlobalSlotOffset(g_nSampleRateNumber), aSlot.data(), g_nSampleRateWidth + g_nSlotTrailerSize);
    for (uint32_t n = 0; n < layout.m_aGlobal.size(); ++n) {
        const uint32_t nWidth = layout.GlobalWidth(n);
        const Staging::Value* pStaged = m_staging.Find(false, static_cast<int32_t>(n), 0);
        WriteFreshSlot(m_file.m_nSaltCrc, aSlot.data(), n, pStaged != nullptr ? pStaged->m_aBytes.data() : aZero.data(),
                       nWidth);
        Put(layout.GlobalSlotOffset(n), aSlot.data(), uint64_t{nWidth} + g_nSlotTrailerSize);
    }
    // Through the file, which the mapping shows at once: a failure here
    // leaves the old layout whole, and the caller may try again.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!m_file.Publish(nOverlapEnd, layout.m_nRowAreaOffset - nOverlapEnd)) return false;
    if (!aOverlap.empty() && !m_file.m_platform.WriteAt(m_file.m_hFile, g_nHeaderSize, aOverlap.data(),
                                                        aOverlap.size(), &m_file.m_osError)) {
        m_file.IoFailed();
        return false;
    }
    if (m_file.m_bNoMapping) std::memcpy(pHead + g_nHeaderSize, aOverlap.data(), aOverlap.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memset(pHead + g_nOffStateSlots, 0, 2 * g_nStateSlotSize);
    m_state = StateValue{};
    uint8_t aState[g_nStateValueSize];
    EncodeState(m_state, aState);
    WriteSlot(m_file.m_nSaltCrc, pHead + g_nOffStateSlots, g_nStateNumber, aState, g_nStateValueSize);
    layout.EncodeStaticHeader(pHead);
    if (!m_file.Publish(0, g_nHeaderSize)) return false;
    m_nFileRowArea = layout.m_nRowAreaOffset;
    return true;
}

void FileCore::ClearData() {
    if (!Writable()) return;
    // Readers of the old life follow the count to zero; rows of the new
    // life fail their checks under the old salt, so nothing mixes.
    if (!m_file.StoreCommitted(0) || !WriteEmptyLayout()) m_file.IoFailed();
}

// A feature can be added while the layout is open, its list has room, its
// type code gives a width and its name encodes within the limit.
bool FileCore::MakeSlot(const QVClaFeature& feature, size_t nListSize, FeatureSlot* pSlot) {
    if (!Staged() || nListSize >= g_nMaxFeatures) return false;
    pSlot->m_nWidth = WidthOfType(feature.m_nType, feature.m_nSize);
    m_aNameScratch.clear();
    return pSlot->m_nWidth != 0 && EncodeUtf16Name(feature.m_strName, &m_aNameScratch, &pSlot->m_nNameUnits) &&
           pSlot->m_nNameUnits <= g_nMaxNameUnits;
}

int32_t FileCore::AddGlobalFeature(const QVClaFeature& feature) {
    FeatureSlot slot;
    if (!MakeSlot(feature, m_file.m_layout.m_aGlobal.size(), &slot)) return -1;
    slot.m_feature = feature;
    m_aGlobalWidths.push_back(slot.m_nWidth);
    m_file.m_layout.m_aGlobal.push_back(std::move(slot));
    return static_cast<int32_t>(m_file.m_layout.m_aGlobal.size() - 1);
}

int32_t FileCore::AddSampleFeature(const QVClaFeature& feature) {
    FeatureSlot slot;
    if (!MakeSlot(feature, m_file.m_layout.m_aSample.size(), &slot)) return -1;
    uint64_t nRow = g_nCrcSize + uint64_t{slot.m_nWidth};
    for (const FeatureSlot& other : m_file.m_layout.m_aSample) nRow += other.m_nWidth;
    if (nRow > g_nMaxRowStride) return -1;
    slot.m_feature = feature;
    m_file.m_layout.m_aSample.push_back(std::move(slot));
    // Offsets are placed by WriteHeaderAndFeatures; widths count already
    // (a value staged before then is checked against them).
    m_file.m_aFields.push_back(RowField{0, m_file.m_layout.m_aSample.back().m_nWidth});
    m_file.m_nRowBytes = static_cast<size_t>(nRow - g_nCrcSize);
    return static_cast<int32_t>(m_file.m_layout.m_aSample.size() - 1);
}

void FileCore::WriteHeaderAndFeatures() {
    if (!Staged()) return;
    if (!m_file.m_layout.Place()) {
        m_file.IoFailed();
        return;
    }
    m_bLayoutFixed = true;  // WriteLayout honours the size hint only for the real layout
    m_file.RebuildRowFields();
    m_writer.Reset();
    if (!WriteLayout()) {
        // The file keeps its empty layout; what was staged stays staged and
        // a later call may try again. Until one succeeds, new values are
        // refused: they could only be lost.
        m_bLayoutFixed = false;
        m_bLayoutFailed = true;
        return;
    }
    m_bLayoutFailed = false;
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
    for (const Staging::Value& value : m_staging.Take()) {
        if (!value.m_bSample) continue;
        const bool bSet = SetSampleData(value.m_nIndex, value.m_llRow, value.m_aBytes.data(), value.m_aBytes.size());
        bOk = bOk && bSet;
    }
    return bOk;
}

// ---- Features and header queries --------------------------------------------

std::pair<uint16_t, uint16_t> FileCore::GetContentInfo() const {
    if (!m_file.m_bValid) return {0, 0};
    return {m_file.m_layout.m_nContentType, m_file.m_layout.m_nContentVersion};
}

size_t FileCore::GetNrOfGlobalFeatures() const {
    return m_file.m_bValid ? m_file.m_layout.m_aGlobal.size() : 0;
}

size_t FileCore::GetNrOfSampleFeatures() const {
    return m_file.m_bValid ? m_file.m_layout.m_aSample.size() : 0;
}

bool FileCore::GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const {
    if (!m_file.m_bValid || pFeature == nullptr || nPosition >= m_file.m_layout.m_aGlobal.size()) return false;
    m_file.m_layout.GetFeature(m_file.m_layout.m_aGlobal[nPosition], pFeature);
    return true;
}

bool FileCore::GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const {
    if (!m_file.m_bValid || pFeature == nullptr || nPosition >= m_file.m_layout.m_aSample.size()) return false;
    m_file.m_layout.GetFeature(m_file.m_layout.m_aSample[nPosition], pFeature);
    return true;
}

bool FileCore::GetSampleLayout(size_t nPosition, size_t* pnOffset, size_t* pnWidth) const {
    if (!m_file.m_bValid || pnOffset == nullptr || pnWidth == nullptr || nPosition >= m_file.m_aFields.size()) {
        return false;
    }
    if (Staged()) return false;  // offsets are placed when the layout is written
    *pnOffset = m_file.m_aFields[nPosition].m_nOffset;
    *pnWidth = m_file.m_aFields[nPosition].m_nWidth;
    return true;
}

// ---- Slot pairs: globals, the sample rate, the state ---------------------------

bool FileCore::ReadSlot(uint32_t nNumber, uint8_t* pBuffer) const {
    const size_t nWidth = m_file.m_layout.GlobalWidth(nNumber);
    const uint8_t* pPair = m_file.Head() + m_file.m_layout.GlobalSlotOffset(nNumber);
    uint32_t nSeq = 0;
    const int nNewer = NewerSlot(m_file.m_nSaltCrc, pPair, nNumber, nWidth, &nSeq);
    if (nNewer < 0) {
        m_file.Corrupt(QVClaStatus::eDamaged);
        return false;
    }
    std::memcpy(pBuffer, pPair + (nNewer == 0 ? 0 : nWidth + g_nSlotTrailerSize), nWidth);
    return true;
}

// Without mappings the slot goes out with a positional write; when that
// fails, the pair in memory is put back as the file has it.
bool FileCore::WriteGlobal(uint32_t nNumber, const uint8_t* pValue, size_t nWidth) {
    const uint64_t nPair = m_file.m_layout.GlobalSlotOffset(nNumber);
    uint8_t* pPair = m_file.Head() + nPair;
    const size_t nSlot = nWidth + g_nSlotTrailerSize;
    std::vector<uint8_t> aBefore;
    if (m_file.m_bNoMapping) aBefore.assign(pPair, pPair + 2 * nSlot);
    const size_t nAt = WriteSlot(m_file.m_nSaltCrc, pPair, nNumber, pValue, nWidth);
    if (m_file.Publish(nPair + nAt, nSlot)) return true;
    std::memcpy(pPair, aBefore.data(), aBefore.size());
    return false;
}

bool FileCore::WriteState(const StateValue& state) {
    uint8_t aValue[g_nStateValueSize];
    EncodeState(state, aValue);
    uint8_t* pPair = m_file.Head() + g_nOffStateSlots;
    uint8_t aBefore[2 * g_nStateSlotSize];
    std::memcpy(aBefore, pPair, sizeof aBefore);
    const size_t nAt = WriteSlot(m_file.m_nSaltCrc, pPair, g_nStateNumber, aValue, g_nStateValueSize);
    if (!m_file.Publish(g_nOffStateSlots + nAt, g_nStateSlotSize)) {
        std::memcpy(pPair, aBefore, sizeof aBefore);
        return false;
    }
    m_state = state;
    return true;
}

double FileCore::GetSampleRate() const {
    if (!m_file.m_bValid) return 0.0;
    if (Staged()) return m_staging.Rate();
    QVClaTypeTraits<double>::Bytes aBytes{};
    double dRate = 0.0;
    if (ReadSlot(g_nSampleRateNumber, aBytes.data())) QVClaTypeTraits<double>::Convert2Type(&dRate, &aBytes);
    return dRate;
}

bool FileCore::SetSampleRate(double dRate) {
    if (!Writable()) return false;
    if (!m_bLayoutFixed) {
        if (m_bLayoutFailed) return false;
        m_staging.SetRate(dRate);
        return true;
    }
    QVClaTypeTraits<double>::Bytes aBytes{};
    QVClaTypeTraits<double>::Convert2Bytes(&aBytes, dRate);
    return WriteGlobal(g_nSampleRateNumber, aBytes.data(), aBytes.size());
}

bool FileCore::GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    if (!m_file.m_bValid || pBuffer == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= m_aGlobalWidths.size() ||
        nBytes != m_aGlobalWidths[static_cast<size_t>(nIndex)]) {
        return false;
    }
    if (Staged()) {
        const Staging::Value* pStaged = m_staging.Find(false, nIndex, 0);
        if (pStaged != nullptr) {
            std::memcpy(pBuffer, pStaged->m_aBytes.data(), nBytes);
        } else {
            std::memset(pBuffer, 0, nBytes);
        }
        return true;
    }
    return ReadSlot(static_cast<uint32_t>(nIndex), pBuffer);
}

bool FileCore::SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    if (!Writable() || pBuffer == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= m_aGlobalWidths.size() ||
        nBytes != m_aGlobalWidths[static_cast<size_t>(nIndex)]) {
        return false;
    }
    if (!m_bLayoutFixed) {
        if (m_bLayoutFailed) return false;
        m_staging.SetGlobal(nIndex, pBuffer, nBytes);
        return true;
    }
    return WriteGlobal(static_cast<uint32_t>(nIndex), pBuffer, nBytes);
}

// ---- Rows -----------------------------------------------------------------------------

int64_t FileCore::GetNrOfSamples() const {
    if (!m_file.m_bValid) return -1;
    if (!m_file.m_bWriter) return m_reader.Rows();
    if (!m_bLayoutFixed) return m_staging.Rows();
    return m_writer.Rows();
}

bool FileCore::GetSampleData(int32_t nIndex, int64_t llRow, uint8_t* pBuffer, size_t nBytes) const {
    if (!FieldOk(nIndex, pBuffer, nBytes) || llRow < 0) return false;
    const auto nField = static_cast<uint32_t>(nIndex);
    if (!m_file.m_bWriter) return m_reader.GetValue(nField, llRow, pBuffer);
    if (m_bLayoutFixed) return m_writer.GetValue(nField, llRow, pBuffer);
    if (llRow >= m_staging.Rows()) return false;
    const Staging::Value* pStaged = m_staging.Find(true, nIndex, llRow);
    if (pStaged != nullptr) {
        std::memcpy(pBuffer, pStaged->m_aBytes.data(), nBytes);
    } else {
        std::memset(pBuffer, 0, nBytes);
    }
    return true;
}

bool FileCore::SetSampleData(int32_t nIndex, int64_t llRow, const uint8_t* pBuffer, size_t nBytes) {
    if (!Writable() || !FieldOk(nIndex, pBuffer, nBytes) || llRow < 0) return false;
    if (m_bLayoutFixed) return m_writer.SetValue(static_cast<uint32_t>(nIndex), llRow, pBuffer);
    return !m_bLayoutFailed && m_staging.SetSample(nIndex, llRow, pBuffer, nBytes);
}

bool FileCore::GetSampleRow(int64_t llRow, uint8_t* pBuffer, size_t nRowBytes) const {
    if (!RowCallOk(pBuffer, nRowBytes) || llRow < 0) return false;
    if (!m_file.m_bWriter) return m_reader.GetRow(llRow, pBuffer);
    if (m_bLayoutFixed) return m_writer.GetRow(llRow, pBuffer);
    return false;  // rows have no place before the layout is written
}

size_t FileCore::GetSampleRows(int64_t llFirst, size_t nRows, uint8_t* pBuffer, size_t nRowBytes) const {
    if (!RowCallOk(pBuffer, nRowBytes) || llFirst < 0 || nRowBytes == 0) return 0;
    if (!m_file.m_bWriter) return m_reader.GetRows(llFirst, nRows, pBuffer);
    size_t nRead = 0;
    while (m_bLayoutFixed && nRead < nRows &&
           m_writer.GetRow(llFirst + static_cast<int64_t>(nRead), pBuffer + nRead * nRowBytes)) {
        ++nRead;
    }
    return nRead;
}

bool FileCore::SetSampleRow(int64_t llRow, const uint8_t* pBuffer, size_t nRowBytes) {
    if (!Writable() || !RowCallOk(pBuffer, nRowBytes) || llRow < 0) return false;
    if (m_bLayoutFixed) return m_writer.SetRow(llRow, pBuffer);
    return SetSampleRows(llRow, 1, pBuffer, nRowBytes) == 1;
}

size_t FileCore::SetSampleRows(int64_t llFirst, size_t nRows, const uint8_t* pBuffer, size_t nRowBytes) {
    if (!Writable() || !RowCallOk(pBuffer, nRowBytes) || llFirst < 0) return 0;
    if (m_bLayoutFixed) return m_writer.SetRows(llFirst, nRows, pBuffer);
    // Before the layout is written a row is its values, staged one by one
    // (their offsets are not placed yet: they follow in position order).
    if (m_bLayoutFailed) return 0;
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

// ---- Durability ---------------------------------------------------------------------

bool FileCore::Flush() {
    if (!m_file.m_bValid) return false;
    if (!m_file.m_bWriter) return true;  // nothing written through this object
    // Values set before the layout exists are in memory only.
    if (!m_bLayoutFixed && (!m_staging.IsEmpty() || !m_file.m_layout.m_aGlobal.empty() ||
                            !m_file.m_layout.m_aSample.empty())) {
        return false;
    }
    if (m_bLayoutFixed && !m_writer.CommitPending()) return false;
    if (m_writer.WindowSyncLost() || m_bWriteLost) return false;
    Plat::Platform& platform = m_file.m_platform;
    // Data first, then the durable count that vouches for it, then that. A
    // failed data sync is final (see m_bWriteLost); the folder's sync only
    // adds the name and is tried again.
    const bool bData = (m_file.m_bNoMapping ||
                        platform.SyncMapping(m_file.m_mapHead, 0, m_file.m_mapHead.m_nSize, &m_file.m_osError)) &&
                       m_writer.SyncRows() && platform.SyncFile(m_file.m_hFile, &m_file.m_osError);
    if (!bData) m_bWriteLost = true;
    if (!bData || !(m_bParentSynced || platform.SyncParentFolder(m_file.m_path, &m_file.m_osError))) {
        m_file.IoFailed();
        return false;
    }
    m_bParentSynced = true;
    StateValue state = m_state;
    state.m_nDurableRows = m_bLayoutFixed ? static_cast<uint64_t>(m_writer.Committed()) : 0;
    if (!WriteState(state) ||
        !(m_file.m_bNoMapping ||
          platform.SyncMapping(m_file.m_mapHead, g_nOffStateSlots, 2 * g_nStateSlotSize, &m_file.m_osError)) ||
        !platform.SyncFile(m_file.m_hFile, &m_file.m_osError)) {
        m_file.IoFailed();
        m_bWriteLost = true;
        return false;
    }
    return true;
}

// ---- Verification support -------------------------------------------------------------

CoreFacts FileCore::GetFacts() const {
    CoreFacts facts;
    if (!m_file.m_bValid) return facts;
    if (!m_file.m_bWriter) return m_reader.GetFacts();
    facts.m_nFileSize = m_writer.Reserved();
    const uint64_t nHeader = m_file.LoadCommitted();
    facts.m_llRowsInHeader = nHeader > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(nHeader);
    facts.m_llRowsThatFit = m_file.RowsThatFit(facts.m_nFileSize);
    facts.m_llRowsDurable = static_cast<int64_t>(m_state.m_nDurableRows);
    facts.m_bStateValid = true;
    return facts;
}

bool FileCore::IsRowSound(int64_t llRow) const {
    return m_file.m_bValid && !m_file.m_bWriter && m_reader.IsRowSound(llRow);
}

bool FileCore::RowHoldsBytes(int64_t llRow) const {
    return m_file.m_bValid && !m_file.m_bWriter && m_reader.RowHoldsBytes(llRow);
}

bool FileCore::IsGlobalSound(uint32_t nNumber) const {
    if (!m_file.m_bValid || (nNumber != g_nSampleRateNumber && nNumber >= m_file.m_layout.m_aGlobal.size())) {
        return false;
    }
    uint32_t nSeq = 0;
    return NewerSlot(m_file.m_nSaltCrc, m_file.Head() + m_file.m_layout.GlobalSlotOffset(nNumber), nNumber,
                     m_file.m_layout.GlobalWidth(nNumber), &nSeq) >= 0;
}

}  // namespace Cla
