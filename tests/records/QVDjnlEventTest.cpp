/*
 * Checks the event record: its defaults, when it counts as valid, and how it compares and is
 * assigned. MakeCommand and MakeSignal give the two valid forms, which the tests then alter. The
 * validity test expands a small table of forms into concrete field values through FlagValues,
 * IdValues and TypeValues, so that a rule is tried with many values and not with one sample. Time
 * and device are tested apart from the form, each with the other conditions met.
 */
#include <QVDjnlEvent.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// The id and type value that means not set. Other negative numbers count as set.
constexpr int32_t g_nUnset = -1;

// A valid command event: time 1000 ns, device 5, command 7.
QVDjnlEvent MakeCommand() {
    QVDjnlEvent ev;
    ev.m_tdTime = QVCmnTimeDiff(1000);
    ev.m_nDeviceId = 5;
    // The signal value keeps its default type of -1, which a command needs to be valid.
    ev.m_nCommandId = 7;
    return ev;
}

// A valid signal event with a boolean value: time 2000 ns, device 5, signal 3.
QVDjnlEvent MakeSignal() {
    QVDjnlEvent ev;
    ev.m_tdTime = QVCmnTimeDiff(2000);
    ev.m_nDeviceId = 5;
    ev.m_nSignalId = 3;
    ev.m_SignalValue.m_bValid = true;
    // Type 0 is a set type; only -1 would make an event with a valid value invalid.
    ev.m_SignalValue.m_nType = 0;
    ev.m_SignalValue.m_bValue = true;
    return ev;
}

void ExpectDefaults(const QVDjnlEvent& ev) {
    EXPECT_EQ(ev.m_tdTime.GetTimeDiff(), -1);
    EXPECT_EQ(ev.m_nDeviceId, -1);
    EXPECT_EQ(ev.m_nCommandId, -1);
    EXPECT_EQ(ev.m_nSignalId, -1);
    EXPECT_TRUE(ev.m_SignalValue == QVDjnlSignalValue());
}

// A row of the validity table for an event with a valid time and a device.
// "Any" columns are expanded over several values by the test.
struct FormRow {
    // Shown in the failure trace only; it has no effect on the expansion.
    const char* pszName;
    // True expands to several set ids, false to -1 alone; m_bSignalSet's counterpart below works
    // the same way.
    bool bCommandSet;
    bool bSignalSet;
    int nValidFlag;  // 0 false, 1 true, -1 any
    int nTypeSet;    // 0 type -1, 1 a type other than -1, -1 any
    bool bExpected;
};

// Together the rows say that exactly one of command and signal must be set. A command must have
// type -1, whatever the valid flag says. A signal may have any type while its value is not marked
// valid, but needs a type other than -1 once it is.
const FormRow g_aFormRows[] = {
    {"command_without_kind", true, false, -1, 0, true},
    {"command_with_kind", true, false, -1, 1, false},
    {"command_and_signal", true, true, -1, -1, false},
    {"signal_value_not_valid", false, true, 0, -1, true},
    {"signal_valid_value_with_kind", false, true, 1, 1, true},
    {"signal_valid_value_without_kind", false, true, 1, 0, false},
    {"neither_command_nor_signal", false, false, -1, -1, false},
};

// Turns a table column into the flags to try: 0 gives false, 1 gives true and -1 gives both.
std::vector<bool> FlagValues(int nColumn) {
    if (nColumn < 0) return {false, true};
    return {nColumn == 1};
}

// The set ids include 0 and both int32_t limits, so a validity test written as "greater than 0" or
// "not negative" would fail.
std::vector<int32_t> IdValues(bool bSet) {
    if (!bSet) return {g_nUnset};
    return {0, 7, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
}

// Column 0 gives only -1, column 1 gives the four set types, and -1 passes both conditions and
// gives all five.
std::vector<int32_t> TypeValues(int nColumn) {
    std::vector<int32_t> a;
    if (nColumn != 1) a.push_back(g_nUnset);
    if (nColumn != 0) {
        for (int32_t n : {0, 2, -2, std::numeric_limits<int32_t>::max()}) a.push_back(n);
    }
    return a;
}

}  // namespace

