/*
 * Checks the signal value record: its defaults, equality over all of its fields, floating-point
 * comparison and assignment. MakeFilled gives a value with no field at its default, so a field
 * that Clear or an assignment forgets is noticed. FieldChanges holds one small edit per field,
 * which the equality test applies to fresh copies.
 */
#include <QVDjnlSignalValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

// A value with every field away from its default.
QVDjnlSignalValue MakeFilled() {
    QVDjnlSignalValue sv;
    sv.m_bValid = true;
    sv.m_nType = 3;
    sv.m_bValue = true;
    sv.m_llValue = -1234567890123LL;
    sv.m_dValue = 2.5;
    sv.m_tdValue = QVCmnTimeDiff(987654321);
    return sv;
}

// Compares the fields one by one, without operator==, which is itself under test here. The
// duration is passed as its plain count.
void ExpectFields(const QVDjnlSignalValue& sv, bool bValid, int32_t nType, bool bValue, int64_t llValue,
                  double dValue, int64_t llTd) {
    EXPECT_EQ(sv.m_bValid, bValid);
    EXPECT_EQ(sv.m_nType, nType);
    EXPECT_EQ(sv.m_bValue, bValue);
    EXPECT_EQ(sv.m_llValue, llValue);
    EXPECT_EQ(sv.m_dValue, dValue);
    EXPECT_EQ(sv.m_tdValue.GetTimeDiff(), llTd);
}

// The name goes into the failure trace, the function edits one field of the value it is given.
struct FieldChange {
    const char* pszName;
    std::function<void(QVDjnlSignalValue*)> change;
};

// One change per field; each makes a value unequal to the unchanged one.
const std::vector<FieldChange>& FieldChanges() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<FieldChange> s_aChanges = {
        {"m_bValid", [](QVDjnlSignalValue* p) { p->m_bValid = !p->m_bValid; }},
        {"m_nType", [](QVDjnlSignalValue* p) { p->m_nType += 1; }},
        {"m_bValue", [](QVDjnlSignalValue* p) { p->m_bValue = !p->m_bValue; }},
        {"m_llValue", [](QVDjnlSignalValue* p) { p->m_llValue += 1; }},
        {"m_dValue", [](QVDjnlSignalValue* p) { p->m_dValue = std::nextafter(p->m_dValue, 1e300); }},
        {"m_tdValue", [](QVDjnlSignalValue* p) { p->m_tdValue = QVCmnTimeDiff(p->m_tdValue.GetTimeDiff() + 1); }},
    };
    return s_aChanges;
}

}  // namespace

TEST(QVDjnlSignalValue, DefaultsAndClear) {
    QVDjnlSignalValue sv;
    ExpectFields(sv, false, -1, false, 0, 0.0, -1);
    // Needed apart from the equality above, since -0.0 compares equal to 0.0.
    EXPECT_FALSE(std::signbit(sv.m_dValue));

    sv = MakeFilled();
    sv.Clear();
    ExpectFields(sv, false, -1, false, 0, 0.0, -1);
    EXPECT_TRUE(sv == QVDjnlSignalValue());
}

TEST(QVDjnlSignalValue, EveryFieldCountsWhateverTheKind) {
    // Also with the default kind -1 and the value not marked valid: unused
    // slots are compared all the same.
    for (const QVDjnlSignalValue& base : {QVDjnlSignalValue(), MakeFilled()}) {
        // A field added to the record needs an entry in FieldChanges, or this test does not cover
        // it.
        for (const FieldChange& fc : FieldChanges()) {
            SCOPED_TRACE(fc.pszName);
            QVDjnlSignalValue changed = base;
            fc.change(&changed);
            EXPECT_FALSE(changed == base);
            EXPECT_FALSE(base == changed);
            EXPECT_TRUE(changed != base);
            EXPECT_TRUE(base != changed);
        }
        EXPECT_TRUE(base == QVDjnlSignalValue(base));
        EXPECT_FALSE(base != QVDjnlSignalValue(base));
    }
}

TEST(QVDjnlSignalValue, DoublesCompareAsFloatingPoint) {
    QVDjnlSignalValue a = MakeFilled();
    QVDjnlSignalValue b = a;

    a.m_dValue = 0.0;
    b.m_dValue = -0.0;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    // A NaN makes the value unequal even to an exact copy of itself.
    a.m_dValue = std::numeric_limits<double>::quiet_NaN();
    const QVDjnlSignalValue copy = a;
    EXPECT_FALSE(a == copy);
    EXPECT_TRUE(a != copy);
    // Fails for the very same object, so operator== may not take a shortcut on equal addresses.
    EXPECT_FALSE(a == a);
    EXPECT_TRUE(std::isnan(copy.m_dValue));

    a.m_dValue = std::numeric_limits<double>::infinity();
    b.m_dValue = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(a == b);
}

TEST(QVDjnlSignalValue, CopyAndMoveAssignmentKeepTheSource) {
    const QVDjnlSignalValue filled = MakeFilled();

    QVDjnlSignalValue copyTarget;
    QVDjnlSignalValue& rCopy = (copyTarget = filled);
    EXPECT_EQ(&rCopy, &copyTarget);
    EXPECT_TRUE(copyTarget == filled);

    QVDjnlSignalValue source = MakeFilled();
    QVDjnlSignalValue moveTarget;
    QVDjnlSignalValue& rMove = (moveTarget = std::move(source));
    EXPECT_EQ(&rMove, &moveTarget);
    EXPECT_TRUE(moveTarget == filled);
    // The move must leave the source unchanged, like a copy.
    EXPECT_TRUE(source == filled);  // NOLINT(bugprone-use-after-move): kept by contract

    // Back to defaults through assignment too: every field is copied.
    moveTarget = QVDjnlSignalValue();
    EXPECT_TRUE(moveTarget == QVDjnlSignalValue());

    QVDjnlSignalValue self = MakeFilled();
    QVDjnlSignalValue& rSelf = self;
    // Assigning a value to itself must keep all fields; clearing the target before copying would
    // lose them.
    self = rSelf;
    EXPECT_TRUE(self == filled);
}
