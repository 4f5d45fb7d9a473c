/*
 * Checks the table that holds, for the log's features, their index in a file, with -1 for an
 * absent one. Two helpers see the table as one flat sequence of 1036 entries: Entries reads it
 * out, and Numbered fills it with distinct values. Pointers to members let the tests go through
 * the twelve single entries by name, while the 1024 device-info entries are reached through their
 * array. On this rest the checks of the initial state, of the validity rule and of copying and
 * moving.
 */
#include <QVDjnlFeatureIndices.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Member = QVClaFeatureIdToIndex QVDjnlFeatureIndices::*;

struct NamedMember {
    const char* m_pszName;
    // Applied with .* to a table object, so one list serves to read and to set the entries of
    // different tables.
    Member m_pMember;
};

// The twelve single entries, in member order.
const std::array<NamedMember, 12> g_aSingleMembers{{
    {"m_StartTime", &QVDjnlFeatureIndices::m_StartTime},
    {"m_Duration", &QVDjnlFeatureIndices::m_Duration},
    {"m_Time", &QVDjnlFeatureIndices::m_Time},
    {"m_DeviceId", &QVDjnlFeatureIndices::m_DeviceId},
    {"m_CommandId", &QVDjnlFeatureIndices::m_CommandId},
    {"m_SignalId", &QVDjnlFeatureIndices::m_SignalId},
    {"m_SignalValueValid", &QVDjnlFeatureIndices::m_SignalValueValid},
    {"m_SignalValueType", &QVDjnlFeatureIndices::m_SignalValueType},
    {"m_SignalValueBoolean", &QVDjnlFeatureIndices::m_SignalValueBoolean},
    {"m_SignalValueLongLong", &QVDjnlFeatureIndices::m_SignalValueLongLong},
    {"m_SignalValueDouble", &QVDjnlFeatureIndices::m_SignalValueDouble},
    {"m_SignalValueDuration", &QVDjnlFeatureIndices::m_SignalValueDuration},
}};

// All 1036 entries in member order.
std::vector<int32_t> Entries(const QVDjnlFeatureIndices& indices) {
    // The device-info array lies between "m_Duration" and "m_Time" in member order. Hence the
    // first two singles are taken by hand and the loop over the others starts at 2: 2 + 1024 + 10
    // = 1036.
    std::vector<int32_t> entries{indices.m_StartTime.m_nIndex, indices.m_Duration.m_nIndex};
    for (const QVClaFeatureIdToIndex& entry : indices.m_aDeviceInfo) entries.push_back(entry.m_nIndex);
    for (size_t i = 2; i < g_aSingleMembers.size(); ++i) entries.push_back((indices.*g_aSingleMembers[i].m_pMember).m_nIndex);
    return entries;
}

// Distinct values in every entry: 100 + member position.
QVDjnlFeatureIndices Numbered() {
    QVDjnlFeatureIndices indices;
    indices.m_StartTime.m_nIndex = 100;
    indices.m_Duration.m_nIndex = 101;
    // Gives 102 to 1125. The next loop goes on from there: "m_Time" at i = 2 gets 1024 + 100 + 2 =
    // 1126, and the last single, at i = 11, gets 1135.
    for (size_t i = 0; i < indices.m_aDeviceInfo.size(); ++i) indices.m_aDeviceInfo[i].m_nIndex = static_cast<int32_t>(102 + i);
    for (size_t i = 2; i < g_aSingleMembers.size(); ++i)
        (indices.*g_aSingleMembers[i].m_pMember).m_nIndex = static_cast<int32_t>(1024 + 100 + i);
    return indices;
}

TEST(QVDjnlFeatureIndicesTest, NewTableHasEveryEntryAbsentAndIsNotValid) {
    const QVDjnlFeatureIndices indices;
    const std::vector<int32_t> entries = Entries(indices);
    ASSERT_EQ(entries.size(), 1036u);
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], -1) << "entry " << i;
    EXPECT_FALSE(indices.IsValid());
}

TEST(QVDjnlFeatureIndicesTest, ValidExactlyWhenTheTwelveSingleEntriesAreSet) {
    QVDjnlFeatureIndices indices;
    // Zero is the index of a file's first feature, so a validity check that asked for values above
    // 0 would fail here.
    for (const NamedMember& member : g_aSingleMembers) (indices.*member.m_pMember).m_nIndex = 0;
    // The device-info entries, all still -1, are not looked at.
    EXPECT_TRUE(indices.IsValid());

    for (const NamedMember& member : g_aSingleMembers) {
        SCOPED_TRACE(member.m_pszName);
        // Starts from the complete table each time, so exactly one entry is absent and a member
        // left out of the check is named by the trace.
        QVDjnlFeatureIndices missingOne = indices;
        (missingOne.*member.m_pMember).m_nIndex = -1;
        EXPECT_FALSE(missingOne.IsValid());
    }

    // Only -1 means absent; any other value, negative ones included, is an index.
    QVDjnlFeatureIndices negative = indices;
    negative.m_SignalValueValid.m_nIndex = -2;
    EXPECT_TRUE(negative.IsValid());
}

TEST(QVDjnlFeatureIndicesTest, CopyAndMoveCopyEveryEntryAndKeepTheSource) {
    const QVDjnlFeatureIndices source = Numbered();
    // As the values are distinct, an entry copied to the wrong place or left at -1 changes the
    // sequence.
    const std::vector<int32_t> expected = Entries(source);

    QVDjnlFeatureIndices copied;
    // Assigning to an existing table tests the assignment operator; the copy constructor has its
    // own check at the end.
    copied = source;
    EXPECT_EQ(Entries(copied), expected);

    QVDjnlFeatureIndices moveSource = Numbered();
    QVDjnlFeatureIndices moved;
    moved = std::move(moveSource);
    EXPECT_EQ(Entries(moved), expected);
    EXPECT_EQ(Entries(moveSource), expected);  // NOLINT(bugprone-use-after-move): the source keeps its values

    const QVDjnlFeatureIndices constructed(source);
    EXPECT_EQ(Entries(constructed), expected);
}

}  // namespace
