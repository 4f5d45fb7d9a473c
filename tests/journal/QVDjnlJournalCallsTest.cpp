// Writer and reader against a scripted file: which calls they make, in
// which order, and what they answer when chosen calls fail.
#include "JournalTestSupport.h"
#include "ScriptedClaFile.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DjnlScripted::Call;
using DjnlScripted::PathState;

constexpr const char* g_pszPath = "scripted.qvdjnl";

// Widths of the ten sample values, in the order of a row.
std::vector<size_t> RowWidths() {
    std::vector<size_t> widths;
    for (const Djnl::SchemaFeature& feature : Djnl::g_aSchemaFeatures) {
        if (!feature.m_bGlobal) widths.push_back(feature.m_nWidth);
    }
    return widths;
}
const std::vector<size_t> g_aRowWidths = RowWidths();

constexpr size_t g_nDeviceInfos = Djnl::g_aSchemaFeatures[Djnl::eDeviceInfo].m_nCount;
constexpr size_t g_nSingleGlobals = Djnl::g_nGlobalSchemaFeatures - 1;  // "StartTime", "Duration"
constexpr size_t g_nDeviceInfoWidth = Djnl::g_aSchemaFeatures[Djnl::eDeviceInfo].m_nWidth;

class QVDjnlJournalCallsTest : public ::testing::Test {
protected:
    void SetUp() override { DjnlScripted::ResetAll(); }
    void TearDown() override { DjnlScripted::ResetAll(); }

    static PathState& State() { return DjnlScripted::StateOf(g_pszPath); }

    // The calls made after the first nFirst ones.
    static std::vector<Call> CallsSince(size_t nFirst) {
        const std::vector<Call>& calls = State().m_aCalls;
        return std::vector<Call>(calls.begin() + static_cast<std::ptrdiff_t>(nFirst), calls.end());
    }
    static std::vector<std::string> Ops(const std::vector<Call>& calls) {
        std::vector<std::string> ops;
        for (const Call& call : calls) ops.push_back(call.m_strOp);
        return ops;
    }
};

TEST_F(QVDjnlJournalCallsTest, ConstructionDefinesTheSchemaBetweenClearAndHeaderWrite) {
    { QVDjnlDeviceJournalCreator writer(g_pszPath); }
    const std::vector<Call>& calls = State().m_aCalls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().m_strOp, "Create");
    EXPECT_EQ(calls.front().m_nIndex, Djnl::g_nContentType);
    EXPECT_EQ(calls.front().m_llRow, Djnl::g_nContentVersion);
    EXPECT_EQ(calls.front().m_nBytes, 0u);   // the trailing size argument
    EXPECT_EQ(calls[1].m_strOp, "ClearData");
    ASSERT_EQ(calls[calls.size() - 2].m_strOp, "WriteHeaderAndFeatures");
    EXPECT_EQ(calls.back().m_strOp, "Destroy");  // and no flush

    // Adds in schema order, then the defaults, then nothing else.
    std::vector<std::string> expectedOps{"Create", "ClearData"};
    expectedOps.insert(expectedOps.end(), g_nSingleGlobals + g_nDeviceInfos, "AddGlobalFeature");
    expectedOps.insert(expectedOps.end(), Djnl::g_nSampleSchemaFeatures, "AddSampleFeature");
    expectedOps.insert(expectedOps.end(), g_nSingleGlobals + g_nDeviceInfos, "SetGlobalData");
    expectedOps.push_back("WriteHeaderAndFeatures");
    expectedOps.push_back("Destroy");
    EXPECT_EQ(Ops(calls), expectedOps);

    const std::vector<Call> sets = State().CallsOf("SetGlobalData");
    ASSERT_EQ(sets.size(), g_nSingleGlobals + g_nDeviceInfos);
    EXPECT_EQ(sets[0].m_nIndex, 0);
    EXPECT_EQ(sets[0].m_nBytes, Djnl::g_aSchemaFeatures[Djnl::eStartTime].m_nWidth);
    EXPECT_EQ(sets[1].m_nIndex, 1);
    EXPECT_EQ(sets[1].m_aBytes, std::vector<uint8_t>(Djnl::g_aSchemaFeatures[Djnl::eDuration].m_nWidth, 0xFF));
    for (size_t i = 0; i < g_nDeviceInfos; ++i) {
        ASSERT_EQ(sets[2 + i].m_nIndex, static_cast<int32_t>(2 + i));
        ASSERT_EQ(sets[2 + i].m_aBytes, std::vector<uint8_t>(g_nDeviceInfoWidth, 0xFF)) << "entry " << i;
    }
}