TEST(QVDjnlEvent, DefaultsClearAndNotValid) {
    QVDjnlEvent ev;
    ExpectDefaults(ev);
    EXPECT_FALSE(ev.IsValid());

    // Starts from a filled event, with slots its type does not use set as well, so that Clear has
    // to reset them all.
    ev = MakeSignal();
    ev.m_SignalValue.m_llValue = 99;
    ev.m_SignalValue.m_tdValue = QVCmnTimeDiff(5);
    ev.Clear();
    ExpectDefaults(ev);
    EXPECT_TRUE(ev == QVDjnlEvent());
}

// Tries each combination a row allows. The row command_without_kind gives 4 commands, 1 signal, 2
// flags, 1 type and 2 slot states, so 16 events; command_and_signal gives 4 x 4 x 2 x 5 x 2 = 320.
TEST(QVDjnlEvent, ValidityByForm) {
    for (const FormRow& row : g_aFormRows) {
        for (int32_t nCommand : IdValues(row.bCommandSet)) {
            for (int32_t nSignal : IdValues(row.bSignalSet)) {
                for (bool bValid : FlagValues(row.nValidFlag)) {
                    for (int32_t nType : TypeValues(row.nTypeSet)) {
                        // The value slots are never looked at.
                        for (bool bSlots : {false, true}) {
                            SCOPED_TRACE(std::string(row.pszName) + " command=" + std::to_string(nCommand) +
                                         " signal=" + std::to_string(nSignal) + " valid=" +
                                         std::to_string(bValid) + " type=" + std::to_string(nType) +
                                         " slots=" + std::to_string(bSlots));
                            QVDjnlEvent ev;
                            // Time 0 and device 0 are both set values, so the outcome depends on
                            // the form alone.
                            ev.m_tdTime = QVCmnTimeDiff(0);
                            ev.m_nDeviceId = 0;
                            ev.m_nCommandId = nCommand;
                            ev.m_nSignalId = nSignal;
                            ev.m_SignalValue.m_bValid = bValid;
                            ev.m_SignalValue.m_nType = nType;
                            if (bSlots) {
                                ev.m_SignalValue.m_bValue = true;
                                ev.m_SignalValue.m_llValue = -7;
                                ev.m_SignalValue.m_dValue = std::numeric_limits<double>::quiet_NaN();
                                ev.m_SignalValue.m_tdValue = QVCmnTimeDiff(0);
                            }
                            EXPECT_EQ(ev.IsValid(), row.bExpected);
                        }
                    }
                }
            }
        }
    }
}

// Only exactly -1 means unset, for the time as for the device. A time of -2 or the smallest
// int64_t is accepted, so a check for negative times would break this.
TEST(QVDjnlEvent, TimeAndDeviceMustBeSet) {
    struct Case {
        const char* pszName;
        int64_t llTime;
        int32_t nDevice;
        bool bExpected;
    };
    const Case aCases[] = {
        {"time_unset", -1, 5, false},
        {"device_unset", 1000, -1, false},
        {"both_unset", -1, -1, false},
        {"time_zero_device_zero", 0, 0, true},
        {"negative_time_other_than_minus_one", -2, 5, true},
        {"time_min", std::numeric_limits<int64_t>::min(), 5, true},
        {"time_max", std::numeric_limits<int64_t>::max(), 5, true},
    };
    for (const Case& c : aCases) {
        // Each ev is a copy, so changing it leaves the next case with fresh events.
        for (QVDjnlEvent ev : {MakeCommand(), MakeSignal()}) {
            SCOPED_TRACE(std::string(c.pszName) + (ev.m_nCommandId != -1 ? " command" : " signal"));
            ev.m_tdTime = QVCmnTimeDiff(c.llTime);
            ev.m_nDeviceId = c.nDevice;
            EXPECT_EQ(ev.IsValid(), c.bExpected);
        }
    }
}

TEST(QVDjnlEvent, ValidityExamples) {
    QVDjnlEvent cmd = MakeCommand();
    EXPECT_TRUE(cmd.IsValid());
    // The valid flag alone does not spoil a command; it is the type set two lines further on that
    // does.
    cmd.m_SignalValue.m_bValid = true;
    EXPECT_TRUE(cmd.IsValid());
    cmd.m_SignalValue.m_nType = 0;
    EXPECT_FALSE(cmd.IsValid());

    QVDjnlEvent sig = MakeSignal();
    // Resets the whole value: a signal event without a valid value is still valid, and needs no
    // type.
    sig.m_SignalValue = QVDjnlSignalValue();
    EXPECT_TRUE(sig.IsValid());
    sig.m_SignalValue.m_bValid = true;
    EXPECT_FALSE(sig.IsValid());
    sig.m_SignalValue.m_nType = 2;
    EXPECT_TRUE(sig.IsValid());
    // The type stays at 2: a leftover type is harmless once the flag is off.
    sig.m_SignalValue.m_bValid = false;
    EXPECT_TRUE(sig.IsValid());
}

