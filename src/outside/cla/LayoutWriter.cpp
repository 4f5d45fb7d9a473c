#include "LayoutWriter.h"

#include "Crc32c.h"
#include "Sizes.h"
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

uint32_t g_nTestSalt = 0;  // see SetSaltForTesting

}  // namespace

void LayoutWriter::SetSaltForTesting(uint32_t nSalt) {
    g_nTestSalt = nSalt;
}

uint32_t LayoutWriter::NewSalt() {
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
bool LayoutWriter::PrepareHead(uint64_t nBytes) {
    if (!FitsSizeT(nBytes)) {
        m_file.IoFailed();
        return false;
    }
    if (m_file.Positional()) {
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
bool LayoutWriter::WriteEmpty() {
    FileLayout& layout = m_file.m_layout;
    layout.ClearFeatures();
    layout.m_nSalt = NewSalt();
    m_file.m_nSaltCrc = SaltCrc(layout.m_nSalt);
    if (!layout.Place()) return false;
    m_file.RebuildRowFields();
    m_writer.Reset();
    m_staging.Clear();
    if (WriteLayout(false)) return true;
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
bool LayoutWriter::WriteLayout(bool bFixed) {
    const FileLayout& layout = m_file.m_layout;
    const uint64_t nGranule = m_file.m_platform.MapGranularity();
    const uint64_t nHead = m_file.Positional() ? layout.m_nRowAreaOffset : AlignUp(layout.m_nRowAreaOffset, nGranule);
    // The hint is best effort: one the disk cannot hold (or no file offset
    // can reach) falls back to the first step, and is no failure.
    const uint64_t nHint = m_nReservedHint;
    const uint64_t nSmall = nHint > 0 ? std::min(nHint, g_nFirstRows) : g_nFirstRows;
    const uint64_t nFirst = layout.m_nRowAreaOffset + (bFixed ? nSmall : 0);
    bool bReserved = false;
    if (bFixed && nHint > nSmall &&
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
    // Scratch for the widest value of this layout (not the widest a value
    // may be: zeroing that for every layout write would cost more than the
    // whole layout of a small file).
    uint32_t nWidest = static_cast<uint32_t>(g_nSampleRateWidth);
    for (const FeatureSlot& slot : layout.m_aGlobal) nWidest = std::max(nWidest, slot.m_nWidth);
    std::vector<uint8_t> aValue(nWidest);
    std::vector<uint8_t> aSlot(size_t{nWidest} + g_nSlotTrailerSize);
    QVClaTypeTraits<double>::Bytes aRate{};
    QVClaTypeTraits<double>::Convert2Bytes(&aRate, m_staging.HasRate() ? m_staging.Rate() : 0.0);
    WriteFreshSlot(m_file.m_nSaltCrc, aSlot.data(), g_nSampleRateNumber, aRate.data(), g_nSampleRateWidth);
    Put(layout.GlobalSlotOffset(g_nSampleRateNumber), aSlot.data(), g_nSampleRateWidth + g_nSlotTrailerSize);
    for (uint32_t n = 0; n < layout.m_aGlobal.size(); ++n) {
        const uint32_t nWidth = layout.GlobalWidth(n);
        m_staging.CopyOrZero(false, static_cast<int32_t>(n), 0, aValue.data(), nWidth);
        WriteFreshSlot(m_file.m_nSaltCrc, aSlot.data(), n, aValue.data(), nWidth);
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
    if (m_file.Positional() && !aOverlap.empty()) std::memcpy(pHead + g_nHeaderSize, aOverlap.data(), aOverlap.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_slots.WriteFreshState(pHead);
    layout.EncodeStaticHeader(pHead);
    if (!m_file.Publish(0, g_nHeaderSize) || m_writer.Cut()) return false;  // a cut head holds no layout
    m_nFileRowArea = layout.m_nRowAreaOffset;
    return true;
}

// A feature can be added while the layout is open, its list has room and
// its type code gives a width; the layout then refuses a name it cannot
// store. The width, or 0 when the feature cannot be added.
uint32_t LayoutWriter::AddableWidth(const QVClaFeature& feature, size_t nListSize) const {
    // A writer before its layout is fixed, whose file is not cut.
    if (!m_file.IsStaging() || m_file.m_bCut || nListSize >= g_nMaxFeatures) return 0;
    return WidthOfType(feature.m_nType, feature.m_nSize);
}

int32_t LayoutWriter::AddGlobalFeature(const QVClaFeature& feature) {
    FileLayout& layout = m_file.m_layout;
    const uint32_t nWidth = AddableWidth(feature, layout.m_aGlobal.size());
    if (nWidth == 0 || !layout.AddSlot(&layout.m_aGlobal, feature, nWidth)) return -1;
    return static_cast<int32_t>(layout.m_aGlobal.size() - 1);
}

int32_t LayoutWriter::AddSampleFeature(const QVClaFeature& feature) {
    FileLayout& layout = m_file.m_layout;
    const uint32_t nWidth = AddableWidth(feature, layout.m_aSample.size());
    if (nWidth == 0) return -1;
    // The row so far is m_nRowBytes (the widths of the features added).
    const uint64_t nRow = g_nCrcSize + uint64_t{m_file.m_nRowBytes} + nWidth;
    if (nRow > g_nMaxRowStride || !layout.AddSlot(&layout.m_aSample, feature, nWidth)) return -1;
    // Offsets are placed by WriteHeaderAndFeatures; widths count already
    // (a value staged before then is checked against them).
    m_file.m_aFields.push_back(RowField{0, nWidth});
    m_file.m_nRowBytes = static_cast<size_t>(nRow - g_nCrcSize);
    return static_cast<int32_t>(layout.m_aSample.size() - 1);
}

bool LayoutWriter::WriteFixed() {
    if (!m_file.m_layout.Place()) {
        m_file.IoFailed();
        return false;
    }
    m_file.RebuildRowFields();
    m_writer.Reset();
    return WriteLayout(true);
}

}  // namespace Cla
