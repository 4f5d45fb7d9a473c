// The reader on files made with the column archive library directly:
// features in another order, missing, repeated, in the wrong list, other
// content types and versions, and files that are no log at all.
#include "JournalTestSupport.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using DjnlTest::FeatureDef;
using DjnlTest::RawLog;
using DjnlTest::SameEvent;

// Hands out a copy, so a test can reverse, erase or append definitions without changing the shared
// table that the other tests start from.
std::vector<FeatureDef> SchemaSamples() {
    return std::vector<FeatureDef>(DjnlTest::g_aSampleDefs.begin(), DjnlTest::g_aSampleDefs.end());
}

// "StartTime" lands at position 0, "Duration" at 1 and the device infos from 2 on. Tests that
// write global data count on this: entry i of the device table is global position 2 + i.
std::vector<FeatureDef> SchemaGlobals(size_t nDeviceInfos) {
    std::vector<FeatureDef> globals{DjnlTest::g_StartTimeDef, DjnlTest::g_DurationDef};
    globals.insert(globals.end(), nDeviceInfos, DjnlTest::g_DeviceInfoDef);
    return globals;
}

// The corner cases come first, then twenty generated events, so an event's index here is its row
// in the file but not the number it was made from.
std::vector<QVDjnlEvent> SomeEvents() {
    std::vector<QVDjnlEvent> events = DjnlTest::CornerEvents();
    for (int64_t i = 0; i < 20; ++i) events.push_back(DjnlTest::MakeEvent(i));
    return events;
}

// The event as a reader returns it from a file without "SignalValueValid".
QVDjnlEvent WithoutValid(QVDjnlEvent event) {
    event.m_SignalValue.m_bValid = false;
    return event;
}

// The fixture for files written through RawLog. gtest builds a new fixture object for each test,
// so a test starts with its own TempDir; cases looping inside one test share it.
class QVDjnlDeviceJournalTest : public ::testing::Test {
protected:
    // RawLog and the readers of a test meet at this one path. Tests that loop over cases write
    // here again and again, and their event counts come out right only if each RawLog starts the
    // file anew.
    std::filesystem::path Path() const { return m_Dir.File("raw.qvcla"); }

    // Every event of the reader at Path(), compared with the expected ones.
    void ExpectEvents(const std::vector<QVDjnlEvent>& expected) const {
        // Opens a reader of its own, so the RawLog that wrote the file has to be gone by now. That
        // is why the tests put it in a block that ends before this call.
        const QVDjnlDeviceJournal reader(Path());
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // with its next check. An invalid reader reports -1 events and therefore stops here even
        // when no events are expected.
        ASSERT_EQ(reader.GetNrOfEvents(), static_cast<int64_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            QVDjnlEvent event;
            ASSERT_TRUE(reader.GetEvent(static_cast<int64_t>(i), &event));
            EXPECT_TRUE(SameEvent(event, expected[i])) << "event " << i;
        }
    }

    // Outlives the readers and writers local to a test body, because the fixture is destroyed
    // after the body has returned.
    DjnlTest::TempDir m_Dir;
};

