// A log written before events travelled as whole rows (each value set on
// its own, a clean close without the count check) reads as it was written.
// The expected values are those the library of that time printed for the
// file (`djnl info`, `djnl dump --format jsonl`), see tests/fixtures/README.md.
#include "JournalTestSupport.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace {

const std::filesystem::path g_fixture = std::filesystem::path(QV_FIXTURES_DIR) / "value-by-value-v3.djnl";

// The ten events as the old dump printed them, in order.
std::vector<QVDjnlEvent> OldDump() {
    using DjnlTest::MakeEventOf;
    constexpr int64_t llMax = std::numeric_limits<int64_t>::max();
    return {
        MakeEventOf(0, 1, 5, -1, false, -1, false, 0, 0.0, 0),
        MakeEventOf(1000, 2, -1, 3, true, 0, true, 0, 0.0, 0),
        MakeEventOf(2000, 2, -1, 4, true, 1, false, -42, 0.0, 0),
        MakeEventOf(3000, 7, -1, 5, true, 2, false, 0, 3.25, 0),
        MakeEventOf(4000, 7, -1, 6, true, 3, false, 0, 0.0, -123456789),
        MakeEventOf(5000, 1, -1, 8, true, 2, false, 0, -0.0, 0),
        MakeEventOf(6000, 1, -1, 8, true, 2, false, 0, std::numeric_limits<double>::infinity(), 0),
        MakeEventOf(-1, -1, -1, -1, false, -1, false, 0, 0.0, 0),
        MakeEventOf(llMax, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 9, true, 1, true,
                    std::numeric_limits<int64_t>::min(), 1e-300, llMax),
        MakeEventOf(9000, 2, 11, -1, false, -1, false, 0, 0.0, 0),
    };
}

// The fixture is of the old kind: neither state slot carries the count
// check (flag bit 1, value bytes 12-15), so the reader's fallback for such
// files is what is tested.
TEST(QVDjnlOldLog, FixtureHasNoCountCheck) {
    std::ifstream in(g_fixture, std::ios::binary);
    const std::vector<uint8_t> aBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(aBytes.size(), 1896u);
    for (size_t nSlot : {size_t{88}, size_t{112}}) {
        SCOPED_TRACE(nSlot);
        EXPECT_EQ(aBytes[nSlot + 8] & 0x02, 0) << "flag bit 1";
        for (size_t i = 12; i < 16; ++i) EXPECT_EQ(aBytes[nSlot + i], 0) << "count check byte " << i;
    }
}

TEST(QVDjnlOldLog, TodaysReaderReadsItAsTheOldLibraryDid) {
    const QVDjnlDeviceJournal reader(g_fixture);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk);
    const std::vector<QVDjnlEvent> expected = OldDump();
    ASSERT_EQ(reader.GetNrOfEvents(), static_cast<int64_t>(expected.size()));

    for (size_t i = 0; i < expected.size(); ++i) {
        QVDjnlEvent event;
        EXPECT_TRUE(reader.GetEvent(static_cast<int64_t>(i), &event)) << i;
        EXPECT_TRUE(DjnlTest::SameEvent(event, expected[i])) << "event " << i;
    }
    std::vector<QVDjnlEvent> events;
    ASSERT_EQ(reader.GetEvents(0, expected.size() + 5, &events), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(DjnlTest::SameEvent(events[i], expected[i])) << i;
    QVDjnlEvent past;
    EXPECT_FALSE(reader.GetEvent(static_cast<int64_t>(expected.size()), &past));

    // "start time 2026-12-24T13:00:00.123456789Z", "duration 9876543210 ns",
    // "sample rate 250 Hz", three device entries before the invalid one.
    EXPECT_TRUE(reader.GetStartTime() == QVCmnTime::FromNanosecondsSinceEpoch(1798117200123456789LL));
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), 9876543210LL);
    EXPECT_EQ(reader.GetSampleRate(), 250.0);
    EXPECT_EQ(reader.GetDevicesInfo(), (std::vector<QVDjnlDeviceInfo>{{1, 100, -1}, {2, -1, 200}, {7, 700, -1}}));
    EXPECT_EQ(reader.GetStatus(), QVClaStatus::eOk) << "after every read";
}

}  // namespace
