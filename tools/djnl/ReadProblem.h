// The one line info and dump print when the reader finds a log not sound.
#pragma once

#include <QVClaStatus.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace Djnl::Tool {

// For eDamaged, "djnl: 'x.djnl': damaged: " and the summary `djnl verify`
// prints for the file, so that every command words the damage alike; for
// another failure, "djnl: 'x.djnl': cannot be read: " and its reason.
// Empty for eOk.
std::string ReadProblem(const std::filesystem::path& path, QVClaStatus eStatus);

// ReadProblem after a scan that read llRead of the llEvents events the log
// held at the open; a sound status with fewer rows read means the file lost
// rows under the reader, which gets a line of its own.
std::string ScanProblem(const std::filesystem::path& path, QVClaStatus eStatus, int64_t llRead, int64_t llEvents);

// A ReadProblem line as a picture or page shows it: without the leading
// "djnl: " (empty stays empty).
std::string ProblemCaption(const std::string& strProblem);

}  // namespace Djnl::Tool
