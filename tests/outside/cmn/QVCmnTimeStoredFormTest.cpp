/*
 * Pins the byte layout in which QVCmnTime and QVCmnTimeDiff are stored, through the Convert2Bytes
 * and Convert2Type functions of QVClaTypeTraits. A time is a version byte, a valid flag, six
 * reserved bytes and a little-endian 64-bit count at offset 8; a difference is the bare
 * little-endian count. Round trips over edge values show that nothing is lost, and the exact-byte
 * tests catch a layout change that writer and reader make together, which a round trip alone would
 * miss.
 */
#include <QVClaTypeTraits.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using TimeTraits = QVClaTypeTraits<QVCmnTime>;
using TimeBytes = TimeTraits::Bytes;
using DiffTraits = QVClaTypeTraits<QVCmnTimeDiff>;
using DiffBytes = DiffTraits::Bytes;

constexpr int64_t g_llMin = std::numeric_limits<int64_t>::min();
constexpr int64_t g_llMax = std::numeric_limits<int64_t>::max();

// 0, 1, -1, 2^k - 1, 2^k, 2^k + 1 and their negatives, and both extremes.
std::vector<int64_t> EdgeCounts() {
    std::vector<int64_t> a = {0, 1, -1, g_llMin, g_llMin + 1, g_llMax, g_llMax - 1};
    // k ends at 62 because 2^63 does not fit int64_t. For k = 1 the values are 1, 2, 3 and their
    // negatives; the repeats of 1 and -1 do no harm.
    for (int k = 1; k < 63; ++k) {
        const int64_t p = int64_t{1} << k;
        for (int64_t ll : {p - 1, p, p + 1}) {
            a.push_back(ll);
            // ll is at least 1 here, so the negation cannot overflow; g_llMin, which has no
            // positive counterpart, is listed by hand above.
            a.push_back(-ll);
        }
    }
    return a;
}

TimeBytes ToBytes(const QVCmnTime& tm) {
    TimeBytes a{};
    TimeTraits::Convert2Bytes(&a, tm);
    return a;
}

// Starts from a valid time, so a conversion that left the target alone shows.
QVCmnTime FromBytes(const TimeBytes& a) {
    QVCmnTime tm = QVCmnTime::FromNanosecondsSinceEpoch(123);
    TimeTraits::Convert2Type(&tm, &a);
    return tm;
}

// A version-1 stored form of a valid time, built by hand.
TimeBytes HandMade(uint8_t nVersion, uint8_t nValid, int64_t llCount) {
    TimeBytes a{};
    a[0] = nVersion;
    a[1] = nValid;
    // The count starts at offset 8; bytes 2 to 7 stay zero from the initialization.
    Cla::PutLe64(a.data() + 8, static_cast<uint64_t>(llCount));
    return a;
}

}  // namespace

TEST(QVCmnTimeStoredForm, ValidTimesRoundTripExactly) {
    for (int64_t ll : EdgeCounts()) {
        SCOPED_TRACE(ll);
        const QVCmnTime tm = QVCmnTime::FromNanosecondsSinceEpoch(ll);
        const QVCmnTime back = FromBytes(ToBytes(tm));
        EXPECT_TRUE(back.IsValid());
        EXPECT_EQ(back.GetNanosecondsSinceEpoch(), ll);
        EXPECT_TRUE(back == tm);
    }
}

TEST(QVCmnTimeStoredForm, TimePointsKeepTheirPrecision) {
    const QVCmnTime now(QVCmnTime::eInitNow);
    const std::chrono::system_clock::time_point tp = std::chrono::system_clock::now();
    for (const QVCmnTime& tm : {now, QVCmnTime(tp)}) {
        const QVCmnTime back = FromBytes(ToBytes(tm));
        EXPECT_TRUE(back == tm);
        EXPECT_EQ(back.GetTimePoint(), tm.GetTimePoint());
    }
    // The check in the loop compares two converted times; this one compares with the clock reading
    // itself, so a loss in the QVCmnTime constructor would show too.
    EXPECT_EQ(FromBytes(ToBytes(QVCmnTime(tp))).GetTimePoint(), tp);
}

TEST(QVCmnTimeStoredForm, InvalidTimeRoundTrips) {
    // Builds the invalid mode from its number, which ties the value 0 to it.
    const QVCmnTime invalid(static_cast<QVCmnTime::EInit>(0));
    const QVCmnTime back = FromBytes(ToBytes(invalid));
    EXPECT_FALSE(back.IsValid());
    EXPECT_TRUE(back == invalid);
}

TEST(QVCmnTimeStoredForm, AllZeroArrayIsTheInvalidTime) {
    const QVCmnTime tm = FromBytes(TimeBytes{});
    EXPECT_FALSE(tm.IsValid());
    EXPECT_TRUE(tm == QVCmnTime(QVCmnTime::eInitInvalid));
}

