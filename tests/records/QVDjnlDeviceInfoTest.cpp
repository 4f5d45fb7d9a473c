/*
 * Checks the device record of three 32-bit values: its defaults, its validity rule, its 12-byte
 * stored form, equality and assignment. The stored form is tested against literal bytes as well as
 * by round trip, because a round trip alone would also pass if Write and Read shared the same
 * wrong byte order. Describe and ExpectValues serve the tests in common and read the fields
 * directly, without relying on the record's own operators.
 */
#include <QVDjnlDeviceInfo.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace {

using Bytes = std::array<uint8_t, QVDjnlDeviceInfo::ms_nDeviceInfoSize>;

constexpr int32_t g_nMin = std::numeric_limits<int32_t>::min();
constexpr int32_t g_nMax = std::numeric_limits<int32_t>::max();

std::string Describe(const QVDjnlDeviceInfo& di) {
    return "(" + std::to_string(di.m_nValue1) + ", " + std::to_string(di.m_nValue2) + ", " +
           std::to_string(di.m_nValue3) + ")";
}

// Compares field by field instead of with operator==, so a failure names the value that differs.
void ExpectValues(const QVDjnlDeviceInfo& di, int32_t n1, int32_t n2, int32_t n3) {
    EXPECT_EQ(di.m_nValue1, n1);
    EXPECT_EQ(di.m_nValue2, n2);
    EXPECT_EQ(di.m_nValue3, n3);
}

}  // namespace

TEST(QVDjnlDeviceInfo, SizeMatchesTheArrays) {
    // Checked while compiling, so a changed size stops the build before a test runs.
    static_assert(QVDjnlDeviceInfo::ms_nDeviceInfoSize == 12, "three 32-bit values");
    static_assert(std::tuple_size<Bytes>::value == QVDjnlDeviceInfo::ms_nDeviceInfoSize, "");
    EXPECT_EQ(QVDjnlDeviceInfo::ms_nDeviceInfoSize, 12u);
}

TEST(QVDjnlDeviceInfo, DefaultsConstructionAndClear) {
    ExpectValues(QVDjnlDeviceInfo(), -1, -1, -1);
    QVDjnlDeviceInfo di(1, 2, 3);
    ExpectValues(di, 1, 2, 3);
    di.Clear();
    ExpectValues(di, -1, -1, -1);
    EXPECT_FALSE(di.IsValid());
}

// A record is valid when the first value is set and exactly one of the second and third is. Only
// -1 counts as unset: 0, -2 and the smallest int32_t are set values, so (0, 0, -1) is valid and
// (0, 0, 0) is not.
TEST(QVDjnlDeviceInfo, Validity) {
    struct Case {
        int32_t n1, n2, n3;
        bool bExpected;
    };
    const Case aCases[] = {
        {-1, -1, -1, false}, {-1, 7, -1, false}, {-1, -1, 7, false}, {-1, 7, 8, false},
        {5, 7, -1, true},    {5, -1, 7, true},   {0, 0, -1, true},   {0, -1, 0, true},
        {g_nMin, g_nMax, -1, true}, {5, 7, 8, false}, {5, -1, -1, false}, {0, 0, 0, false},
        {-2, -1, -2, true},
    };
    for (const Case& c : aCases) {
        const QVDjnlDeviceInfo di(c.n1, c.n2, c.n3);
        SCOPED_TRACE(Describe(di));
        EXPECT_EQ(di.IsValid(), c.bExpected);
    }
}

