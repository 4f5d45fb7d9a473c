// The Win32 platform layer: the only file of the project that includes
// <windows.h>. It keeps the promises of the POSIX layer; where Windows
// differs, the difference is handled here and said here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "Platform.h"

#include <cstdint>
#include <limits>

namespace Plat {
namespace {

// Byte-range locks on Windows are mandatory: a region locked through one
// handle cannot be read or written through any other handle (ERROR_LOCK_VIOLATION),
// even in the same process. A lock on a byte that holds data would shut
// readers out of the file while a writer has it. The two lock bytes
// therefore lie far beyond any size a file of ours reaches; locking beyond
// the end of a file is allowed and never changes its size.
constexpr uint64_t g_nLockBase = uint64_t{1} << 62;
constexpr uint64_t g_nWriterLockOffset = g_nLockBase + 0;  // exclusive while a writer lives
constexpr uint64_t g_nReaderLockOffset = g_nLockBase + 1;  // shared by every reader
constexpr DWORD g_nLockBytes = 1;

// The largest single ReadFile or WriteFile transfer.
constexpr size_t g_nMaxTransfer = std::numeric_limits<DWORD>::max();

HANDLE ToHandle(FileHandle hFile) {
    return reinterpret_cast<HANDLE>(hFile);
}

[[nodiscard]] bool Fail(OsError* pError, const char* pszCall, DWORD nCode) {
    if (pError != nullptr) {
        pError->m_nCode = static_cast<int>(nCode);
        pError->m_pszCall = pszCall;
    }
    return false;
}

[[nodiscard]] bool FailLast(OsError* pError, const char* pszCall) {
    return Fail(pError, pszCall, GetLastError());
}

OVERLAPPED AtOffset(uint64_t nOffset) {
    OVERLAPPED overlapped = {};
    overlapped.Offset = static_cast<DWORD>(nOffset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
    return overlapped;
}

// Share modes allow what POSIX allows: other readers and writers (the
// one-writer rule is the lock's job, not the share mode's) and deleting or
// renaming the file while it is open.
constexpr DWORD g_nShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[nodiscard]] bool Open(const std::filesystem::path& path, DWORD nAccess, DWORD nDisposition, FileHandle* pFile,
          OsError* pError) {
    *pFile = g_hInvalidFile;
    // No FILE_FLAG_BACKUP_SEMANTICS: a folder cannot be opened at all.
    // Handles are not inherited by child processes (no security attributes).
    const HANDLE h = CreateFileW(path.c_str(), nAccess, g_nShareAll, nullptr, nDisposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailLast(pError, "CreateFileW");
    // A device (NUL, CON, COM1) or a pipe opens like a file; only a disk
    // file is ours to map and lock.
    SetLastError(NO_ERROR);
    const DWORD nType = GetFileType(h);
    const DWORD nTypeError = GetLastError();
    BY_HANDLE_FILE_INFORMATION info = {};
    bool bRegular = nType == FILE_TYPE_DISK && nTypeError == NO_ERROR;
    if (bRegular && !GetFileInformationByHandle(h, &info)) {
        const DWORD nError = GetLastError();
        CloseHandle(h);
        return Fail(pError, "GetFileInformationByHandle", nError);
    }
    bRegular = bRegular && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!bRegular) {
        CloseHandle(h);
        return Fail(pError, "GetFileType", nTypeError != NO_ERROR ? nTypeError : ERROR_BAD_FILE_TYPE);
    }
    *pFile = reinterpret_cast<FileHandle>(h);
    return true;
}

[[nodiscard]] bool SetEndOfFileInfo(HANDLE h, uint64_t nSize, OsError* pError) {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(nSize);
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof(end))) {
        return FailLast(pError, "SetFileInformationByHandle(FileEndOfFileInfo)");
    }
    return true;
}

class PlatformWin32 final : public Platform {
public:
    PlatformWin32() {
        SYSTEM_INFO info = {};
        GetSystemInfo(&info);
        m_nGranularity = info.dwAllocationGranularity;
    }

    bool OpenRead(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) override {
        return Open(path, GENERIC_READ, OPEN_EXISTING, pFile, pError);
    }