// Changes one field at a time in a default, a command and a signal event, so equality can't depend
// on the event's form or validity. Both operand orders are compared.
TEST(QVDjnlEvent, EqualityOverEveryField) {
    struct Change {
        const char* pszName;
        void (*change)(QVDjnlEvent*);
    };
    const Change aChanges[] = {
        {"m_tdTime", [](QVDjnlEvent* p) { p->m_tdTime = QVCmnTimeDiff(p->m_tdTime.GetTimeDiff() + 1); }},
        {"m_nDeviceId", [](QVDjnlEvent* p) { p->m_nDeviceId += 1; }},
        {"m_nCommandId", [](QVDjnlEvent* p) { p->m_nCommandId += 1; }},
        {"m_nSignalId", [](QVDjnlEvent* p) { p->m_nSignalId += 1; }},
        {"m_SignalValue.m_bValid", [](QVDjnlEvent* p) { p->m_SignalValue.m_bValid = !p->m_SignalValue.m_bValid; }},
        {"m_SignalValue.m_llValue", [](QVDjnlEvent* p) { p->m_SignalValue.m_llValue += 1; }},
        {"m_SignalValue.m_tdValue", [](QVDjnlEvent* p) { p->m_SignalValue.m_tdValue = QVCmnTimeDiff(3); }},
    };
    for (const QVDjnlEvent& base : {QVDjnlEvent(), MakeCommand(), MakeSignal()}) {
        EXPECT_TRUE(base == QVDjnlEvent(base));
        EXPECT_FALSE(base != QVDjnlEvent(base));
        for (const Change& c : aChanges) {
            SCOPED_TRACE(c.pszName);
            // Copied anew for each change, so a difference can come only from the field just
            // changed.
            QVDjnlEvent changed = base;
            c.change(&changed);
            EXPECT_FALSE(changed == base);
            EXPECT_FALSE(base == changed);
            EXPECT_TRUE(changed != base);
        }
    }
}

// Events take over the floating-point rules of m_dValue: a NaN makes an event unequal to its own
// copy, and 0.0 equals -0.0. A bytewise comparison would give the opposite answer in both cases.
TEST(QVDjnlEvent, SignalValueDoublesDecideAsFloatingPoint) {
    QVDjnlEvent a = MakeSignal();
    a.m_SignalValue.m_dValue = std::numeric_limits<double>::quiet_NaN();
    const QVDjnlEvent copy = a;
    EXPECT_FALSE(a == copy);
    EXPECT_TRUE(a != copy);

    QVDjnlEvent pos = MakeSignal();
    QVDjnlEvent neg = MakeSignal();
    pos.m_SignalValue.m_dValue = 0.0;
    neg.m_SignalValue.m_dValue = -0.0;
    EXPECT_TRUE(pos == neg);
}

TEST(QVDjnlEvent, CopyAndMoveAssignmentKeepTheSource) {
    QVDjnlEvent filled = MakeSignal();
    filled.m_SignalValue.m_llValue = 42;
    filled.m_SignalValue.m_dValue = -3.25;
    filled.m_SignalValue.m_tdValue = QVCmnTimeDiff(77);

    // The target starts as a command, so its command id has to be overwritten with -1 too.
    QVDjnlEvent copyTarget = MakeCommand();
    QVDjnlEvent& rCopy = (copyTarget = filled);
    EXPECT_EQ(&rCopy, &copyTarget);
    EXPECT_TRUE(copyTarget == filled);

    QVDjnlEvent source = filled;
    QVDjnlEvent moveTarget = MakeCommand();
    QVDjnlEvent& rMove = (moveTarget = std::move(source));
    EXPECT_EQ(&rMove, &moveTarget);
    EXPECT_TRUE(moveTarget == filled);
    EXPECT_TRUE(source == filled);  // NOLINT(bugprone-use-after-move): kept by contract

    // Moves from the same source a second time, which works because the move assignment left its
    // values in place.
    QVDjnlEvent constructed(std::move(source));
    EXPECT_TRUE(constructed == filled);
}
