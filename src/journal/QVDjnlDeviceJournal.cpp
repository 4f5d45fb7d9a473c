#include <QVDjnlDeviceJournal.h>

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVDjnlFeatureIndices.h>
#include <QVDjnlInvalidTime.h>

#include "InvalidTimeDiff.h"
#include "EventRow.h"
#include "QVDjnlFeatureSetups.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

// Events read per run, so that memory for rows stays small however many are asked for.
constexpr size_t g_nReadRun = 4096;

bool UpgradeToCurrentVersion(QVClaFile& file, QVDjnlFeatureIndices* pIndices);

}  // namespace

struct QVDjnlDeviceJournal::Impl {
    explicit Impl(const std::filesystem::path& path) : m_File(path, 0) {}

    // A row in range that could not be read failed its check (or the disk
    // failed: the file's status tells which).
    void NoteFailedRead(int64_t nIndex) const {
        if (nIndex >= 0 && nIndex < m_File.GetNrOfSamples() && m_File.GetStatus() == QVClaStatus::eDamaged) {
            m_bDamaged = true;
        }
    }

    QVClaFile m_File;
    QVDjnlFeatureIndices m_Indices;
    // Fixed at the open: where the ten values lie in a row of this file.
    Djnl::EventRowLayout m_Layout;
    bool m_bWithValid = false;  // the content version has "SignalValueValid"
    bool m_bOwnRow = false;     // the log's own layout, with "SignalValueValid": unpacked inline
    mutable bool m_bDamaged = false;
    mutable std::vector<uint8_t> m_aRow;   // one row and the zero bytes after it
    mutable std::vector<uint8_t> m_aRows;  // a run of rows
    mutable std::vector<QVDjnlEvent> m_aEventRun;  // a run of events on its way into a vector
};

QVDjnlDeviceJournal::QVDjnlDeviceJournal(const std::filesystem::path& path) : m_pImpl(std::make_unique<Impl>(path)) {
    Impl& impl = *m_pImpl;
    // Whether every feature could be fetched is not kept: features that
    // were not found keep -1 and read as zero bytes.
    UpgradeToCurrentVersion(impl.m_File, &impl.m_Indices);
    impl.m_Layout = Djnl::LayoutOf(impl.m_File, impl.m_Indices);
    impl.m_bWithValid = impl.m_File.GetContentInfo().second >= Djnl::g_nFirstVersionWithSignalValueValid;
    impl.m_bOwnRow = impl.m_Layout.m_bOwn && impl.m_bWithValid;
    impl.m_aRow.assign(impl.m_Layout.m_nRowBytes + Djnl::g_nRowPad, 0);
    // Damage the open found (a cleanly closed log cut short, a count that
    // fails its check, a damaged copy in the head) is known from the start.
    impl.m_bDamaged = impl.m_File.GetStatus() == QVClaStatus::eDamaged;
}

QVDjnlDeviceJournal::~QVDjnlDeviceJournal() = default;

bool QVDjnlDeviceJournal::GetEvent(int64_t nIndex, QVDjnlEvent* pEvent) const {
    // The row is read and checked as a whole; its values then go into
    // every field of the record.
    const Impl& impl = *m_pImpl;
    uint8_t* pRow = impl.m_aRow.data();
    if (!impl.m_File.GetSampleRow(nIndex, pRow, impl.m_Layout.m_nRowBytes)) {
        pEvent->Clear();
        impl.NoteFailedRead(nIndex);
        return false;
    }
    if (impl.m_bOwnRow) {
        Djnl::UnpackOwnEvent(pRow, pEvent);
    } else {
        Djnl::UnpackEvent(pRow, impl.m_Layout.m_anOffset, impl.m_bWithValid, pEvent);
    }
    return true;
}

size_t QVDjnlDeviceJournal::GetEvents(int64_t nFirst, size_t nCount, std::vector<QVDjnlEvent>* pEvents) const {
    pEvents->clear();
    // A run at a time through records built once, so that a count far past
    // the log costs nothing and no event is built only to be overwritten.
    std::vector<QVDjnlEvent>& aRun = m_pImpl->m_aEventRun;
    aRun.resize(g_nReadRun);
    while (pEvents->size() < nCount) {
        const size_t nBefore = pEvents->size();
        const size_t nAsk = std::min(g_nReadRun, nCount - nBefore);
        const size_t nRead = GetEvents(nFirst + static_cast<int64_t>(nBefore), nAsk, aRun.data());
        pEvents->insert(pEvents->end(), aRun.begin(), aRun.begin() + static_cast<std::ptrdiff_t>(nRead));
        if (nRead < nAsk) break;
    }
    return pEvents->size();
}

