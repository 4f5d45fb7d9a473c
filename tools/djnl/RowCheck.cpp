#include "RowCheck.h"

#include <QVCmnTimeDiff.h>

namespace Djnl::Tool {

namespace {
// The sample features the check may read, with the type codes that fix
// their widths: "Time" (a time difference, 8 bytes), then "DeviceId",
// "CommandId", "SignalId" (32-bit integers, 4 bytes).
constexpr int32_t g_nTimeId = 6000;
constexpr int32_t g_nTimeType = 21;
constexpr int32_t g_anIdIds[] = {6001, 6002, 6003};
constexpr int32_t g_nIdType = 5;
}  // namespace

RowCheck::RowCheck(const std::filesystem::path& path) : m_File(path, 0) {
    int32_t nIdIndex = -1;
    for (size_t i = 0; i < m_File.GetNrOfSampleFeatures(); ++i) {
        QVClaFeature feature;
        if (!m_File.GetSampleFeature(i, &feature)) continue;
        if (feature.m_nId == g_nTimeId && feature.m_nType == g_nTimeType && m_nIndex < 0) {
            m_nIndex = static_cast<int32_t>(i);
            m_bTime = true;
        }
        for (const int32_t nId : g_anIdIds) {
            if (feature.m_nId == nId && feature.m_nType == g_nIdType && nIdIndex < 0) {
                nIdIndex = static_cast<int32_t>(i);
            }
        }
    }
    if (m_nIndex < 0) m_nIndex = nIdIndex;
}

bool RowCheck::IsRowSound(int64_t llRow) const {
    if (m_nIndex < 0) return true;
    if (m_bTime) {
        QVCmnTimeDiff td;
        return m_File.GetSampleData(m_nIndex, llRow, &td);
    }
    int32_t n = 0;
    return m_File.GetSampleData(m_nIndex, llRow, &n);
}

}  // namespace Djnl::Tool
