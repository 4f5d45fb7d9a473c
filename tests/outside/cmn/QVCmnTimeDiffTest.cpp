/*
 * Checks that QVCmnTimeDiff holds a signed 64-bit count of nanoseconds and converts it from and to
 * chrono durations without loss in that unit. The static_asserts settle part of this while
 * compiling, so a changed unit or a lost constexpr stops the build before a test runs. The tests
 * then cover the conversions in, the way out and back, and equality.
 */
#include <QVCmnTimeDiff.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>

static_assert(std::is_trivially_copyable<QVCmnTimeDiff>::value, "");
static_assert(std::is_same<QVCmnTimeDiff::Duration::period, std::nano>::value, "one count is 1 ns");
static_assert(QVCmnTimeDiff().GetTimeDiff() == 0, "usable in constant expressions");
static_assert(QVCmnTimeDiff::FromDuration(std::chrono::seconds(3)).GetTimeDiff() == 3'000'000'000LL, "");

TEST(QVCmnTimeDiff, DefaultIsCountZero) {
    EXPECT_EQ(QVCmnTimeDiff().GetTimeDiff(), 0);
    EXPECT_EQ(QVCmnTimeDiff(-1).GetTimeDiff(), -1);
}

TEST(QVCmnTimeDiff, FromChronoDurations) {
    using namespace std::chrono;
    EXPECT_EQ(QVCmnTimeDiff::FromDuration(nanoseconds(-7)).GetTimeDiff(), -7);
    EXPECT_EQ(QVCmnTimeDiff::FromDuration(microseconds(5)).GetTimeDiff(), 5'000);
    EXPECT_EQ(QVCmnTimeDiff::FromDuration(milliseconds(-2)).GetTimeDiff(), -2'000'000);
    EXPECT_EQ(QVCmnTimeDiff::FromDuration(hours(1)).GetTimeDiff(), 3'600'000'000'000LL);
    // 1.5 has an exact binary form, so the floating-point conversion yields exactly 1,500,000,000
    // and can be compared without a tolerance.
    EXPECT_EQ(QVCmnTimeDiff::FromDuration(duration<double>(1.5)).GetTimeDiff(), 1'500'000'000LL);
    // Finer than the unit: truncated toward zero on both sides.
    using Picoseconds = duration<int64_t, std::pico>;
    EXPECT_EQ(QVCmnTimeDiff::FromDuration(Picoseconds(1'999)).GetTimeDiff(), 1);
    // -1.999 ns has to give -1; rounding down would give -2.
    EXPECT_EQ(QVCmnTimeDiff::FromDuration(Picoseconds(-1'999)).GetTimeDiff(), -1);
    EXPECT_EQ(QVCmnTimeDiff::FromDuration(Picoseconds(999)).GetTimeDiff(), 0);
}

TEST(QVCmnTimeDiff, ToChronoAndBack) {
    // At both extremes a scaling step in either direction would overflow, so only a plain
    // hand-over of the count passes.
    const int64_t aCounts[] = {0, 1, -1, 999'999'999, std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max()};
    for (int64_t ll : aCounts) {
        SCOPED_TRACE(ll);
        const QVCmnTimeDiff td(ll);
        EXPECT_EQ(td.ToDuration(), std::chrono::nanoseconds(ll));
        EXPECT_EQ(QVCmnTimeDiff::FromDuration(td.ToDuration()), td);
    }
    // 2,500,000 ns is 2.5 ms, which duration_cast cuts to 2.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(QVCmnTimeDiff(2'500'000).ToDuration()).count(), 2);
}

TEST(QVCmnTimeDiff, ComparedByCount) {
    EXPECT_TRUE(QVCmnTimeDiff(5) == QVCmnTimeDiff(5));
    EXPECT_FALSE(QVCmnTimeDiff(5) != QVCmnTimeDiff(5));
    EXPECT_TRUE(QVCmnTimeDiff(5) != QVCmnTimeDiff(-5));
    EXPECT_FALSE(QVCmnTimeDiff(-1) == QVCmnTimeDiff(0));
}