TEST_F(QVDjnlDeviceJournalTest, FeaturesInAnotherOrderAmongUnknownOnes) {
    // Ids 6004 to 6010 and others belong to no feature and are skipped.
    std::vector<FeatureDef> samples = SchemaSamples();
    std::reverse(samples.begin(), samples.end());
    samples.insert(samples.begin() + 3, FeatureDef{L"Spare", 6004, Cla::g_nTypeInt64, 0, 12});
    samples.insert(samples.begin() + 7, FeatureDef{L"Spare", 6010, Cla::g_nTypeInt32, 0, 12});
    samples.push_back(FeatureDef{L"Other", 42, Cla::g_nTypeTimeDiff, 0, 0});
    const std::vector<FeatureDef> globals{DjnlTest::g_DeviceInfoDef,
                                          DjnlTest::g_DeviceInfoDef,
                                          FeatureDef{L"Other", 6005, Cla::g_nTypeTimeDiff, 0, 0},
                                          DjnlTest::g_DurationDef,
                                          DjnlTest::g_DeviceInfoDef,
                                          DjnlTest::g_StartTimeDef};
    const std::vector<QVDjnlEvent> events = SomeEvents();
    const std::vector<QVDjnlDeviceInfo> devices{{1, 2, -1}, {3, -1, 4}, {5, 6, -1}};
    const QVCmnTime tmStart = QVCmnTime::FromNanosecondsSinceEpoch(1'600'000'000'000'000'000);
    {
        RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, globals, samples);
        for (const QVDjnlEvent& event : events) raw.AddEvent(event);
        raw.SetDeviceInfo(0, devices[0]);
        raw.SetDeviceInfo(1, devices[1]);
        raw.SetDeviceInfo(4, devices[2]);
        raw.SetDuration(2, QVCmnTimeDiff(999));  // the unknown id 6005: not the duration
        raw.SetDuration(3, QVCmnTimeDiff(-77));
        raw.SetStartTime(5, tmStart);
        ASSERT_TRUE(raw.IsOk());
    }
    ExpectEvents(events);
    const QVDjnlDeviceJournal reader(Path());
    EXPECT_EQ(reader.GetDevicesInfo(), devices);
    EXPECT_TRUE(reader.GetStartTime() == tmStart);
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), -77);
    // The feature lists as the file holds them, unknown ones included, in
    // the file's order, each field as written.
    const std::pair<std::vector<QVClaFeature>, const std::vector<FeatureDef>*> aLists[] = {
        {reader.GetGlobalFeatures(), &globals}, {reader.GetSampleFeatures(), &samples}};
    for (const auto& [aInFile, paWritten] : aLists) {
        ASSERT_EQ(aInFile.size(), paWritten->size());
        for (size_t i = 0; i < aInFile.size(); ++i) {
            SCOPED_TRACE(i);
            const QVClaFeature expected = (*paWritten)[i].AsFeature();
            EXPECT_EQ(aInFile[i].m_nId, expected.m_nId);
            EXPECT_EQ(aInFile[i].m_strName, expected.m_strName);
            EXPECT_EQ(aInFile[i].m_nType, expected.m_nType);
            EXPECT_EQ(aInFile[i].m_nSize, expected.m_nSize);
            EXPECT_EQ(aInFile[i].m_nAttribute, expected.m_nAttribute);
        }
    }
}

TEST_F(QVDjnlDeviceJournalTest, MissingSampleFeatureReadsAsZeroBytes) {
    std::vector<FeatureDef> samples = SchemaSamples();
    // The features behind the removed one move up by one position, so this also shows that an
    // absent feature does not shift the values read for its neighbours.
    samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(DjnlTest::SamplePosition(Djnl::eCommandId)));
    const std::vector<QVDjnlEvent> events = SomeEvents();
    {
        RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, SchemaGlobals(1024), samples);
        for (const QVDjnlEvent& event : events) raw.AddEvent(event);
        ASSERT_TRUE(raw.IsOk());
    }
    std::vector<QVDjnlEvent> expected = events;
    for (QVDjnlEvent& event : expected) event.m_nCommandId = 0;  // not the -1 of Clear
    ExpectEvents(expected);
}

TEST_F(QVDjnlDeviceJournalTest, MissingFileWideFeaturesAndDeviceTable) {
    const std::vector<QVDjnlEvent> events = SomeEvents();
    {
        // The empty list leaves out "StartTime", "Duration" and the device infos together, while
        // the sample features stay complete.
        RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, {}, SchemaSamples());
        for (const QVDjnlEvent& event : events) raw.AddEvent(event);
        ASSERT_TRUE(raw.IsOk());
    }
    ExpectEvents(events);
    const QVDjnlDeviceJournal reader(Path());
    // The reader must count as valid although two of the entries that
    // QVDjnlFeatureIndices::IsValid asks for have no feature in this file. Tying the reader's
    // validity to that check would break here.
    EXPECT_TRUE(reader.IsValid());
    EXPECT_TRUE(reader.GetDevicesInfo().empty());
    EXPECT_TRUE(reader.GetStartTime() == Djnl::g_tmInvalid);
}

