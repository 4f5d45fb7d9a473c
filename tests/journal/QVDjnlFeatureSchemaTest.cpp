#include "JournalTestSupport.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using DjnlTest::FeatureDef;

std::vector<FeatureDef> AllDefs() {
    std::vector<FeatureDef> defs{DjnlTest::g_StartTimeDef, DjnlTest::g_DurationDef, DjnlTest::g_DeviceInfoDef};
    defs.insert(defs.end(), DjnlTest::g_aSampleDefs.begin(), DjnlTest::g_aSampleDefs.end());
    return defs;
}

std::string Name(const FeatureDef& def) {
    return std::string(def.m_pszName, def.m_pszName + std::wcslen(def.m_pszName));
}

TEST(QVDjnlFeatureSchemaTest, IsFeatureDefinedForEachOfTheThirteenFeatures) {
    const std::vector<FeatureDef> defs = AllDefs();
    ASSERT_EQ(defs.size(), 13u);
    for (const FeatureDef& def : defs) {
        SCOPED_TRACE(Name(def));
        EXPECT_TRUE(QVDjnlDeviceJournalCreator::IsFeatureDefined(def.AsFeature()));
    }
}

TEST(QVDjnlFeatureSchemaTest, IsFeatureDefinedIsFalseWhenAnyFieldDiffers) {
    for (const FeatureDef& def : AllDefs()) {
        SCOPED_TRACE(Name(def));
        QVClaFeature renamed = def.AsFeature();
        renamed.m_strName += L"x";
        EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(renamed)) << "name";
        QVClaFeature retyped = def.AsFeature();
        retyped.m_nType += 1;
        EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(retyped)) << "type code";
        QVClaFeature resized = def.AsFeature();
        resized.m_nSize += 1;
        EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(resized)) << "size";
        QVClaFeature reattributed = def.AsFeature();
        reattributed.m_nAttribute += 1;
        EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(reattributed)) << "attribute code";
    }
    // The attribute codes of the three time-difference features are not alike.
    EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(QVClaFeature(L"SignalValueDuration", 6015, 21, 0, 23)));
    EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(QVClaFeature(L"Time", 6000, 21, 0, 12)));
}

TEST(QVDjnlFeatureSchemaTest, IsFeatureDefinedIsFalseForIdsTheSchemaDoesNotList) {
    // A known name and definition under an unlisted id (6004 to 6010 are free ids).
    for (int32_t nId : {0, -1, 1, 11, 17, 5999, 6004, 6005, 6006, 6007, 6008, 6009, 6010, 6018, 6116}) {
        SCOPED_TRACE(nId);
        EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(QVClaFeature(L"Time", nId, 21, 0, 23)));
    }
    EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(QVClaFeature()));
}

// The writer's file, read with the archive alone: identity, features at
// their positions, defaults, no rows.
TEST(QVDjnlFeatureSchemaTest, NewLogHasTheSchemaAndItsDefaults) {
    DjnlTest::TempDir dir;
    const std::filesystem::path path = dir.File("schema.qvdjnl");
    { QVDjnlDeviceJournalCreator writer(path); }

    QVClaFile file(path, 0);
    ASSERT_TRUE(file.IsValid());
    ASSERT_TRUE(file.ReadHeaderAndFeatures());
    EXPECT_EQ(file.GetContentInfo(), (std::pair<uint16_t, uint16_t>(553, 3)));
    EXPECT_EQ(file.GetNrOfSamples(), 0);

    ASSERT_EQ(file.GetNrOfGlobalFeatures(), 2u + DjnlTest::g_nDeviceInfoSlots);
    std::vector<FeatureDef> globals{DjnlTest::g_StartTimeDef, DjnlTest::g_DurationDef};
    globals.insert(globals.end(), DjnlTest::g_nDeviceInfoSlots, DjnlTest::g_DeviceInfoDef);
    for (size_t i = 0; i < globals.size(); ++i) {
        SCOPED_TRACE("global position " + std::to_string(i));
        QVClaFeature feature;
        ASSERT_TRUE(file.GetGlobalFeature(i, &feature));
        EXPECT_TRUE(feature == globals[i].AsFeature()) << "id " << feature.m_nId;
    }
    ASSERT_EQ(file.GetNrOfSampleFeatures(), DjnlTest::g_aSampleDefs.size());
    for (size_t k = 0; k < DjnlTest::g_aSampleDefs.size(); ++k) {
        SCOPED_TRACE("sample position " + std::to_string(k));
        QVClaFeature feature;
        ASSERT_TRUE(file.GetSampleFeature(k, &feature));
        EXPECT_TRUE(feature == DjnlTest::g_aSampleDefs[k].AsFeature()) << "id " << feature.m_nId;
    }

    // Start time: the stored form of the invalid time, all 64 bytes.
    QVClaTypeTraits<QVCmnTime>::Bytes aExpectedStart{};
    QVClaTypeTraits<QVCmnTime>::Convert2Bytes(&aExpectedStart, QVCmnTime(QVCmnTime::EInit(0)));
    QVCmnTime tmStart(QVCmnTime::eInitNow);
    ASSERT_TRUE(file.GetGlobalData<QVCmnTime>(0, &tmStart));
    QVClaTypeTraits<QVCmnTime>::Bytes aStart{};
    QVClaTypeTraits<QVCmnTime>::Convert2Bytes(&aStart, tmStart);
    EXPECT_EQ(aStart, aExpectedStart);
    EXPECT_TRUE(tmStart == Djnl::g_tmInvalid);

    // Duration: count -1.
    QVCmnTimeDiff tdDuration(0);
    ASSERT_TRUE(file.GetGlobalData<QVCmnTimeDiff>(1, &tdDuration));
    EXPECT_EQ(tdDuration.GetTimeDiff(), -1);

    // Every device-info entry: the default device info, twelve bytes 0xFF.
    std::array<uint8_t, 12> aDefault;
    aDefault.fill(0xFF);
    for (size_t i = 0; i < DjnlTest::g_nDeviceInfoSlots; ++i) {
        std::array<uint8_t, 12> aBytes{};
        ASSERT_TRUE(file.GetGlobalData(static_cast<int32_t>(2 + i), aBytes.data(), aBytes.size())) << "entry " << i;
        ASSERT_EQ(aBytes, aDefault) << "entry " << i;
    }
}

}  // namespace
