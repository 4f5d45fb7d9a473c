#include "FileCore.h"

#include "Crc32c.h"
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

// Growth of a created file: disk blocks are reserved ahead in steps that
// double from the first to the last size, and the row window doubles
// likewise, so small files stay small and cheap to create while large
// ones make a system call only every few MiB.
constexpr uint64_t g_nFirstReserveStep = 64u << 10;
constexpr uint64_t g_nLastReserveStep = 32u << 20;
constexpr size_t g_nFirstWindow = 64u << 10;
constexpr size_t g_nLastWindow = 4u << 20;

#ifdef _WIN32
constexpr int g_nNotRegularCode = 222;  // ERROR_BAD_FILE_TYPE
#else
constexpr int g_nNotRegularCode = ENXIO;
#endif

uint64_t AlignDown(uint64_t n, uint64_t nGranule) {
    return n - n % nGranule;
}
uint64_t AlignUp(uint64_t n, uint64_t nGranule) {
    return AlignDown(n + nGranule - 1, nGranule);
}

bool FitsSizeT(uint64_t n) {
    return static_cast<uint64_t>(static_cast<size_t>(n)) == n;
}

// Serial-number order of two slot sequence numbers (they differ by one
// when both slots are sound, so wrapping at 2^32 is harmless).
bool SeqNewer(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

}  // namespace

FileCore::FileCore(FastView& view) : m_view(view), m_platform(Plat::Current()) {
    m_view = FastView{};
}

FileCore::~FileCore() {
    if (m_bValid && m_bWriter) {
        // Keep every write: a layout that was never written goes out now,
        // and a partial last row is committed with zeros for what is unset.
        if (!m_bLayoutFixed && HasStaged()) WriteHeaderAndFeatures();
        if (m_bLayoutFixed && m_bPending) CommitPending();
        WriteState(m_llDurable, m_nStateFlags | g_nFlagCleanClose);
        const uint64_t nEnd = m_bLayoutFixed ? RowOffset(m_llCommitted) : m_nFileRowArea;
        m_platform.Unmap(&m_mapWindow);
        m_platform.Unmap(&m_mapHead);
        // Trimming the reserved tail would fault a reader that maps it; the
        // claim keeps readers from starting between the look and the cut.
        if (m_platform.ClaimSoleUse(m_hFile, nullptr) && !m_platform.Truncate(m_hFile, nEnd, &m_osError)) {
            IoFailed();
        }
    }
    ReleaseAll();
}

void FileCore::ReleaseAll() {
    m_platform.Unmap(&m_mapWindow);
    m_platform.Unmap(&m_mapHead);
    m_view.m_pSetRow = nullptr;
    if (m_hFile != Plat::g_hInvalidFile) {
        m_platform.Close(m_hFile);
        m_hFile = Plat::g_hInvalidFile;
    }
}

void FileCore::Fail(QVClaStatus eStatus) {
    m_eStatus = eStatus;
    m_bValid = false;
    ReleaseAll();
    UpdateFastPaths();
}

void FileCore::Corrupt(QVClaStatus eStatus) const {
    m_eLastFinding = CorruptionFound(eStatus);
}

void FileCore::IoFailed() const {
    m_eLastFinding = QVClaStatus::eIoError;
}

QVClaStatus FileCore::GetStatus() const {
    return m_bValid ? m_eLastFinding : m_eStatus;
}

// ---- Opening ----------------------------------------------------------------

void FileCore::Open(const std::filesystem::path& path) {
    m_path = path;
    m_bWriter = false;
    if (!m_platform.OpenRead(path, &m_hFile, &m_osError)) {
        return Fail(m_osError.m_nCode == g_nNotRegularCode ? QVClaStatus::eNotRegularFile : QVClaStatus::eOpenFailed);
    }
    // Shared: lets a creator see that cutting the file would harm a reader.
    if (!m_platform.TryLock(m_hFile, Plat::Lock::eReader, &m_osError)) return Fail(QVClaStatus::eLocked);
    uint64_t nSize = 0;
    if (!m_platform.GetSize(m_hFile, &nSize, &m_osError)) return Fail(QVClaStatus::eIoError);
    if (nSize < g_nHeaderSize) return Fail(CorruptionFound(QVClaStatus::eTooSmall));

    uint8_t aHeader[g_nHeaderSize];
    if (!m_platform.ReadAt(m_hFile, 0, aHeader, sizeof aHeader, &m_osError)) return Fail(QVClaStatus::eIoError);
    QVClaStatus eStatus = m_layout.DecodeStaticHeader(aHeader, nSize);
    if (eStatus != QVClaStatus::eOk) return Fail(eStatus);
    m_nSaltCrc = SaltCrc(m_layout.m_nSalt);
    if (!FitsSizeT(nSize)) return Fail(QVClaStatus::eIoError);

    if (!m_platform.Map(m_hFile, 0, static_cast<size_t>(nSize), false, &m_mapHead, &m_osError)) {
        return Fail(QVClaStatus::eIoError);
    }
    // Decoded in the mapping: a sparse file makes a huge stated table cost
    // no disk, so nothing is allocated for it before its checks pass; what a
    // valid table needs may still exceed the memory there is.
    try {
        eStatus = m_layout.DecodeFeatureTable(Head() + m_layout.m_nFeatureTableOffset);
    } catch (const std::bad_alloc&) {
        return Fail(QVClaStatus::eIoError);
    }
    if (eStatus != QVClaStatus::eOk) return Fail(eStatus);
    m_nFileSize = nSize;
    RebuildRowFields();
    ReadState();

    // A killed writer leaves at most a partial row past the count; power
    // loss may leave the count ahead of rows that never reached the disk.
    // Walk back over those, but not into rows a Flush made durable: a bad
    // one there is damage, found when it is read.
    m_nHeaderRowsSeen = LoadCommitted();
    // A layout rewritten since the header was read: this object's layout
    // describes a life that is gone (see ReaderRows).
    std::memcpy(&m_nHeaderCrcWord, aHeader + g_nOffHeaderCrc, sizeof m_nHeaderCrcWord);
    m_bStaleLife = HeaderCrcWord() != m_nHeaderCrcWord;
    // The size was taken before the count: a live writer may have grown the
    // file for the rows it counts since (it reserves before it commits), so
    // a count past the size looks again before it is taken as a cut file.
    if (m_nHeaderRowsSeen > static_cast<uint64_t>(RowsThatFit(m_nFileSize))) {
        uint64_t nNow = 0;
        if (!m_platform.GetSize(m_hFile, &nNow, &m_osError)) return Fail(QVClaStatus::eIoError);
        if (nNow > m_nFileSize && !RemapReader(nNow)) return Fail(QVClaStatus::eIoError);
    }
    int64_t llRows = RowsThatFit(m_nFileSize);
    if (m_nHeaderRowsSeen < static_cast<uint64_t>(llRows)) llRows = static_cast<int64_t>(m_nHeaderRowsSeen);
    llRows = SkipZeroRows(llRows);
    while (llRows > m_llDurable && !IsRowSound(llRows - 1)) --llRows;
    m_llReaderRows = m_bStaleLife ? 0 : llRows;
    m_bValid = true;
    UpdateFastPaths();
}

