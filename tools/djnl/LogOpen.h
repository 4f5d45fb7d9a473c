// The one check every command makes before it reads a log.
#pragma once

#include <QVClaFile.h>
#include <QVClaStatus.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace Djnl::Tool {

// Why a path is no readable device event log, as the tail of
// "djnl: cannot open 'x.djnl': <reason>"; empty when it is one.
// A missing path, a folder, a file the column archive library refuses and a
// column archive of another content type are each named.
std::string LogOpenProblem(const std::filesystem::path& path);

// LogOpenProblem for an archive already open.
std::string ArchiveProblem(const QVClaFile& file);

// "no such file" or "is a folder" for a path that holds no file; empty otherwise.
std::string PathProblem(const std::filesystem::path& path);

// The reason text for an archive status: "not a device event log" for
// files that are no column archive at all, otherwise the library's phrase.
std::string StatusReason(QVClaStatus eStatus);

// "djnl: cannot open 'x.djnl': reason".
std::string CannotOpenMessage(const std::filesystem::path& path, const std::string& strReason);

// True when the output path names the log itself (writing it would destroy
// the log); says so on stderr first.
bool OutputIsTheLog(const std::filesystem::path& output, const std::filesystem::path& log);

// "'x.djnl'": a path as it appears in messages.
std::string Quoted(const std::filesystem::path& path);

}  // namespace Djnl::Tool
