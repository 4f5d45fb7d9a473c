// An absolute time of the time library.
#pragma once

#include <QVCmnExport.h>

#include <chrono>
#include <cstdint>

// An absolute UTC time, or the invalid time. A valid time is a signed 64-bit
// count of nanoseconds since 1970-01-01T00:00:00 UTC (Unix epoch, leap
// seconds not counted), so it covers the years 1678 to 2262. The invalid
// time holds no count and is unequal to every valid time. Trivially copyable.
class QVCMN_API QVCmnTime {
public:
    enum EInit {
        eInitInvalid = 0,  // the invalid time
        eInitNow = 1,      // the current system time
    };

    explicit QVCmnTime(EInit eInit);
    // A valid time; the time point is truncated to whole nanoseconds.
    explicit QVCmnTime(std::chrono::system_clock::time_point tp);

    // A valid time at the given count of nanoseconds since the epoch.
    static QVCmnTime FromNanosecondsSinceEpoch(int64_t llNanoseconds);

    bool IsValid() const;
    // Nanoseconds since the epoch; 0 for the invalid time.
    int64_t GetNanosecondsSinceEpoch() const;
    // The time as a system_clock time point; the epoch for the invalid time.
    std::chrono::system_clock::time_point GetTimePoint() const;

private:
    QVCmnTime(bool bValid, int64_t llNanoseconds);

    int64_t m_llNanoseconds;  // since the epoch; always 0 when invalid
    bool m_bValid;
};

// Equal exactly when both are invalid, or both valid with the same count
// (which is when their stored forms are equal).
QVCMN_API bool operator==(const QVCmnTime& a, const QVCmnTime& b);
QVCMN_API bool operator!=(const QVCmnTime& a, const QVCmnTime& b);
