/* ISO 8601 text of a start time in UTC, as `djnl info` writes it. */
#include "qvdjnl_mex.h"

#include <stdio.h>
#include <string.h>

static const int64_t g_llNanosecondsPerSecond = 1000000000;
static const int64_t g_llSecondsPerDay = 86400;

/* Floor division by a positive divisor and its non-negative remainder, for
   times before 1970; neither overflows, INT64_MIN included. */
static int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
static int64_t FloorMod(int64_t a, int64_t b) { return a % b + (a % b < 0 ? b : 0); }

void qvdjnl_mex_iso_utc(int64_t unix_ns, char* text) {
    const int64_t llSeconds = FloorDiv(unix_ns, g_llNanosecondsPerSecond);
    const int64_t llFraction = FloorMod(unix_ns, g_llNanosecondsPerSecond);
    const int64_t llSecondOfDay = FloorMod(llSeconds, g_llSecondsPerDay);
    /* Days since 1970-01-01 to a proleptic Gregorian date, in eras of 400
       years (146097 days) whose years start on 1 March, so that the leap
       day ends a year. */
    const int64_t llDays = FloorDiv(llSeconds, g_llSecondsPerDay) + 719468;  /* from 0000-03-01 */
    const int64_t llEra = FloorDiv(llDays, 146097);
    const int64_t llDayOfEra = llDays - llEra * 146097;                                                   /* 0 .. 146096 */
    const int64_t llYearOfEra = (llDayOfEra - llDayOfEra / 1460 + llDayOfEra / 36524 - llDayOfEra / 146096) / 365;  /* 0 .. 399 */
    const int64_t llDayOfYear = llDayOfEra - (365 * llYearOfEra + llYearOfEra / 4 - llYearOfEra / 100);  /* 0 .. 365 */
    const int64_t llMonthFromMarch = (5 * llDayOfYear + 2) / 153;                                         /* 0 .. 11 */
    const int64_t llDay = llDayOfYear - (153 * llMonthFromMarch + 2) / 5 + 1;
    const int64_t llMonth = llMonthFromMarch < 10 ? llMonthFromMarch + 3 : llMonthFromMarch - 9;
    const int64_t llYear = llYearOfEra + llEra * 400 + (llMonth <= 2 ? 1 : 0);
    int nLength = snprintf(text, QVDJNL_MEX_ISO_SIZE, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", (long long)llYear,
                           (long long)llMonth, (long long)llDay, (long long)(llSecondOfDay / 3600),
                           (long long)(llSecondOfDay / 60 % 60), (long long)(llSecondOfDay % 60));
    if (llFraction != 0) {
        /* Whole groups of three trailing zeros go: milli-, micro- or nanoseconds. */
        int nDigits = 9;
        int64_t llShown = llFraction;
        while (nDigits > 3 && llShown % 1000 == 0) {
            llShown /= 1000;
            nDigits -= 3;
        }
        nLength += snprintf(text + nLength, (size_t)(QVDJNL_MEX_ISO_SIZE - nLength), ".%0*lld", nDigits, (long long)llShown);
    }
    snprintf(text + nLength, (size_t)(QVDJNL_MEX_ISO_SIZE - nLength), "Z");
}
