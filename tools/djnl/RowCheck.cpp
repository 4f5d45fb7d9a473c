/*
 * Picks one sample feature when the log is opened and later reads its value for a given row;
 * whether that read succeeds is the verdict on the row. The constructor settles the index and the
 * value type together, and IsRowSound relies on the two agreeing.
 */
#include "RowCheck.h"

#include <QVCmnTimeDiff.h>
#include <QVDjnlSchema.h>

namespace Djnl::Tool {

namespace {
// The sample features the check may read, with the type codes that fix
// their widths: "Time" (a time difference, 8 bytes), then "DeviceId",
// "CommandId", "SignalId" (32-bit integers, 4 bytes).
constexpr const QVClaFeatureSetupCt& g_TimeSetup = g_aSchemaFeatures[eTime].m_Setup;
constexpr const QVClaFeatureSetupCt* g_apIdSetups[] = {&g_aSchemaFeatures[eDeviceId].m_Setup,
                                                       &g_aSchemaFeatures[eCommandId].m_Setup,
                                                       &g_aSchemaFeatures[eSignalId].m_Setup};
static_assert(g_TimeSetup.m_nType == Cla::g_nTypeTimeDiff, "the check reads \"Time\" as a time difference");
static_assert(g_apIdSetups[0]->m_nType == Cla::g_nTypeInt32 && g_apIdSetups[1]->m_nType == Cla::g_nTypeInt32 &&
                  g_apIdSetups[2]->m_nType == Cla::g_nTypeInt32,
              "the check reads the ids as 32-bit integers");
}  // namespace

RowCheck::RowCheck(const std::filesystem::path& path) : m_File(path, 0) {
    int32_t nIdIndex = -1;
    for (size_t i = 0; i < m_File.GetNrOfSampleFeatures(); ++i) {
        QVClaFeature feature;
        if (!m_File.GetSampleFeature(i, &feature)) continue;
        // The type must match as well as the id, because it decides how wide a value is read. Of
        // several matches the first counts.
        if (feature.m_nId == g_TimeSetup.m_nId && feature.m_nType == g_TimeSetup.m_nType && m_nIndex < 0) {
            m_nIndex = static_cast<int32_t>(i);
            m_bTime = true;
        }
        for (const QVClaFeatureSetupCt* pSetup : g_apIdSetups) {
            if (feature.m_nId == pSetup->m_nId && feature.m_nType == pSetup->m_nType && nIdIndex < 0) {
                nIdIndex = static_cast<int32_t>(i);
            }
        }
    }
    // "Time" wins wherever it stands: with "DeviceId" at 0 and "Time" at 2, index 2 is read. An id
    // serves only when no usable "Time" exists, and the first in file order is taken.
    if (m_nIndex < 0) m_nIndex = nIdIndex;
}

bool RowCheck::IsRowSound(int64_t llRow) const {
    if (m_nIndex < 0) return true;
    // The variable's type selects the read, so it has to follow the feature chosen in the
    // constructor.
    if (m_bTime) {
        QVCmnTimeDiff td;
        return m_File.GetSampleData(m_nIndex, llRow, &td);
    }
    int32_t n = 0;
    return m_File.GetSampleData(m_nIndex, llRow, &n);
}

}  // namespace Djnl::Tool