void FileCore::UpdateFastPaths() const {
    m_bCountInMemory = m_bValid && m_bWriter && m_bLayoutFixed;
    m_bDirectRows = m_bValid && !m_bWriter;
    const bool bFieldsFixed = m_bCountInMemory || m_bDirectRows;
    const auto nFields = static_cast<uint32_t>(m_aRowFields.size());
    m_view.m_pFields = bFieldsFixed ? m_aRowFields.data() : nullptr;
    m_nFastGetFields = m_bDirectRows ? nFields : 0;
    m_view.m_nSetFields = m_bCountInMemory && m_bMaskRows && m_bPending ? nFields : 0;

    m_llDirectRows = m_bDirectRows ? m_llReaderRows : 0;
    m_pDirectRows = m_bDirectRows ? Head() + m_layout.m_nRowAreaOffset : nullptr;
    m_nDirectStride = m_layout.m_nRowStride;
    // A writer's count is kept by StartRow and ResetRows (a commit leaves
    // it as it is). A reader's holds while the header words are as last
    // seen (the core's own view of them; see ReaderRows).
    m_view.m_bRowsInMemory = m_bCountInMemory;
    if (m_bCountInMemory) m_view.m_llRows = m_llCommitted + (m_bPending ? 1 : 0);
    if (m_bDirectRows) {
        uint8_t aSeen[8];
        PutLe64(aSeen, m_nHeaderRowsSeen);
        std::memcpy(&m_view.m_nRowsWord, aSeen, sizeof aSeen);
        m_view.m_pRowsWord = reinterpret_cast<const std::atomic<uint64_t>*>(Head() + g_nOffCommittedRows);
        m_view.m_pLayoutWord = reinterpret_cast<const std::atomic<uint32_t>*>(Head() + g_nOffHeaderCrc);
        m_view.m_nLayoutWord = m_nHeaderCrcWord;
        m_view.m_llRows = m_llReaderRows;
    } else {
        m_view.m_pRowsWord = nullptr;
        m_view.m_pLayoutWord = nullptr;
    }
    m_view.m_bContentKnown = true;
    m_view.m_nContentType = m_bValid ? m_layout.m_nContentType : 0;
    m_view.m_nContentVersion = m_bValid ? m_layout.m_nContentVersion : 0;

    // The mapping or the rows may have changed: check the next row again.
    m_view.m_nGetFields = 0;
    m_view.m_llGetRow = -1;
    m_view.m_pGetRow = nullptr;
}

void FileCore::SetGetRow(int64_t llRow, const uint8_t* pRow) const {
    m_view.m_nGetFields = m_nFastGetFields;
    m_view.m_llGetRow = llRow;
    m_view.m_pGetRow = pRow;
}

bool FileCore::CommitPendingTrue() {
    CommitPending();
    return true;
}

void FileCore::RebuildRowFields() {
    m_aRowFields.clear();
    for (const FeatureSlot& slot : m_layout.m_aSample) {
        m_aRowFields.push_back(RowField{static_cast<uint32_t>(slot.m_nOffset), slot.m_nWidth});
    }
    m_aGlobalWidths.clear();
    for (const FeatureSlot& slot : m_layout.m_aGlobal) m_aGlobalWidths.push_back(slot.m_nWidth);
}

// Space reserved ahead is zero, so a count far past the data (power loss,
// or a header made up) faces mostly zero bytes: they are passed 8 bytes at
// a time, not row by row with a checksum each. A row of zero bytes only is
// taken as never written (its checksum would have to be 0). Rows a Flush
// made durable are never passed.
int64_t FileCore::SkipZeroRows(int64_t llRows) const {
    if (llRows <= m_llDurable) return llRows;
    const uint8_t* pRows = Head() + m_layout.m_nRowAreaOffset;
    const uint64_t nStride = m_layout.m_nRowStride;
    const uint64_t nFloor = static_cast<uint64_t>(m_llDurable) * nStride;
    uint64_t nEnd = static_cast<uint64_t>(llRows) * nStride;
    while (nEnd - nFloor >= 8) {
        uint64_t nWord;
        std::memcpy(&nWord, pRows + nEnd - 8, sizeof nWord);
        if (nWord != 0) break;
        nEnd -= 8;
    }
    while (nEnd > nFloor && pRows[nEnd - 1] == 0) --nEnd;
    return static_cast<int64_t>((nEnd + nStride - 1) / nStride);  // the row of the last byte that is not zero
}

int64_t FileCore::RowsThatFit(uint64_t nFileSize) const {
    if (nFileSize <= m_layout.m_nRowAreaOffset) return 0;
    return static_cast<int64_t>((nFileSize - m_layout.m_nRowAreaOffset) / m_layout.m_nRowStride);
}

// ---- Creating ---------------------------------------------------------------

void FileCore::Create(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
                      size_t nReserved) {
    m_path = path;
    m_bWriter = true;
    if (!m_platform.OpenWrite(path, &m_hFile, &m_osError)) {
        return Fail(m_osError.m_nCode == g_nNotRegularCode ? QVClaStatus::eNotRegularFile : QVClaStatus::eOpenFailed);
    }
    if (!m_platform.TryLock(m_hFile, Plat::Lock::eWriter, &m_osError)) return Fail(QVClaStatus::eLocked);
    // Readers map the file: cutting it under them would fault them. The
    // file stays as it is until nobody else has it open.
    if (!m_platform.NoOtherUsers(m_hFile, &m_osError)) return Fail(QVClaStatus::eLocked);
    // The old contents are not cut here (cutting costs a file-system
    // transaction, and the clean close cuts anyway): everything this life
    // relies on is written before it is read (header, table, zeroed global
    // area, each row zeroed when it starts), and leftover bytes fail every
    // check under the new salt. Blocks are still reserved from offset 0
    // before anything is mapped, so holes of an old sparse file never fault.
    m_nReserved = 0;
    m_nReserveStep = g_nFirstReserveStep;
    m_nWindowTarget = g_nFirstWindow;
    m_nReservedHint = nReserved;
    m_layout.m_nContentType = nContentType;
    m_layout.m_nContentVersion = nContentVersion;
    if (!WriteEmptyLayout()) return Fail(QVClaStatus::eIoError);
    m_bValid = true;
    UpdateFastPaths();
}