TEST_F(QVDjnlJournalCallsTest, AddEventAsksTheRowOnceAndWritesTenValuesThere) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    ASSERT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);
    const size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(1)), 1);
    const std::vector<Call> calls = CallsSince(nFirst);
    ASSERT_EQ(calls.size(), 1 + Djnl::g_nSampleSchemaFeatures);
    EXPECT_EQ(calls[0].m_strOp, "GetNrOfSamples");
    for (size_t i = 0; i < Djnl::g_nSampleSchemaFeatures; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[1 + i].m_strOp, "SetSampleData");
        EXPECT_EQ(calls[1 + i].m_nIndex, static_cast<int32_t>(i));  // the file's positions, in schema order
        EXPECT_EQ(calls[1 + i].m_llRow, 1);
        EXPECT_EQ(calls[1 + i].m_nBytes, g_aRowWidths[i]);
    }
}

TEST_F(QVDjnlJournalCallsTest, AddEventsOfNothingMakesNoCall) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    const size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvents({}), 0u);
    EXPECT_TRUE(CallsSince(nFirst).empty());
}

// A row reported for an event of which nothing was stored told the caller a
// lost event was kept. Now: -1 when all ten writes failed; the row as soon
// as one of them succeeded.
TEST_F(QVDjnlJournalCallsTest, EventWithNoValueStoredGivesMinusOneAndIsNotCounted) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    ASSERT_EQ(writer.AddEvents({DjnlTest::MakeEvent(0), DjnlTest::MakeEvent(1)}), 2u);
    State().m_bFailAllSampleWrites = true;
    size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(2)), -1);
    // Every write was still tried, at the row the file gave.
    const std::vector<Call> calls = CallsSince(nFirst);
    ASSERT_EQ(calls.size(), 11u);
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].m_llRow, 2);

    nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(2), DjnlTest::MakeEvent(3), DjnlTest::MakeEvent(4)}), 0u);
    EXPECT_EQ(State().m_aCalls.size() - nFirst, 3u * 11u);  // the row asked afresh for each

    // One value stored out of ten is a stored event, its row reported.
    State().m_bFailAllSampleWrites = false;
    State().m_aFailSampleIndices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(2)), 2);
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(3)}), 1u);
}

TEST_F(QVDjnlJournalCallsTest, FeatureMissingAtCreationFailsItsWritesButTheEventCounts) {
    State().m_aFailAddIds = {DjnlTest::SchemaId(Djnl::eCommandId)};
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    const size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);
    const std::vector<Call> writes = CallsSince(nFirst + 1);
    ASSERT_EQ(writes.size(), 10u);
    EXPECT_EQ(writes[DjnlTest::SamplePosition(Djnl::eCommandId)].m_nIndex, -1);  // passed on unchanged
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(1), DjnlTest::MakeEvent(2)}), 2u);
}

TEST_F(QVDjnlJournalCallsTest, RowCountOfMinusOneWritesAtRowMinusOneAndCountsNothing) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    State().m_bForceRowsMinusOne = true;
    const size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), -1);
    const std::vector<Call> calls = CallsSince(nFirst);
    ASSERT_EQ(calls.size(), 11u);
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].m_llRow, -1);
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(1), DjnlTest::MakeEvent(2)}), 0u);
}

