/*
 * Checks QVCmnTime as a value: a valid flag together with a count of nanoseconds since the
 * system_clock epoch. The tests build times from a mode, from a time_point and from a count, then
 * read them back and compare them. Equality has to look at validity as well as the count, because
 * the invalid time also reports a count of 0.
 */
#include <QVCmnTime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

static_assert(std::is_trivially_copyable<QVCmnTime>::value, "");

namespace {

using Clock = std::chrono::system_clock;
using Ns = std::chrono::nanoseconds;

constexpr int64_t g_llMin = std::numeric_limits<int64_t>::min();
constexpr int64_t g_llMax = std::numeric_limits<int64_t>::max();

}  // namespace

TEST(QVCmnTime, ModeZeroIsTheInvalidTime) {
    const QVCmnTime tm(static_cast<QVCmnTime::EInit>(0));
    EXPECT_FALSE(tm.IsValid());
    EXPECT_EQ(tm.GetNanosecondsSinceEpoch(), 0);
    EXPECT_EQ(tm.GetTimePoint(), Clock::time_point());
    EXPECT_TRUE(tm == QVCmnTime(QVCmnTime::eInitInvalid));
}

TEST(QVCmnTime, NowIsTheCurrentSystemTime) {
    // The two readings enclose the one taken by the constructor. This holds as long as the system
    // clock is not set back in between.
    const Clock::time_point before = Clock::now();
    const QVCmnTime tm(QVCmnTime::eInitNow);
    const Clock::time_point after = Clock::now();
    ASSERT_TRUE(tm.IsValid());
    EXPECT_LE(before, tm.GetTimePoint());
    EXPECT_LE(tm.GetTimePoint(), after);
}

TEST(QVCmnTime, FromTimePointKeepsTheNanoseconds) {
    const int64_t aCounts[] = {0, 1, -1, 1'000, 1'700'000'000'123'456'789LL, -1'700'000'000'987'654'321LL,
                               g_llMin, g_llMax};
    for (int64_t ll : aCounts) {
        SCOPED_TRACE(ll);
        // The clock may tick more coarsely than 1 ns. With a 100 ns tick the count 1 becomes 0
        // here, so the expectations below are computed from tp and not from ll.
        const Clock::time_point tp(std::chrono::duration_cast<Clock::duration>(Ns(ll)));
        const QVCmnTime tm(tp);
        EXPECT_TRUE(tm.IsValid());
        EXPECT_EQ(tm.GetNanosecondsSinceEpoch(),
                  std::chrono::duration_cast<Ns>(tp.time_since_epoch()).count());
        EXPECT_EQ(tm.GetTimePoint(), tp);
        EXPECT_TRUE(tm == QVCmnTime::FromNanosecondsSinceEpoch(tm.GetNanosecondsSinceEpoch()));
    }
}

TEST(QVCmnTime, EqualityTable) {
    const std::vector<QVCmnTime> aTimes = {
        QVCmnTime(QVCmnTime::eInitInvalid),
        QVCmnTime::FromNanosecondsSinceEpoch(0),  // the epoch is a valid time, unlike the invalid one
        QVCmnTime::FromNanosecondsSinceEpoch(1),
        QVCmnTime::FromNanosecondsSinceEpoch(-1),
        QVCmnTime::FromNanosecondsSinceEpoch(g_llMin),
        QVCmnTime::FromNanosecondsSinceEpoch(g_llMax),
    };
    for (size_t i = 0; i < aTimes.size(); ++i) {
        for (size_t j = 0; j < aTimes.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
            // i == j is the right expectation only while all entries differ; adding an equal time
            // to the list would break the table.
            EXPECT_EQ(aTimes[i] == aTimes[j], i == j);
            EXPECT_EQ(aTimes[i] != aTimes[j], i != j);
        }
    }
    // Copies compare equal; the invalid time equals itself.
    const QVCmnTime copy = aTimes[0];
    EXPECT_TRUE(copy == aTimes[0]);
}