namespace {
uint32_t g_nTestSalt = 0;  // see SetSaltForTesting
}  // namespace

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
    return nSalt == m_layout.m_nSalt ? nSalt + 1 : nSalt;
}

bool FileCore::ReserveTo(uint64_t nEnd) {
    if (nEnd <= m_nReserved) return true;
    const uint64_t nGranule = m_platform.MapGranularity();
    // The first reservation is just the header page, so that a file that
    // never gets rows stays small and cheap to close.
    const uint64_t nNew = AlignUp(m_nReserved == 0 ? nEnd : std::max(nEnd, m_nReserved + m_nReserveStep), nGranule);
    if (!m_platform.Reserve(m_hFile, nNew, &m_osError)) {
        IoFailed();
        return false;
    }
    m_nReserved = nNew;
    m_nReserveStep = std::min(m_nReserveStep * 2, g_nLastReserveStep);
    return true;
}

bool FileCore::MapHead(uint64_t nBytes) {
    if (m_mapHead.m_pData != nullptr && m_mapHead.m_nSize >= nBytes) return true;
    Plat::Mapping mapping;
    if (!ReserveTo(nBytes) || !FitsSizeT(nBytes) ||
        !m_platform.Map(m_hFile, 0, static_cast<size_t>(nBytes), true, &mapping, &m_osError)) {
        IoFailed();
        return false;
    }
    m_platform.Unmap(&m_mapHead);
    m_mapHead = mapping;
    return true;
}

void FileCore::ResetRows() {
    m_platform.Unmap(&m_mapWindow);
    m_llCommitted = 0;
    m_bPending = false;
    m_view.m_llRows = 0;
    m_view.m_nSetFields = 0;
    m_view.m_llSetRow = -1;
    m_view.m_pSetRow = nullptr;
    m_llNextRow = 0;
    const size_t nFields = m_layout.m_aSample.size();
    m_bMaskRows = nFields <= 64;
    m_view.m_nFullMask = nFields >= 64 ? ~uint64_t{0} : (uint64_t{1} << nFields) - 1;
    m_view.m_nSetMask = 0;
    m_nPendingSet = 0;
    m_aStamp.assign(m_bMaskRows ? 0 : nFields, -1);
    m_llVerifiedRow = -1;
    m_bWindowSyncLost = false;  // no row of the lost window is in this layout
    m_bWriteLost = false;       // everything of the new layout is written again
}

// The file as a valid archive without features or rows: what a create or
// ClearData leaves until WriteHeaderAndFeatures.
bool FileCore::WriteEmptyLayout() {
    m_layout.m_aGlobal.clear();
    m_layout.m_aSample.clear();
    m_layout.m_nSalt = NewSalt();
    m_nSaltCrc = SaltCrc(m_layout.m_nSalt);
    if (!m_layout.Place()) return false;
    ResetRows();
    RebuildRowFields();
    m_bLayoutFixed = false;
    UpdateFastPaths();
    m_aStaged.clear();
    m_llStagedRows = 0;
    m_dStagedRate = 0.0;
    m_bRateStaged = false;
    m_bLayoutFailed = false;
    return WriteLayout();
}

// Writes header, feature table and global area for m_layout. The static
// header goes last: until then the file's old header describes it.
bool FileCore::WriteLayout() {
    const uint64_t nGranule = m_platform.MapGranularity();
    const uint64_t nHead = AlignUp(m_layout.m_nRowAreaOffset, nGranule);
    // Room for the first rows comes with the layout: the hint, or the first
    // step. The hint is best effort: one the disk cannot hold (or no file
    // offset can reach) falls back to the first step, and is no failure.
    const uint64_t nHint = m_nReservedHint;
    const uint64_t nSmall = nHint > 0 ? std::min(nHint, g_nFirstReserveStep) : g_nFirstReserveStep;
    const uint64_t nFirst = m_layout.m_nRowAreaOffset + (m_bLayoutFixed ? nSmall : 0);
    bool bReserved = false;
    if (m_bLayoutFixed && nHint > nSmall &&
        nHint < static_cast<uint64_t>(INT64_MAX) - m_layout.m_nRowAreaOffset - nGranule) {
        const QVClaStatus eFinding = m_eLastFinding;
        bReserved = ReserveTo(std::max(nHead, m_layout.m_nRowAreaOffset + nHint));
        m_eLastFinding = eFinding;
    }
    if (!bReserved && !ReserveTo(std::max(nHead, nFirst))) return false;
    if (!MapHead(nHead)) return false;
    uint8_t* pHead = Head();

    StoreCommitted(0);
    // A kill must leave a file that opens. Until the new header is in, the
    // old one describes the file, so the bytes of its table and global area,
    // [header end, old row area), change last: what goes there is gathered
    // in aOverlap and written just before the header; the rest goes straight
    // into the mapping first. (ClearData's empty layout lies wholly in the
    // old table: there only the window is small.)
    const uint64_t nOverlapEnd =
        std::min(std::max<uint64_t>(m_nFileRowArea, g_nHeaderSize), m_layout.m_nRowAreaOffset);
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
    const std::vector<uint8_t> aTable = m_layout.EncodeFeatureTable();
    Put(m_layout.m_nFeatureTableOffset, aTable.data(), aTable.size());
    // Bytes of an earlier life must not pass as slots: clear, then slot A
    // of every pair holds the value staged last for it, or zero.
    Put(m_layout.m_nGlobalAreaOffset, nullptr, m_layout.m_nGlobalAreaSize);
    std::vector<const uint8_t*> apValue(m_layout.m_aGlobal.size(), nullptr);
    for (const Staged& staged : m_aStaged) {
        if (!staged.m_bSample) apValue[static_cast<size_t>(staged.m_nIndex)] = staged.m_aBytes.data();
    }
    const std::vector<uint8_t> aZero(g_nMaxRawSize, 0);
    std::vector<uint8_t> aSlot(g_nMaxRawSize + g_nSlotTrailerSize);
    QVClaTypeTraits<double>::Bytes aRate{};
    QVClaTypeTraits<double>::Convert2Bytes(&aRate, m_bRateStaged ? m_dStagedRate : 0.0);
    WriteFreshSlot(aSlot.data(), g_nSampleRateNumber, aRate.data(), g_nSampleRateWidth);
    Put(m_layout.GlobalSlotOffset(g_nSampleRateNumber), aSlot.data(), g_nSampleRateWidth + g_nSlotTrailerSize);
    for (uint32_t n = 0; n < m_layout.m_aGlobal.size(); ++n) {
        const uint32_t nWidth = m_layout.GlobalWidth(n);
        WriteFreshSlot(aSlot.data(), n, apValue[n] != nullptr ? apValue[n] : aZero.data(), nWidth);
        Put(m_layout.GlobalSlotOffset(n), aSlot.data(), uint64_t{nWidth} + g_nSlotTrailerSize);
    }
    // Through the file, which the mapping shows at once: a failure here
    // leaves the old layout whole, and the caller may try again.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!aOverlap.empty() &&
        !m_platform.WriteAt(m_hFile, g_nHeaderSize, aOverlap.data(), aOverlap.size(), &m_osError)) {
        IoFailed();
        return false;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memset(pHead + g_nOffStateSlots, 0, 2 * g_nStateSlotSize);
    m_llDurable = 0;
    m_nStateFlags = 0;
    WriteState(0, 0);
    m_layout.EncodeStaticHeader(pHead);
    m_nFileRowArea = m_layout.m_nRowAreaOffset;
    return true;
}