size_t QVDjnlDeviceJournal::GetEvents(int64_t nFirst, size_t nCount, QVDjnlEvent* pEvents) const {
    const Impl& impl = *m_pImpl;
    const Djnl::EventRowLayout& layout = impl.m_Layout;
    const size_t nStride = layout.m_nRowBytes;
    impl.m_aRows.resize(std::max<size_t>(1, g_nReadRun * nStride));
    size_t nDone = 0;
    while (nDone < nCount) {
        const size_t nAsk = std::min(g_nReadRun, nCount - nDone);
        const int64_t llAt = nFirst + static_cast<int64_t>(nDone);
        const size_t nRead = impl.m_File.GetSampleRows(llAt, nAsk, impl.m_aRows.data(), nStride);
        for (size_t i = 0; i < nRead; ++i) {
            const uint8_t* pRow = impl.m_aRows.data() + i * nStride;
            QVDjnlEvent* pEvent = pEvents + nDone + i;
            if (impl.m_bOwnRow) {
                Djnl::UnpackOwnEvent(pRow, pEvent);
            } else {
                if (!layout.m_bComplete) {  // values the file lacks read from the zero bytes after a row
                    std::memcpy(impl.m_aRow.data(), pRow, nStride);
                    pRow = impl.m_aRow.data();
                }
                Djnl::UnpackEvent(pRow, layout.m_anOffset, impl.m_bWithValid, pEvent);
            }
        }
        nDone += nRead;
        if (nRead < nAsk) {
            impl.NoteFailedRead(llAt + static_cast<int64_t>(nRead));
            break;
        }
    }
    return nDone;
}

int64_t QVDjnlDeviceJournal::FindReadableEvent(int64_t nFirst) const {
    return m_pImpl->m_File.FindSoundRow(nFirst);
}

std::pair<uint16_t, uint16_t> QVDjnlDeviceJournal::GetContentInfo() const {
    return m_pImpl->m_File.GetContentInfo();
}

std::vector<QVClaFeature> QVDjnlDeviceJournal::GetGlobalFeatures() const {
    const QVClaFile& file = m_pImpl->m_File;
    std::vector<QVClaFeature> aFeatures(file.GetNrOfGlobalFeatures());
    for (size_t i = 0; i < aFeatures.size(); ++i) file.GetGlobalFeature(i, &aFeatures[i]);
    return aFeatures;
}

std::vector<QVClaFeature> QVDjnlDeviceJournal::GetSampleFeatures() const {
    const QVClaFile& file = m_pImpl->m_File;
    std::vector<QVClaFeature> aFeatures(file.GetNrOfSampleFeatures());
    for (size_t i = 0; i < aFeatures.size(); ++i) file.GetSampleFeature(i, &aFeatures[i]);
    return aFeatures;
}

QVClaStatus QVDjnlDeviceJournal::GetStatus() const {
    if (m_pImpl->m_bDamaged) return QVClaStatus::eDamaged;
    return m_pImpl->m_File.GetStatus();
}

int QVDjnlDeviceJournal::GetOsError() const {
    return m_pImpl->m_bDamaged ? 0 : m_pImpl->m_File.GetOsError();
}

QVClaHealth QVDjnlDeviceJournal::GetHealth() const {
    return m_pImpl->m_File.GetHealth();
}

int64_t QVDjnlDeviceJournal::GetNrOfEvents() const {
    return m_pImpl->m_File.GetNrOfSamples();
}

bool QVDjnlDeviceJournal::IsEventIndexValid(int64_t nIndex) const {
    // An invalid file reports -1 rows, so no index is valid there.
    return nIndex >= 0 && nIndex < m_pImpl->m_File.GetNrOfSamples();
}

std::vector<QVDjnlDeviceInfo> QVDjnlDeviceJournal::GetDevicesInfo() const {
    std::vector<QVDjnlDeviceInfo> devicesInfo;
    static_cast<void>(GetDevicesInfo(&devicesInfo));
    return devicesInfo;
}

bool QVDjnlDeviceJournal::GetDevicesInfo(std::vector<QVDjnlDeviceInfo>* pDevices) const {
    if (pDevices == nullptr) return false;
    pDevices->clear();
    // The table is the run of valid entries from slot 0; the first absent,
    // unreadable or invalid entry ends it, an unreadable one as damage.
    for (const QVClaFeatureIdToIndex& index : m_pImpl->m_Indices.m_aDeviceInfo) {
        if (index.m_nIndex == -1) break;
        Djnl::DeviceInfoBytes aBytes{};
        if (!m_pImpl->m_File.GetGlobalData(index.m_nIndex, aBytes.data(), aBytes.size())) return false;
        QVDjnlDeviceInfo deviceInfo;
        deviceInfo.Read(aBytes);
        if (!deviceInfo.IsValid()) break;
        pDevices->push_back(deviceInfo);
    }
    return true;
}

QVCmnTime QVDjnlDeviceJournal::GetStartTime() const {
    QVCmnTime tmStart = Djnl::g_tmInvalid;
    static_cast<void>(GetStartTime(&tmStart));
    return tmStart;
}

