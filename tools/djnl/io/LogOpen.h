// The one check every command makes before it reads a log.
#pragma once

#include <QVClaFile.h>
#include <QVClaStatus.h>
#include <QVDjnlDeviceJournal.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace Djnl::Tool {

// Why the log a reader opened is no readable device event log, as the tail
// of "djnl: cannot open 'x.djnl': <reason>"; empty when it is one. A file
// the column archive library refuses, a column archive of another content
// type and a log without a row count are each named.
std::string ReaderProblem(const QVDjnlDeviceJournal& reader, const std::filesystem::path& path);

// ReaderProblem for a column archive opened from the path (without the row
// count's check): for a file read before it is whole, such as a copy of
// standard input.
std::string ArchiveProblem(const QVClaFile& file, const std::filesystem::path& path);

// The reason an open of the path failed with the status: for eOpenFailed
// the OS's reason (nOsError, else ReadOpenReason when it is 0), else
// StatusReason.
std::string OpenFailureReason(const std::filesystem::path& path, QVClaStatus eStatus, int nOsError);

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

// The check before a command opens the log: a path that holds no regular
// file is reported and gives g_nExitCannotOpen; 0 when the command may open it.
int CheckLogPath(const std::filesystem::path& log);

// The checks once the command has its reader, before it reads the log and
// writes pOutput (null when it writes to standard output): a log that
// cannot be read is reported and gives g_nExitCannotOpen, an output that is
// the log itself g_nExitFailure; 0 when the command may go on.
int CheckReaderAndOutput(const QVDjnlDeviceJournal& reader, const std::filesystem::path& log,
                         const std::filesystem::path* pOutput);

// Names the file that holds a copy of standard input, so that Quoted calls
// it "'-' (standard input)".
void SetStandardInputCopy(const std::filesystem::path& path);

// "x.djnl": a path as info and verify show it ("- (standard input)" for the copy).
std::string ShownName(const std::filesystem::path& path);

// "'x.djnl'": a path as it appears in messages.
std::string Quoted(const std::filesystem::path& path);

}  // namespace Djnl::Tool