TEST(QVCmnTimeStoredForm, ExactBytes) {
    TimeBytes expected{};
    expected[0] = 1;  // layout version
    expected[1] = 1;  // valid
    // Least significant byte first: 0x0102030405060708 starts with 0x08. Eight different bytes
    // make any swap visible.
    const uint8_t aCount[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    for (size_t i = 0; i < 8; ++i) expected[8 + i] = aCount[i];
    EXPECT_EQ(ToBytes(QVCmnTime::FromNanosecondsSinceEpoch(0x0102030405060708LL)), expected);

    TimeBytes expectedMinusOne{};
    expectedMinusOne[0] = 1;
    expectedMinusOne[1] = 1;
    // -1 in two's complement is eight bytes of 0xFF, so the sign survives the cast to unsigned.
    for (size_t i = 8; i < 16; ++i) expectedMinusOne[i] = 0xFF;
    EXPECT_EQ(ToBytes(QVCmnTime::FromNanosecondsSinceEpoch(-1)), expectedMinusOne);

    // The invalid time is version 1, not an all-zero array, so a written
    // invalid time stays apart from a never-written one.
    TimeBytes expectedInvalid{};
    expectedInvalid[0] = 1;
    EXPECT_EQ(ToBytes(QVCmnTime(QVCmnTime::eInitInvalid)), expectedInvalid);
}

TEST(QVCmnTimeStoredForm, EveryByteIsWritten) {
    for (const QVCmnTime& tm : {QVCmnTime(QVCmnTime::eInitInvalid), QVCmnTime::FromNanosecondsSinceEpoch(77)}) {
        TimeBytes dirty;
        // A byte that Convert2Bytes skipped would keep 0xCC, while ToBytes starts from zeros, so
        // the arrays would differ.
        dirty.fill(0xCC);
        TimeTraits::Convert2Bytes(&dirty, tm);
        EXPECT_EQ(dirty, ToBytes(tm));
    }
}

TEST(QVCmnTimeStoredForm, StoredFormsEqualExactlyWhenTimesEqual) {
    // The invalid time and the valid count 0 both carry a zero count; only the flag byte keeps
    // their stored forms apart.
    std::vector<QVCmnTime> aTimes = {QVCmnTime(QVCmnTime::eInitInvalid)};
    for (int64_t ll : {int64_t{0}, int64_t{1}, int64_t{-1}, g_llMin, g_llMax}) {
        aTimes.push_back(QVCmnTime::FromNanosecondsSinceEpoch(ll));
    }
    for (size_t i = 0; i < aTimes.size(); ++i) {
        for (size_t j = 0; j < aTimes.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
            EXPECT_EQ(ToBytes(aTimes[i]) == ToBytes(aTimes[j]), aTimes[i] == aTimes[j]);
        }
    }
}

TEST(QVCmnTimeStoredForm, VersionAndValidFlagDecide) {
    struct Case {
        const char* pszName;
        uint8_t nVersion;
        uint8_t nValid;
        bool bExpectValid;
    };
    // Any version other than 1 reads as invalid even with the flag set, and under version 1 any
    // nonzero flag means valid, as the row with flag 2 shows.
    const Case aCases[] = {
        {"version_0", 0, 1, false},
        {"version_2", 2, 1, false},
        {"version_255", 255, 1, false},
        {"version_1_flag_0", 1, 0, false},
        {"version_1_flag_1", 1, 1, true},
        {"version_1_flag_2", 1, 2, true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const QVCmnTime tm = FromBytes(HandMade(c.nVersion, c.nValid, 987654321));
        EXPECT_EQ(tm.IsValid(), c.bExpectValid);
        // An invalid result must drop the stored 987654321 and report 0; otherwise two invalid
        // times could differ in their count.
        EXPECT_EQ(tm.GetNanosecondsSinceEpoch(), c.bExpectValid ? 987654321 : 0);
    }
}

TEST(QVCmnTimeStoredForm, ReservedBytesAreNotLookedAt) {
    TimeBytes a = HandMade(1, 1, -42);
    // Neither the gap between flag and count nor bytes from 16 on may change the result, so both
    // get nonzero filler.
    for (size_t i = 2; i < 8; ++i) a[i] = 0x5A;
    for (size_t i = 16; i < a.size(); ++i) a[i] = 0xA5;
    const QVCmnTime tm = FromBytes(a);
    EXPECT_TRUE(tm.IsValid());
    EXPECT_EQ(tm.GetNanosecondsSinceEpoch(), -42);
}

TEST(QVCmnTimeDiffStoredForm, RoundTripsAndExactBytes) {
    for (int64_t ll : EdgeCounts()) {
        SCOPED_TRACE(ll);
        DiffBytes a;
        // The filler and the 12345 below make a conversion that writes too little fail the round
        // trip.
        a.fill(0xCC);
        DiffTraits::Convert2Bytes(&a, QVCmnTimeDiff(ll));
        QVCmnTimeDiff back(12345);
        DiffTraits::Convert2Type(&back, &a);
        EXPECT_EQ(back.GetTimeDiff(), ll);
    }

    DiffBytes a{};
    DiffTraits::Convert2Bytes(&a, QVCmnTimeDiff(-1));
    EXPECT_EQ(a, (DiffBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    DiffTraits::Convert2Bytes(&a, QVCmnTimeDiff(0x0102030405060708LL));
    EXPECT_EQ(a, (DiffBytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));

    // Unlike a time, a difference has no version or valid flag, so an all-zero array is simply the
    // count 0. Starting from -1 proves the target was written.
    QVCmnTimeDiff zero(-1);
    const DiffBytes aZero{};
    DiffTraits::Convert2Type(&zero, &aZero);
    EXPECT_EQ(zero.GetTimeDiff(), 0);
}