    bool OpenWrite(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) override {
        // OPEN_ALWAYS creates a missing file and never truncates one that is there.
        return Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, pFile, pError);
    }

    void Close(FileHandle hFile) override {
        if (hFile == g_hInvalidFile) return;
        const HANDLE h = ToHandle(hFile);
        // Windows frees the locks of a closed handle only "when resources
        // allow"; a create right after a close must not see them. Releasing
        // a lock that this handle does not hold fails harmlessly.
        for (const uint64_t nOffset : {g_nWriterLockOffset, g_nReaderLockOffset}) {
            OVERLAPPED overlapped = AtOffset(nOffset);
            UnlockFileEx(h, 0, g_nLockBytes, 0, &overlapped);
        }
        CloseHandle(h);
    }

    bool TryLock(FileHandle hFile, Lock eLock, OsError* pError) override {
        const bool bWriter = eLock == Lock::eWriter;
        OVERLAPPED overlapped = AtOffset(bWriter ? g_nWriterLockOffset : g_nReaderLockOffset);
        const DWORD nFlags = LOCKFILE_FAIL_IMMEDIATELY | (bWriter ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        if (!LockFileEx(ToHandle(hFile), nFlags, 0, g_nLockBytes, 0, &overlapped)) {
            return FailLast(pError, "LockFileEx");
        }
        return true;
    }

    bool NoOtherUsers(FileHandle hFile, OsError* pError) override {
        // The caller holds the writer lock exclusively, so no other writer
        // exists; a reader shows as a shared lock on the reader byte, which
        // an exclusive lock attempt cannot get past.
        const HANDLE h = ToHandle(hFile);
        OVERLAPPED overlapped = AtOffset(g_nReaderLockOffset);
        if (!LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, g_nLockBytes, 0,
                        &overlapped)) {
            return FailLast(pError, "LockFileEx");
        }
        overlapped = AtOffset(g_nReaderLockOffset);
        if (!UnlockFileEx(h, 0, g_nLockBytes, 0, &overlapped)) return FailLast(pError, "UnlockFileEx");
        return true;
    }

    bool GetSize(FileHandle hFile, uint64_t* pnSize, OsError* pError) override {
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(ToHandle(hFile), &size)) return FailLast(pError, "GetFileSizeEx");
        *pnSize = static_cast<uint64_t>(size.QuadPart);
        return true;
    }

    bool Reserve(FileHandle hFile, uint64_t nNewSize, OsError* pError) override {
        if (nNewSize > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) {
            return Fail(pError, "Reserve", ERROR_INVALID_PARAMETER);
        }
        uint64_t nSize = 0;
        if (!GetSize(hFile, &nSize, pError)) return false;
        // Like posix_fallocate, never shrinks: a smaller allocation size
        // would cut the file.
        if (nNewSize <= nSize) return true;
        const HANDLE h = ToHandle(hFile);
        // Allocating first makes a full disk fail here, before the end of
        // file moves, rather than as a fault on a mapped page.
        FILE_ALLOCATION_INFO allocation = {};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(nNewSize);
        if (SetFileInformationByHandle(h, FileAllocationInfo, &allocation, sizeof(allocation))) {
            return SetEndOfFileInfo(h, nNewSize, pError);
        }
        const DWORD nError = GetLastError();
        if (nError != ERROR_CALL_NOT_IMPLEMENTED && nError != ERROR_NOT_SUPPORTED &&
            nError != ERROR_INVALID_FUNCTION) {
            return Fail(pError, "SetFileInformationByHandle(FileAllocationInfo)", nError);
        }
        // File systems (and emulations) without allocation control: extend,
        // then write the new bytes, which allocates them as posix_fallocate's
        // own fallback does. A full disk fails the write here.
        if (!SetEndOfFileInfo(h, nNewSize, pError)) return false;
        return WriteZeros(hFile, nSize, nNewSize - nSize, pError);
    }

    bool Truncate(FileHandle hFile, uint64_t nNewSize, OsError* pError) override {
        if (nNewSize > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) {
            return Fail(pError, "Truncate", ERROR_INVALID_PARAMETER);
        }
        // Fails with ERROR_USER_MAPPED_FILE while a view reaches past the
        // new end: callers unmap before they shrink.
        return SetEndOfFileInfo(ToHandle(hFile), nNewSize, pError);
    }

    bool ReadAt(FileHandle hFile, uint64_t nOffset, void* pBuffer, size_t nBytes, OsError* pError) override {
        auto* p = static_cast<uint8_t*>(pBuffer);
        while (nBytes > 0) {
            const DWORD nChunk = static_cast<DWORD>(nBytes < g_nMaxTransfer ? nBytes : g_nMaxTransfer);
            OVERLAPPED overlapped = AtOffset(nOffset);
            DWORD nDone = 0;
            if (!ReadFile(ToHandle(hFile), p, nChunk, &nDone, &overlapped)) {
                return FailLast(pError, "ReadFile");
            }
            if (nDone == 0) return Fail(pError, "ReadFile", ERROR_HANDLE_EOF);  // short read
            p += nDone;
            nOffset += nDone;
            nBytes -= nDone;
        }
        return true;
    }

    bool WriteAt(FileHandle hFile, uint64_t nOffset, const void* pBuffer, size_t nBytes,
                 OsError* pError) override {
        const auto* p = static_cast<const uint8_t*>(pBuffer);
        while (nBytes > 0) {
            const DWORD nChunk = static_cast<DWORD>(nBytes < g_nMaxTransfer ? nBytes : g_nMaxTransfer);
            OVERLAPPED overlapped = AtOffset(nOffset);
            DWORD nDone = 0;
            if (!WriteFile(ToHandle(hFile), p, nChunk, &nDone, &overlapped)) {
                return FailLast(pError, "WriteFile");
            }
            if (nDone == 0) return Fail(pError, "WriteFile", ERROR_WRITE_FAULT);
            p += nDone;
            nOffset += nDone;
            nBytes -= nDone;
        }
        return true;
    }

    bool Map(FileHandle hFile, uint64_t nOffset, size_t nBytes, bool bWritable, Mapping* pMapping,
             OsError* pError) override {
        *pMapping = Mapping();
        if (nBytes == 0 || nOffset % m_nGranularity != 0) {
            return Fail(pError, "MapViewOfFile", ERROR_INVALID_PARAMETER);
        }
        // Maximum size 0 = the file's current size. A larger maximum would
        // silently grow a writable file, without the reservation that makes
        // a full disk visible; a view past the end fails instead.
        const DWORD nProtect = bWritable ? PAGE_READWRITE : PAGE_READONLY;
        const HANDLE hSection = CreateFileMappingW(ToHandle(hFile), nullptr, nProtect, 0, 0, nullptr);
        if (hSection == nullptr) return FailLast(pError, "CreateFileMappingW");
        // FILE_MAP_WRITE includes read access.
        void* pView = MapViewOfFile(hSection, bWritable ? FILE_MAP_WRITE : FILE_MAP_READ,
                                    static_cast<DWORD>(nOffset >> 32),
                                    static_cast<DWORD>(nOffset & 0xFFFFFFFFu), nBytes);
        if (pView == nullptr) {
            const DWORD nError = GetLastError();
            CloseHandle(hSection);
            return Fail(pError, "MapViewOfFile", nError);
        }
        pMapping->m_pData = static_cast<uint8_t*>(pView);
        pMapping->m_nSize = nBytes;
        pMapping->m_nOffset = nOffset;
        pMapping->m_hSection = reinterpret_cast<intptr_t>(hSection);
        return true;
    }

    void Unmap(Mapping* pMapping) override {
        // Both the view and the section hold the file's size: the file can
        // only shrink once both are gone.
        if (pMapping->m_pData != nullptr) UnmapViewOfFile(pMapping->m_pData);
        if (pMapping->m_hSection != -1 && pMapping->m_hSection != 0) {
            CloseHandle(reinterpret_cast<HANDLE>(pMapping->m_hSection));
        }
        *pMapping = Mapping();
    }

    bool SyncMapping(const Mapping& mapping, size_t nOffset, size_t nBytes, OsError* pError) override {
        if (nOffset > mapping.m_nSize || nBytes > mapping.m_nSize - nOffset) {
            return Fail(pError, "FlushViewOfFile", ERROR_INVALID_PARAMETER);
        }
        // A size of 0 would flush the whole view.
        if (nBytes == 0) return true;
        // Writes the dirty pages to the file; FlushFileBuffers (SyncFile)
        // then waits for the disk.
        if (!FlushViewOfFile(mapping.m_pData + nOffset, nBytes)) return FailLast(pError, "FlushViewOfFile");
        return true;
    }

    bool SyncFile(FileHandle hFile, OsError* pError) override {
        if (!FlushFileBuffers(ToHandle(hFile))) return FailLast(pError, "FlushFileBuffers");
        return true;
    }

    bool SyncParentFolder(const std::filesystem::path&, OsError*) override {
        // NTFS makes a new directory entry durable with the file's own flush.
        return true;
    }

    size_t MapGranularity() const override {
        return m_nGranularity;
    }

private:
    [[nodiscard]] bool WriteZeros(FileHandle hFile, uint64_t nOffset, uint64_t nBytes, OsError* pError) {
        static const uint8_t s_aZeros[65536] = {};
        while (nBytes > 0) {
            const size_t nChunk = nBytes < sizeof(s_aZeros) ? static_cast<size_t>(nBytes) : sizeof(s_aZeros);
            if (!WriteAt(hFile, nOffset, s_aZeros, nChunk, pError)) return false;
            nOffset += nChunk;
            nBytes -= nChunk;
        }
        return true;
    }

    size_t m_nGranularity = 65536;  // bytes; the allocation granularity, not the page size
};

}  // namespace

Platform& Native() {
    static PlatformWin32 s_Platform;
    return s_Platform;
}

}  // namespace Plat
