// The one layer through which the column archive library reaches the OS.
//
// Only PlatformPosix.cpp and PlatformWin32.cpp include OS headers. Every
// call reports failure by its bool result and never throws; the OS error
// code (errno or GetLastError) and the call's name are kept in *pError.
// Tests replace the current platform with one that wraps the real one and
// fails chosen calls (SetPlatformForTesting).
#pragma once

#include <cstddef>
#include <cstdint>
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
};

enum class Lock {
    eWriter,  // exclusive: one writer per file
    eReader,  // shared: readers present (a create must not cut the file under them)
};

class Platform {
public:
    virtual ~Platform() = default;

    // Opens an existing regular file read-only. A FIFO, device or folder is
    // refused without blocking.
    virtual bool OpenRead(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) = 0;
    // Opens a regular file read-write, creating it if missing; never
    // truncates. Refuses non-regular files without blocking.
    virtual bool OpenWrite(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) = 0;
    virtual void Close(FileHandle hFile) = 0;

    // Non-blocking; false when another handle (in any process, this one
    // included) holds a conflicting lock. Locks go with the handle.
    virtual bool TryLock(FileHandle hFile, Lock eLock, OsError* pError) = 0;
    // True when no other handle holds eReader or eWriter on the file, i.e.
    // when cutting the file harms nobody. Needs eWriter held by hFile.
    virtual bool NoOtherUsers(FileHandle hFile, OsError* pError) = 0;

    virtual bool GetSize(FileHandle hFile, uint64_t* pnSize, OsError* pError) = 0;
    // Makes the file nNewSize bytes long with its disk blocks reserved
    // (posix_fallocate; SetFileInformationByHandle on Windows), so a full
    // disk shows here and never as a fault on a mapped page.
    virtual bool Reserve(FileHandle hFile, uint64_t nNewSize, OsError* pError) = 0;
    // Sets the file size exactly (shrinks or grows without reserving).
    virtual bool Truncate(FileHandle hFile, uint64_t nNewSize, OsError* pError) = 0;

    // Whole-buffer positional I/O; a short read or write is a failure.
    virtual bool ReadAt(FileHandle hFile, uint64_t nOffset, void* pBuffer, size_t nBytes, OsError* pError) = 0;
    virtual bool WriteAt(FileHandle hFile, uint64_t nOffset, const void* pBuffer, size_t nBytes, OsError* pError) = 0;

    // Shared mapping of [nOffset, nOffset + nBytes); nOffset must be a
    // multiple of MapGranularity(). Writable mappings write through to the
    // file (the OS page cache), which is what makes a kill harmless.
    virtual bool Map(FileHandle hFile, uint64_t nOffset, size_t nBytes, bool bWritable, Mapping* pMapping,
                     OsError* pError) = 0;
    virtual void Unmap(Mapping* pMapping) = 0;  // leaves *pMapping empty

    // Durability: the mapped range to the file, then the file to the disk.
    virtual bool SyncMapping(const Mapping& mapping, size_t nOffset, size_t nBytes, OsError* pError) = 0;
    virtual bool SyncFile(FileHandle hFile, OsError* pError) = 0;
    // Makes a newly created directory entry durable (POSIX fsync of the
    // parent folder; nothing to do on Windows).
    virtual bool SyncParentFolder(const std::filesystem::path& path, OsError* pError) = 0;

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
