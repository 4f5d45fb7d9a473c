// The seed of a test's random trials: QV_TEST_SEED from the environment when
// it holds a number, so that a failure can be replayed, else the test's own
// (a fixed number, or a fresh one from the clock for tests that should see
// new cases on every run). Put SeedTrace(seed) in a SCOPED_TRACE: every
// failure then names the seed and how to replay it. Header-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace QVTest {

inline uint32_t TrialSeed(uint32_t nOwn) {
    const char* psz = std::getenv("QV_TEST_SEED");
    if (psz == nullptr || *psz == '\0') return nOwn;
    char* pszEnd = nullptr;
    const unsigned long long ull = std::strtoull(psz, &pszEnd, 10);
    return *pszEnd == '\0' ? static_cast<uint32_t>(ull) : nOwn;
}

// A fresh seed from the clock, unless QV_TEST_SEED names one.
inline uint32_t FreshTrialSeed() {
    return TrialSeed(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

inline std::string SeedTrace(uint32_t nSeed) {
    return "seed " + std::to_string(nSeed) + " (QV_TEST_SEED=" + std::to_string(nSeed) + " replays it)";
}

}  // namespace QVTest