TEST_F(QVDjnlDeviceJournalTest, SignalValueValidIsReadFromItsFirstContentVersionOn) {
    struct Case {
        uint16_t m_nVersion;
        bool m_bReadsValid;
    };
    // Has to be constexpr: the sums in the case table are of type int, and brace initialisation
    // takes them into a uint16_t only as constants whose values fit.
    constexpr uint16_t nFirst = Djnl::g_nFirstVersionWithSignalValueValid;
    // With a first version of 1, nFirst - 2 would be -1 and fit no uint16_t. With 3, the cases
    // below are 0, 1 and 2 without the flag and 3, 4 and 65535 with it.
    static_assert(nFirst >= 2, "versions below the first are tried");
    const Case aCases[] = {{0, false},     {nFirst - 2, false}, {nFirst - 1, false},
                           {nFirst, true}, {nFirst + 1, true},  {0xFFFF, true}};
    const std::vector<QVDjnlEvent> events = SomeEvents();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_nVersion);
        {
            // "SignalValueValid" is in the file for each version, so where it reads as false the
            // version alone is the cause, not a missing feature.
            RawLog raw(Path(), Djnl::g_nContentType, c.m_nVersion, SchemaGlobals(1024), SchemaSamples());
            for (const QVDjnlEvent& event : events) raw.AddEvent(event);
            ASSERT_TRUE(raw.IsOk());
        }
        std::vector<QVDjnlEvent> expected = events;
        if (!c.m_bReadsValid) {
            for (QVDjnlEvent& event : expected) event = WithoutValid(event);
        }
        ExpectEvents(expected);
    }
}

TEST_F(QVDjnlDeviceJournalTest, AnyContentTypeIsMappedById) {
    const std::vector<QVDjnlEvent> events = SomeEvents();
    // The first and last uint16_t values are among the types tried. The content version stays the
    // current one, so "SignalValueValid" is expected back as written.
    for (uint16_t nType : {uint16_t{0}, uint16_t{1}, uint16_t{552}, uint16_t{554}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(nType);
        {
            RawLog raw(Path(), nType, Djnl::g_nContentVersion, SchemaGlobals(2), SchemaSamples());
            for (const QVDjnlEvent& event : events) raw.AddEvent(event);
            // Position 2 is the first of the two device-info features. The second, at 3, is left
            // unset and has to end the table, hence the single entry expected below.
            raw.SetDeviceInfo(2, {8, -1, 9});
            ASSERT_TRUE(raw.IsOk());
        }
        ExpectEvents(events);
        const QVDjnlDeviceJournal reader(Path());
        EXPECT_EQ(reader.GetDevicesInfo(), (std::vector<QVDjnlDeviceInfo>{{8, -1, 9}}));
    }
}

// Device-info features fill the slots in file order, counted among
// themselves; those beyond 1024 are skipped.
TEST_F(QVDjnlDeviceJournalTest, DeviceTableUsesTheFirst1024DeviceInfoFeatures) {
    constexpr size_t nDeviceInfos = 1030;
    constexpr size_t nStartTimePosition = 500;
    std::vector<FeatureDef> globals(nDeviceInfos, DjnlTest::g_DeviceInfoDef);
    // Splits the device infos: entries 0 to 499 sit at positions 0 to 499 and entries 500 to 1023
    // at 501 to 1024. The six at positions 1025 to 1030 are beyond the table.
    globals.insert(globals.begin() + nStartTimePosition, DjnlTest::g_StartTimeDef);
    const QVCmnTime tmStart = QVCmnTime::FromNanosecondsSinceEpoch(12345);
    std::vector<QVDjnlDeviceInfo> written;
    {
        RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, globals, SchemaSamples());
        for (size_t i = 0; i < globals.size(); ++i) {
            if (i == nStartTimePosition) continue;
            // The values name the position they were written to, so an entry taken from a
            // neighbouring position shows. Entry 500, for instance, comes from position 501 and
            // holds 501, -1, 502.
            written.emplace_back(static_cast<int32_t>(i), -1, static_cast<int32_t>(i + 1));
            raw.SetDeviceInfo(static_cast<int32_t>(i), written.back());
        }
        raw.SetStartTime(static_cast<int32_t>(nStartTimePosition), tmStart);
        ASSERT_TRUE(raw.IsOk());
    }
    const QVDjnlDeviceJournal reader(Path());
    const std::vector<QVDjnlDeviceInfo> table = reader.GetDevicesInfo();
    // Must be an ASSERT: the three-iterator std::equal below reads as many elements from "written"
    // as the table has, which is within bounds for 1024 of its 1030.
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), written.begin()));
    EXPECT_TRUE(reader.GetStartTime() == tmStart);
}

