// djnl serve's answers from its index, against the log read row by row: a
// log with a dense stretch (index blocks far inside one bucket, taken from
// their entries), a sparse one (blocks across many buckets, read row by
// row) and times that step back, viewed whole and in parts at several
// widths; every bucket's counts and values and every raw event must be what
// a pass over all rows gives.
#include "TempDir.h"
#include "plot/DrawnEvent.h"
#include "serve/LogIndex.h"
#include "serve/WindowAnswer.h"
#include "view/ViewJson.h"

#include <QVDjnlDeviceJournal.h>
#include <QVDjnlDeviceJournalCreator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

namespace {
using namespace Djnl::Tool;

constexpr int64_t g_llPart = 100000;  // events of each of the three stretches

QVDjnlEvent EventAt(int64_t i) {
    QVDjnlEvent event;
    // 1 us apart, then 100 ms, then 10 us; every 7th event 1.5 steps early,
    // before the one ahead of it in the log.
    const int64_t llStep = i < g_llPart ? 1000 : (i < 2 * g_llPart ? 100000000 : 10000);
    int64_t llNs = i < g_llPart ? i * 1000
                                : (i < 2 * g_llPart ? g_llPart * 1000 + (i - g_llPart) * 100000000
                                                    : g_llPart * 1000 + g_llPart * 100000000 + (i - 2 * g_llPart) * 10000);
    if (i % 7 == 0 && i > 0) llNs -= llStep + llStep / 2;
    if (i % 10007 == 5) llNs /= 2;  // now and then far back, across many buckets
    event.m_tdTime = QVCmnTimeDiff(llNs);
    event.m_nDeviceId = static_cast<int32_t>(1 + i % 3);
    if (i % 5 == 0) {
        event.m_nCommandId = 7;
        return event;
    }
    event.m_nSignalId = static_cast<int32_t>(10 + i % 2);
    event.m_SignalValue.m_bValid = i % 97 != 3;
    event.m_SignalValue.m_nType = 2;
    event.m_SignalValue.m_dValue = i % 1009 == 4 ? std::nan("") : std::sin(static_cast<double>(i) / 300.0) * 1e3;
    return event;
}

class ServeWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDir = new QVTest::TempDir("serve-window");
        s_path = s_pDir->Path() / "three.djnl";
        QVDjnlDeviceJournalCreator writer(s_path);
        std::vector<QVDjnlEvent> aEvents;
        for (int64_t i = 0; i < 3 * g_llPart; ++i) aEvents.push_back(EventAt(i));
        ASSERT_EQ(writer.AddEvents(aEvents), aEvents.size());
        ASSERT_TRUE(writer.Close());
    }
    static void TearDownTestSuite() { delete s_pDir; }

    static QVTest::TempDir* s_pDir;
    static std::filesystem::path s_path;
};
QVTest::TempDir* ServeWindowTest::s_pDir = nullptr;
std::filesystem::path ServeWindowTest::s_path;

uint64_t Bucket(double t, double dFrom, double dWidth, uint64_t nBuckets) {
    const double d = std::floor((t - dFrom) / dWidth * static_cast<double>(nBuckets));
    return d <= 0.0 ? 0 : std::min(static_cast<uint64_t>(d), nBuckets - 1);
}

