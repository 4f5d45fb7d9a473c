// Whether a missing prerequisite of a test (root, a loop device, a tool)
// fails it rather than skipping it: in CI (the CI environment variable set
// to anything but "", "0", "false", "no" or "off") every suite must really
// run, so nothing that CI was meant to check can drop out unseen.
// Header-only.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace QVTest {

inline bool EveryPrerequisiteRequired() {
    const char* psz = std::getenv("CI");
    if (psz == nullptr) return false;
    std::string str(psz);
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
    return !(str.empty() || str == "0" || str == "false" || str == "no" || str == "off");
}

}  // namespace QVTest