void FileCore::ClearData() {
    if (!m_bValid || !m_bWriter) return;
    // Readers of the old life follow the count to zero; rows of the new
    // life fail their checks under the old salt, so nothing mixes.
    StoreCommitted(0);
    if (!WriteEmptyLayout()) IoFailed();
}

// A feature can be added while the layout is open, its list has room, its
// type code gives a width and its name encodes within the limit.
bool FileCore::MakeSlot(const QVClaFeature& feature, size_t nListSize, FeatureSlot* pSlot) {
    if (!m_bValid || !m_bWriter || m_bLayoutFixed || nListSize >= g_nMaxFeatures) return false;
    pSlot->m_nWidth = WidthOfType(feature.m_nType, feature.m_nSize);
    m_aNameScratch.clear();
    return pSlot->m_nWidth != 0 && EncodeUtf16Name(feature.m_strName, &m_aNameScratch, &pSlot->m_nNameUnits) &&
           pSlot->m_nNameUnits <= g_nMaxNameUnits;
}

int32_t FileCore::AddGlobalFeature(const QVClaFeature& feature) {
    FeatureSlot slot;
    if (!MakeSlot(feature, m_layout.m_aGlobal.size(), &slot)) return -1;
    slot.m_feature = feature;
    m_aGlobalWidths.push_back(slot.m_nWidth);
    m_layout.m_aGlobal.push_back(std::move(slot));
    return static_cast<int32_t>(m_layout.m_aGlobal.size() - 1);
}

int32_t FileCore::AddSampleFeature(const QVClaFeature& feature) {
    FeatureSlot slot;
    if (!MakeSlot(feature, m_layout.m_aSample.size(), &slot)) return -1;
    uint64_t nRow = g_nCrcSize + uint64_t{slot.m_nWidth};
    for (const FeatureSlot& other : m_layout.m_aSample) nRow += other.m_nWidth;
    if (nRow > g_nMaxRowStride) return -1;
    slot.m_feature = feature;
    m_layout.m_aSample.push_back(std::move(slot));
    m_aRowFields.push_back(RowField{0, m_layout.m_aSample.back().m_nWidth});  // offsets are placed later
    return static_cast<int32_t>(m_layout.m_aSample.size() - 1);
}

void FileCore::WriteHeaderAndFeatures() {
    if (!m_bValid || !m_bWriter || m_bLayoutFixed) return;
    if (!m_layout.Place()) {
        IoFailed();
        return;
    }
    m_bLayoutFixed = true;  // WriteLayout honours the size hint only for the real layout
    ResetRows();
    RebuildRowFields();
    if (!WriteLayout()) {
        // The file keeps its empty layout; what was staged stays staged and
        // a later call may try again. Until one succeeds, new values are
        // refused: they could only be lost.
        m_bLayoutFixed = false;
        m_bLayoutFailed = true;
        return;
    }
    m_bLayoutFailed = false;
    UpdateFastPaths();
    if (!ReplayStaged()) {
        IoFailed();
        m_bWriteLost = true;  // rows the caller was told were set are not in the file
    }
}

// ---- Staging ----------------------------------------------------------------

const FileCore::Staged* FileCore::FindStaged(bool bSample, int32_t nIndex, int64_t llRow) const {
    for (auto it = m_aStaged.rbegin(); it != m_aStaged.rend(); ++it) {
        if (it->m_bSample == bSample && it->m_nIndex == nIndex && it->m_llRow == llRow) return &*it;
    }
    return nullptr;
}

// Global values and the sample rate went out with the layout; rows are
// set again in their order, so the row rules apply as they did.
bool FileCore::ReplayStaged() {
    std::vector<Staged> aStaged;
    aStaged.swap(m_aStaged);
    m_llStagedRows = 0;
    m_bRateStaged = false;
    bool bOk = true;
    for (const Staged& staged : aStaged) {
        if (staged.m_bSample) {
            const bool bSet =
                SetSampleData(staged.m_nIndex, staged.m_llRow, staged.m_aBytes.data(), staged.m_aBytes.size());
            bOk = bOk && bSet;
        }
    }
    return bOk;
}

bool FileCore::HasStaged() const {
    return !m_aStaged.empty() || m_bRateStaged || !m_layout.m_aGlobal.empty() || !m_layout.m_aSample.empty();
}

// ---- Features and header queries --------------------------------------------

size_t FileCore::GetNrOfGlobalFeatures() const {
    return m_bValid ? m_layout.m_aGlobal.size() : 0;
}

size_t FileCore::GetNrOfSampleFeatures() const {
    return m_bValid ? m_layout.m_aSample.size() : 0;
}

bool FileCore::GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const {
    if (!m_bValid || pFeature == nullptr || nPosition >= m_layout.m_aGlobal.size()) return false;
    m_layout.GetFeature(m_layout.m_aGlobal[nPosition], pFeature);
    return true;
}

