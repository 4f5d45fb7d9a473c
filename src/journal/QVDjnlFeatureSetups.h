// The writer's and the reader's names for the schema: views of the one
// table in QVDjnlSchema.h, with no number of their own.
#pragma once

#include <QVDjnlSchema.h>

#include <array>
#include <cstddef>

namespace Djnl {

// The setup records of the three global features.
inline constexpr const QVClaFeatureSetupCt& g_StartTimeSetup = g_aSchemaFeatures[eStartTime].m_Setup;
inline constexpr const QVClaFeatureSetupCt& g_DurationSetup = g_aSchemaFeatures[eDuration].m_Setup;
inline constexpr const QVClaFeatureSetupCt& g_DeviceInfoSetup = g_aSchemaFeatures[eDeviceInfo].m_Setup;

inline constexpr size_t g_nFeatureSetupCount = eSchemaFeatureCount;

// A sample feature and the index-table entry that holds its position.
struct SampleFeature {
    const QVClaFeatureSetupCt* m_pSetup;
    QVClaFeatureIdToIndex QVDjnlFeatureIndices::*m_pIndex;
};

inline constexpr size_t g_nSampleFeatureCount = g_nSampleSchemaFeatures;

namespace SchemaDetail {
constexpr std::array<const QVClaFeatureSetupCt*, g_nFeatureSetupCount> FeatureSetups() {
    std::array<const QVClaFeatureSetupCt*, g_nFeatureSetupCount> ap{};
    for (size_t i = 0; i < ap.size(); ++i) ap[i] = &g_aSchemaFeatures[i].m_Setup;
    return ap;
}
constexpr std::array<SampleFeature, g_nSampleFeatureCount> SampleFeatures() {
    std::array<SampleFeature, g_nSampleFeatureCount> a{};
    for (size_t k = 0; k < a.size(); ++k) {
        const SchemaFeature& feature = g_aSchemaFeatures[g_nGlobalSchemaFeatures + k];
        a[k] = {&feature.m_Setup, feature.m_pIndex};
    }
    return a;
}
}  // namespace SchemaDetail

// All thirteen records, in schema order.
inline constexpr std::array<const QVClaFeatureSetupCt*, g_nFeatureSetupCount> g_apFeatureSetups =
    SchemaDetail::FeatureSetups();

// The ten sample features in schema order, which is the order of a row's
// writes and reads and of the index-table members.
inline constexpr std::array<SampleFeature, g_nSampleFeatureCount> g_aSampleFeatures =
    SchemaDetail::SampleFeatures();

}  // namespace Djnl
