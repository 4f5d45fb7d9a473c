// The reader on files made with the column archive library directly:
// features in another order, missing, repeated, in the wrong list, other
// content types and versions, and files that are no log at all.
#include "JournalTestSupport.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using DjnlTest::FeatureDef;
using DjnlTest::RawLog;
using DjnlTest::SameEvent;

std::vector<FeatureDef> SchemaSamples() {
    return std::vector<FeatureDef>(DjnlTest::g_aSampleDefs.begin(), DjnlTest::g_aSampleDefs.end());
}

std::vector<FeatureDef> SchemaGlobals(size_t nDeviceInfos) {
    std::vector<FeatureDef> globals{DjnlTest::g_StartTimeDef, DjnlTest::g_DurationDef};
    globals.insert(globals.end(), nDeviceInfos, DjnlTest::g_DeviceInfoDef);
    return globals;
}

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

class QVDjnlDeviceJournalTest : public ::testing::Test {
protected:
    std::filesystem::path Path() const { return m_Dir.File("raw.qvcla"); }

    // Every event of the reader at Path(), compared with the expected ones.
    void ExpectEvents(const std::vector<QVDjnlEvent>& expected) const {
        const QVDjnlDeviceJournal reader(Path());
        ASSERT_EQ(reader.GetNrOfEvents(), static_cast<int64_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            QVDjnlEvent event;
            ASSERT_TRUE(reader.GetEvent(static_cast<int64_t>(i), &event));
            EXPECT_TRUE(SameEvent(event, expected[i])) << "event " << i;
        }
    }

    DjnlTest::TempDir m_Dir;
};

TEST_F(QVDjnlDeviceJournalTest, FeaturesInAnotherOrderAmongUnknownOnes) {
    // Ids 6004 to 6010 and others belong to no feature and are skipped.
    std::vector<FeatureDef> samples = SchemaSamples();
    std::reverse(samples.begin(), samples.end());
    samples.insert(samples.begin() + 3, FeatureDef{L"Spare", 6004, 10, 0, 12});
    samples.insert(samples.begin() + 7, FeatureDef{L"Spare", 6010, 5, 0, 12});
    samples.push_back(FeatureDef{L"Other", 42, 21, 0, 0});
    const std::vector<FeatureDef> globals{DjnlTest::g_DeviceInfoDef, DjnlTest::g_DeviceInfoDef,
                                          FeatureDef{L"Other", 6005, 21, 0, 0}, DjnlTest::g_DurationDef,
                                          DjnlTest::g_DeviceInfoDef, DjnlTest::g_StartTimeDef};
    const std::vector<QVDjnlEvent> events = SomeEvents();
    const std::vector<QVDjnlDeviceInfo> devices{{1, 2, -1}, {3, -1, 4}, {5, 6, -1}};
    const QVCmnTime tmStart = QVCmnTime::FromNanosecondsSinceEpoch(1'600'000'000'000'000'000);
    {
        RawLog raw(Path(), 553, 3, globals, samples);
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
}

TEST_F(QVDjnlDeviceJournalTest, MissingSampleFeatureReadsAsZeroBytes) {
    std::vector<FeatureDef> samples = SchemaSamples();
    samples.erase(samples.begin() + 2);  // "CommandId"
    const std::vector<QVDjnlEvent> events = SomeEvents();
    {
        RawLog raw(Path(), 553, 3, SchemaGlobals(1024), samples);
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
        RawLog raw(Path(), 553, 3, {}, SchemaSamples());
        for (const QVDjnlEvent& event : events) raw.AddEvent(event);
        ASSERT_TRUE(raw.IsOk());
    }
    ExpectEvents(events);
    const QVDjnlDeviceJournal reader(Path());
    EXPECT_TRUE(reader.IsValid());
    EXPECT_TRUE(reader.GetDevicesInfo().empty());
    EXPECT_TRUE(reader.GetStartTime() == Djnl::g_tmInvalid);
}

TEST_F(QVDjnlDeviceJournalTest, SignalValueValidIsReadFromContentVersion3On) {
    struct Case {
        uint16_t m_nVersion;
        bool m_bReadsValid;
    };
    const Case aCases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {0xFFFF, true}};
    const std::vector<QVDjnlEvent> events = SomeEvents();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_nVersion);
        {
            RawLog raw(Path(), 553, c.m_nVersion, SchemaGlobals(1024), SchemaSamples());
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
    for (uint16_t nType : {uint16_t{0}, uint16_t{1}, uint16_t{552}, uint16_t{554}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(nType);
        {
            RawLog raw(Path(), nType, 3, SchemaGlobals(2), SchemaSamples());
            for (const QVDjnlEvent& event : events) raw.AddEvent(event);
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
    globals.insert(globals.begin() + nStartTimePosition, DjnlTest::g_StartTimeDef);
    const QVCmnTime tmStart = QVCmnTime::FromNanosecondsSinceEpoch(12345);
    std::vector<QVDjnlDeviceInfo> written;
    {
        RawLog raw(Path(), 553, 3, globals, SchemaSamples());
        for (size_t i = 0; i < globals.size(); ++i) {
            if (i == nStartTimePosition) continue;
            written.emplace_back(static_cast<int32_t>(i), -1, static_cast<int32_t>(i + 1));
            raw.SetDeviceInfo(static_cast<int32_t>(i), written.back());
        }
        raw.SetStartTime(static_cast<int32_t>(nStartTimePosition), tmStart);
        ASSERT_TRUE(raw.IsOk());
    }
    const QVDjnlDeviceJournal reader(Path());
    const std::vector<QVDjnlDeviceInfo> table = reader.GetDevicesInfo();
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), written.begin()));
    EXPECT_TRUE(reader.GetStartTime() == tmStart);
}