bool FileCore::GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const {
    if (!m_bValid || pFeature == nullptr || nPosition >= m_layout.m_aSample.size()) return false;
    m_layout.GetFeature(m_layout.m_aSample[nPosition], pFeature);
    return true;
}

// ---- Committed count ----------------------------------------------------------

// See LoadCommitted.
void FileCore::StoreCommitted(uint64_t n) {
    uint8_t aBytes[8];
    PutLe64(aBytes, n);
    uint64_t nWord;
    std::memcpy(&nWord, aBytes, sizeof nWord);
    __atomic_store_n(reinterpret_cast<uint64_t*>(Head() + g_nOffCommittedRows), nWord, __ATOMIC_RELEASE);
}

int64_t FileCore::GetNrOfSamplesSlow() const {
    if (!m_bValid) return -1;
    if (!m_bWriter) return ReaderRows();
    if (!m_bLayoutFixed) return m_llStagedRows;
    return m_llCommitted + (m_bPending ? 1 : 0);
}

// Follows the writer: the header's count, clamped to what the file holds.
int64_t FileCore::ReaderRows() const {
    const uint64_t nHeader = LoadCommitted();
    const uint32_t nCrcWord = HeaderCrcWord();
    if (nHeader == m_nHeaderRowsSeen && nCrcWord == m_nHeaderCrcWord) return m_llReaderRows;
    m_nHeaderRowsSeen = nHeader;
    // A writer that clears the file starts a new life under a new salt and
    // maybe another layout, and WriteHeaderAndFeatures replaces the empty
    // layout under the same salt; either rewrites the static header. This
    // reader's layout describes the old one, so its view of the file ends
    // there (stale rows of the old life must not be paired with the new
    // life's count, nor rows of the new layout read under the old one).
    if (m_bStaleLife || nCrcWord != m_nHeaderCrcWord || GetLe32(Head() + g_nOffSalt) != m_layout.m_nSalt) {
        m_bStaleLife = true;
        m_llReaderRows = 0;
        m_llVerifiedRow = -1;
        UpdateFastPaths();
        return 0;
    }
    int64_t llFit = RowsThatFit(m_nFileSize);
    if (nHeader > static_cast<uint64_t>(llFit)) {
        uint64_t nSize = 0;
        if (m_platform.GetSize(m_hFile, &nSize, &m_osError)) {
            if (nSize > m_nFileSize && !RemapReader(nSize)) IoFailed();
        } else {
            IoFailed();
        }
        llFit = RowsThatFit(m_nFileSize);
    }
    const int64_t llRows = nHeader < static_cast<uint64_t>(llFit) ? static_cast<int64_t>(nHeader) : llFit;
    if (llRows < m_llReaderRows) m_llVerifiedRow = -1;  // a new life of the file may reuse rows
    m_llReaderRows = llRows;
    UpdateFastPaths();
    return llRows;
}

bool FileCore::RemapReader(uint64_t nSize) const {
    Plat::Mapping mapping;
    if (!FitsSizeT(nSize) ||
        !m_platform.Map(m_hFile, 0, static_cast<size_t>(nSize), false, &mapping, &m_osError)) {
        return false;
    }
    m_platform.Unmap(&m_mapHead);
    m_mapHead = mapping;
    m_nFileSize = nSize;
    UpdateFastPaths();
    return true;
}

// ---- Slot pairs -----------------------------------------------------------------

FileCore::SlotView FileCore::ViewSlot(const uint8_t* pSlot, uint32_t nNumber, size_t nWidth) const {
    uint8_t aPrefix[8];
    PutLe32(aPrefix, nNumber);
    std::memcpy(aPrefix + 4, pSlot + nWidth, 4);  // seq, as stored
    uint32_t nCrc = Crc32cExtend(m_nSaltCrc, aPrefix, sizeof aPrefix);
    nCrc = Crc32cExtend(nCrc, pSlot, nWidth);
    SlotView view;
    view.m_nSeq = GetLe32(pSlot + nWidth);
    view.m_bValid = nCrc == GetLe32(pSlot + nWidth + 4);
    return view;
}

// The index (0 = A, 1 = B) of the sound slot with the newer seq, or -1.
int FileCore::NewerSlot(const uint8_t* pPair, uint32_t nNumber, size_t nWidth, uint32_t* pnSeq) const {
    const SlotView a = ViewSlot(pPair, nNumber, nWidth);
    const SlotView b = ViewSlot(pPair + nWidth + g_nSlotTrailerSize, nNumber, nWidth);
    int nSlot = -1;
    if (a.m_bValid && (!b.m_bValid || !SeqNewer(b.m_nSeq, a.m_nSeq))) {
        nSlot = 0;
        *pnSeq = a.m_nSeq;
    } else if (b.m_bValid) {
        nSlot = 1;
        *pnSeq = b.m_nSeq;
    }
    return nSlot;
}

// Overwrites the older slot, so a write cut short leaves the newer one.
void FileCore::WriteSlot(uint8_t* pPair, uint32_t nNumber, const uint8_t* pValue, size_t nWidth) {
    uint32_t nSeq = 0;
    const int nNewer = NewerSlot(pPair, nNumber, nWidth, &nSeq);
    uint8_t* pSlot = pPair + (nNewer == 0 ? nWidth + g_nSlotTrailerSize : 0);
    std::memcpy(pSlot, pValue, nWidth);
    PutLe32(pSlot + nWidth, nNewer < 0 ? 1 : nSeq + 1);
    uint8_t aPrefix[8];
    PutLe32(aPrefix, nNumber);
    std::memcpy(aPrefix + 4, pSlot + nWidth, 4);
    uint32_t nCrc = Crc32cExtend(m_nSaltCrc, aPrefix, sizeof aPrefix);
    nCrc = Crc32cExtend(nCrc, pSlot, nWidth);
    PutLe32(pSlot + nWidth + 4, nCrc);
}

// Slot A of a cleared pair; slot B stays zero (and unsound).
void FileCore::WriteFreshSlot(uint8_t* pPair, uint32_t nNumber, const uint8_t* pValue, size_t nWidth) {
    std::memcpy(pPair, pValue, nWidth);
    PutLe32(pPair + nWidth, 1);
    uint8_t aPrefix[8];
    PutLe32(aPrefix, nNumber);
    PutLe32(aPrefix + 4, 1);
    PutLe32(pPair + nWidth + 4, Crc32cExtend(Crc32cExtend(m_nSaltCrc, aPrefix, sizeof aPrefix), pPair, nWidth));
}

