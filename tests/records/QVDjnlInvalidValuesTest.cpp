/*
 * Checks that the library's invalid time and time difference match the invalid mode of QVCmnTime
 * and the defaults of the records.
 */
#include <QVDjnlInvalidTime.h>
#include <QVDjnlEvent.h>

#include "InvalidTimeDiff.h"

#include <gtest/gtest.h>

// Declared by hand, as no header does; the definition is in QVDjnlHeaderAlone.cpp, and linking
// fails if the two differ.
size_t HeaderAloneDeviceInfoSize();

TEST(QVDjnlInvalidValues, TimeIsTheInvalidTimeOfModeZero) {
    EXPECT_FALSE(Djnl::g_tmInvalid.IsValid());
    EXPECT_TRUE(Djnl::g_tmInvalid == QVCmnTime(static_cast<QVCmnTime::EInit>(0)));
    EXPECT_FALSE(Djnl::g_tmInvalid != QVCmnTime(static_cast<QVCmnTime::EInit>(0)));
    EXPECT_TRUE(Djnl::g_tmInvalid != QVCmnTime::FromNanosecondsSinceEpoch(0));
}

TEST(QVDjnlInvalidValues, TimeDiffIsCountMinusOneAndTheRecordsDefaults) {
    static_assert(Djnl::g_tdInvalid.GetTimeDiff() == -1, "made at build time");
    const QVDjnlEvent ev;
    EXPECT_EQ(ev.m_tdTime, Djnl::g_tdInvalid);
    EXPECT_EQ(ev.m_SignalValue.m_tdValue, Djnl::g_tdInvalid);
}

TEST(QVDjnlInvalidValues, UmbrellaHeaderAloneIsLinked) {
    EXPECT_EQ(HeaderAloneDeviceInfoSize(), 12u);
}