TEST_F(QVDjnlDeviceJournalTest, DeviceTableEndsAtTheFirstMissingOrInvalidEntry) {
    struct Case {
        const char* m_pszName;
        std::vector<QVDjnlDeviceInfo> m_aStored;  // one feature each
        size_t m_nExpected;
    };
    const std::vector<Case> aCases{
        {"three valid, no more features", {{1, 2, -1}, {3, -1, 4}, {5, 6, -1}}, 3},
        {"three valid, then a default", {{1, 2, -1}, {3, -1, 4}, {5, 6, -1}, {}}, 3},
        {"valid after an invalid one", {{1, 2, -1}, {1, 2, 3}, {5, 6, -1}}, 1},
        {"first invalid", {{-1, 2, -1}, {5, 6, -1}}, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        {
            RawLog raw(Path(), 553, 3, SchemaGlobals(c.m_aStored.size()), SchemaSamples());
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
    samples.push_back(DjnlTest::g_aSampleDefs[0]);  // a second "Time"
    std::vector<FeatureDef> globals = SchemaGlobals(1);
    globals.push_back(DjnlTest::g_StartTimeDef);  // a second "StartTime", at 3
    globals.push_back(DjnlTest::g_DurationDef);   // a second "Duration", at 4
    const std::vector<QVDjnlEvent> events = SomeEvents();
    const QVCmnTime tmStart = QVCmnTime::FromNanosecondsSinceEpoch(77);
    {
        RawLog raw(Path(), 553, 3, globals, samples);
        for (size_t i = 0; i < events.size(); ++i) {
            raw.AddEvent(events[i]);
            raw.OverwriteTimeDiff(0, static_cast<int64_t>(i), 0x1111);  // the earlier "Time"
        }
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
    const FeatureDef globalTime{L"Time", 6000, 21, 0, 23};
    const std::vector<FeatureDef> globals{globalTime, DjnlTest::g_StartTimeDef, DjnlTest::g_DurationDef,
                                          DjnlTest::g_DeviceInfoDef, DjnlTest::g_DeviceInfoDef};
    const FeatureDef sampleStartTime{L"StartTime", 10, 21, 0, 0};
    const FeatureDef sampleDeviceInfo{L"DeviceInfo", 6016, 5, 0, 12};
    const std::vector<FeatureDef> samples{sampleStartTime,
                                          DjnlTest::g_aSampleDefs[7],  // "SignalValueLongLong"
                                          DjnlTest::g_aSampleDefs[1],  // "DeviceId"
                                          sampleDeviceInfo,
                                          DjnlTest::g_aSampleDefs[2],
                                          DjnlTest::g_aSampleDefs[3],
                                          DjnlTest::g_aSampleDefs[4],
                                          DjnlTest::g_aSampleDefs[5],
                                          DjnlTest::g_aSampleDefs[6],
                                          DjnlTest::g_aSampleDefs[8],
                                          DjnlTest::g_aSampleDefs[9]};
    const std::vector<QVDjnlEvent> events = SomeEvents();
    const std::vector<QVDjnlDeviceInfo> devices{{1, 2, -1}, {3, -1, 4}};
    const QVCmnTime tmStart = QVCmnTime::FromNanosecondsSinceEpoch(31);
    {
        RawLog raw(Path(), 553, 3, globals, samples);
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

TEST_F(QVDjnlDeviceJournalTest, IndicesOutOfRangeGiveFalseAndAClearedEvent) {
    {
        QVDjnlDeviceJournalCreator writer(Path());
        ASSERT_EQ(writer.AddEvents({DjnlTest::MakeEvent(0), DjnlTest::MakeEvent(1), DjnlTest::MakeEvent(2)}), 3u);
    }
    const QVDjnlDeviceJournal reader(Path());
    for (int64_t llIndex : {int64_t{-1}, int64_t{3}, int64_t{4}, std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(llIndex);
        EXPECT_FALSE(reader.IsEventIndexValid(llIndex));
        QVDjnlEvent event = DjnlTest::MakeEvent(9);
        EXPECT_FALSE(reader.GetEvent(llIndex, &event));
        EXPECT_TRUE(event == QVDjnlEvent());
    }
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
        EXPECT_TRUE(reader.GetStartTime() == Djnl::g_tmInvalid);
        EXPECT_FALSE(pReader->Flush());
    }
    // Opening changed nothing at the paths.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_EQ(std::filesystem::file_size(noise), 64u * 1024u);
}

}  // namespace
