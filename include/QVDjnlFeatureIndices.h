// Where each feature of the device event log lies in an open file.
#pragma once

#include <QVDjnlExport.h>
#include <QVClaFeatureIdToIndex.h>

#include <array>
#include <cstddef>

// 1036 feature indices (2 file-wide, 1024 device-info, 10 per-event), in
// the order of the log's schema; -1 = the feature is not in the file.
// Global entries are positions in the file's global feature list, sample
// entries positions in its sample feature list.
class QVDJNL_API QVDjnlFeatureIndices {
public:
    static constexpr size_t ms_nDeviceInfoCount = 1024;

    QVDjnlFeatureIndices();  // every entry -1
    QVDjnlFeatureIndices(const QVDjnlFeatureIndices&) = default;
    QVDjnlFeatureIndices(QVDjnlFeatureIndices&&) = default;
    QVDjnlFeatureIndices& operator=(const QVDjnlFeatureIndices& other);
    QVDjnlFeatureIndices& operator=(QVDjnlFeatureIndices&& other);  // the source keeps its values

    // True when both file-wide and all ten sample entries are set; the
    // device-info entries are not looked at.
    bool IsValid() const;

    QVClaFeatureIdToIndex m_StartTime;
    QVClaFeatureIdToIndex m_Duration;
    std::array<QVClaFeatureIdToIndex, ms_nDeviceInfoCount> m_aDeviceInfo;
    QVClaFeatureIdToIndex m_Time;
    QVClaFeatureIdToIndex m_DeviceId;
    QVClaFeatureIdToIndex m_CommandId;
    QVClaFeatureIdToIndex m_SignalId;
    QVClaFeatureIdToIndex m_SignalValueValid;
    QVClaFeatureIdToIndex m_SignalValueType;
    QVClaFeatureIdToIndex m_SignalValueBoolean;
    QVClaFeatureIdToIndex m_SignalValueLongLong;
    QVClaFeatureIdToIndex m_SignalValueDouble;
    QVClaFeatureIdToIndex m_SignalValueDuration;
};