bool FileCore::ReadSlot(uint32_t nNumber, uint8_t* pBuffer) const {
    const size_t nWidth = m_layout.GlobalWidth(nNumber);
    const uint8_t* pPair = Head() + m_layout.GlobalSlotOffset(nNumber);
    uint32_t nSeq = 0;
    const int nNewer = NewerSlot(pPair, nNumber, nWidth, &nSeq);
    if (nNewer < 0) {
        Corrupt(QVClaStatus::eDamaged);
        return false;
    }
    std::memcpy(pBuffer, pPair + (nNewer == 0 ? 0 : nWidth + g_nSlotTrailerSize), nWidth);
    return true;
}

void FileCore::WriteState(uint64_t llDurable, uint32_t nFlags) {
    uint8_t aValue[g_nStateValueSize] = {};
    PutLe64(aValue + g_nStateDurableRows, llDurable);
    PutLe32(aValue + g_nStateFlags, nFlags);
    WriteSlot(Head() + g_nOffStateSlots, g_nStateNumber, aValue, g_nStateValueSize);
}

void FileCore::ReadState() {
    const uint8_t* pPair = Head() + g_nOffStateSlots;
    uint32_t nSeq = 0;
    const int nNewer = NewerSlot(pPair, g_nStateNumber, g_nStateValueSize, &nSeq);
    m_bStateValid = nNewer >= 0;
    m_llDurable = 0;
    m_nStateFlags = 0;
    if (!m_bStateValid) return;
    const uint8_t* pValue = pPair + (nNewer == 0 ? 0 : g_nStateSlotSize);
    const uint64_t nDurable = GetLe64(pValue + g_nStateDurableRows);
    m_llDurable = nDurable > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(nDurable);
    m_nStateFlags = GetLe32(pValue + g_nStateFlags);
}

// ---- Global values ------------------------------------------------------------------

double FileCore::GetSampleRate() const {
    if (!m_bValid) return 0.0;
    if (m_bWriter && !m_bLayoutFixed) return m_dStagedRate;
    QVClaTypeTraits<double>::Bytes aBytes{};
    double dRate = 0.0;
    if (ReadSlot(g_nSampleRateNumber, aBytes.data())) QVClaTypeTraits<double>::Convert2Type(&dRate, &aBytes);
    return dRate;
}

bool FileCore::SetSampleRate(double dRate) {
    if (!m_bValid || !m_bWriter) return false;
    if (!m_bLayoutFixed) {
        if (m_bLayoutFailed) return false;
        m_dStagedRate = dRate;
        m_bRateStaged = true;
        return true;
    }
    QVClaTypeTraits<double>::Bytes aBytes{};
    QVClaTypeTraits<double>::Convert2Bytes(&aBytes, dRate);
    WriteSlot(Head() + m_layout.GlobalSlotOffset(g_nSampleRateNumber), g_nSampleRateNumber, aBytes.data(),
              aBytes.size());
    return true;
}

bool FileCore::GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    if (!m_bValid || pBuffer == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= m_aGlobalWidths.size() ||
        nBytes != m_aGlobalWidths[static_cast<size_t>(nIndex)]) {
        return false;
    }
    if (m_bWriter && !m_bLayoutFixed) {
        const Staged* pStaged = FindStaged(false, nIndex, 0);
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
    if (!m_bValid || !m_bWriter || pBuffer == nullptr || nIndex < 0 ||
        static_cast<size_t>(nIndex) >= m_layout.m_aGlobal.size() ||
        nBytes != m_layout.m_aGlobal[static_cast<size_t>(nIndex)].m_nWidth) {
        return false;
    }
    if (!m_bLayoutFixed) {
        if (m_bLayoutFailed) return false;
        m_aStaged.push_back(Staged{false, nIndex, 0, std::vector<uint8_t>(pBuffer, pBuffer + nBytes)});
        return true;
    }
    WriteSlot(Head() + m_layout.GlobalSlotOffset(static_cast<uint32_t>(nIndex)), static_cast<uint32_t>(nIndex),
              pBuffer, nBytes);
    return true;
}

// ---- Rows -----------------------------------------------------------------------------

uint8_t* FileCore::WindowRow(int64_t llRow) const {
    if (m_mapWindow.m_pData == nullptr) return nullptr;
    const uint64_t nStart = RowOffset(llRow);
    if (nStart < m_mapWindow.m_nOffset || nStart + m_layout.m_nRowStride > m_mapWindow.m_nOffset + m_mapWindow.m_nSize) {
        return nullptr;
    }
    return m_mapWindow.m_pData + (nStart - m_mapWindow.m_nOffset);
}

uint32_t FileCore::RowCrc(const uint8_t* pRow, int64_t llRow) const {
    return Crc32cExtendU64(m_nSaltCrc, static_cast<uint64_t>(llRow), pRow, m_layout.m_nRowStride - g_nCrcSize);
}

// The row's checksum first, then the count: a reader that sees the count
// finds the checksum in place.
void FileCore::CommitPending() {
    const int64_t llRow = m_llCommitted;
    uint8_t* pRow = m_view.m_pSetRow;
    PutLe32(pRow + m_layout.m_nRowStride - g_nCrcSize, RowCrc(pRow, llRow));
    m_bPending = false;
    m_view.m_nSetFields = 0;
    m_view.m_llSetRow = -1;
    m_view.m_pSetRow = nullptr;
    m_llCommitted = llRow + 1;
    m_llVerifiedRow = llRow;
    StoreCommitted(static_cast<uint64_t>(m_llCommitted));
}

bool FileCore::EnsureWindow(int64_t llRow) {
    if (WindowRow(llRow) != nullptr) return true;
    const uint64_t nGranule = m_platform.MapGranularity();
    const uint64_t nStart = RowOffset(llRow);
    const uint64_t nOffset = AlignDown(nStart, nGranule);
    const uint64_t nBytes =
        std::max<uint64_t>(m_nWindowTarget, AlignUp(nStart + m_layout.m_nRowStride - nOffset, nGranule));
    Plat::Mapping mapping;
    if (!ReserveTo(nOffset + nBytes) ||
        !m_platform.Map(m_hFile, nOffset, static_cast<size_t>(nBytes), true, &mapping, &m_osError)) {
        IoFailed();
        return false;
    }
#ifdef _WIN32
    // Linux's fsync writes pages dirtied through a mapping that is gone;
    // on Windows only a flush of the view is sure to, so a window is flushed
    // before it goes (once every few MiB). A failure here makes the next
    // Flush false: those rows may not reach the disk.
    if (m_mapWindow.m_pData != nullptr &&
        !m_platform.SyncMapping(m_mapWindow, 0, m_mapWindow.m_nSize, &m_osError)) {
        IoFailed();
        m_bWindowSyncLost = true;
    }
#endif
    m_platform.Unmap(&m_mapWindow);
    m_mapWindow = mapping;
    m_nWindowTarget = std::min(m_nWindowTarget * 2, g_nLastWindow);
    return true;
}

