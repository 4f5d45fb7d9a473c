// The one layer through which the column archive library reaches the OS.
// It holds what the libraries call and nothing else; what only programs
// need (interrupts, standard streams, file identities, the writer probe)
// lives in the program layer beside it (program/ProgramPlatform.h).
//
// Only PlatformPosix.cpp, PlatformWin32.cpp and the POSIX mapping guard
// (MapGuardPosix.cpp) include OS headers. Every call reports failure by
// its bool result and never throws; *pError gets the failure's portable
// kind, the OS error code (errno or GetLastError) and the call's name.
// Tests replace the current platform with one that wraps the real one and
// fails chosen calls (SetPlatformForTesting).
//
// Common rules: every bool result must be looked at ([[nodiscard]]): a
// dropped write, grow or sync result is a lost-data bug. pError may be
// null. Callers decide by the kind; the code is the OS's own, for reports
// only (comments below name the code a condition reports, POSIX /
// Windows). Offsets and sizes are bytes; a range whose end does not fit a
// signed 64-bit file offset fails. Handles and mappings are used by one
// thread at a time.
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

// What went wrong, in words every OS shares. Each implementation sorts its
// own codes into these (KindOfCode); a code it has no kind for is eOther.
enum class ErrorKind {
    eNone,              // no failure
    eNotFound,          // no such file, or a folder on the way is missing
    eNoAccess,          // permissions, a sharing or lock conflict of the OS
    eNotRegularFile,    // a FIFO, socket, device or pipe where a file was asked for
    eIsFolder,          // a folder where a file was asked for
    eNotFolder,         // a part of the path is no folder
    eExists,            // something is at the path already
    eDiskFull,          // no space left on the device
    eTooLarge,          // past the file size limit or the largest offset
    eTooManyOpenFiles,  // the process's or the system's handles are used up
    eReadOnly,          // a read-only file system or medium
    eNameTooLong,       // a name or path longer than the OS takes
    ePastEnd,           // a range reaching past the end of the file
    eWouldBlock,        // another user holds a conflicting lock
    eInvalid,           // an argument the call refuses (a bad range, a bad handle)
    eNoMemory,          // the OS is out of memory for the call
    eIo,                // the device failed to read or write
    eOther,             // any other code
};

struct OsError {
    ErrorKind m_eKind = ErrorKind::eNone;
    int m_nCode = 0;                 // errno, or GetLastError(): for reports, never for decisions
    const char* m_pszCall = nullptr; // the failing call, e.g. "posix_fallocate"
};

// The kind of one of this OS's codes (errno, or a GetLastError() value):
// what every failure of the layer reports with its code, and what a test
// double uses for the codes it injects. 0 is eNone.
ErrorKind KindOfCode(int nCode);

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
    // True when SyncFile also writes what was stored through a writable
    // mapping of the file that is gone by then (Linux: the stores stay in
    // the page cache, which fsync writes). False where only a SyncMapping
    // before the Unmap is sure to (Windows): a writer that retires a
    // mapping there syncs it first. A fixed answer of the OS.
    virtual bool SyncFileCoversUnmappedStores() const = 0;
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

// The one instance of this OS's platform, defined by PlatformPosix.cpp or
// PlatformWin32.cpp (a function-local static, so it exists before the
// first call from any static initialiser). Callers use Native().
Platform& OsPlatform();

}  // namespace Plat
