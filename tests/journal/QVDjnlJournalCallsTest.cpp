// Writer and reader against a scripted file: which calls they make, in
// which order, and what they answer when chosen calls fail.
#include "JournalTestSupport.h"
#include "ScriptedClaFile.h"

#include <QVClaTypeTraits.h>
#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DjnlScripted::Call;
using DjnlScripted::PathState;

constexpr const char* g_pszPath = "scripted.qvdjnl";

// Widths of the ten sample values, in the order of a row.
const std::vector<size_t> g_aRowWidths{8, 4, 4, 4, 1, 4, 1, 8, 8, 8};
constexpr size_t g_nRowBytes = 50;  // their sum

template <class T>
void Append(std::vector<uint8_t>* pRow, const T& value) {
    typename QVClaTypeTraits<T>::Bytes aBytes{};
    QVClaTypeTraits<T>::Convert2Bytes(&aBytes, value);
    pRow->insert(pRow->end(), aBytes.begin(), aBytes.end());
}

// The row of an event: each value in its stored form, in schema order, as
// ten per-value writes would have put them side by side.
std::vector<uint8_t> RowOf(const QVDjnlEvent& event) {
    const QVDjnlSignalValue& value = event.m_SignalValue;
    std::vector<uint8_t> aRow;
    Append(&aRow, event.m_tdTime);
    Append(&aRow, event.m_nDeviceId);
    Append(&aRow, event.m_nCommandId);
    Append(&aRow, event.m_nSignalId);
    Append(&aRow, value.m_bValid);
    Append(&aRow, value.m_nType);
    Append(&aRow, value.m_bValue);
    Append(&aRow, value.m_llValue);
    Append(&aRow, value.m_dValue);
    Append(&aRow, value.m_tdValue);
    return aRow;
}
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
    // The bytes the scripted file holds for row llRow, its ten values side by side.
    static std::vector<uint8_t> StoredRow(int64_t llRow) {
        std::vector<uint8_t> aRow;
        for (int32_t k = 0; k < 10; ++k) {
            const auto it = State().m_aSampleData.find({k, llRow});
            if (it == State().m_aSampleData.end()) return {};
            aRow.insert(aRow.end(), it->second.begin(), it->second.end());
        }
        return aRow;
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

// One call per event, which places the row and says where it went: the
// writer asks no count of its own.
TEST_F(QVDjnlJournalCallsTest, AddEventIsOneAppendOfOneRow) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    ASSERT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);
    const size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(1)), 1);
    const std::vector<Call> calls = CallsSince(nFirst);
    ASSERT_EQ(Ops(calls), (std::vector<std::string>{"AppendRowInPlace"}));
    EXPECT_EQ(calls[0].m_llRow, 1);  // the row the file placed
    EXPECT_EQ(calls[0].m_nBytes, g_nRowBytes);
    EXPECT_EQ(calls[0].m_aBytes, RowOf(DjnlTest::MakeEvent(1)));
    EXPECT_EQ(StoredRow(0), RowOf(DjnlTest::MakeEvent(0)));
}

// A batch is one append after the rows so far, whatever its size (the
// file then commits it as one); the rows the file places in parts hold
// their events. A file that holds only part of the batch (a
// full disk) gets that part, and the call says how many.
TEST_F(QVDjnlJournalCallsTest, AddEventsIsOneAppendWhateverItsSize) {
    struct Case {
        size_t m_nEvents;
        int64_t m_llRowLimit;  // rows the file can hold, -1 for any
        size_t m_nStored;
    };
    const std::vector<Case> cases{{1, -1, 1},        {999, -1, 999},   {1000, -1, 1000},      {1001, -1, 1001},
                                  {4097, -1, 4097},  {20000, -1, 20000}, {5000, 1 + 2500, 2500}, {5000, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m_nEvents) + " events, limit " + std::to_string(c.m_llRowLimit));
        DjnlScripted::ResetAll();
        QVDjnlDeviceJournalCreator writer(g_pszPath);
        ASSERT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);  // the batch starts past row 0
        State().m_llRowLimit = c.m_llRowLimit;
        std::vector<QVDjnlEvent> events;
        for (size_t i = 0; i < c.m_nEvents; ++i) events.push_back(DjnlTest::MakeEvent(static_cast<int64_t>(1 + i)));
        const size_t nFirst = State().m_aCalls.size();
        EXPECT_EQ(writer.AddEvents(events), c.m_nStored);
        const std::vector<Call> calls = CallsSince(nFirst);
        ASSERT_EQ(Ops(calls), (std::vector<std::string>{"AppendRowsInPlace"}));
        EXPECT_EQ(calls[0].m_llRow, 1);
        EXPECT_EQ(calls[0].m_nIndex, static_cast<int32_t>(c.m_nEvents));  // rows in the run
        EXPECT_EQ(calls[0].m_nBytes, g_nRowBytes);
        ASSERT_EQ(State().m_llRows, static_cast<int64_t>(1 + c.m_nStored));
        for (size_t nRow : {size_t{1}, c.m_nStored / 2 + 1, c.m_nStored}) {
            if (nRow == 0 || nRow > c.m_nStored) continue;
            const auto llRow = static_cast<int64_t>(nRow);
            EXPECT_EQ(StoredRow(llRow), RowOf(DjnlTest::MakeEvent(llRow))) << "row " << llRow;
        }
    }
}

