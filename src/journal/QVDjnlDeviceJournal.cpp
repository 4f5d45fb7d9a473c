#include <QVDjnlDeviceJournal.h>

#include <QVDjnlInvalidTime.h>

#include "InvalidTimeDiff.h"
#include "EventRow.h"
#include "QVDjnlFeatureSetups.h"

#include <algorithm>
#include <cstring>
#include <limits>

QVDjnlDeviceJournal::QVDjnlDeviceJournal(const std::filesystem::path& path) : m_File(path, 0), m_Indices() {
    // Whether every feature could be fetched is not kept: features that
    // were not found keep -1 and read as zero bytes.
    UpgradeToCurrentVersion();
    const Djnl::EventRowLayout layout = Djnl::LayoutOf(m_File, m_Indices);
    m_anRowOffset = layout.m_anOffset;
    m_nRowBytes = layout.m_nRowBytes;
    m_bComplete = layout.m_bComplete;
    m_bOwnRow = layout.m_bOwn;
    m_bWithValid = m_File.GetContentInfo().second >= Djnl::g_nFirstVersionWithSignalValueValid;
    m_bOwnRow = m_bOwnRow && m_bWithValid;
    m_aRow.assign(m_nRowBytes + Djnl::g_nRowPad, 0);
    // Damage the open found (a cleanly closed log cut short, a count that
    // fails its check, a damaged copy in the head) is known from the start.
    m_bDamaged = m_File.GetStatus() == QVClaStatus::eDamaged;
}

QVDjnlDeviceJournal::~QVDjnlDeviceJournal() = default;

bool QVDjnlDeviceJournal::GetEvent(int64_t nIndex, QVDjnlEvent* pEvent) const {
    // The row is read and checked as a whole; its values then go into
    // every field of the record.
    uint8_t* pRow = m_aRow.data();
    if (!m_File.GetSampleRow(nIndex, pRow, m_nRowBytes)) {
        pEvent->Clear();
        NoteFailedRead(nIndex);
        return false;
    }
    if (m_bOwnRow) {
        Djnl::UnpackOwnEvent(pRow, pEvent);
    } else {
        Djnl::UnpackEvent(pRow, m_anRowOffset, m_bWithValid, pEvent);
    }
    return true;
}

size_t QVDjnlDeviceJournal::GetEvents(int64_t nFirst, size_t nCount, std::vector<QVDjnlEvent>* pEvents) const {
    pEvents->clear();
    // A run at a time through records built once, so that a count far past
    // the log costs nothing and no event is built only to be overwritten.
    constexpr size_t nRun = 4096;
    m_aEventRun.resize(nRun);
    while (pEvents->size() < nCount) {
        const size_t nBefore = pEvents->size();
        const size_t nAsk = std::min(nRun, nCount - nBefore);
        const size_t nRead = GetEvents(nFirst + static_cast<int64_t>(nBefore), nAsk, m_aEventRun.data());
        pEvents->insert(pEvents->end(), m_aEventRun.begin(), m_aEventRun.begin() + static_cast<std::ptrdiff_t>(nRead));
        if (nRead < nAsk) break;
    }
    return pEvents->size();
}

size_t QVDjnlDeviceJournal::GetEvents(int64_t nFirst, size_t nCount, QVDjnlEvent* pEvents) const {
    // Read in runs, so that memory for rows stays small however many are asked for.
    constexpr size_t nRun = 4096;
    const size_t nStride = m_nRowBytes;
    m_aRows.resize(std::max<size_t>(1, nRun * nStride));
    size_t nDone = 0;
    while (nDone < nCount) {
        const size_t nAsk = std::min(nRun, nCount - nDone);
        const int64_t llAt = nFirst + static_cast<int64_t>(nDone);
        const size_t nRead = m_File.GetSampleRows(llAt, nAsk, m_aRows.data(), nStride);
        for (size_t i = 0; i < nRead; ++i) {
            const uint8_t* pRow = m_aRows.data() + i * nStride;
            QVDjnlEvent* pEvent = pEvents + nDone + i;
            if (m_bOwnRow) {
                Djnl::UnpackOwnEvent(pRow, pEvent);
            } else {
                if (!m_bComplete) {  // values the file lacks read from the zero bytes after a row
                    std::memcpy(m_aRow.data(), pRow, nStride);
                    pRow = m_aRow.data();
                }
                Djnl::UnpackEvent(pRow, m_anRowOffset, m_bWithValid, pEvent);
            }
        }
        nDone += nRead;
        if (nRead < nAsk) {
            NoteFailedRead(llAt + static_cast<int64_t>(nRead));
            break;
        }
    }
    return nDone;
}

int64_t QVDjnlDeviceJournal::FindReadableEvent(int64_t nFirst) const {
    return m_File.FindSoundRow(nFirst);
}

// A row in range that could not be read failed its check (or the disk
// failed: the file's status tells which).
void QVDjnlDeviceJournal::NoteFailedRead(int64_t nIndex) const {
    if (nIndex >= 0 && nIndex < m_File.GetNrOfSamples() && m_File.GetStatus() == QVClaStatus::eDamaged) {
        m_bDamaged = true;
    }
}

