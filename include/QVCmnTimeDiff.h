// A signed time difference of the time library.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

// A time difference held as a signed 64-bit count of nanoseconds (one count
// = 1 ns, so the range is about +/- 292 years). The count -1 is the value
// the device event log uses for "never set"; the type itself gives no count
// a special meaning. Trivially copyable; compared by count.
class QVCmnTimeDiff {
public:
    // The unit of the count.
    using Duration = std::chrono::duration<int64_t, std::nano>;

    constexpr QVCmnTimeDiff() noexcept : m_llCount(0) {}
    constexpr explicit QVCmnTimeDiff(int64_t llCount) noexcept : m_llCount(llCount) {}

    // Converts any std::chrono duration; finer units are truncated toward
    // zero, values outside the range of Duration overflow as duration_cast does.
    template <class Rep, class Period>
    static constexpr QVCmnTimeDiff FromDuration(std::chrono::duration<Rep, Period> d) noexcept {
        return QVCmnTimeDiff(std::chrono::duration_cast<Duration>(d).count());
    }

    constexpr int64_t GetTimeDiff() const noexcept { return m_llCount; }
    constexpr Duration ToDuration() const noexcept { return Duration(m_llCount); }

private:
    int64_t m_llCount;
};

constexpr bool operator==(const QVCmnTimeDiff& a, const QVCmnTimeDiff& b) noexcept {
    return a.GetTimeDiff() == b.GetTimeDiff();
}
constexpr bool operator!=(const QVCmnTimeDiff& a, const QVCmnTimeDiff& b) noexcept {
    return !(a == b);
}
