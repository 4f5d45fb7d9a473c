/*
 * Pins down the log's schema from two sides, with the definitions of the test support as the
 * reference. The first tests ask IsFeatureDefined about sound definitions, about ones with a
 * single field changed and about known definitions under other ids. The last one lets the writer
 * create an empty log, closes it and reads it back with the archive class alone, so that a mistake
 * shared by writer and reader cannot hide. It compares the features position by position and the
 * stored defaults as values or bytes.
 */
#include "JournalTestSupport.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <limits>
#include <string>
#include <vector>

namespace {

using DjnlTest::FeatureDef;

// Holds the device info once, which makes 3 + 10 = 13 definitions. A file repeats that feature for
// each table slot, so this list is not a file's feature list.
std::vector<FeatureDef> AllDefs() {
    std::vector<FeatureDef> defs{DjnlTest::g_StartTimeDef, DjnlTest::g_DurationDef, DjnlTest::g_DeviceInfoDef};
    defs.insert(defs.end(), DjnlTest::g_aSampleDefs.begin(), DjnlTest::g_aSampleDefs.end());
    return defs;
}

std::string Name(const FeatureDef& def) {
    // Narrows the name character by character, which is right for ASCII names; it serves for trace
    // output only.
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
        // Each changed copy starts from the sound definition, so just one field differs and a
        // false answer can be put down to that field.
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
    // The attribute codes of the three time-difference features are not
    // alike: neither takes the other's.
    QVClaFeature durationAsTime = DjnlTest::SchemaDef(Djnl::eSignalValueDuration).AsFeature();
    durationAsTime.m_nAttribute = DjnlTest::SchemaDef(Djnl::eTime).m_nAttribute;
    // Makes sure the two attribute codes do differ. If they were equal, the swap would change
    // nothing and the check below would fail for a misleading reason.
    ASSERT_NE(durationAsTime.m_nAttribute, DjnlTest::SchemaDef(Djnl::eSignalValueDuration).m_nAttribute);
    EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(durationAsTime));
    QVClaFeature timeAsDuration = DjnlTest::SchemaDef(Djnl::eTime).AsFeature();
    timeAsDuration.m_nAttribute = DjnlTest::SchemaDef(Djnl::eSignalValueDuration).m_nAttribute;
    EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(timeAsDuration));
}

// Each definition is known under its own id only: under every other id
// (free ids such as 6004 to 6010, the other features' ids, the extremes)
// it is not the schema's.
TEST(QVDjnlFeatureSchemaTest, IsFeatureDefinedIsFalseUnderAnyOtherId) {
    // The extremes join the range from -2 to 7000, which makes 7005 ids for each definition.
    std::vector<int32_t> ids{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    for (int32_t nId = -2; nId <= 7000; ++nId) ids.push_back(nId);
    for (const FeatureDef& def : AllDefs()) {
        SCOPED_TRACE(Name(def));
        QVClaFeature feature = def.AsFeature();
        size_t nDefined = 0;
        for (int32_t nId : ids) {
            feature.m_nId = nId;
            const bool bDefined = QVDjnlDeviceJournalCreator::IsFeatureDefined(feature);
            if (bDefined) ++nDefined;
            // Reports just the ids with a wrong answer and carries on, so one run lists them
            // together.
            if (bDefined != (nId == def.m_nId)) ADD_FAILURE() << "id " << nId << " gives " << bDefined;
        }
        // Needed besides the loop's own check: a definition whose id is missing from the list
        // would pass the loop with false throughout, and the count of 0 gives that away.
        EXPECT_EQ(nDefined, 1u);
    }
    EXPECT_FALSE(QVDjnlDeviceJournalCreator::IsFeatureDefined(QVClaFeature()));
}

// The writer's file, read with the archive alone: identity, features at
// their positions, defaults, no rows.
TEST(QVDjnlFeatureSchemaTest, NewLogHasTheSchemaAndItsDefaults) {
    DjnlTest::TempDir dir;
    const std::filesystem::path path = dir.File("schema.qvdjnl");
    { QVDjnlDeviceJournalCreator writer(path); }

    // The writer was destroyed at the end of the block above, so this sees what it left on disk.
    QVClaFile file(path, 0);
    ASSERT_TRUE(file.IsValid());
    ASSERT_TRUE(file.ReadHeaderAndFeatures());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ(file.GetContentInfo(), (std::pair<uint16_t, uint16_t>(Djnl::g_nContentType, Djnl::g_nContentVersion)));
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
    // Starts from the current time, so a read that reported success without filling it in would
    // not pass for the stored invalid time.
    QVCmnTime tmStart(QVCmnTime::eInitNow);
    ASSERT_TRUE(file.GetGlobalData<QVCmnTime>(0, &tmStart));
    QVClaTypeTraits<QVCmnTime>::Bytes aStart{};
    QVClaTypeTraits<QVCmnTime>::Convert2Bytes(&aStart, tmStart);
    EXPECT_EQ(aStart, aExpectedStart);
    EXPECT_TRUE(tmStart == Djnl::g_tmInvalid);

    // Duration: count -1.
    QVCmnTimeDiff tdDuration(0);
    // Starts at 0, so the -1 expected below has to come from the file.
    ASSERT_TRUE(file.GetGlobalData<QVCmnTimeDiff>(1, &tdDuration));
    EXPECT_EQ(tdDuration.GetTimeDiff(), -1);

    // Every device-info entry: the default device info, twelve bytes 0xFF.
    Djnl::DeviceInfoBytes aDefault;
    // Read as three 32-bit integers, twelve bytes of 0xFF are -1, -1, -1.
    aDefault.fill(0xFF);
    for (size_t i = 0; i < DjnlTest::g_nDeviceInfoSlots; ++i) {
        Djnl::DeviceInfoBytes aBytes{};
        // The buffer is zeroed anew for each entry, so bytes from the entry before cannot make a
        // bad read look right. The 2 skips "StartTime" and "Duration".
        ASSERT_TRUE(file.GetGlobalData(static_cast<int32_t>(2 + i), aBytes.data(), aBytes.size())) << "entry " << i;
        ASSERT_EQ(aBytes, aDefault) << "entry " << i;
    }
}

}  // namespace
