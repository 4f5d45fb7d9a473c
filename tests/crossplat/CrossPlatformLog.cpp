/*
 * Builds a fixed set of sample journal data, writes it to a log at a given path and checks a log
 * at a given path against the same data. Both sides recompute their expectations from the
 * constants here and from the row number, so a check needs nothing from the writing run except the
 * file. Writing reports a single success flag, while checking returns one message per mismatch,
 * and an empty list means the log matched. Floating-point values are compared by their bits
 * throughout. Changing a constant or a row rule changes what the check expects, so logs written
 * before the change no longer match.
 */
#include "CrossPlatformLog.h"

#include <QVDjnl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

namespace QVCross {
namespace {

constexpr int64_t g_llMin = std::numeric_limits<int64_t>::min();
constexpr int64_t g_llMax = std::numeric_limits<int64_t>::max();
constexpr int32_t g_nMin = std::numeric_limits<int32_t>::min();
constexpr int32_t g_nMax = std::numeric_limits<int32_t>::max();

// Values that go wrong when bytes are swapped, cut to 32 bits, sign-extended
// wrongly or passed through a floating-point register.
constexpr std::array<int64_t, 6> g_allIntegers = {g_llMin, g_llMax, -1, 0x0123456789ABCDEF, -0x0123456789ABCDEF,
                                                  int64_t{1} << 32};
// Held as integers because a literal cannot spell a NaN payload, and so that the exact pattern is
// fixed without relying on decimal parsing.
constexpr std::array<uint64_t, 6> g_anDoubleBits = {
    0x8000000000000000u,  // -0.0, equal to +0.0 but not the same bits
    0x3FD5555555555555u,  // 1/3, every mantissa bit in use
    0x0000000000000001u,  // the smallest subnormal
    0x7FF8000DEADBEEF1u,  // a quiet NaN with a payload
    0xFFF0000000000000u,  // -infinity
    0x7FEFFFFFFFFFFFFFu,  // the largest finite double
};
constexpr std::array<int64_t, 6> g_allDurations = {g_llMin, g_llMax, -1, 0, 1, 86'400'000'000'000};

// Odd and far above 2^53, where doubles are 256 apart, so a trip through a double cannot return
// the same count.
constexpr int64_t g_llStartNanoseconds = 1'766'458'800'123'456'789;  // 2025-12-23T03:00:00.123456789Z
constexpr int64_t g_llDurationCount = 3'600'000'000'123;
// Narrowing to float would drop the last bit and give plain 48000, which the bitwise check
// reports.
constexpr uint64_t g_nSampleRateBits = 0x40E7700000000001u;  // 48000 plus one unit in the last place

double DoubleFromBits(uint64_t nBits) {
    double d = 0;
    static_assert(sizeof(d) == sizeof(nBits), "double is 64 bits");
    // Copying the bytes keeps the pattern, where a cast would convert the number: bits 1 must
    // become the smallest subnormal, not 1.0.
    std::memcpy(&d, &nBits, sizeof(d));
    return d;
}

uint64_t BitsOfDouble(double d) {
    uint64_t nBits = 0;
    std::memcpy(&nBits, &d, sizeof(d));
    return nBits;
}

}  // namespace

// Depends on the row alone, so the writer and the checker get identical events. The remainder by 8
// picks the kind of event and the quotient picks the test value: row 11 is kind 3, turn 1, and
// carries g_llMax. Each table has six values, so 46 rows (0 to 45) are needed to use them all.
QVDjnlEvent SampleEvent(int nRow) {
    const size_t nTurn = static_cast<size_t>(nRow / 8);
    QVDjnlEvent event;
    // Row 0 gets -5 and row 1 gets 999998, so a negative time is covered too. Widening before the
    // multiplication matters, since a 32-bit product would overflow from row 2148 on.
    event.m_tdTime = QVCmnTimeDiff(int64_t{nRow} * 1'000'003 - 5);
    if (nRow == g_nSampleEvents - 2) event.m_tdTime = QVCmnTimeDiff(g_llMin);
    if (nRow == g_nSampleEvents - 1) event.m_tdTime = QVCmnTimeDiff(g_llMax);
    // Rows 4, 9, 14 and so on get the largest id, the others 0 to 3. As 5 and 8 share no factor,
    // each kind of event meets each remainder within 40 rows.
    event.m_nDeviceId = nRow % 5 == 4 ? g_nMax : nRow % 5;
    QVDjnlSignalValue& value = event.m_SignalValue;
    switch (nRow % 8) {
    case 0:  // a command
        event.m_nCommandId = nRow == 0 ? g_nMin : 1000 + nRow;
        break;
    case 1:  // booleans
    case 2:
        event.m_nSignalId = 2000 + nRow;
        value.m_bValid = true;
        // The type number goes with the slot that is filled: 0 for the bool, 1 for the integer, 2
        // for the double and 3 for the duration. The other slots keep their defaults, which are
        // compared as well.
        value.m_nType = 0;
        value.m_bValue = nRow % 8 == 1;
        break;
    case 3:
        event.m_nSignalId = 3000 + nRow;
        value.m_bValid = true;
        value.m_nType = 1;
        value.m_llValue = g_allIntegers[nTurn % g_allIntegers.size()];
        break;
    case 4:
        event.m_nSignalId = 4000 + nRow;
        value.m_bValid = true;
        value.m_nType = 2;
        value.m_dValue = DoubleFromBits(g_anDoubleBits[nTurn % g_anDoubleBits.size()]);
        break;
    case 5:
        event.m_nSignalId = 5000 + nRow;
        value.m_bValid = true;
        value.m_nType = 3;
        value.m_tdValue = QVCmnTimeDiff(g_allDurations[nTurn % g_allDurations.size()]);
        break;
    case 6:  // no valid value, yet every slot is stored whatever the type says
        event.m_nSignalId = g_nMax - nRow;
        value.m_nType = 77;
        value.m_bValue = true;
        value.m_llValue = -5 - nRow;
        value.m_dValue = 2.5;
        value.m_tdValue = QVCmnTimeDiff(9 + nRow);
        break;
    default:  // an event left at its defaults
        // Replaces the whole event, including the time and device id set above, so the extreme
        // times only survive on rows whose remainder is not 7.
        event = QVDjnlEvent();
        break;
    }
    return event;
}

namespace {

// Six valid entries, then an invalid one that ends what the reader lists,
// then one more valid entry that must not show.
std::vector<QVDjnlDeviceInfo> SampleDevices() {
    return {QVDjnlDeviceInfo(0, 1, -1),        QVDjnlDeviceInfo(1, -1, 2),
            QVDjnlDeviceInfo(2, g_nMax, -1),   QVDjnlDeviceInfo(3, -1, g_nMin),
            QVDjnlDeviceInfo(0x12345678, 7, -1), QVDjnlDeviceInfo(g_nMax, -1, 0x00FF00FF),
            QVDjnlDeviceInfo(),                QVDjnlDeviceInfo(8, 8, -1)};
}
// Must equal the number of entries ahead of the default-constructed one in SampleDevices.
constexpr size_t g_nListedDevices = 6;

std::string Hex(uint64_t nBits) {
    std::ostringstream text;
    text << std::hex << std::uppercase << std::setw(16) << std::setfill('0') << nBits;
    return text.str();
}

std::string Text(const QVDjnlDeviceInfo& info) {
    return "(" + std::to_string(info.m_nValue1) + ", " + std::to_string(info.m_nValue2) + ", " +
           std::to_string(info.m_nValue3) + ")";
}

}  // namespace

// Compares every slot even when the value is not valid, and collects all differences instead of
// stopping at the first.
std::vector<std::string> CompareEvent(int64_t nRow, const QVDjnlEvent& got, const QVDjnlEvent& want) {
    std::vector<std::string> diffs;
    // Taking int64_t lets bools, 32-bit ids and 64-bit counts share one comparison without loss.
    const auto diff = [&](const char* pszField, int64_t llGot, int64_t llWant) {
        if (llGot != llWant) {
            diffs.push_back("row " + std::to_string(nRow) + ": " + pszField + " " + std::to_string(llGot) +
                            ", expected " + std::to_string(llWant));
        }
    };
    diff("m_tdTime", got.m_tdTime.GetTimeDiff(), want.m_tdTime.GetTimeDiff());
    diff("m_nDeviceId", got.m_nDeviceId, want.m_nDeviceId);
    diff("m_nCommandId", got.m_nCommandId, want.m_nCommandId);
    diff("m_nSignalId", got.m_nSignalId, want.m_nSignalId);
    const QVDjnlSignalValue& gotValue = got.m_SignalValue;
    const QVDjnlSignalValue& wantValue = want.m_SignalValue;
    diff("m_SignalValue.m_bValid", gotValue.m_bValid, wantValue.m_bValid);
    diff("m_SignalValue.m_nType", gotValue.m_nType, wantValue.m_nType);
    diff("m_SignalValue.m_bValue", gotValue.m_bValue, wantValue.m_bValue);
    diff("m_SignalValue.m_llValue", gotValue.m_llValue, wantValue.m_llValue);
    const uint64_t nGotBits = BitsOfDouble(gotValue.m_dValue);
    const uint64_t nWantBits = BitsOfDouble(wantValue.m_dValue);
    // With ==, a NaN would differ from itself and -0.0 would pass for +0.0.
    if (nGotBits != nWantBits) {
        diffs.push_back("row " + std::to_string(nRow) + ": m_SignalValue.m_dValue bits " + Hex(nGotBits) +
                        ", expected " + Hex(nWantBits));
    }
    diff("m_SignalValue.m_tdValue", gotValue.m_tdValue.GetTimeDiff(), wantValue.m_tdValue.GetTimeDiff());
    return diffs;
}

bool WriteSampleLog(const std::filesystem::path& path) {
    QVDjnlDeviceJournalCreator writer(path);
    bool bOk = writer.SetStartTime(QVCmnTime::FromNanosecondsSinceEpoch(g_llStartNanoseconds));
    // The call stands left of && so that it still runs after an earlier failure; swapped, one
    // failure would skip the remaining steps.
    bOk = writer.SetDuration(QVCmnTimeDiff(g_llDurationCount)) && bOk;
    bOk = writer.SetSampleRate(DoubleFromBits(g_nSampleRateBits)) && bOk;
    bOk = writer.SetDevicesInfo(SampleDevices()) && bOk;
    for (int nRow = 0; nRow < g_nSampleEvents; ++nRow) {
        // AddEvent has to return the row's own index, because the check later fetches events by
        // that number.
        bOk = writer.AddEvent(SampleEvent(nRow)) == nRow && bOk;
    }
    return bOk;
}

std::vector<std::string> CheckSampleLog(const std::filesystem::path& path) {
    std::vector<std::string> diffs;
    const QVDjnlDeviceJournal reader(path);
    if (!reader.IsValid()) {
        diffs.push_back("the log does not open");
        return diffs;
    }
    const QVCmnTime tmStart = reader.GetStartTime();
    // Validity and count are tested separately, so a right count marked invalid is still reported.
    if (!tmStart.IsValid() || tmStart.GetNanosecondsSinceEpoch() != g_llStartNanoseconds) {
        diffs.push_back(std::string("start time ") + (tmStart.IsValid() ? "valid " : "invalid ") +
                        std::to_string(tmStart.GetNanosecondsSinceEpoch()) + " ns, expected " +
                        std::to_string(g_llStartNanoseconds) + " ns");
    }
    if (reader.GetDuration().GetTimeDiff() != g_llDurationCount) {
        diffs.push_back("duration " + std::to_string(reader.GetDuration().GetTimeDiff()) + ", expected " +
                        std::to_string(g_llDurationCount));
    }
    const uint64_t nRateBits = BitsOfDouble(reader.GetSampleRate());
    if (nRateBits != g_nSampleRateBits) {
        diffs.push_back("sample rate bits " + Hex(nRateBits) + ", expected " + Hex(g_nSampleRateBits));
    }

    const std::vector<QVDjnlDeviceInfo> devices = reader.GetDevicesInfo();
    const std::vector<QVDjnlDeviceInfo> expected = SampleDevices();
    if (devices.size() != g_nListedDevices) {
        diffs.push_back(std::to_string(devices.size()) + " devices listed, expected " +
                        std::to_string(g_nListedDevices));
    }
    // Bounded by both counts, so a short list is not overrun and surplus devices show only in the
    // count message.
    for (size_t n = 0; n < devices.size() && n < g_nListedDevices; ++n) {
        const QVDjnlDeviceInfo& got = devices[n];
        const QVDjnlDeviceInfo& want = expected[n];
        if (got != want) {
            diffs.push_back("device " + std::to_string(n) + ": " + Text(got) + ", expected " + Text(want));
        }
    }

    const int64_t llEvents = reader.GetNrOfEvents();
    if (llEvents != g_nSampleEvents) {
        diffs.push_back(std::to_string(llEvents) + " events, expected " + std::to_string(g_nSampleEvents));
    }
    // A wrong event count does not end the check: the rows present on both sides are still
    // compared, and a row that cannot be read is reported and skipped.
    for (int nRow = 0; nRow < g_nSampleEvents && nRow < llEvents; ++nRow) {
        QVDjnlEvent event;
        if (!reader.GetEvent(nRow, &event)) {
            diffs.push_back("row " + std::to_string(nRow) + ": GetEvent failed");
            continue;
        }
        const std::vector<std::string> rowDiffs = CompareEvent(nRow, event, SampleEvent(nRow));
        diffs.insert(diffs.end(), rowDiffs.begin(), rowDiffs.end());
    }
    return diffs;
}

}  // namespace QVCross