TEST_F(QVDjnlDeviceJournalTest, DeviceTableEndsAtTheFirstMissingOrInvalidEntry) {
    struct Case {
        const char* m_pszName;
        std::vector<QVDjnlDeviceInfo> m_aStored;  // one feature each
        // The length of the leading part of m_aStored that the reader should return.
        size_t m_nExpected;
    };
    // An invalid entry is not skipped: in the third case the sound {5, 6, -1} behind {1, 2, 3}
    // stays out, so the result is one entry, not two. In the last case nothing is left although
    // the second entry is sound.
    const std::vector<Case> aCases{
        {"three valid, no more features", {{1, 2, -1}, {3, -1, 4}, {5, 6, -1}}, 3},
        {"three valid, then a default", {{1, 2, -1}, {3, -1, 4}, {5, 6, -1}, {}}, 3},
        {"valid after an invalid one", {{1, 2, -1}, {1, 2, 3}, {5, 6, -1}}, 1},
        {"first invalid", {{-1, 2, -1}, {5, 6, -1}}, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        {
            RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, SchemaGlobals(c.m_aStored.size()),
                       SchemaSamples());
            // The 2 steps over "StartTime" and "Duration", which SchemaGlobals puts first.
            for (size_t i = 0; i < c.m_aStored.size(); ++i) raw.SetDeviceInfo(static_cast<int32_t>(2 + i), c.m_aStored[i]);
            ASSERT_TRUE(raw.IsOk());
        }
        const QVDjnlDeviceJournal reader(Path());
        const std::vector<QVDjnlDeviceInfo> expected(c.m_aStored.begin(),
                                                     c.m_aStored.begin() + static_cast<std::ptrdiff_t>(c.m_nExpected));
        EXPECT_EQ(reader.GetDevicesInfo(), expected);
    }
}

TEST_F(QVDjnlDeviceJournalTest, RepeatedIdsUseTheLaterFeature) {
    std::vector<FeatureDef> samples = SchemaSamples();
    // Stands at sample position 10, behind the ten of the schema; the earlier one keeps position
    // 0.
    samples.push_back(DjnlTest::SchemaDef(Djnl::eTime));  // a second "Time"
    std::vector<FeatureDef> globals = SchemaGlobals(1);
    globals.push_back(DjnlTest::g_StartTimeDef);  // a second "StartTime", at 3
    globals.push_back(DjnlTest::g_DurationDef);   // a second "Duration", at 4
    const std::vector<QVDjnlEvent> events = SomeEvents();
    const QVCmnTime tmStart = QVCmnTime::FromNanosecondsSinceEpoch(77);
    {
        RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, globals, samples);
        for (size_t i = 0; i < events.size(); ++i) {
            raw.AddEvent(events[i]);
            // Has to follow AddEvent, which creates the row. A reader that took the earlier
            // feature would then return a time of 0x1111, or 4369, for each event.
            raw.OverwriteTimeDiff(0, static_cast<int64_t>(i), 0x1111);  // the earlier "Time"
        }
        // The earlier features get the value 1 and the later ones 77 and 4, so the checks below
        // tell which of the two was used.
        raw.SetStartTime(0, QVCmnTime::FromNanosecondsSinceEpoch(1));
        raw.SetStartTime(3, tmStart);
        raw.SetDuration(1, QVCmnTimeDiff(1));
        raw.SetDuration(4, QVCmnTimeDiff(4));
        ASSERT_TRUE(raw.IsOk());
    }
    ExpectEvents(events);
    const QVDjnlDeviceJournal reader(Path());
    EXPECT_TRUE(reader.GetStartTime() == tmStart);
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), 4);
}

