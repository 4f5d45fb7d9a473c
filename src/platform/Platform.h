// The one layer through which the column archive library reaches the OS.
//
// Only PlatformPosix.cpp, PlatformWin32.cpp and the POSIX mapping guard
// (MapGuardPosix.cpp) include OS headers. Every
// call reports failure by its bool result and never throws; the OS error
// code (errno or GetLastError) and the call's name are kept in *pError.
// Tests replace the current platform with one that wraps the real one and
// fails chosen calls (SetPlatformForTesting).
//
// Common rules: every bool result must be looked at ([[nodiscard]]): a
// dropped write, grow or sync result is a lost-data bug. pError may be
// null. Codes are the OS's own; callers only log them, except where a
// comment names the code a condition reports (POSIX / Windows). Offsets and sizes are bytes; a range whose end does
// not fit a signed 64-bit file offset fails. Handles and mappings are used
// by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace Plat {

// A file handle: a descriptor on POSIX, a HANDLE on Windows. -1 = none.
using FileHandle = intptr_t;
constexpr FileHandle g_hInvalidFile = -1;

struct OsError {
    int m_nCode = 0;                 // errno, or GetLastError()
    const char* m_pszCall = nullptr; // the failing call, e.g. "posix_fallocate"
};

// A view of part of a file. m_pData is null when nothing is mapped.
struct Mapping {
    uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;           // bytes from m_pData
    uint64_t m_nOffset = 0;       // file offset of m_pData
    intptr_t m_hSection = -1;     // the file-mapping object on Windows; unused on POSIX
    // POSIX: the mapping's fault flag in the guard (see Map and WasCut);
    // null on Windows, where a mapped file cannot be cut.
    std::atomic<uint32_t>* m_pCut = nullptr;
};