// Row llRow == every row so far: the previous row, complete or not, is
// committed first, so committed rows always form a prefix.
bool FileCore::StartRow(int64_t llRow) {
    if (m_bPending) CommitPending();
    uint8_t* pRow = WindowRow(llRow);
    if (pRow == nullptr) {
        if (!EnsureWindow(llRow)) return false;
        pRow = WindowRow(llRow);
    }
    std::memset(pRow, 0, m_layout.m_nRowStride);  // space reused after ClearData holds old bytes
    m_view.m_pSetRow = pRow;
    m_bPending = true;
    m_view.m_llRows = llRow + 1;
    m_view.m_llSetRow = llRow;
    m_llNextRow = llRow + 1;
    m_view.m_nSetMask = 0;
    m_nPendingSet = 0;
    m_view.m_nSetFields = m_bCountInMemory && m_bMaskRows ? static_cast<uint32_t>(m_aRowFields.size()) : 0;
    return true;
}

bool FileCore::MarkSet(uint32_t nField, int64_t llRow) {
    if (m_bMaskRows) {
        m_view.m_nSetMask |= uint64_t{1} << nField;
        return m_view.m_nSetMask == m_view.m_nFullMask;
    }
    if (m_aStamp[nField] == llRow) return false;
    m_aStamp[nField] = llRow;
    return ++m_nPendingSet == m_aRowFields.size();
}

bool FileCore::SetInNextRow(int32_t nIndex, int64_t llRow, const uint8_t* pBuffer, size_t nBytes) {
    const auto nField = static_cast<uint32_t>(nIndex);
    if (m_bCountInMemory && pBuffer != nullptr && nField < m_aRowFields.size() &&
        nBytes == m_aRowFields[nField].m_nWidth) {
        return SetInNewRow(nField, llRow, pBuffer);
    }
    return SetSampleDataSlow(nIndex, llRow, pBuffer, nBytes);
}

bool FileCore::SetInNewRow(uint32_t nField, int64_t llRow, const uint8_t* pBuffer) {
    if (!StartRow(llRow)) return false;
    const RowField& field = m_aRowFields[nField];
    if (!CopyFastValue(m_view.m_pSetRow + field.m_nOffset, pBuffer, field.m_nWidth)) {
        std::memcpy(m_view.m_pSetRow + field.m_nOffset, pBuffer, field.m_nWidth);
    }
    if (MarkSet(nField, llRow)) CommitPending();
    return true;
}

// An earlier row: its bytes change and its checksum is made again. A row
// that fails its check is left alone, so damage is never sealed over.
bool FileCore::OverwriteRow(int64_t llRow, const RowField& field, const uint8_t* pBuffer) {
    const size_t nCrcAt = m_layout.m_nRowStride - g_nCrcSize;
    uint8_t* pRow = WindowRow(llRow);
    if (pRow != nullptr) {
        if (RowCrc(pRow, llRow) != GetLe32(pRow + nCrcAt)) {
            Corrupt(QVClaStatus::eDamaged);
            return false;
        }
        std::memcpy(pRow + field.m_nOffset, pBuffer, field.m_nWidth);
        PutLe32(pRow + nCrcAt, RowCrc(pRow, llRow));
        return true;
    }
    if (!ReadRowOutsideMapping(llRow)) return false;
    std::memcpy(m_aScratch.data() + field.m_nOffset, pBuffer, field.m_nWidth);
    PutLe32(m_aScratch.data() + nCrcAt, RowCrc(m_aScratch.data(), llRow));
    if (!m_platform.WriteAt(m_hFile, RowOffset(llRow), m_aScratch.data(), m_aScratch.size(), &m_osError)) {
        IoFailed();
        return false;
    }
    if (m_llVerifiedRow == llRow) m_llVerifiedRow = -1;
    return true;
}

// A committed row outside the mapping, read whole into m_aScratch; false
// when the read fails or the row fails its CRC (nothing of it is used then).
bool FileCore::ReadRowOutsideMapping(int64_t llRow) const {
    m_aScratch.resize(m_layout.m_nRowStride);
    if (!m_platform.ReadAt(m_hFile, RowOffset(llRow), m_aScratch.data(), m_aScratch.size(), &m_osError)) {
        IoFailed();
        return false;
    }
    const size_t nCrcAt = m_layout.m_nRowStride - g_nCrcSize;
    if (RowCrc(m_aScratch.data(), llRow) != GetLe32(m_aScratch.data() + nCrcAt)) {
        Corrupt(QVClaStatus::eDamaged);
        return false;
    }
    return true;
}

// A committed row: checked once, then read from the mapping (or the file).
bool FileCore::ReadRow(int64_t llRow, const RowField& field, uint8_t* pBuffer) const {
    const size_t nCrcAt = m_layout.m_nRowStride - g_nCrcSize;
    const uint8_t* pRow = m_bWriter ? WindowRow(llRow) : Head() + RowOffset(llRow);
    if (pRow == nullptr) {
        if (!ReadRowOutsideMapping(llRow)) return false;
        std::memcpy(pBuffer, m_aScratch.data() + field.m_nOffset, field.m_nWidth);
        return true;
    }
    if (llRow != m_llVerifiedRow) {
        if (RowCrc(pRow, llRow) != GetLe32(pRow + nCrcAt)) {
            Corrupt(QVClaStatus::eDamaged);
            return false;
        }
        m_llVerifiedRow = llRow;
        if (llRow < m_llDirectRows) SetGetRow(llRow, pRow);
    }
    std::memcpy(pBuffer, pRow + field.m_nOffset, field.m_nWidth);
    return true;
}

bool FileCore::GetFromUncheckedRow(int64_t llRow, RowField field, uint8_t* pBuffer) const {
    const size_t nStride = m_nDirectStride;
    const uint8_t* pRow = m_pDirectRows + static_cast<uint64_t>(llRow) * nStride;
    if (RowCrc(pRow, llRow) != GetLe32(pRow + nStride - g_nCrcSize)) {
        Corrupt(QVClaStatus::eDamaged);
        return false;
    }
    m_llVerifiedRow = llRow;
    SetGetRow(llRow, pRow);
    if (!CopyFastValue(pBuffer, pRow + field.m_nOffset, field.m_nWidth)) {
        std::memcpy(pBuffer, pRow + field.m_nOffset, field.m_nWidth);
    }
    return true;
}

