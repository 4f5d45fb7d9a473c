// FileCore: writing a layout (the empty one of a create or ClearData, the
// real one of WriteHeaderAndFeatures) so that a kill leaves a file that
// opens, and the features and staged values that go into it.
#include "FileCore.h"

#include "Crc32c.h"
#include "SlotPair.h"
#include "Utf16Name.h"

#include <QVClaTypeTraits.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>

namespace Cla {

namespace {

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
    if (WriteLayout()) return true;
    // The file keeps the header it had, and with it the old salt: what is
    // sealed from now on (the state at the close) must pass under it.
    if (m_nFileRowArea != 0) {
        layout.m_nSalt = GetLe32(m_file.Head() + g_nOffSalt);
        m_file.m_nSaltCrc = SaltCrc(layout.m_nSalt);
    }
    return false;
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
    if (m_file.m_bNoMapping && !aOverlap.empty()) std::memcpy(pHead + g_nHeaderSize, aOverlap.data(), aOverlap.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memset(pHead + g_nOffStateSlots, 0, 2 * g_nStateSlotSize);
    m_state = StateValue{};
    uint8_t aState[g_nStateValueSize];
    EncodeState(m_state, aState);
    WriteSlot(m_file.m_nSaltCrc, pHead + g_nOffStateSlots, g_nStateNumber, aState, g_nStateValueSize);
    layout.EncodeStaticHeader(pHead);
    if (!m_file.Publish(0, g_nHeaderSize) || m_writer.Cut()) return false;  // a cut head holds no layout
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

}  // namespace Cla
