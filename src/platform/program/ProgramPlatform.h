// The OS layer of programs (the djnl tool, the tests): what a program
// needs from the OS beyond what the libraries call through Platform.h.
// A static library of its own, never part of an installed library.
//
// Only ProgramPosix.cpp and ProgramWin32.cpp include OS headers. Failures
// are reported as in Platform.h: a bool result and an OsError with the
// portable kind, the OS's code (for reports) and the call. The handles are
// those of the library's layer (Plat::Current().OpenRead and kin).
#pragma once

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace Plat {

// Which file a handle or a path names, whatever the name: the same for
// every handle and every path of one file (hard links, symbolic links,
// other spellings), different for two files that exist at the same time.
// The OS may give the identity of a deleted file to a new one, so it tells
// files apart only while the first one is still open or still there.
//   POSIX: st_dev and st_ino.
//   Windows: the volume serial number and the 64-bit file index of
//   GetFileInformationByHandle (ReFS may need 128 bits to tell files apart;
//   NTFS and FAT do not).
struct FileId {
    uint64_t m_nVolume = 0;
    uint64_t m_nFile = 0;
};
inline bool operator==(const FileId& a, const FileId& b) {
    return a.m_nVolume == b.m_nVolume && a.m_nFile == b.m_nFile;
}
inline bool operator!=(const FileId& a, const FileId& b) {
    return !(a == b);
}

// The FileId of an open file (fstat / GetFileInformationByHandle).
[[nodiscard]] bool GetFileId(FileHandle hFile, FileId* pId, OsError* pError);
// The FileId of what a path names now, symbolic links followed; any kind
// of file, a folder too. POSIX opens nothing (stat); Windows opens the
// path for its attributes only, sharing everything as OpenRead does, so no
// writer, rename or delete meets it, and closes it again. A missing file
// fails with eNotFound (ENOENT / ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND for a missing folder on the way).
[[nodiscard]] bool GetFileIdAt(const std::filesystem::path& path, FileId* pId, OsError* pError);

// *pbWriter true when a handle other than hFile holds Lock::eWriter on the
// file: a writer is at work on it. Works on any handle (a reader's too)
// and keeps no lock; false (*pbWriter unset) when the query failed. POSIX
// asks without locking (F_OFD_GETLK). Windows has no such query: it takes
// a shared lock of the writer's byte and gives it back at once, so another
// handle's TryLock(eWriter) in that instant fails as if a writer were
// there (much as a create fails while a reader's open holds its reader
// lock).
[[nodiscard]] bool HasOtherWriter(FileHandle hFile, bool* pbWriter, OsError* pError);

// Interrupts: Ctrl-C and its kin, process-wide, apart from any Platform
// object (a test platform does not see them). Until WatchInterrupts, the
// OS's default action ends the process. After it, the first interrupt only
// sets the flag InterruptRequested reads, so a program that looks at it
// between steps can finish the step, keep what it wrote and end by itself;
// every later interrupt gets the default action again.
//   POSIX: SIGINT, SIGTERM and SIGHUP (sigaction). SA_RESTART, so a read or
//   write in progress completes instead of failing with EINTR. A signal
//   ignored when WatchInterrupts is called (nohup, a background job) stays
//   ignored.
//   Windows: CTRL_C_EVENT, CTRL_BREAK_EVENT and CTRL_CLOSE_EVENT
//   (SetConsoleCtrlHandler). The OS runs the handler on a thread of its
//   own; after a close event it ends the process once the handler returns,
//   or a few seconds on whatever it does, so the handler waits there for
//   the program to end by itself. A process started with
//   CREATE_NEW_PROCESS_GROUP ignores CTRL_C_EVENT; CTRL_BREAK_EVENT reaches
//   it.
// False only when a handler could not be set (sigaction /
// SetConsoleCtrlHandler); some interrupts may then be watched, the rest
// keep their default action. Call it from the main thread, once.
[[nodiscard]] bool WatchInterrupts(OsError* pError);
// True once an interrupt arrived after WatchInterrupts. Any thread.
bool InterruptRequested();
// The files that an interrupt ending the process removes first: temporary
// files that must not outlive an interrupted run (a copy of standard input
// and an output file being written, say). RemoveOnInterrupt adds one: false
// when g_nInterruptFiles are kept already, or the path is empty or too long
// to keep (4095 bytes on POSIX, 4095 UTF-16 units on Windows).
// KeepOnInterrupt takes a path off again (nothing when it is not there).
// The interrupts are those of WatchInterrupts; the one interrupt that
// WatchInterrupts takes leaves the files alone, since the program then
// ends by itself. Call them from the main thread.
//   POSIX: the handler unlinks the files, then the signal's default action
//   ends the process. A signal ignored at the time stays ignored.
//   Windows: the console handler deletes the files and, when it had any,
//   ends the process at once with STATUS_CONTROL_C_EXIT, the code of the
//   default handler (which it passes the event on to otherwise). An open
//   file goes once it is closed, so it must be open with FILE_SHARE_DELETE,
//   as OpenStream opens it (the library opens its logs so, too).
constexpr size_t g_nInterruptFiles = 4;
bool RemoveOnInterrupt(const std::filesystem::path& path);
void KeepOnInterrupt(const std::filesystem::path& path);
#if defined(_WIN32)
// For tests: the console control handler that WatchInterrupts sets, called
// as the OS calls it with nEvent (a CTRL_*_EVENT). True when it took the
// event, false when it leaves it to the next handler (the default one ends
// the process). Wine turns a POSIX SIGINT into CTRL_C_EVENT but delivers
// no CTRL_BREAK_EVENT, so tests under it reach that one only through here.
bool CallInterruptHandlerForTesting(unsigned long nEvent);
#endif

// The standard streams. Whether standard error is a terminal (a console
// on Windows). Binary standard input, output and error: on Windows the C
// runtime's text mode would add a CR before each LF written and drop the
// CR of each CR LF read; elsewhere they are binary already.
bool StandardErrorIsTerminal();
void UseBinaryStandardStreams();
// This process's id (getpid / GetCurrentProcessId).
unsigned long ProcessId();

// How OpenStream opens a file as a C stream. Every mode is binary, and the
// path is the OS's own spelling (UTF-16 on Windows), whatever the locale.
enum class StreamMode {
    eRead,       // an existing file, for reading
    eReplace,    // for writing: created, or cut to nothing when it is there
    eCreateNew,  // for writing, a new file: fails with EEXIST when anything
                 // is there; nothing is truncated, no link followed, and on
                 // Windows it may be deleted while open (FILE_SHARE_DELETE)
};
// Null on failure, with *pnErrno an errno value (on Windows the nearest one
// to the OS's code); 0 on success.
std::FILE* OpenStream(const std::filesystem::path& path, StreamMode eMode, int* pnErrno);

// An OsError's code as a std::error_code of the category its numbers
// belong to (errno's on POSIX, the system's on Windows, which maps the
// codes it knows to errno's conditions), so that a program words a
// failure alike on every platform.
std::error_code OsErrorCode(int nCode);

// Gives the file at pathNew the permission bits of the regular file at
// pathTarget, which it is to replace, so that a rename neither opens a
// private file to others nor makes a read-only one writable. True when
// nothing was to be done: no regular file at pathTarget, bits that agree
// already, or Windows, whose only such bit is read-only (and a rename never
// replaces a read-only file there). False with *pError set when the bits
// could not be read or set.
bool CopyPermissionBits(const std::filesystem::path& pathTarget, const std::filesystem::path& pathNew,
                        std::error_code* pError);

}  // namespace Plat
