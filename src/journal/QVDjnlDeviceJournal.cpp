#include <QVDjnlDeviceJournal.h>

#include <QVDjnlInvalidTime.h>

#include "InvalidTimeDiff.h"
#include "QVDjnlFeatureSetups.h"

#include <algorithm>
#include <limits>

QVDjnlDeviceJournal::QVDjnlDeviceJournal(const std::filesystem::path& path) : m_File(path, 0), m_Indices() {
    // Whether every feature could be fetched is not kept: features that
    // were not found keep -1, and the file refuses every access through it.
    UpgradeToCurrentVersion();
}

QVDjnlDeviceJournal::~QVDjnlDeviceJournal() = default;

bool QVDjnlDeviceJournal::GetEvent(int64_t nIndex, QVDjnlEvent* pEvent) const {
    // IsEventIndexValid, spelled out: an exported member is called, not inlined.
    if (nIndex < 0 || nIndex >= m_File.GetNrOfSamples()) {
        pEvent->Clear();
        return false;
    }

    // A read that fails leaves its zeroed buffer as it was, so a value the
    // file lacks arrives as zero bytes; the results are not consulted.
    // Every field is written below, so the record needs no clearing first.
    QVDjnlSignalValue& value = pEvent->m_SignalValue;
    m_File.GetSampleData<QVCmnTimeDiff>(m_Indices.m_Time.m_nIndex, nIndex, &pEvent->m_tdTime);
    m_File.GetSampleData<int32_t>(m_Indices.m_DeviceId.m_nIndex, nIndex, &pEvent->m_nDeviceId);
    m_File.GetSampleData<int32_t>(m_Indices.m_CommandId.m_nIndex, nIndex, &pEvent->m_nCommandId);
    m_File.GetSampleData<int32_t>(m_Indices.m_SignalId.m_nIndex, nIndex, &pEvent->m_nSignalId);
    if (m_File.GetContentInfo().second >= Djnl::g_nFirstVersionWithSignalValueValid) {
        m_File.GetSampleData<bool>(m_Indices.m_SignalValueValid.m_nIndex, nIndex, &value.m_bValid);
    } else {
        value.m_bValid = false;  // as Clear leaves it
    }
    m_File.GetSampleData<int32_t>(m_Indices.m_SignalValueType.m_nIndex, nIndex, &value.m_nType);
    m_File.GetSampleData<bool>(m_Indices.m_SignalValueBoolean.m_nIndex, nIndex, &value.m_bValue);
    m_File.GetSampleData<int64_t>(m_Indices.m_SignalValueLongLong.m_nIndex, nIndex, &value.m_llValue);
    m_File.GetSampleData<double>(m_Indices.m_SignalValueDouble.m_nIndex, nIndex, &value.m_dValue);
    m_File.GetSampleData<QVCmnTimeDiff>(m_Indices.m_SignalValueDuration.m_nIndex, nIndex, &value.m_tdValue);
    return true;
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
    // The table is the run of valid entries from slot 0; the first absent,
    // unreadable or invalid entry ends it.
    for (const QVClaFeatureIdToIndex& index : m_Indices.m_aDeviceInfo) {
        if (index.m_nIndex == -1) break;
        Djnl::DeviceInfoBytes aBytes{};
        if (!m_File.GetGlobalData(index.m_nIndex, aBytes.data(), aBytes.size())) break;
        QVDjnlDeviceInfo deviceInfo;
        deviceInfo.Read(aBytes);
        if (!deviceInfo.IsValid()) break;
        devicesInfo.push_back(deviceInfo);
    }
    return devicesInfo;
}

QVCmnTime QVDjnlDeviceJournal::GetStartTime() const {
    // The result is the conversion of the buffer whatever the read gave; a
    // buffer left all zero converts to the invalid time.
    QVCmnTime tmStart = Djnl::g_tmInvalid;
    m_File.GetGlobalData<QVCmnTime>(m_Indices.m_StartTime.m_nIndex, &tmStart);
    return tmStart;
}

QVCmnTimeDiff QVDjnlDeviceJournal::GetDuration() const {
    // As GetStartTime; a buffer left all zero converts to count 0.
    QVCmnTimeDiff tdDuration = Djnl::g_tdInvalid;
    m_File.GetGlobalData<QVCmnTimeDiff>(m_Indices.m_Duration.m_nIndex, &tdDuration);
    return tdDuration;
}

double QVDjnlDeviceJournal::GetSampleRate() const {
    return m_File.GetSampleRate();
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