// Close says whether the file could be completed; the writer is done
// either way, and the destructor then does nothing more.
TEST_F(QVDjnlJournalCallsTest, CloseReportsWhetherTheFileWasCompleted) {
    for (const bool bFail : {false, true}) {
        SCOPED_TRACE(bFail ? "close fails" : "close succeeds");
        DjnlScripted::ResetAll();
        {
            QVDjnlDeviceJournalCreator writer(g_pszPath);
            ASSERT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);
            State().m_bFailClose = bFail;
            EXPECT_EQ(writer.Close(), !bFail);
            EXPECT_FALSE(writer.IsValid());
            EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(1)), -1);
            EXPECT_EQ(writer.Close(), !bFail) << "a second close gives the first one's outcome";
        }
        EXPECT_EQ(State().CallsOf("Close").size(), 1u);
        EXPECT_TRUE(State().CallsOf("Destroy").empty());
        EXPECT_EQ(State().m_llRows, 1);
    }
}

TEST_F(QVDjnlJournalCallsTest, AddEventsOfNothingMakesNoCall) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    const size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvents({}), 0u);
    EXPECT_TRUE(CallsSince(nFirst).empty());
}

// A row reported for an event of which nothing was stored told the caller a
// lost event was kept. Now: -1 when the row write failed; a batch whose
// write failed stores nothing and is not retried row by row.
TEST_F(QVDjnlJournalCallsTest, FailedRowWriteGivesMinusOneAndIsNotCounted) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    ASSERT_EQ(writer.AddEvents({DjnlTest::MakeEvent(0), DjnlTest::MakeEvent(1)}), 2u);
    State().m_bFailAllSampleWrites = true;
    size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(2)), -1);
    std::vector<Call> calls = CallsSince(nFirst);
    ASSERT_EQ(Ops(calls), (std::vector<std::string>{"AppendRowInPlace"}));
    EXPECT_EQ(calls[0].m_llRow, 2);  // tried after the rows so far

    nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(2), DjnlTest::MakeEvent(3), DjnlTest::MakeEvent(4)}), 0u);
    calls = CallsSince(nFirst);
    ASSERT_EQ(Ops(calls), (std::vector<std::string>{"AppendRowsInPlace"}));
    EXPECT_EQ(calls[0].m_llRow, 2);
    EXPECT_EQ(calls[0].m_nIndex, 3);
    EXPECT_EQ(State().m_llRows, 2);

    // Once the file takes writes again, the next event gets the next row.
    State().m_bFailAllSampleWrites = false;
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(2)), 2);
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(3)}), 1u);
    EXPECT_EQ(StoredRow(3), RowOf(DjnlTest::MakeEvent(3)));
}

// A file whose layout is not the log's own (a feature could not be added)
// gets each value on its own: one value stored out of ten is a stored
// event, its row reported; none stored gives -1.
TEST_F(QVDjnlJournalCallsTest, ValueByValueEventCountsWhenAnyValueIsStored) {
    State().m_aFailAddIds = {6002};  // "CommandId"
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    State().m_aFailSampleIndices = {0, 1, 2, 3, 4, 5, 6, 7};  // 9 features: index 8 alone is stored
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(1)}), 1u);
    State().m_bFailAllSampleWrites = true;
    const size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(2)), -1);
    EXPECT_EQ(CallsSince(nFirst).size(), 11u);  // every write still tried
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(2), DjnlTest::MakeEvent(3)}), 0u);
    EXPECT_TRUE(State().CallsOf("SetSampleRow").empty());
    EXPECT_TRUE(State().CallsOf("SetSampleRows").empty());
    EXPECT_TRUE(State().CallsOf("AppendSampleRows").empty());
    EXPECT_TRUE(State().CallsOf("AppendRowInPlace").empty());
    EXPECT_TRUE(State().CallsOf("AppendRowsInPlace").empty());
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

