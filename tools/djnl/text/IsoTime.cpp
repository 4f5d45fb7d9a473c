#include "text/IsoTime.h"

#include <cstdio>

namespace Djnl::Tool {

namespace {
constexpr int64_t g_llNanosecondsPerSecond = 1000000000;
constexpr int64_t g_llSecondsPerDay = 86400;

// Floor division by a positive divisor and its non-negative remainder, for
// times before the epoch; neither can overflow, INT64_MIN included.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
int64_t FloorMod(int64_t a, int64_t b) { return a % b + (a % b < 0 ? b : 0); }

struct CivilDate {
    int64_t m_llYear;
    unsigned m_nMonth;  // 1 .. 12
    unsigned m_nDay;    // 1 .. 31
};

// Days since 1970-01-01 to a proleptic Gregorian date, counted in eras of
// 400 years (146097 days) whose years start on 1 March, so that the leap
// day is the last day of a year.
CivilDate CivilFromDays(int64_t llDays) {
    llDays += 719468;  // days from 0000-03-01 to 1970-01-01
    const int64_t llEra = FloorDiv(llDays, 146097);
    const int64_t llDayOfEra = llDays - llEra * 146097;                                           // 0 .. 146096
    const int64_t llYearOfEra = (llDayOfEra - llDayOfEra / 1460 + llDayOfEra / 36524 - llDayOfEra / 146096) / 365;  // 0 .. 399
    const int64_t llDayOfYear = llDayOfEra - (365 * llYearOfEra + llYearOfEra / 4 - llYearOfEra / 100);  // 0 .. 365
    const int64_t llMonthFromMarch = (5 * llDayOfYear + 2) / 153;                                 // 0 .. 11
    CivilDate date;
    date.m_nDay = static_cast<unsigned>(llDayOfYear - (153 * llMonthFromMarch + 2) / 5 + 1);
    date.m_nMonth = static_cast<unsigned>(llMonthFromMarch < 10 ? llMonthFromMarch + 3 : llMonthFromMarch - 9);
    date.m_llYear = llYearOfEra + llEra * 400 + (date.m_nMonth <= 2 ? 1 : 0);
    return date;
}
}  // namespace

std::string FormatIsoUtc(int64_t llNanosecondsSinceEpoch) {
    const int64_t llSeconds = FloorDiv(llNanosecondsSinceEpoch, g_llNanosecondsPerSecond);
    const int64_t llFraction = FloorMod(llNanosecondsSinceEpoch, g_llNanosecondsPerSecond);
    const int64_t llSecondOfDay = FloorMod(llSeconds, g_llSecondsPerDay);
    const CivilDate date = CivilFromDays(FloorDiv(llSeconds, g_llSecondsPerDay));

    char aBuffer[64];
    int nLength = std::snprintf(aBuffer, sizeof aBuffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                                static_cast<long long>(date.m_llYear), date.m_nMonth, date.m_nDay,
                                static_cast<long long>(llSecondOfDay / 3600),
                                static_cast<long long>(llSecondOfDay / 60 % 60),
                                static_cast<long long>(llSecondOfDay % 60));
    std::string str(aBuffer, static_cast<size_t>(nLength));
    if (llFraction != 0) {
        nLength = std::snprintf(aBuffer, sizeof aBuffer, ".%09lld", static_cast<long long>(llFraction));
        std::string strFraction(aBuffer, static_cast<size_t>(nLength));
        // Drop whole groups of three zeros: milli-, micro- or nanoseconds.
        while (strFraction.size() > 4 && strFraction.compare(strFraction.size() - 3, 3, "000") == 0) {
            strFraction.resize(strFraction.size() - 3);
        }
        str += strFraction;
    }
    return str + "Z";
}

}  // namespace Djnl::Tool
