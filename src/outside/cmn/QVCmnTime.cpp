#include <QVCmnTime.h>

#include <limits>
#include <ratio>
#include <type_traits>

static_assert(std::is_trivially_copyable<QVCmnTime>::value, "QVCmnTime must stay trivially copyable");

namespace Cmn {
namespace {
using Nanoseconds = std::chrono::duration<int64_t, std::nano>;

// The nanoseconds since the epoch of a system_clock time point, truncated
// toward zero. Where the clock ticks coarser than 1 ns its range exceeds
// ours; such points are clamped to the nearest representable count rather
// than overflowing.
int64_t NanosecondsOf(std::chrono::system_clock::time_point tp) {
    using Clock = std::chrono::system_clock;
    const Clock::duration d = tp.time_since_epoch();
    if constexpr (std::ratio_greater<Clock::period, std::nano>::value) {
        constexpr Clock::duration dMax =
            std::chrono::duration_cast<Clock::duration>(Nanoseconds::max());
        constexpr Clock::duration dMin =
            std::chrono::duration_cast<Clock::duration>(Nanoseconds::min());
        if (d > dMax) return std::numeric_limits<int64_t>::max();
        if (d < dMin) return std::numeric_limits<int64_t>::min();
    }
    return std::chrono::duration_cast<Nanoseconds>(d).count();
}
}  // namespace
}  // namespace Cmn

QVCmnTime::QVCmnTime(EInit eInit) : m_llNanoseconds(0), m_bValid(false) {
    if (eInit == eInitNow) {
        m_llNanoseconds = Cmn::NanosecondsOf(std::chrono::system_clock::now());
        m_bValid = true;
    }
}

QVCmnTime::QVCmnTime(std::chrono::system_clock::time_point tp)
    : m_llNanoseconds(Cmn::NanosecondsOf(tp)), m_bValid(true) {}

QVCmnTime::QVCmnTime(bool bValid, int64_t llNanoseconds)
    : m_llNanoseconds(bValid ? llNanoseconds : 0), m_bValid(bValid) {}

QVCmnTime QVCmnTime::FromNanosecondsSinceEpoch(int64_t llNanoseconds) {
    return QVCmnTime(true, llNanoseconds);
}

bool QVCmnTime::IsValid() const {
    return m_bValid;
}

int64_t QVCmnTime::GetNanosecondsSinceEpoch() const {
    return m_llNanoseconds;
}

std::chrono::system_clock::time_point QVCmnTime::GetTimePoint() const {
    using Clock = std::chrono::system_clock;
    // Where the clock ticks coarser than 1 ns this truncates toward zero.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Cmn::Nanoseconds(m_llNanoseconds)));
}

bool operator==(const QVCmnTime& a, const QVCmnTime& b) {
    return a.IsValid() == b.IsValid() && a.GetNanosecondsSinceEpoch() == b.GetNanosecondsSinceEpoch();
}

bool operator!=(const QVCmnTime& a, const QVCmnTime& b) {
    return !(a == b);
}