TEST_F(QVDjnlJournalCallsTest, DeviceTableWritesEveryEntryAfterAFailure) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    State().m_aFailGlobalIndices = {2 + 1};  // entry 1
    std::vector<QVDjnlDeviceInfo> devices;
    for (int32_t i = 0; i < static_cast<int32_t>(g_nDeviceInfos) + 6; ++i) devices.emplace_back(i, -1, i);

    size_t nFirst = State().m_aCalls.size();
    EXPECT_FALSE(writer.SetDevicesInfo(devices));
    const std::vector<Call> writes = CallsSince(nFirst);
    ASSERT_EQ(writes.size(), g_nDeviceInfos);
    for (size_t i = 0; i < writes.size(); ++i) {
        ASSERT_EQ(writes[i].m_nIndex, static_cast<int32_t>(2 + i));
        ASSERT_EQ(writes[i].m_nBytes, g_nDeviceInfoWidth);
    }

    // A failure among the ignored entries beyond 1024 cannot exist; a
    // failure-free run of the first 1024 gives true.
    State().m_aFailGlobalIndices.clear();
    EXPECT_TRUE(writer.SetDevicesInfo(devices));

    nFirst = State().m_aCalls.size();
    EXPECT_TRUE(writer.SetDevicesInfo({}));
    EXPECT_TRUE(CallsSince(nFirst).empty());
}

TEST_F(QVDjnlJournalCallsTest, SettersReportTheFileAnswer) {
    State().m_aFailAddIds = {DjnlTest::SchemaId(Djnl::eStartTime), DjnlTest::SchemaId(Djnl::eDuration)};
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    EXPECT_FALSE(writer.SetStartTime(QVCmnTime::FromNanosecondsSinceEpoch(1)));
    EXPECT_FALSE(writer.SetDuration(QVCmnTimeDiff(1)));
    EXPECT_TRUE(writer.SetSampleRate(5.0));
    EXPECT_TRUE(writer.SetDevicesInfo({{1, 2, -1}}));
}

// The reader asks the row count once, the content version after the fourth
// read, and reads "SignalValueValid" only from its first version on.
TEST_F(QVDjnlJournalCallsTest, GetEventMakesOnlyTheFileCalls) {
    constexpr uint16_t nFirstVersion = Djnl::g_nFirstVersionWithSignalValueValid;
    constexpr int32_t nValid = static_cast<int32_t>(DjnlTest::SamplePosition(Djnl::eSignalValueValid));
    constexpr int32_t nSamples = static_cast<int32_t>(Djnl::g_nSampleSchemaFeatures);
    static_assert(nValid == 4, "the version is asked after the four values before \"SignalValueValid\"");
    for (uint16_t nVersion : {uint16_t{nFirstVersion - 1}, nFirstVersion}) {
        SCOPED_TRACE(nVersion);
        DjnlScripted::ResetAll();
        {
            QVDjnlDeviceJournalCreator writer(g_pszPath);
            ASSERT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);
        }
        State().m_nContentVersion = nVersion;
        const QVDjnlDeviceJournal reader(g_pszPath);
        QVDjnlEvent event;
        const size_t nFirst = State().m_aCalls.size();
        ASSERT_TRUE(reader.GetEvent(0, &event));
        const std::vector<Call> calls = CallsSince(nFirst);

        std::vector<std::string> expectedOps{"GetNrOfSamples", "GetSampleData", "GetSampleData", "GetSampleData",
                                             "GetSampleData", "GetContentInfo"};
        std::vector<int32_t> expectedIndices{0, 1, 2, 3};
        if (nVersion >= nFirstVersion) expectedIndices.push_back(nValid);
        for (int32_t nIndex = nValid + 1; nIndex < nSamples; ++nIndex) expectedIndices.push_back(nIndex);
        expectedOps.insert(expectedOps.end(), expectedIndices.size() - 4, "GetSampleData");
        ASSERT_EQ(Ops(calls), expectedOps);
        std::vector<int32_t> indices;
        std::vector<size_t> widths;
        for (const Call& call : calls) {
            if (call.m_strOp != "GetSampleData") continue;
            indices.push_back(call.m_nIndex);
            widths.push_back(call.m_nBytes);
        }
        EXPECT_EQ(indices, expectedIndices);
        std::vector<size_t> expectedWidths;
        for (int32_t nIndex : expectedIndices) expectedWidths.push_back(g_aRowWidths[static_cast<size_t>(nIndex)]);
        EXPECT_EQ(widths, expectedWidths);

        QVDjnlEvent expected = DjnlTest::MakeEvent(0);
        if (nVersion < nFirstVersion) expected.m_SignalValue.m_bValid = false;
        EXPECT_TRUE(DjnlTest::SameEvent(event, expected));

        const size_t nOutOfRange = State().m_aCalls.size();
        EXPECT_FALSE(reader.GetEvent(1, &event));
        EXPECT_EQ(Ops(CallsSince(nOutOfRange)), std::vector<std::string>{"GetNrOfSamples"});
    }
}