// A feature counts only in its own list. Each stray feature below sits where
// a reader that mapped it would read something visibly wrong.
TEST_F(QVDjnlDeviceJournalTest, FeaturesInTheWrongListAreIgnored) {
    using DjnlTest::SchemaDef;
    const FeatureDef globalTime = SchemaDef(Djnl::eTime);
    // "Time" takes position 0 on purpose. If the reader mapped it as a sample feature, it would
    // read sample position 0, where the equally wide stray "StartTime" lies, instead of giving
    // zero.
    const std::vector<FeatureDef> globals{globalTime, DjnlTest::g_StartTimeDef, DjnlTest::g_DurationDef,
                                          DjnlTest::g_DeviceInfoDef, DjnlTest::g_DeviceInfoDef};
    // The two global features as 8- and 4-byte sample features.
    FeatureDef sampleStartTime = SchemaDef(Djnl::eStartTime);
    sampleStartTime.m_nType = Cla::g_nTypeTimeDiff;
    FeatureDef sampleDeviceInfo = SchemaDef(Djnl::eDeviceInfo);
    sampleDeviceInfo.m_nType = Cla::g_nTypeInt32;
    // The 12-byte size belonged to the type just replaced. An Int32 gets its width from the type
    // code, as the other fixed-width definitions with size 0 do.
    sampleDeviceInfo.m_nSize = 0;
    // The strays sit at 0 and 3. Mapped as global features, "StartTime" would point at the global
    // "Time", and the device info at global position 3, which would repeat devices[0] as a third
    // table entry. The sample "Time" is left out altogether.
    const std::vector<FeatureDef> samples{sampleStartTime,
                                          SchemaDef(Djnl::eSignalValueLongLong),
                                          SchemaDef(Djnl::eDeviceId),
                                          sampleDeviceInfo,
                                          SchemaDef(Djnl::eCommandId),
                                          SchemaDef(Djnl::eSignalId),
                                          SchemaDef(Djnl::eSignalValueValid),
                                          SchemaDef(Djnl::eSignalValueType),
                                          SchemaDef(Djnl::eSignalValueBoolean),
                                          SchemaDef(Djnl::eSignalValueDouble),
                                          SchemaDef(Djnl::eSignalValueDuration)};
    const std::vector<QVDjnlEvent> events = SomeEvents();
    const std::vector<QVDjnlDeviceInfo> devices{{1, 2, -1}, {3, -1, 4}};
    const QVCmnTime tmStart = QVCmnTime::FromNanosecondsSinceEpoch(31);
    {
        RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, globals, samples);
        for (const QVDjnlEvent& event : events) raw.AddEvent(event);
        raw.SetDuration(0, QVCmnTimeDiff(5));  // the global "Time"
        raw.SetStartTime(1, tmStart);
        raw.SetDuration(2, QVCmnTimeDiff(6));
        raw.SetDeviceInfo(3, devices[0]);
        raw.SetDeviceInfo(4, devices[1]);
        ASSERT_TRUE(raw.IsOk());
    }
    std::vector<QVDjnlEvent> expected = events;
    for (QVDjnlEvent& event : expected) event.m_tdTime = QVCmnTimeDiff(0);  // no sample "Time"
    ExpectEvents(expected);
    const QVDjnlDeviceJournal reader(Path());
    EXPECT_TRUE(reader.GetStartTime() == tmStart);
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), 6);
    EXPECT_EQ(reader.GetDevicesInfo(), devices);
}

// The event field that sample feature e holds, set to what an absent
// feature reads as: zero bytes.
void ZeroField(Djnl::ESchemaFeature e, QVDjnlEvent* pEvent) {
    QVDjnlSignalValue& value = pEvent->m_SignalValue;
    switch (e) {
    case Djnl::eTime: pEvent->m_tdTime = QVCmnTimeDiff(0); break;
    case Djnl::eDeviceId: pEvent->m_nDeviceId = 0; break;
    case Djnl::eCommandId: pEvent->m_nCommandId = 0; break;
    case Djnl::eSignalId: pEvent->m_nSignalId = 0; break;
    case Djnl::eSignalValueValid: value.m_bValid = false; break;
    case Djnl::eSignalValueType: value.m_nType = 0; break;
    case Djnl::eSignalValueBoolean: value.m_bValue = false; break;
    case Djnl::eSignalValueLongLong: value.m_llValue = 0; break;
    case Djnl::eSignalValueDouble: value.m_dValue = 0.0; break;
    case Djnl::eSignalValueDuration: value.m_tdValue = QVCmnTimeDiff(0); break;
    // The three global features have no field in an event. ADD_FAILURE records the mistake and
    // lets the test run on with the event unchanged.
    default: ADD_FAILURE() << "not a sample feature: " << e; break;
    }
}