std::pair<uint16_t, uint16_t> QVDjnlDeviceJournal::GetContentInfo() const {
    return m_File.GetContentInfo();
}

QVClaStatus QVDjnlDeviceJournal::GetStatus() const {
    if (m_bDamaged) return QVClaStatus::eDamaged;
    return m_File.GetStatus();
}

int QVDjnlDeviceJournal::GetOsError() const {
    return m_bDamaged ? 0 : m_File.GetOsError();
}

QVClaHealth QVDjnlDeviceJournal::GetHealth() const {
    return m_File.GetHealth();
}

int64_t QVDjnlDeviceJournal::GetNrOfEvents() const {
    return m_File.GetNrOfSamples();
}

bool QVDjnlDeviceJournal::IsEventIndexValid(int64_t nIndex) const {
    // An invalid file reports -1 rows, so no index is valid there.
    return nIndex >= 0 && nIndex < m_File.GetNrOfSamples();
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
    for (const QVClaFeatureIdToIndex& index : m_Indices.m_aDeviceInfo) {
        if (index.m_nIndex == -1) break;
        Djnl::DeviceInfoBytes aBytes{};
        if (!m_File.GetGlobalData(index.m_nIndex, aBytes.data(), aBytes.size())) return false;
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
    const int32_t nIndex = m_Indices.m_StartTime.m_nIndex;
    return m_File.GetGlobalData<QVCmnTime>(nIndex, ptmStart) || (nIndex == -1 && m_File.IsValid());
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
    const int32_t nIndex = m_Indices.m_Duration.m_nIndex;
    return m_File.GetGlobalData<QVCmnTimeDiff>(nIndex, ptdDuration) || (nIndex == -1 && m_File.IsValid());
}

double QVDjnlDeviceJournal::GetSampleRate() const {
    return m_File.GetSampleRate();
}

bool QVDjnlDeviceJournal::GetSampleRate(double* pdRate) const {
    return m_File.GetSampleRate(pdRate);
}

bool QVDjnlDeviceJournal::IsValid() const {
    return m_File.IsValid();
}

bool QVDjnlDeviceJournal::Flush() {
    return m_File.Flush();
}

// Maps the features of the file by id, each in its own list. Names, type
// codes, sizes and attribute codes are not compared; unknown ids, and ids
// met in the other list, are skipped. For a repeated id the later position
// wins, except "DeviceInfo", whose features fill the slots in file order.
bool QVDjnlDeviceJournal::UpgradeToCurrentVersion() {
    bool bAllFetched = m_File.ReadHeaderAndFeatures();

    // A feature index is 32-bit: positions beyond its range cannot be named.
    constexpr size_t nMaxPositions = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

    const size_t nGlobalFeatures = std::min(m_File.GetNrOfGlobalFeatures(), nMaxPositions);
    size_t nDeviceInfoSeen = 0;
    // One record for every position: each fetch reuses its name's storage.
    QVClaFeature feature;
    // A position that cannot be fetched maps nothing (the record still
    // holds the previous position's feature).
    for (size_t i = 0; i < nGlobalFeatures; ++i) {
        if (!m_File.GetGlobalFeature(i, &feature)) {
            bAllFetched = false;
            continue;
        }
        const int32_t nIndex = static_cast<int32_t>(i);
        if (feature.m_nId == Djnl::g_StartTimeSetup.m_nId) {
            UpdateFeature(feature, nIndex, &m_Indices.m_StartTime);
        } else if (feature.m_nId == Djnl::g_DurationSetup.m_nId) {
            UpdateFeature(feature, nIndex, &m_Indices.m_Duration);
        } else if (feature.m_nId == Djnl::g_DeviceInfoSetup.m_nId) {
            UpdateFeatureArray(feature, nIndex, &m_Indices.m_aDeviceInfo, nDeviceInfoSeen);
            ++nDeviceInfoSeen;
        }
    }

    const size_t nSampleFeatures = std::min(m_File.GetNrOfSampleFeatures(), nMaxPositions);
    for (size_t k = 0; k < nSampleFeatures; ++k) {
        if (!m_File.GetSampleFeature(k, &feature)) {
            bAllFetched = false;
            continue;
        }
        for (const Djnl::SampleFeature& sample : Djnl::g_aSampleFeatures) {
            if (feature.m_nId == sample.m_pSetup->m_nId) {
                UpdateFeature(feature, static_cast<int32_t>(k), &(m_Indices.*sample.m_pIndex));
                break;
            }
        }
    }
    return bAllFetched;
}

void QVDjnlDeviceJournal::UpdateFeature(const QVClaFeature& /*feature*/, int32_t nIndex,
                                        QVClaFeatureIdToIndex* pIndex) {
    pIndex->m_nIndex = nIndex;
}

void QVDjnlDeviceJournal::UpdateFeatureArray(
    const QVClaFeature& /*feature*/, int32_t nIndex,
    std::array<QVClaFeatureIdToIndex, QVDjnlFeatureIndices::ms_nDeviceInfoCount>* paIndices, size_t nPosition) {
    // The table never grows: device infos beyond its slots are dropped.
    if (nPosition < paIndices->size()) (*paIndices)[nPosition].m_nIndex = nIndex;
}
