// The one line info and dump print when the reader finds a log not sound.
#pragma once

#include <QVClaStatus.h>

#include <filesystem>
#include <string>

namespace Djnl::Tool {

// For eDamaged, "djnl: 'x.djnl': damaged: " and the summary `djnl verify`
// prints for the file, so that every command words the damage alike; for
// another failure, "djnl: 'x.djnl': cannot be read: " and its reason.
// Empty for eOk.
std::string ReadProblem(const std::filesystem::path& path, QVClaStatus eStatus);

}  // namespace Djnl::Tool
