// One fixed device event log that every build can write and check. A log
// written by one platform's build and checked by another's proves that the
// stored bytes mean the same everywhere: widths, byte order, double bits,
// time counts and the device table.
#pragma once

#include <QVDjnlEvent.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QVCross {

// Number of rows of the sample log.
constexpr int g_nSampleEvents = 48;

// Row nRow of the sample: eight kinds of event in turn, values that go
// wrong when bytes are swapped, cut or converted, a few rows at the
// extremes of the time count.
QVDjnlEvent SampleEvent(int nRow);

// Field for field, doubles bit for bit (a NaN's payload and the sign of a
// zero count). Empty when equal, else one line per field that differs.
std::vector<std::string> CompareEvent(int64_t nRow, const QVDjnlEvent& got, const QVDjnlEvent& want);

// Writes the sample log at path (replacing any log there). False when the
// writer reported a failure.
bool WriteSampleLog(const std::filesystem::path& path);

// Reads the log at path and compares every value with the sample, doubles
// bit for bit. One line per difference; empty when the log is the sample.
std::vector<std::string> CheckSampleLog(const std::filesystem::path& path);

}  // namespace QVCross