bool FileCore::GetSampleDataSlow(int32_t nIndex, int64_t llRow, uint8_t* pBuffer, size_t nBytes) const {
    if (!m_bValid || pBuffer == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= m_aRowFields.size() ||
        llRow < 0) {
        return false;
    }
    const RowField& field = m_aRowFields[static_cast<size_t>(nIndex)];
    if (nBytes != field.m_nWidth) return false;
    if (!m_bWriter) {
        if (llRow >= m_llReaderRows && llRow >= ReaderRows()) return false;
        return ReadRow(llRow, field, pBuffer);
    }
    if (!m_bLayoutFixed) {
        if (llRow >= m_llStagedRows) return false;
        const Staged* pStaged = FindStaged(true, nIndex, llRow);
        if (pStaged != nullptr) {
            std::memcpy(pBuffer, pStaged->m_aBytes.data(), nBytes);
        } else {
            std::memset(pBuffer, 0, nBytes);
        }
        return true;
    }
    if (m_bPending && llRow == m_llCommitted) {
        std::memcpy(pBuffer, m_view.m_pSetRow + field.m_nOffset, nBytes);
        return true;
    }
    if (llRow >= m_llCommitted) return false;
    return ReadRow(llRow, field, pBuffer);
}

bool FileCore::SetSampleDataSlow(int32_t nIndex, int64_t llRow, const uint8_t* pBuffer, size_t nBytes) {
    if (!m_bValid || !m_bWriter || pBuffer == nullptr || nIndex < 0 ||
        static_cast<size_t>(nIndex) >= m_aRowFields.size() || llRow < 0) {
        return false;
    }
    const size_t nField = static_cast<size_t>(nIndex);
    const RowField& field = m_aRowFields[nField];
    if (nBytes != field.m_nWidth) return false;
    if (!m_bLayoutFixed) {
        if (m_bLayoutFailed || llRow > m_llStagedRows) return false;
        if (llRow == m_llStagedRows) ++m_llStagedRows;
        m_aStaged.push_back(Staged{true, nIndex, llRow, std::vector<uint8_t>(pBuffer, pBuffer + nBytes)});
        return true;
    }
    if (!(m_bPending && llRow == m_llCommitted)) {
        const int64_t llRows = m_llCommitted + (m_bPending ? 1 : 0);
        if (llRow < m_llCommitted) return OverwriteRow(llRow, field, pBuffer);
        if (llRow != llRows || !StartRow(llRow)) return false;
    }
    std::memcpy(m_view.m_pSetRow + field.m_nOffset, pBuffer, nBytes);
    if (MarkSet(static_cast<uint32_t>(nField), llRow)) CommitPending();
    return true;
}

// ---- Durability ---------------------------------------------------------------------

bool FileCore::Flush() {
    if (!m_bValid) return false;
    if (!m_bWriter) return true;  // nothing written through this object
    // Values set before the layout exists are in memory only.
    if (!m_bLayoutFixed && HasStaged()) return false;
    if (m_bLayoutFixed && m_bPending) CommitPending();
    if (m_bWindowSyncLost || m_bWriteLost) return false;
    // Data first, then the durable count that vouches for it, then that. A
    // failed data sync is final (see m_bWriteLost); the folder's sync only
    // adds the name and is tried again.
    const bool bData = m_platform.SyncMapping(m_mapHead, 0, m_mapHead.m_nSize, &m_osError) &&
                       (m_mapWindow.m_pData == nullptr ||
                        m_platform.SyncMapping(m_mapWindow, 0, m_mapWindow.m_nSize, &m_osError)) &&
                       m_platform.SyncFile(m_hFile, &m_osError);
    if (!bData) m_bWriteLost = true;
    if (!bData || !(m_bParentSynced || m_platform.SyncParentFolder(m_path, &m_osError))) {
        IoFailed();
        return false;
    }
    m_bParentSynced = true;
    const int64_t llDurable = m_bLayoutFixed ? m_llCommitted : 0;
    WriteState(static_cast<uint64_t>(llDurable), m_nStateFlags);
    if (!m_platform.SyncMapping(m_mapHead, g_nOffStateSlots, 2 * g_nStateSlotSize, &m_osError) ||
        !m_platform.SyncFile(m_hFile, &m_osError)) {
        IoFailed();
        m_bWriteLost = true;
        return false;
    }
    m_llDurable = llDurable;
    return true;
}

// ---- Verification support -------------------------------------------------------------

CoreFacts FileCore::GetFacts() const {
    CoreFacts facts;
    if (!m_bValid) return facts;
    facts.m_nFileSize = m_bWriter ? m_nReserved : m_nFileSize;
    const uint64_t nHeader = LoadCommitted();
    facts.m_llRowsInHeader = nHeader > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(nHeader);
    facts.m_llRowsThatFit = RowsThatFit(facts.m_nFileSize);
    facts.m_llRowsDurable = m_llDurable;
    facts.m_bStateValid = m_bStateValid;
    facts.m_bCleanClose = (m_nStateFlags & g_nFlagCleanClose) != 0;
    return facts;
}

bool FileCore::IsRowSound(int64_t llRow) const {
    if (m_bWriter || llRow < 0 || llRow >= RowsThatFit(m_nFileSize)) return false;
    const uint8_t* pRow = Head() + RowOffset(llRow);
    return RowCrc(pRow, llRow) == GetLe32(pRow + m_layout.m_nRowStride - g_nCrcSize);
}

bool FileCore::RowHoldsBytes(int64_t llRow) const {
    if (m_bWriter || llRow < 0 || llRow >= RowsThatFit(m_nFileSize)) return false;
    const uint8_t* pRow = Head() + RowOffset(llRow);
    return std::any_of(pRow, pRow + m_layout.m_nRowStride, [](uint8_t b) { return b != 0; });
}

bool FileCore::IsGlobalSound(uint32_t nNumber) const {
    if (!m_bValid || (nNumber != g_nSampleRateNumber && nNumber >= m_layout.m_aGlobal.size())) return false;
    uint32_t nSeq = 0;
    return NewerSlot(Head() + m_layout.GlobalSlotOffset(nNumber), nNumber, m_layout.GlobalWidth(nNumber), &nSeq) >= 0;
}

}  // namespace Cla