// A file that has no row count (-1) takes no append: the event gives -1
// and the batch 0, each still a single call.
TEST_F(QVDjnlJournalCallsTest, FileWithoutRowCountStoresNothing) {
    QVDjnlDeviceJournalCreator writer(g_pszPath);
    State().m_bForceRowsMinusOne = true;
    size_t nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), -1);
    EXPECT_EQ(Ops(CallsSince(nFirst)), (std::vector<std::string>{"AppendRowInPlace"}));
    nFirst = State().m_aCalls.size();
    EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(1), DjnlTest::MakeEvent(2)}), 0u);
    EXPECT_EQ(Ops(CallsSince(nFirst)), (std::vector<std::string>{"AppendRowsInPlace"}));
    EXPECT_EQ(State().m_llRows, 0);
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

// The reader makes one row read per event, and takes "SignalValueValid"
// from it only from content version 3 on (the version is read at the open).
TEST_F(QVDjnlJournalCallsTest, GetEventMakesOnlyTheFileCalls) {
    constexpr uint16_t nFirstVersion = Djnl::g_nFirstVersionWithSignalValueValid;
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
        ASSERT_EQ(Ops(calls), std::vector<std::string>{"GetSampleRow"});
        EXPECT_EQ(calls[0].m_llRow, 0);
        EXPECT_EQ(calls[0].m_nBytes, g_nRowBytes);

        QVDjnlEvent expected = DjnlTest::MakeEvent(0);
        if (nVersion < nFirstVersion) expected.m_SignalValue.m_bValid = false;
        EXPECT_TRUE(DjnlTest::SameEvent(event, expected));

        // Out of range: the row read fails, the count tells it is no damage.
        const size_t nOutOfRange = State().m_aCalls.size();
        EXPECT_FALSE(reader.GetEvent(1, &event));
        EXPECT_TRUE(DjnlTest::SameEvent(event, QVDjnlEvent()));
        EXPECT_EQ(Ops(CallsSince(nOutOfRange)), (std::vector<std::string>{"GetSampleRow", "GetNrOfSamples"}));
        EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk);
    }
}

// A row that fails its check: GetEvent is false with the event cleared,
// the reader reports damage from then on, and bulk reads stop before it.
TEST_F(QVDjnlJournalCallsTest, DamagedRowGivesFalseAClearedEventAndDamagedStatus) {
    constexpr int64_t llEvents = 5;
    for (int64_t llDamaged : {int64_t{0}, int64_t{2}, llEvents - 1}) {
        SCOPED_TRACE(llDamaged);
        DjnlScripted::ResetAll();
        {
            QVDjnlDeviceJournalCreator writer(g_pszPath);
            std::vector<QVDjnlEvent> events;
            for (int64_t i = 0; i < llEvents; ++i) events.push_back(DjnlTest::MakeEvent(i));
            ASSERT_EQ(writer.AddEvents(events), static_cast<size_t>(llEvents));
        }
        State().m_aDamagedRows = {llDamaged};
        const QVDjnlDeviceJournal reader(g_pszPath);
        EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk) << "nothing read yet";
        for (int64_t i = 0; i < llEvents; ++i) {
            if (i == llDamaged) continue;
            QVDjnlEvent event;
            EXPECT_TRUE(reader.GetEvent(i, &event)) << i;
            EXPECT_TRUE(DjnlTest::SameEvent(event, DjnlTest::MakeEvent(i))) << i;
        }
        EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk) << "sound rows are no damage";

        QVDjnlEvent event = DjnlTest::MakeEvent(99);
        EXPECT_FALSE(reader.GetEvent(llDamaged, &event));
        EXPECT_TRUE(DjnlTest::SameEvent(event, QVDjnlEvent()));
        EXPECT_EQ(reader.GetStatus(), QVClaStatus::eDamaged);

        std::vector<QVDjnlEvent> events{DjnlTest::MakeEvent(98)};
        EXPECT_EQ(reader.GetEvents(0, static_cast<size_t>(llEvents), &events), static_cast<size_t>(llDamaged));
        ASSERT_EQ(events.size(), static_cast<size_t>(llDamaged));
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_TRUE(DjnlTest::SameEvent(events[i], DjnlTest::MakeEvent(static_cast<int64_t>(i)))) << i;
        }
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
    // By id alone: no feature is built at the open.
    const std::vector<Call> globalFetches = State().CallsOf("GetGlobalFeatureId");
    ASSERT_EQ(globalFetches.size(), g_nSingleGlobals + g_nDeviceInfos);
    for (size_t i = 0; i < globalFetches.size(); ++i) ASSERT_EQ(globalFetches[i].m_nIndex, static_cast<int32_t>(i));
    EXPECT_EQ(State().CallsOf("GetSampleFeatureId").size(), Djnl::g_nSampleSchemaFeatures);
    EXPECT_TRUE(State().CallsOf("GetGlobalFeature").empty());
    EXPECT_TRUE(State().CallsOf("GetSampleFeature").empty());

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
