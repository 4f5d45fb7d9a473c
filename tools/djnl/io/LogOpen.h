// The one check every command makes before it reads a log.
#pragma once

#include <QVClaFile.h>
#include <QVClaStatus.h>
#include <QVDjnlDeviceJournal.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace Djnl::Tool {

// Why a path is no readable device event log, as the tail of
// "djnl: cannot open 'x.djnl': <reason>"; empty when it is one.
// A missing path, a folder, a file the column archive library refuses and a
// column archive of another content type are each named.
std::string LogOpenProblem(const std::filesystem::path& path);

// LogOpenProblem for an archive already open from the path.
std::string ArchiveProblem(const QVClaFile& file, const std::filesystem::path& path);

// The reason an open of the path failed with the status: for eOpenFailed
// the OS's reason (ReadOpenReason), else StatusReason.
std::string OpenFailureReason(const std::filesystem::path& path, QVClaStatus eStatus);

// "no such file", "is a folder" or "not a regular file" (a device, FIFO or
// socket) for a path that holds no regular file; empty otherwise.
std::string PathProblem(const std::filesystem::path& path);

// The reason text for an archive status: "not a device event log" for
// files that are no column archive at all, otherwise the library's phrase.
std::string StatusReason(QVClaStatus eStatus);

// "djnl: cannot open 'x.djnl': reason".
std::string CannotOpenMessage(const std::filesystem::path& path, const std::string& strReason);

// True when the output path names the log itself (writing it would destroy
// the log); says so on stderr first.
bool OutputIsTheLog(const std::filesystem::path& output, const std::filesystem::path& log);

// The checks before a command reads the log and writes pOutput (null when
// it writes to standard output): a log that cannot be opened is reported and
// gives g_nExitCannotOpen, an output that is the log itself g_nExitFailure;
// 0 when the command may go on.
int CheckReadAndWrite(const std::filesystem::path& log, const std::filesystem::path* pOutput);

// After the reader is made: false, with the message on stderr, when it
// cannot be read (g_nExitCannotOpen is the command's exit code then).
bool ReportUnreadable(const QVDjnlDeviceJournal& reader, const std::filesystem::path& log);

// Names the file that holds a copy of standard input, so that Quoted calls
// it "'-' (standard input)".
void SetStandardInputCopy(const std::filesystem::path& path);

// "x.djnl": a path as info and verify show it ("- (standard input)" for the copy).
std::string ShownName(const std::filesystem::path& path);

// "'x.djnl'": a path as it appears in messages.
std::string Quoted(const std::filesystem::path& path);

}  // namespace Djnl::Tool
