// The process-wide choice between the real platform and a test double.
#include "Platform.h"

namespace Plat {

namespace {
// Null while the real platform is in use. Changed only by tests, while no
// file is open, so a plain pointer suffices.
Platform* g_pTestPlatform = nullptr;
}  // namespace

std::atomic<uint32_t> g_nCutFaults{0};

Platform& Native() {
    return OsPlatform();
}

Platform& Current() {
    return g_pTestPlatform != nullptr ? *g_pTestPlatform : OsPlatform();
}

void SetPlatformForTesting(Platform* pPlatform) {
    g_pTestPlatform = pPlatform;
}

}  // namespace Plat