bool QVDjnlDeviceJournal::GetStartTime(QVCmnTime* ptmStart) const {
    if (ptmStart == nullptr) return false;
    // The result is the conversion of the buffer whatever the read gave; a
    // buffer left all zero converts to the invalid time. An absent feature
    // is a value never set.
    *ptmStart = Djnl::g_tmInvalid;
    const int32_t nIndex = m_pImpl->m_Indices.m_StartTime.m_nIndex;
    return m_pImpl->m_File.GetGlobalData<QVCmnTime>(nIndex, ptmStart) || (nIndex == -1 && m_pImpl->m_File.IsValid());
}

QVCmnTimeDiff QVDjnlDeviceJournal::GetDuration() const {
    QVCmnTimeDiff tdDuration = Djnl::g_tdInvalid;
    static_cast<void>(GetDuration(&tdDuration));
    return tdDuration;
}

bool QVDjnlDeviceJournal::GetDuration(QVCmnTimeDiff* ptdDuration) const {
    if (ptdDuration == nullptr) return false;
    // As GetStartTime; a buffer left all zero converts to count 0.
    *ptdDuration = Djnl::g_tdInvalid;
    const int32_t nIndex = m_pImpl->m_Indices.m_Duration.m_nIndex;
    return m_pImpl->m_File.GetGlobalData<QVCmnTimeDiff>(nIndex, ptdDuration) || (nIndex == -1 && m_pImpl->m_File.IsValid());
}

double QVDjnlDeviceJournal::GetSampleRate() const {
    return m_pImpl->m_File.GetSampleRate();
}

bool QVDjnlDeviceJournal::GetSampleRate(double* pdRate) const {
    return m_pImpl->m_File.GetSampleRate(pdRate);
}

bool QVDjnlDeviceJournal::IsValid() const {
    return m_pImpl->m_File.IsValid();
}

bool QVDjnlDeviceJournal::Flush() {
    return m_pImpl->m_File.Flush();
}

// Maps the features of the file by id, each in its own list. Names, type
// codes, sizes and attribute codes are not compared; unknown ids, and ids
// met in the other list, are skipped. For a repeated id the later position
// wins, except "DeviceInfo", whose features fill the slots in file order.
namespace {

void UpdateFeature(int32_t nIndex, QVClaFeatureIdToIndex* pIndex) {
    pIndex->m_nIndex = nIndex;
}

void UpdateFeatureArray(int32_t nIndex,
                        std::array<QVClaFeatureIdToIndex, QVDjnlFeatureIndices::ms_nDeviceInfoCount>* paIndices,
                        size_t nPosition) {
    // The table never grows: device infos beyond its slots are dropped.
    if (nPosition < paIndices->size()) (*paIndices)[nPosition].m_nIndex = nIndex;
}

bool UpgradeToCurrentVersion(QVClaFile& file, QVDjnlFeatureIndices* pIndices) {
    QVDjnlFeatureIndices& indices = *pIndices;
    bool bAllFetched = file.ReadHeaderAndFeatures();

    // A feature index is 32-bit: positions beyond its range cannot be named.
    constexpr size_t nMaxPositions = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

    const size_t nGlobalFeatures = std::min(file.GetNrOfGlobalFeatures(), nMaxPositions);
    size_t nDeviceInfoSeen = 0;
    // Only ids are compared: no feature (and no name) is built for a
    // position. A position whose id cannot be fetched maps nothing.
    int32_t nId = -1;
    for (size_t i = 0; i < nGlobalFeatures; ++i) {
        if (!file.GetGlobalFeatureId(i, &nId)) {
            bAllFetched = false;
            continue;
        }
        const int32_t nIndex = static_cast<int32_t>(i);
        if (nId == Djnl::g_StartTimeSetup.m_nId) {
            UpdateFeature(nIndex, &indices.m_StartTime);
        } else if (nId == Djnl::g_DurationSetup.m_nId) {
            UpdateFeature(nIndex, &indices.m_Duration);
        } else if (nId == Djnl::g_DeviceInfoSetup.m_nId) {
            UpdateFeatureArray(nIndex, &indices.m_aDeviceInfo, nDeviceInfoSeen);
            ++nDeviceInfoSeen;
        }
    }

    const size_t nSampleFeatures = std::min(file.GetNrOfSampleFeatures(), nMaxPositions);
    for (size_t k = 0; k < nSampleFeatures; ++k) {
        if (!file.GetSampleFeatureId(k, &nId)) {
            bAllFetched = false;
            continue;
        }
        for (const Djnl::SampleFeature& sample : Djnl::g_aSampleFeatures) {
            if (nId == sample.m_pSetup->m_nId) {
                UpdateFeature(static_cast<int32_t>(k), &(indices.*sample.m_pIndex));
                break;
            }
        }
    }
    return bAllFetched;
}

}  // namespace