// Pins the byte order, least significant byte first: 0x04030201 is stored as 01 02 03 04, and the
// smallest int32_t, 0x80000000, as 00 00 00 80. A change here would make stored records
// unreadable.
TEST(QVDjnlDeviceInfo, StoredFormExactBytes) {
    struct Case {
        QVDjnlDeviceInfo di;
        Bytes aExpected;
    };
    const Case aCases[] = {
        {QVDjnlDeviceInfo(),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {QVDjnlDeviceInfo(1, -1, 258),
         {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00, 0x00}},
        {QVDjnlDeviceInfo(g_nMin, g_nMax, 0),
         {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00}},
        {QVDjnlDeviceInfo(0x04030201, 0, 0x0A0B0C0D),
         {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x0C, 0x0B, 0x0A}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(Describe(c.di));
        // Write sets every byte, whatever the array held.
        for (uint8_t nFill : {uint8_t{0x00}, uint8_t{0xA5}}) {
            Bytes a;
            a.fill(nFill);
            c.di.Write(&a);
            EXPECT_EQ(a, c.aExpected);
        }
        // Starts with values found in none of the cases, so a field that Read left alone would
        // show.
        QVDjnlDeviceInfo read(7, 8, 9);
        read.Read(c.aExpected);
        EXPECT_TRUE(read == c.di);
    }
}

// Zero bytes are not an empty record: unset is -1, stored as FF bytes, so an all-zero array reads
// as three set values, which is not a valid combination.
TEST(QVDjnlDeviceInfo, ZeroBytesReadAsZeros) {
    QVDjnlDeviceInfo di(5, 7, -1);
    di.Read(Bytes{});
    ExpectValues(di, 0, 0, 0);
    EXPECT_FALSE(di.IsValid());
}

TEST(QVDjnlDeviceInfo, WriteReadRoundTrips) {
    // Twelve values around byte, 16-bit and sign limits, combined in all three positions: 1728
    // records.
    const int32_t aValues[] = {0, 1, -1, -2, 255, 256, 65535, 65536, g_nMin, g_nMin + 1, g_nMax, g_nMax - 1};
    for (int32_t n1 : aValues) {
        for (int32_t n2 : aValues) {
            for (int32_t n3 : aValues) {
                const QVDjnlDeviceInfo di(n1, n2, n3);
                Bytes a{};
                di.Write(&a);
                ExpectValues(di, n1, n2, n3);  // Write leaves the record as it was
                // Holds the same values in rotated places, so a skipped or swapped field differs
                // wherever the values do.
                QVDjnlDeviceInfo back(n3, n1, n2);
                back.Read(a);
                if (back != di) {
                    ADD_FAILURE() << Describe(di) << " read back as " << Describe(back);
                    // Stops at the first mismatch; otherwise one fault could report hundreds of
                    // times.
                    return;
                }
            }
        }
    }
}

TEST(QVDjnlDeviceInfo, EqualityOverAllThreeFields) {
    const QVDjnlDeviceInfo di(5, 7, -1);
    EXPECT_TRUE(di == QVDjnlDeviceInfo(5, 7, -1));
    EXPECT_FALSE(di != QVDjnlDeviceInfo(5, 7, -1));
    EXPECT_TRUE(di != QVDjnlDeviceInfo(6, 7, -1));
    EXPECT_TRUE(di != QVDjnlDeviceInfo(5, 8, -1));
    EXPECT_TRUE(di != QVDjnlDeviceInfo(5, 7, 0));
}

TEST(QVDjnlDeviceInfo, CopyAndMoveAssignmentKeepTheSource) {
    QVDjnlDeviceInfo copyTarget;
    const QVDjnlDeviceInfo filled(g_nMin, 0, g_nMax);
    // Keeps the reference that the assignment returns, to check that it is the target itself and
    // not a copy.
    QVDjnlDeviceInfo& rCopy = (copyTarget = filled);
    EXPECT_EQ(&rCopy, &copyTarget);
    EXPECT_TRUE(copyTarget == filled);

    QVDjnlDeviceInfo source = filled;
    QVDjnlDeviceInfo moveTarget(1, 2, 3);
    QVDjnlDeviceInfo& rMove = (moveTarget = std::move(source));
    EXPECT_EQ(&rMove, &moveTarget);
    EXPECT_TRUE(moveTarget == filled);
    // Moving works as a copy here: the source must still hold its values.
    EXPECT_TRUE(source == filled);  // NOLINT(bugprone-use-after-move): kept by contract
}