// A feature of a known id whose type code gives it another width than the
// schema's is matched by its id, but no read of it succeeds, so it reads as
// an absent feature does; as the later of two, it also hides a sound one.
TEST_F(QVDjnlDeviceJournalTest, SampleFeatureOfAnotherWidthReadsAsAbsent) {
    const std::vector<QVDjnlEvent> events = SomeEvents();
    for (size_t k = 0; k < Djnl::g_nSampleSchemaFeatures; ++k) {
        // The enumeration lists the three global features before the sample ones, so k = 0 gives
        // eTime and k is also the feature's position in SchemaSamples.
        const auto e = static_cast<Djnl::ESchemaFeature>(Djnl::g_nGlobalSchemaFeatures + k);
        FeatureDef other = DjnlTest::SchemaDef(e);
        // Picks a width that differs in each case: 4-byte features become 8 bytes wide, while the
        // 8-byte and 1-byte ones become 4 bytes wide.
        other.m_nType = Djnl::g_aSchemaFeatures[e].m_nWidth == 4 ? Cla::g_nTypeInt64 : Cla::g_nTypeInt32;
        for (const bool bAfterSound : {false, true}) {
            SCOPED_TRACE(std::string(Djnl::g_aSchemaFeatures[e].m_pszName) +
                         (bAfterSound ? ", after a sound one" : ", alone"));
            std::vector<FeatureDef> samples = SchemaSamples();
            if (bAfterSound) {
                // Goes to position 10, behind the sound feature of the same id. As the later one
                // wins, the reader ends up with a feature it cannot read although a good one
                // exists.
                samples.push_back(other);
            } else {
                samples[k] = other;
            }
            {
                RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, SchemaGlobals(1), samples);
                for (const QVDjnlEvent& event : events) raw.AddEvent(event);
                ASSERT_TRUE(raw.IsOk());
            }
            std::vector<QVDjnlEvent> expected = events;
            for (QVDjnlEvent& event : expected) ZeroField(e, &event);
            ExpectEvents(expected);
        }
    }
}

TEST_F(QVDjnlDeviceJournalTest, GlobalFeaturesOfAnotherWidthReadAsAbsent) {
    FeatureDef startTime = DjnlTest::g_StartTimeDef;  // 8 bytes, not 64
    startTime.m_nType = Cla::g_nTypeTimeDiff;
    FeatureDef duration = DjnlTest::g_DurationDef;  // 4 bytes, not 8
    duration.m_nType = Cla::g_nTypeInt32;
    FeatureDef deviceInfo = DjnlTest::g_DeviceInfoDef;  // 8 bytes, not 12
    deviceInfo.m_nSize = 8;
    // The unreadable device info stands at position 3 between two sound ones, so the result shows
    // whether it ends the table or is merely skipped.
    const std::vector<FeatureDef> globals{startTime, duration, DjnlTest::g_DeviceInfoDef, deviceInfo,
                                          DjnlTest::g_DeviceInfoDef};
    const std::vector<QVDjnlDeviceInfo> devices{{1, 2, -1}, {3, -1, 4}};
    {
        RawLog raw(Path(), Djnl::g_nContentType, Djnl::g_nContentVersion, globals, SchemaSamples());
        // Written through the archive file in the types these features now declare. Real values
        // are stored, so the defaults expected below cannot come from data that was simply never
        // there.
        ASSERT_TRUE(raw.File().SetGlobalData<QVCmnTimeDiff>(0, QVCmnTimeDiff(12345)));
        ASSERT_TRUE(raw.File().SetGlobalData<int32_t>(1, 77));
        raw.SetDeviceInfo(2, devices[0]);
        const std::array<uint8_t, 8> aEight{1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(raw.File().SetGlobalData(3, aEight.data(), aEight.size()));
        raw.SetDeviceInfo(4, devices[1]);
        ASSERT_TRUE(raw.IsOk());
    }
    const QVDjnlDeviceJournal reader(Path());
    ASSERT_TRUE(reader.IsValid());
    // The two failures show differently: an unreadable start time gives the invalid time, an
    // unreadable duration a count of 0. Callers cannot tell that 0 from a duration really stored
    // as zero.
    EXPECT_TRUE(reader.GetStartTime() == Djnl::g_tmInvalid);
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), 0);  // the zero bytes, not the -1 of "never set"
    // The entry that cannot be read ends the table, as a missing one does.
    EXPECT_EQ(reader.GetDevicesInfo(), std::vector<QVDjnlDeviceInfo>{devices[0]});
}