TEST_F(ServeWindowTest, EveryBucketAndRawEventAsAPassOverAllRowsGivesThem) {
    const LogIndex index(s_path, {}, {});
    for (int i = 0; i < 6000 && index.State().m_llIndexed < 3 * g_llPart; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(index.State().m_llIndexed, 3 * g_llPart);
    const QVDjnlDeviceJournal reader(s_path);
    std::vector<QVDjnlEvent> aAll;
    ASSERT_EQ(reader.GetEvents(0, static_cast<size_t>(3 * g_llPart), &aAll), static_cast<size_t>(3 * g_llPart));

    struct View {
        std::optional<double> dFrom, dTo;
        uint64_t nWidth;
    };
    const double dDenseEnd = 0.1;
    const View aViews[] = {{std::nullopt, std::nullopt, 100}, {std::nullopt, std::nullopt, 1500},
                           {std::nullopt, std::nullopt, 4096}, {0.0, 2000.0, 700},
                           {0.05, 3000.0, 1200}, {dDenseEnd - 0.01, dDenseEnd + 0.01, 900},
                           {9000.0, 10001.0, 333}, {0.02, 0.021, 1200}};
    // One reader, and as many as an answer reads in parts with (the parts'
    // buckets added: first and last must still be those in log order).
    std::vector<std::unique_ptr<QVDjnlDeviceJournal>> apOwn;
    for (size_t k = 0; k < g_nServeReaders; ++k) apOwn.push_back(std::make_unique<QVDjnlDeviceJournal>(s_path));
    std::vector<const QVDjnlDeviceJournal*> apReaders;
    for (const auto& pOwn : apOwn) apReaders.push_back(pOwn.get());
    for (const size_t nReaders : {size_t{1}, g_nServeReaders})
    for (const View& view : aViews) {
        SCOPED_TRACE(std::to_string(view.dFrom.value_or(-1)) + " .. " + std::to_string(view.dTo.value_or(-1)) +
                     " at " + std::to_string(view.nWidth) + ", " + std::to_string(nReaders) + " readers");
        WindowAsk ask;
        ask.m_dFrom = view.dFrom;
        ask.m_dTo = view.dTo;
        ask.m_nWidth = view.nWidth;
        const ViewData data =
            WindowAnswer(index, std::vector<const QVDjnlDeviceJournal*>(apReaders.begin(), apReaders.begin() + static_cast<std::ptrdiff_t>(nReaders)), ask);
        ASSERT_TRUE(data.m_Served);
        const double a = data.m_Served->m_dFrom, b = data.m_Served->m_dTo;
        const double dWidth = data.m_dTo - data.m_dFrom;
        std::map<int32_t, size_t> mapLane;
        for (size_t l = 0; l < data.m_aLanes.size(); ++l) mapLane[data.m_aLanes[l].m_nDevice] = l;
        ASSERT_EQ(mapLane.size(), 3u);

        if (!data.m_Raw.m_anIndex.empty() || data.m_aLevels.empty()) {
            std::vector<int64_t> anExpected;
            for (size_t i = 0; i < aAll.size(); ++i) {
                const double t = *EventSeconds(aAll[i]);
                if (t >= a && t <= b) anExpected.push_back(static_cast<int64_t>(i));
            }
            ASSERT_EQ(data.m_Raw.m_anIndex.size(), anExpected.size());
            for (size_t k = 0; k < anExpected.size(); ++k) {
                const QVDjnlEvent& e = aAll[static_cast<size_t>(anExpected[k])];
                ASSERT_EQ(data.m_Raw.m_llFirst + data.m_Raw.m_anIndex[k], anExpected[k]);
                ASSERT_EQ(data.m_Raw.m_adTime[k], *EventSeconds(e));
                ASSERT_EQ(data.m_Raw.m_anLane[k], mapLane[e.m_nDeviceId]);
                ASSERT_EQ(data.m_Raw.m_anFlags[k], ViewFlags(e));
            }
            continue;
        }
        // The finest level, and the one before it (made from it), against every row.
        const ViewLevel& finest = data.m_aLevels.back();
        if (data.m_aLevels.size() > 1) {
            EXPECT_LE((b - a) / finest.m_dBucket, 2.0 * static_cast<double>(view.nWidth));
        }
        const uint64_t nBuckets = finest.m_nBuckets;
        const uint64_t nLo = Bucket(a, data.m_dFrom, dWidth, nBuckets);
        const uint64_t nHi = Bucket(b, data.m_dFrom, dWidth, nBuckets);
        for (const unsigned nShift : {0u, 2u}) {
            if (nShift > 0 && (data.m_aLevels.size() < 2 || data.m_aLevels[data.m_aLevels.size() - 2].m_aMarks.empty())) continue;
            SCOPED_TRACE(nShift == 0 ? "finest level" : "the level before");
            const ViewLevel& level = data.m_aLevels[data.m_aLevels.size() - 1 - nShift / 2];
            using Key = std::pair<size_t, uint64_t>;  // lane, bucket
            std::map<Key, std::tuple<uint32_t, uint32_t, uint32_t>> mapMarks;
            std::map<std::tuple<size_t, int32_t, uint64_t>, std::tuple<float, float, float, float, uint32_t, uint8_t>> mapValues;
            for (const QVDjnlEvent& e : aAll) {
                const uint64_t nFine = Bucket(*EventSeconds(e), data.m_dFrom, dWidth, nBuckets);
                if (nFine + 1 < nLo || nFine > nHi + 1) continue;
                const uint64_t k = nFine >> nShift;
                const size_t l = mapLane[e.m_nDeviceId];
                auto& m = mapMarks[{l, k}];
                const bool bCommand = e.m_nCommandId >= 0;
                const std::optional<double> d = DrawnValue(e.m_SignalValue);
                if (bCommand) ++std::get<0>(m);
                if (!bCommand) ++std::get<1>(m);
                if (!bCommand && !d) ++std::get<2>(m);
                if (bCommand || !d) continue;
                auto& v = mapValues[std::make_tuple(l, e.m_nSignalId, k)];
                if (!std::isfinite(*d)) {
                    std::get<5>(v) = 1;
                    continue;
                }
                const float f = Float32Of(*d);
                if (std::get<4>(v) == 0) {
                    std::get<0>(v) = std::get<1>(v) = std::get<2>(v) = f;
                } else {
                    std::get<0>(v) = std::min(std::get<0>(v), f);
                    std::get<1>(v) = std::max(std::get<1>(v), f);
                }
                std::get<3>(v) = f;
                ++std::get<4>(v);
            }
            std::map<Key, std::tuple<uint32_t, uint32_t, uint32_t>> mapGotMarks;
            for (const ViewMarks& marks : level.m_aMarks) {
                for (size_t i = 0; i < marks.m_anIndex.size(); ++i) {
                    mapGotMarks[{marks.m_nLane, marks.m_anIndex[i]}] =
                        std::make_tuple(marks.m_anCommands[i], marks.m_anSignals[i], marks.m_anInvalid[i]);
                }
            }
            EXPECT_EQ(mapGotMarks, mapMarks);
            decltype(mapValues) mapGotValues;
            for (const ViewValues& values : level.m_aValues) {
                for (size_t i = 0; i < values.m_anIndex.size(); ++i) {
                    mapGotValues[std::make_tuple(values.m_nLane, values.m_nSignal, uint64_t{values.m_anIndex[i]})] =
                        std::make_tuple(static_cast<float>(values.m_adMin[i]), static_cast<float>(values.m_adMax[i]),
                                        static_cast<float>(values.m_adFirst[i]), static_cast<float>(values.m_adLast[i]),
                                        values.m_anCount[i], values.m_anGap[i]);
                }
            }
            EXPECT_EQ(mapGotValues, mapValues);
        }
    }
}

// A file cut after it was indexed: an answer's rows end at the first block
// that can no longer be read, whichever reader meets it, and the answer
// says so; the index's entries of what lies after it count nowhere.
TEST_F(ServeWindowTest, ACutFileEndsTheAnswerAtTheFirstRowLost) {
    const QVTest::TempDir dir("serve-window-cut");
    const std::filesystem::path path = dir.Path() / "cut.djnl";
    std::filesystem::copy_file(s_path, path);
    const LogIndex index(path, {}, {});
    for (int i = 0; i < 6000 && index.State().m_llIndexed < 3 * g_llPart; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(index.State().m_llIndexed, 3 * g_llPart);
    std::vector<std::unique_ptr<QVDjnlDeviceJournal>> apOwn;
    for (size_t k = 0; k < g_nServeReaders; ++k) apOwn.push_back(std::make_unique<QVDjnlDeviceJournal>(path));
    std::error_code error;
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2, error);
    if (error) GTEST_SKIP() << "this system does not shorten a mapped file";
    // Cut in the sparse stretch, where blocks straddle buckets: the dense
    // one after it is taken by entries.
    std::vector<QVDjnlEvent> aLeft;
    const size_t nLeft = apOwn.back()->GetEvents(0, static_cast<size_t>(3 * g_llPart), &aLeft);
    ASSERT_GT(nLeft, static_cast<size_t>(g_llPart));
    ASSERT_LT(nLeft, static_cast<size_t>(2 * g_llPart));
    for (const size_t nReaders : {size_t{1}, g_nServeReaders}) {
        SCOPED_TRACE(std::to_string(nReaders) + " readers");
        std::vector<const QVDjnlDeviceJournal*> apReaders;
        for (size_t k = 0; k < nReaders; ++k) apReaders.push_back(apOwn[k].get());
        WindowAsk ask;
        ask.m_nWidth = 100;
        const ViewData data = WindowAnswer(index, apReaders, ask);
        ASSERT_FALSE(data.m_aLevels.empty());
        EXPECT_FALSE(data.m_bSound);
        // Said by the answer's reads, or by the index when its follower saw
        // the cut first (it looks every 50 ms, so a slow run may see it).
        EXPECT_TRUE(data.m_strReadProblem.find("can no longer be read") != std::string::npos ||
                    data.m_strReadProblem.find("cut short while served") != std::string::npos)
            << data.m_strReadProblem;
        EXPECT_GT(data.m_nWindowEvents, 0u);
        EXPECT_LE(data.m_nWindowEvents, nLeft);
    }
}

}  // namespace
