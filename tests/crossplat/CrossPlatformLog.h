// One fixed device event log that every build can write and check. A log
// written by one platform's build and checked by another's proves that the
// stored bytes mean the same everywhere: widths, byte order, double bits,
// time counts and the device table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace QVCross {

// Number of rows of the sample log.
constexpr int g_nSampleEvents = 48;

// Writes the sample log at path (replacing any log there). False when the
// writer reported a failure.
bool WriteSampleLog(const std::filesystem::path& path);

// Reads the log at path and compares every value with the sample, doubles
// bit for bit. One line per difference; empty when the log is the sample.
std::vector<std::string> CheckSampleLog(const std::filesystem::path& path);

}  // namespace QVCross