// True once a page of the mapping faulted since Map: the file was cut
// under it (or the OS could not read the page). The access that faulted
// completed on a zero page and later accesses do too, so what was read
// from the mapping since the last look may be zeros and what was stored
// into it may not be in the file. Look after the accesses and before
// handing out what they read or acknowledging what they stored. An atomic
// load; the signal fence keeps the compiler from moving the accesses
// before it past the load (the fault and its handler run on the thread
// that made the access).
inline bool WasCut(const Mapping& mapping) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return mapping.m_pCut != nullptr && mapping.m_pCut->load(std::memory_order_relaxed) != 0;
}
// Faults that the guard took over in this process so far, in any mapping
// (see WasCut); always 0 on Windows. An owner that keeps the number it saw
// last knows with one load that none of its mappings faulted since, and
// looks at their flags only when the number moved.
extern std::atomic<uint32_t> g_nCutFaults;
inline uint32_t CutFaults() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return g_nCutFaults.load(std::memory_order_relaxed);
}
// Lowers the flag again, for an owner that took note of a cut and goes on
// using what is left of the mapping: a later fault (the file cut further)
// raises it anew.
inline void ClearCut(const Mapping& mapping) {
    if (mapping.m_pCut != nullptr) mapping.m_pCut->store(0, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

enum class Lock {
    eWriter,  // exclusive: one writer per file
    eReader,  // shared: readers present (a create must not cut the file under them)
};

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

class Platform {
public:
    virtual ~Platform() = default;

    // Opens an existing regular file read-only. A FIFO, device or folder is
    // refused without blocking (a folder: EISDIR / ERROR_ACCESS_DENIED,
    // anything else not regular: ENXIO / ERROR_BAD_FILE_TYPE). The handle
    // is not inherited by child programs. *pFile is g_hInvalidFile on
    // failure. Symbolic links are followed.
    [[nodiscard]] virtual bool OpenRead(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) = 0;
    // Opens a regular file read-write, creating it if missing (mode 0666
    // less the umask on POSIX); never truncates, never appends. Refuses
    // non-regular files without blocking, as OpenRead.
    [[nodiscard]] virtual bool OpenWrite(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) = 0;
    // Releases the handle and every lock it holds; g_hInvalidFile is
    // ignored. Unmap the handle's mappings first.
    virtual void Close(FileHandle hFile) = 0;

    // Non-blocking; false when another handle (in any process, this one
    // included) holds a conflicting lock. Locks go with the handle: there
    // is no unlock, Close releases them, and a second handle opened on the
    // same file in the same process conflicts like another process would.
    // eWriter conflicts with eWriter only, eReader (shared) with nothing
    // but the probes of NoOtherUsers and ClaimSoleUse, so a writer and readers coexist and
    // one handle may hold both. Taking a lock the handle already holds
    // succeeds. eWriter needs a handle from OpenWrite.
    [[nodiscard]] virtual bool TryLock(FileHandle hFile, Lock eLock, OsError* pError) = 0;
    // True when no other handle holds eReader or eWriter on the file, i.e.
    // when cutting the file harms nobody. Needs eWriter held by hFile;
    // hFile's own eReader does not count. Changes no lock. False when
    // another user exists (EWOULDBLOCK / ERROR_LOCK_VIOLATION) or the
    // query failed.
    [[nodiscard]] virtual bool NoOtherUsers(FileHandle hFile, OsError* pError) = 0;
    // As NoOtherUsers, but when true, hFile keeps the probe's exclusive
    // lock on the reader lock until Close: from then on every other
    // handle's TryLock(eReader) fails, so nobody starts to use the file
    // between this answer and a Truncate that follows it. For the last
    // steps before closing a writer; false changes no lock.
    [[nodiscard]] virtual bool ClaimSoleUse(FileHandle hFile, OsError* pError) = 0;
    // *pbWriter true when a handle other than hFile holds eWriter on the
    // file: a writer is at work on it. Works on any handle (a reader's
    // too) and keeps no lock; false (*pbWriter unset) when the query
    // failed. POSIX asks without locking (F_OFD_GETLK). Windows has no
    // such query: it takes a shared lock of the writer's byte and gives it
    // back at once, so another handle's TryLock(eWriter) in that instant
    // fails as if a writer were there (much as a create fails while a
    // reader's open holds its reader lock).
    [[nodiscard]] virtual bool HasOtherWriter(FileHandle hFile, bool* pbWriter, OsError* pError) = 0;

    // The FileId of an open file (fstat / GetFileInformationByHandle).
    [[nodiscard]] virtual bool GetFileId(FileHandle hFile, FileId* pId, OsError* pError) = 0;
    // The FileId of what a path names now, symbolic links followed; any
    // kind of file, a folder too. POSIX opens nothing (stat); Windows opens
    // the path for its attributes only, sharing everything as OpenRead
    // does, so no writer, rename or delete meets it, and closes it again.
    // A missing file fails with ENOENT / ERROR_FILE_NOT_FOUND (or
    // ERROR_PATH_NOT_FOUND for a missing folder on the way).
    [[nodiscard]] virtual bool GetFileIdAt(const std::filesystem::path& path, FileId* pId, OsError* pError) = 0;

    [[nodiscard]] virtual bool GetSize(FileHandle hFile, uint64_t* pnSize, OsError* pError) = 0;
    // The next region of the file that holds data at or after nFrom:
    // [*pnStart, *pnEnd), nFrom <= *pnStart < *pnEnd <= the file size. The
    // bytes between nFrom and *pnStart lie in a hole: they read as zeros and
    // no disk block backs them (never written, or only reserved on some
    // file systems). When no data is left, nFrom at or past the end
    // included, *pnStart = *pnEnd = the file size. Where the file system
    // cannot tell holes (lseek SEEK_DATA refused with EINVAL or ENOTSUP; a
    // refused FSCTL_QUERY_ALLOCATED_RANGES on Windows, whose files are
    // sparse only when marked so), the whole rest is data: [nFrom, size).
    // Regions follow the file system's block size, so data may extend past
    // the bytes written, and one call may give less than a run of data: the
    // next call continues from *pnEnd. Lets a reader skip the holes of a
    // huge sparse file instead of touching them through a mapping. False
    // (outputs unset) only when the size cannot be had or the query fails
    // otherwise. On POSIX it moves the descriptor's file position, which
    // nothing here uses.
    [[nodiscard]] virtual bool FindData(FileHandle hFile, uint64_t nFrom, uint64_t* pnStart, uint64_t* pnEnd,
                                        OsError* pError) = 0;
    // True in *pbCow when the file lives on a copy-on-write file system
    // (Linux: btrfs, ZFS, bcachefs; Windows: ReFS), where blocks reserved by
    // Reserve do not promise that later stores into a shared mapping find
    // space: such stores may fault (SIGBUS) on a full disk, so a writer
    // there writes with WriteAt instead of through a mapping. False on every
    // other file system and on POSIX systems other than Linux. *pbCow is
    // unset when the query fails (fstatfs / GetVolumeInformationByHandleW).
    [[nodiscard]] virtual bool IsCopyOnWrite(FileHandle hFile, bool* pbCow, OsError* pError) = 0;
    // Makes the file nNewSize bytes long with the disk blocks of
    // [min(nFrom, old size), nNewSize) reserved (posix_fallocate;
    // SetFileInformationByHandle on Windows), so a full disk shows here and
    // never as a fault on a mapped page. A caller that reserved [0, nFrom)
    // before passes nFrom: only the new range needs room (some file systems
    // ask free space for the whole range, blocks already there included);
    // 0 also fills the holes of a file it did not reserve itself. Windows
    // files have no holes below their end: there nFrom changes nothing.
    // Never shrinks: a file already longer keeps its size. New bytes read
    // as zero. On
    // failure the file keeps its old size (space reserved inside it may
    // stay), so a refused reservation neither leaves a huge file nor holds
    // the disk. A full
    // disk is false with ENOSPC / ERROR_DISK_FULL, a size over the file
    // size limit false with EFBIG (POSIX processes that want EFBIG rather
    // than death ignore SIGXFSZ; the library leaves signals alone).
    [[nodiscard]] virtual bool Reserve(FileHandle hFile, uint64_t nFrom, uint64_t nNewSize, OsError* pError) = 0;
    // Sets the file size exactly (shrinks or grows without reserving).
    // A file mapped anywhere cannot be shortened on Windows
    // (ERROR_USER_MAPPED_FILE); on POSIX it can, by this process or any
    // other, and the mappings of the cut pages then read zeros and raise
    // their flag (see Map and WasCut).
    [[nodiscard]] virtual bool Truncate(FileHandle hFile, uint64_t nNewSize, OsError* pError) = 0;

    // Whole-buffer positional I/O; a short read or write is a failure.
    // Neither moves a file position. Reading past the end of the file fails
    // with ENODATA / ERROR_HANDLE_EOF; writing past it grows the file
    // without reserving blocks. nBytes == 0 succeeds.
    [[nodiscard]] virtual bool ReadAt(FileHandle hFile, uint64_t nOffset, void* pBuffer, size_t nBytes,
                                      OsError* pError) = 0;
    [[nodiscard]] virtual bool WriteAt(FileHandle hFile, uint64_t nOffset, const void* pBuffer, size_t nBytes,
                                       OsError* pError) = 0;

    // Shared mapping of [nOffset, nOffset + nBytes); nOffset must be a
    // multiple of MapGranularity() and nBytes > 0 (else EINVAL /
    // ERROR_INVALID_PARAMETER), and the range must lie inside the file's
    // current size (Reserve first; else ENXIO / ERROR_HANDLE_EOF): a page
    // past the end faults on POSIX and cannot be mapped without growing
    // the file on Windows. Writable mappings need a handle from OpenWrite
    // and write through to the file (the OS page cache), which is what
    // makes a kill harmless; their bytes are seen by ReadAt at once.
    // *pMapping is empty on failure.
    //   POSIX: every mapping is guarded against the file being cut under it
    //   (MapGuard.h): touching a page past the file's new end no longer
    //   raises a SIGBUS that ends the process; the page reads as zeros, a
    //   store into it is lost, and WasCut(*pMapping) becomes true. The first
    //   Map sets the process's SIGBUS handler, which passes every fault
    //   outside the guarded mappings on to the action that was there before
    //   (sigaction). Up to MapGuard::g_nMaxMappings mappings are guarded at
    //   once; a Map beyond them fails with ENOMEM.
    //   Windows: the OS refuses to cut a mapped file (see Truncate), so the
    //   flag is null and WasCut false.
    [[nodiscard]] virtual bool Map(FileHandle hFile, uint64_t nOffset, size_t nBytes, bool bWritable,
                                   Mapping* pMapping, OsError* pError) = 0;
    virtual void Unmap(Mapping* pMapping) = 0;  // leaves *pMapping empty
    // Drops this process's resident pages of a range of the mapping, which
    // stays mapped and loses no data: a later touch reads the page again
    // from the file (or the OS page cache), and stores made through a
    // writable mapping before the call are kept (madvise MADV_DONTNEED,
    // which for a shared file mapping keeps the file's data; VirtualUnlock
    // on Windows, which takes unlocked pages out of the working set). The
    // range is relative to mapping.m_pData and cut to m_nSize; only whole
    // pages inside it are dropped, and the last page of the mapping counts
    // whole when the range reaches m_nSize. A hint: it never fails visibly.
    // Keeps the resident memory of a sequential scan bounded.
    virtual void ReleasePages(const Mapping& mapping, size_t nOffset, size_t nBytes) = 0;

    // Durability: the mapped range to the file, then the file to the disk.
    // SyncMapping's range is relative to mapping.m_pData and must lie within
    // m_nSize (else EINVAL); it is widened to whole pages; nBytes == 0
    // succeeds. Returns when the pages are written (msync MS_SYNC /
    // FlushViewOfFile).
    [[nodiscard]] virtual bool SyncMapping(const Mapping& mapping, size_t nOffset, size_t nBytes,
                                           OsError* pError) = 0;
    // Data and size of the file to the disk (fsync / FlushFileBuffers). A
    // failure means written data may be lost; a later success does not
    // undo that.
    [[nodiscard]] virtual bool SyncFile(FileHandle hFile, OsError* pError) = 0;
    // Makes a newly created directory entry durable (POSIX fsync of the
    // parent folder; nothing to do on Windows). path names the file, not
    // the folder; a bare name means the current folder.
    [[nodiscard]] virtual bool SyncParentFolder(const std::filesystem::path& path, OsError* pError) = 0;

    virtual size_t MapGranularity() const = 0;  // page size, or allocation granularity on Windows
};

// The platform in use; the real one unless a test replaced it.
Platform& Current();
// The real platform of this OS.
Platform& Native();
// Replaces the platform for the calling process (nullptr restores the real
// one). Tests only; not thread-safe, call it while no file is open.
void SetPlatformForTesting(Platform* pPlatform);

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
// keep their default action. Call it from the main thread, once; the
// library itself never calls it.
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
//   as CreateNewStream opens it (the library opens its logs so, too).
constexpr size_t g_nInterruptFiles = 4;
bool RemoveOnInterrupt(const std::filesystem::path& path);
void KeepOnInterrupt(const std::filesystem::path& path);
// The standard streams, for programs. Whether standard error is a
// terminal (a console on Windows). Binary standard input, output and
// error: on Windows the C runtime's text mode would add a CR before each
// LF written and drop the CR of each CR LF read; elsewhere they are
// binary already.
bool StandardErrorIsTerminal();
void UseBinaryStandardStreams();
// This process's id (getpid / GetCurrentProcessId).
unsigned long ProcessId();
// A new file at path, open for writing as a C stream (binary). Fails with
// EEXIST when anything is there: nothing is truncated, no link followed.
// Null on failure, with *pnErrno an errno value (on Windows the nearest
// one to the OS's code); 0 on success.
std::FILE* CreateNewStream(const std::filesystem::path& path, int* pnErrno);
#if defined(_WIN32)
// For tests: the console control handler that WatchInterrupts sets, called
// as the OS calls it with nEvent (a CTRL_*_EVENT). True when it took the
// event, false when it leaves it to the next handler (the default one ends
// the process). Wine turns a POSIX SIGINT into CTRL_C_EVENT but delivers
// no CTRL_BREAK_EVENT, so tests under it reach that one only through here.
bool CallInterruptHandlerForTesting(unsigned long nEvent);
#endif

// The one instance of this OS's platform, defined by PlatformPosix.cpp or
// PlatformWin32.cpp (a function-local static, so it exists before the
// first call from any static initialiser). Callers use Native().
Platform& OsPlatform();

}  // namespace Plat