TEST_F(QVDjnlJournalCallsTest, MappingFetchesEveryFeatureOnceAndSurvivesFailedFetches) {
    {
        QVDjnlDeviceJournalCreator writer(g_pszPath);
        ASSERT_TRUE(writer.SetDevicesInfo({{1, 2, -1}, {3, -1, 4}, {5, 6, -1}}));
        ASSERT_TRUE(writer.SetStartTime(QVCmnTime::FromNanosecondsSinceEpoch(9)));
    }
    // A failed fetch leaves the default feature (id -1): "StartTime" and the
    // second device info are not found, the third takes the second slot.
    State().m_aFailGlobalFetches = {0, 3};
    const size_t nFirst = State().m_aCalls.size();
    const QVDjnlDeviceJournal reader(g_pszPath);
    const std::vector<Call> calls = CallsSince(nFirst);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].m_strOp, "ReadHeaderAndFeatures");
    const std::vector<Call> globalFetches = State().CallsOf("GetGlobalFeature");
    ASSERT_EQ(globalFetches.size(), g_nSingleGlobals + g_nDeviceInfos);
    for (size_t i = 0; i < globalFetches.size(); ++i) ASSERT_EQ(globalFetches[i].m_nIndex, static_cast<int32_t>(i));
    EXPECT_EQ(State().CallsOf("GetSampleFeature").size(), Djnl::g_nSampleSchemaFeatures);

    EXPECT_TRUE(reader.GetStartTime() == Djnl::g_tmInvalid);
    EXPECT_EQ(reader.GetDevicesInfo(), (std::vector<QVDjnlDeviceInfo>{{1, 2, -1}, {5, 6, -1}}));
}

// Reads that fail: the device table ends at the first entry that cannot be
// read, and the duration is the conversion of the zero-filled buffer (count
// 0), not the invalid value the result started from.
TEST_F(QVDjnlJournalCallsTest, FailedReadsEndTheDeviceTableAndGiveZeroDuration) {
    {
        QVDjnlDeviceJournalCreator writer(g_pszPath);
        ASSERT_TRUE(writer.SetDevicesInfo({{1, 2, -1}, {3, -1, 4}, {5, 6, -1}}));
        ASSERT_TRUE(writer.SetDuration(QVCmnTimeDiff(77)));
    }
    State().m_aGlobalData.erase(2 + 1);  // device table entry 1
    State().m_aGlobalData.erase(1);      // "Duration"
    const QVDjnlDeviceJournal reader(g_pszPath);
    EXPECT_EQ(reader.GetDevicesInfo(), (std::vector<QVDjnlDeviceInfo>{{1, 2, -1}}));
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), 0);
}

}  // namespace
