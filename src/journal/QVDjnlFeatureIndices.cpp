#include <QVDjnlFeatureIndices.h>

// Every entry starts at -1 through QVClaFeatureIdToIndex's initialiser.
QVDjnlFeatureIndices::QVDjnlFeatureIndices() = default;

QVDjnlFeatureIndices& QVDjnlFeatureIndices::operator=(const QVDjnlFeatureIndices& other) = default;

// The entries are plain integers: a move copies them and the source keeps its values.
QVDjnlFeatureIndices& QVDjnlFeatureIndices::operator=(QVDjnlFeatureIndices&& other) = default;

bool QVDjnlFeatureIndices::IsValid() const {
    constexpr int32_t nAbsent = -1;
    return m_StartTime.m_nIndex != nAbsent && m_Duration.m_nIndex != nAbsent && m_Time.m_nIndex != nAbsent &&
           m_DeviceId.m_nIndex != nAbsent && m_CommandId.m_nIndex != nAbsent && m_SignalId.m_nIndex != nAbsent &&
           m_SignalValueValid.m_nIndex != nAbsent && m_SignalValueType.m_nIndex != nAbsent &&
           m_SignalValueBoolean.m_nIndex != nAbsent && m_SignalValueLongLong.m_nIndex != nAbsent &&
           m_SignalValueDouble.m_nIndex != nAbsent && m_SignalValueDuration.m_nIndex != nAbsent;
}