TEST_F(QVDjnlDeviceJournalTest, IndicesOutOfRangeGiveFalseAndAClearedEvent) {
    {
        QVDjnlDeviceJournalCreator writer(Path());
        ASSERT_EQ(writer.AddEvents({DjnlTest::MakeEvent(0), DjnlTest::MakeEvent(1), DjnlTest::MakeEvent(2)}), 3u);
    }
    const QVDjnlDeviceJournal reader(Path());
    // Three events make 0 to 2 the valid indices; 3 is the first one past the end. The two
    // extremes would expose index arithmetic that overflows or a narrowing to a smaller type.
    for (int64_t llIndex : {int64_t{-1}, int64_t{3}, int64_t{4}, std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(llIndex);
        EXPECT_FALSE(reader.IsEventIndexValid(llIndex));
        // Filled beforehand, so that the comparison with a default event proves GetEvent cleared
        // it rather than left it alone.
        QVDjnlEvent event = DjnlTest::MakeEvent(9);
        EXPECT_FALSE(reader.GetEvent(llIndex, &event));
        EXPECT_TRUE(event == QVDjnlEvent());
    }
    // The last valid index still works after the refused ones, so a wrong index leaves the reader
    // usable.
    QVDjnlEvent event;
    EXPECT_TRUE(reader.GetEvent(2, &event));
    EXPECT_TRUE(SameEvent(event, DjnlTest::MakeEvent(2)));
}

TEST_F(QVDjnlDeviceJournalTest, FilesThatAreNoLogGiveAnInvalidReader) {
    const std::filesystem::path missing = m_Dir.File("missing.qvdjnl");
    const std::filesystem::path empty = m_Dir.File("empty.qvdjnl");
    const std::filesystem::path folder = m_Dir.File("folder.qvdjnl");
    const std::filesystem::path noise = m_Dir.File("noise.qvdjnl");
    std::ofstream(empty, std::ios::binary).flush();
    std::filesystem::create_directory(folder);
    {
        std::mt19937 random(20261223);
        std::ofstream out(noise, std::ios::binary);
        for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(random() & 0xFF));
    }
    for (const std::filesystem::path& path : {missing, empty, folder, noise}) {
        SCOPED_TRACE(path.filename().string());
        std::unique_ptr<QVDjnlDeviceJournal> pReader;
        ASSERT_NO_THROW(pReader = std::make_unique<QVDjnlDeviceJournal>(path));
        const QVDjnlDeviceJournal& reader = *pReader;
        EXPECT_FALSE(reader.IsValid());
        EXPECT_EQ(reader.GetNrOfEvents(), -1);
        EXPECT_FALSE(reader.IsEventIndexValid(0));
        EXPECT_FALSE(reader.IsEventIndexValid(-1));
        QVDjnlEvent event = DjnlTest::MakeEvent(1);
        EXPECT_FALSE(reader.GetEvent(0, &event));
        EXPECT_TRUE(event == QVDjnlEvent());
        EXPECT_TRUE(reader.GetDevicesInfo().empty());
        EXPECT_TRUE(reader.GetGlobalFeatures().empty());
        EXPECT_TRUE(reader.GetSampleFeatures().empty());
        EXPECT_TRUE(reader.GetStartTime() == Djnl::g_tmInvalid);
        EXPECT_FALSE(pReader->Flush());
    }
    // Opening changed nothing at the paths.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_EQ(std::filesystem::file_size(noise), 64u * 1024u);
}

}  // namespace
