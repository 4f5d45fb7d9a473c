// The Win32 platform layer: the only file of the libraries that calls
// Win32 (the DLLs' entry points aside; the programs' layer is
// ProgramWin32.cpp). It keeps the promises of Platform.h exactly as the POSIX
// layer does; where Windows differs, the difference is handled and said here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include "Platform.h"

#include "LockLayout.h"

#include <cstdint>
#include <cwchar>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Plat {
namespace {

// Byte-range locks on Windows are mandatory: a region locked through one
// handle can be neither read nor written through any other handle
// (ERROR_LOCK_VIOLATION), in this process or another. A lock on a byte that
// holds data would shut readers out while a writer has the file, hence the
// far-off lock bytes of LockLayout.h.
constexpr uint64_t g_nWriterLockOffset = g_nWin32WriterByte;  // exclusive while a writer lives
constexpr uint64_t g_nReaderLockOffset = g_nWin32ReaderByte;  // shared by every reader
constexpr DWORD g_nLockBytes = 1;

constexpr uint64_t g_nMaxFileOffset = static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max());
// The largest single ReadFile or WriteFile transfer.
constexpr size_t g_nMaxTransfer = std::numeric_limits<DWORD>::max();

// Share modes allow what POSIX allows: other readers and writers (the
// one-writer rule is the locks' job, not the share mode's) and deleting or
// renaming the file while it is open.
constexpr DWORD g_nShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE ToHandle(FileHandle hFile) {
    return reinterpret_cast<HANDLE>(hFile);
}

// eKind where the code alone does not tell it (a folder is refused with
// ERROR_ACCESS_DENIED).
[[nodiscard]] bool Fail(OsError* pError, const char* pszCall, DWORD nCode, ErrorKind eKind) {
    if (pError != nullptr) {
        pError->m_eKind = eKind;
        pError->m_nCode = static_cast<int>(nCode);
        pError->m_pszCall = pszCall;
    }
    return false;
}

[[nodiscard]] bool Fail(OsError* pError, const char* pszCall, DWORD nCode) {
    return Fail(pError, pszCall, nCode, KindOfCode(static_cast<int>(nCode)));
}

[[nodiscard]] bool FailLast(OsError* pError, const char* pszCall) {
    return Fail(pError, pszCall, GetLastError());
}

// True when [nOffset, nOffset + nBytes) ends at a valid signed 64-bit offset.
bool FitsFileOffsets(uint64_t nOffset, uint64_t nBytes) {
    return nOffset <= g_nMaxFileOffset && nBytes <= g_nMaxFileOffset - nOffset;
}

OVERLAPPED AtOffset(uint64_t nOffset) {
    OVERLAPPED overlapped = {};
    overlapped.Offset = static_cast<DWORD>(nOffset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
    return overlapped;
}

[[nodiscard]] bool LockByte(HANDLE h, uint64_t nOffset, bool bExclusive) {
    OVERLAPPED overlapped = AtOffset(nOffset);
    const DWORD nFlags = LOCKFILE_FAIL_IMMEDIATELY | (bExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(h, nFlags, 0, g_nLockBytes, 0, &overlapped) != FALSE;
}

[[nodiscard]] bool UnlockByte(HANDLE h, uint64_t nOffset) {
    OVERLAPPED overlapped = AtOffset(nOffset);
    return UnlockFileEx(h, 0, g_nLockBytes, 0, &overlapped) != FALSE;
}

// Before a close. A failed unlock leaves nothing to do but close, which
// frees the lock as well, only later.
void ReleaseByte(HANDLE h, uint64_t nOffset) {
    OVERLAPPED overlapped = AtOffset(nOffset);
    UnlockFileEx(h, 0, g_nLockBytes, 0, &overlapped);
}

// What the layer knows of each open handle. Windows refuses a second lock
// of a region by the handle that holds it, and any exclusive lock over the
// handle's own shared one; POSIX lets a handle take what it holds. The
// registry answers "already held" without asking the OS, so the two agree.
// Windows also frees the locks of a closed handle only "when resources
// allow", so Close releases them itself first.
struct HandleState {
    bool m_bWritable = false;
    bool m_bWriterLock = false;
    bool m_bReaderLock = false;
};

class HandleRegistry {
public:
    void Add(HANDLE h, bool bWritable) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        HandleState state;
        state.m_bWritable = bWritable;
        m_aStates[h] = state;
    }

    HandleState Remove(HANDLE h) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        HandleState state;
        const auto it = m_aStates.find(h);
        if (it != m_aStates.end()) {
            state = it->second;
            m_aStates.erase(it);
        }
        return state;
    }

    HandleState Get(HANDLE h) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        const auto it = m_aStates.find(h);
        return it != m_aStates.end() ? it->second : HandleState();
    }

    void Set(HANDLE h, const HandleState& state) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        const auto it = m_aStates.find(h);
        if (it != m_aStates.end()) it->second = state;
    }

private:
    std::mutex m_Mutex;
    std::unordered_map<HANDLE, HandleState> m_aStates;
};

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
        m_nPageSize = info.dwPageSize;
    }

    bool OpenRead(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) override {
        return Open(path, false, pFile, pError);
    }

    bool OpenWrite(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) override {
        return Open(path, true, pFile, pError);
    }

    void Close(FileHandle hFile) override {
        if (hFile == g_hInvalidFile) return;
        const HANDLE h = ToHandle(hFile);
        const HandleState state = m_Registry.Remove(h);
        if (state.m_bWriterLock) ReleaseByte(h, g_nWriterLockOffset);
        if (state.m_bReaderLock) ReleaseByte(h, g_nReaderLockOffset);
        CloseHandle(h);
    }

    bool TryLock(FileHandle hFile, Lock eLock, OsError* pError) override {
        const HANDLE h = ToHandle(hFile);
        HandleState state = m_Registry.Get(h);
        const bool bWriter = eLock == Lock::eWriter;
        if (bWriter ? state.m_bWriterLock : state.m_bReaderLock) return true;
        // LockFileEx would grant an exclusive lock to a read-only handle;
        // POSIX does not, and a writer needs write access anyway.
        if (bWriter && !state.m_bWritable) return Fail(pError, "LockFileEx", ERROR_ACCESS_DENIED);
        if (!LockByte(h, bWriter ? g_nWriterLockOffset : g_nReaderLockOffset, bWriter)) {
            return FailLast(pError, "LockFileEx");
        }
        (bWriter ? state.m_bWriterLock : state.m_bReaderLock) = true;
        m_Registry.Set(h, state);
        return true;
    }

    bool NoOtherUsers(FileHandle hFile, OsError* pError) override {
        // The caller holds the writer lock, so no other writer exists; a
        // reader shows as a shared lock on the reader byte, which an
        // exclusive probe cannot get past. The probe would also collide
        // with this handle's own shared lock, so that one steps aside for
        // it: only this writer ever locks the byte exclusively, so taking
        // the shared lock back cannot meet a conflict.
        const HANDLE h = ToHandle(hFile);
        const HandleState state = m_Registry.Get(h);
        if (state.m_bReaderLock && !UnlockByte(h, g_nReaderLockOffset)) {
            return FailLast(pError, "UnlockFileEx");
        }
        const char* pszCall = "LockFileEx";
        bool bAlone = LockByte(h, g_nReaderLockOffset, true);  // ERROR_LOCK_VIOLATION: a reader is there
        DWORD nError = bAlone ? NO_ERROR : GetLastError();
        if (bAlone && !UnlockByte(h, g_nReaderLockOffset)) {
            bAlone = false;
            nError = GetLastError();
            pszCall = "UnlockFileEx";
        }
        if (state.m_bReaderLock && !LockByte(h, g_nReaderLockOffset, false)) {
            // The handle has lost its reader lock; the registry says so.
            const DWORD nLockError = GetLastError();
            HandleState lost = state;
            lost.m_bReaderLock = false;
            m_Registry.Set(h, lost);
            return Fail(pError, "LockFileEx", nLockError);
        }
        return bAlone || Fail(pError, pszCall, nError);
    }

    // NoOtherUsers' probe, kept: the exclusive lock on the reader byte stays
    // until Close (which releases it as the reader lock), so no reader can
    // take its shared lock in the meantime.
    bool ClaimSoleUse(FileHandle hFile, OsError* pError) override {
        const HANDLE h = ToHandle(hFile);
        HandleState state = m_Registry.Get(h);
        if (state.m_bReaderLock && !UnlockByte(h, g_nReaderLockOffset)) {
            return FailLast(pError, "UnlockFileEx");
        }
        if (LockByte(h, g_nReaderLockOffset, true)) {
            state.m_bReaderLock = true;  // held, exclusively: Close releases it
            m_Registry.Set(h, state);
            return true;
        }
        const DWORD nError = GetLastError();  // ERROR_LOCK_VIOLATION: a reader is there
        if (state.m_bReaderLock && !LockByte(h, g_nReaderLockOffset, false)) {
            // As in NoOtherUsers: only an exclusive holder could refuse it.
            const DWORD nLockError = GetLastError();
            state.m_bReaderLock = false;
            m_Registry.Set(h, state);
            return Fail(pError, "LockFileEx", nLockError);
        }
        return Fail(pError, "LockFileEx", nError);
    }

    bool GetSize(FileHandle hFile, uint64_t* pnSize, OsError* pError) override {
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(ToHandle(hFile), &size)) return FailLast(pError, "GetFileSizeEx");
        *pnSize = static_cast<uint64_t>(size.QuadPart);
        return true;
    }

    // Only a file marked sparse has holes; the layer never marks one, but a
    // file from elsewhere may be. FSCTL_QUERY_ALLOCATED_RANGES lists the
    // allocated ranges that meet the asked range, in order; room for one is
    // enough, as the call reports the first and ERROR_MORE_DATA for the
    // rest. A file system without the control (FAT) or any other refusal
    // makes the rest all data, which costs only reading zeros.
    bool FindData(FileHandle hFile, uint64_t nFrom, uint64_t* pnStart, uint64_t* pnEnd,
                  OsError* pError) override {
        uint64_t nSize = 0;
        if (!GetSize(hFile, &nSize, pError)) return false;
        if (nFrom >= nSize) {
            *pnStart = *pnEnd = nSize;
            return true;
        }
        FILE_ALLOCATED_RANGE_BUFFER query = {};
        query.FileOffset.QuadPart = static_cast<LONGLONG>(nFrom);
        query.Length.QuadPart = static_cast<LONGLONG>(nSize - nFrom);
        FILE_ALLOCATED_RANGE_BUFFER range = {};
        DWORD nReturned = 0;
        const BOOL bOk = DeviceIoControl(ToHandle(hFile), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof(query),
                                         &range, sizeof(range), &nReturned, nullptr);
        if (!bOk && GetLastError() != ERROR_MORE_DATA) {
            *pnStart = nFrom;
            *pnEnd = nSize;
            return true;
        }
        if (nReturned < sizeof(range)) {  // no allocated range left
            *pnStart = *pnEnd = nSize;
            return true;
        }
        // The range may begin before nFrom and is cut to the size as read.
        // An answer that makes no sense takes the rest as data.
        *pnStart = nFrom;
        *pnEnd = nSize;
        if (range.FileOffset.QuadPart < 0 || range.Length.QuadPart <= 0 ||
            static_cast<uint64_t>(range.FileOffset.QuadPart) >= nSize) {
            return true;
        }
        const uint64_t nRangeStart = static_cast<uint64_t>(range.FileOffset.QuadPart);
        const uint64_t nRangeBytes = static_cast<uint64_t>(range.Length.QuadPart);
        const uint64_t nEnd = nRangeBytes < nSize - nRangeStart ? nRangeStart + nRangeBytes : nSize;
        if (nEnd > nFrom) {
            *pnStart = nRangeStart > nFrom ? nRangeStart : nFrom;
            *pnEnd = nEnd;
        }
        return true;
    }

    // ReFS writes changed blocks anew (block cloning, integrity streams),
    // so an allocation made ahead is no promise for a later mapped store.
    bool IsCopyOnWrite(FileHandle hFile, bool* pbCow, OsError* pError) override {
        wchar_t aszName[MAX_PATH + 1] = {};
        if (!GetVolumeInformationByHandleW(ToHandle(hFile), nullptr, 0, nullptr, nullptr, nullptr, aszName,
                                           MAX_PATH + 1)) {
            return FailLast(pError, "GetVolumeInformationByHandleW");
        }
        *pbCow = std::wcscmp(aszName, L"ReFS") == 0;
        return true;
    }

    bool Reserve(FileHandle hFile, uint64_t /*nFrom: no holes below the end*/, uint64_t nNewSize,
                 OsError* pError) override {
        if (nNewSize > g_nMaxFileOffset) return Fail(pError, "Reserve", ERROR_FILE_TOO_LARGE);
        uint64_t nSize = 0;
        if (!GetSize(hFile, &nSize, pError)) return false;
        // Never shrinks: a smaller allocation size would cut the file. A
        // Windows file has no holes below its end (files are sparse only
        // when marked so, which this layer never does), so nothing below
        // the old size needs allocating, as the POSIX side does from 0.
        if (nNewSize <= nSize) return true;
        const HANDLE h = ToHandle(hFile);
        // Allocating first makes a full disk fail here (ERROR_DISK_FULL),
        // before the end of file moves, rather than on a mapped page.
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
        // File systems (and Wine) without allocation control: extend, then
        // write the new bytes, which allocates them as posix_fallocate's own
        // fallback does. A full disk fails the write here. (Under Wine the
        // host file can have holes below the old end, left by a Truncate or
        // a WriteAt past the end; they are not filled here.)
        if (!SetEndOfFileInfo(h, nNewSize, pError)) return false;
        if (WriteZeros(hFile, nSize, nNewSize - nSize, pError)) return true;
        // A failed Reserve keeps the old size and gives back what the
        // zeros took; the write's error is the one to report.
        FILE_END_OF_FILE_INFO end = {};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(nSize);
        SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof(end));
        return false;
    }

    bool Truncate(FileHandle hFile, uint64_t nNewSize, OsError* pError) override {
        if (nNewSize > g_nMaxFileOffset) return Fail(pError, "Truncate", ERROR_FILE_TOO_LARGE);
        // Shrinking fails with ERROR_USER_MAPPED_FILE while any view or
        // section of the file is open: callers unmap before they cut.
        return SetEndOfFileInfo(ToHandle(hFile), nNewSize, pError);
    }

    bool ReadAt(FileHandle hFile, uint64_t nOffset, void* pBuffer, size_t nBytes, OsError* pError) override {
        if (!FitsFileOffsets(nOffset, nBytes)) return Fail(pError, "ReadFile", ERROR_INVALID_PARAMETER);
        auto* p = static_cast<uint8_t*>(pBuffer);
        while (nBytes > 0) {
            const DWORD nChunk = static_cast<DWORD>(nBytes < g_nMaxTransfer ? nBytes : g_nMaxTransfer);
            // An OVERLAPPED offset on a synchronous handle: positional, and
            // the handle's file pointer is not used for the transfer.
            OVERLAPPED overlapped = AtOffset(nOffset);
            DWORD nDone = 0;
            if (!ReadFile(ToHandle(hFile), p, nChunk, &nDone, &overlapped)) {
                return FailLast(pError, "ReadFile");  // ERROR_HANDLE_EOF at or past the end
            }
            if (nDone == 0) return Fail(pError, "ReadFile", ERROR_HANDLE_EOF);
            p += nDone;
            nOffset += nDone;
            nBytes -= nDone;
        }
        return true;
    }

    bool WriteAt(FileHandle hFile, uint64_t nOffset, const void* pBuffer, size_t nBytes,
                 OsError* pError) override {
        if (!FitsFileOffsets(nOffset, nBytes)) return Fail(pError, "WriteFile", ERROR_INVALID_PARAMETER);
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
        if (nBytes == 0 || nOffset % m_nGranularity != 0 || !FitsFileOffsets(nOffset, nBytes)) {
            return Fail(pError, "MapViewOfFile", ERROR_INVALID_PARAMETER);
        }
        uint64_t nSize = 0;
        if (!GetSize(hFile, &nSize, pError)) return false;
        if (nOffset + nBytes > nSize) return Fail(pError, "MapViewOfFile", ERROR_HANDLE_EOF);
        // Maximum size 0 = the file's current size: a larger maximum would
        // silently grow a writable file without the reservation that makes
        // a full disk visible.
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
        // The view and the section both pin the file's size: the file can
        // shrink only once both are gone.
        if (pMapping->m_pData != nullptr) UnmapViewOfFile(pMapping->m_pData);
        if (pMapping->m_hSection != -1 && pMapping->m_hSection != 0) {
            CloseHandle(reinterpret_cast<HANDLE>(pMapping->m_hSection));
        }
        *pMapping = Mapping();
    }

    // VirtualUnlock of pages that were never locked takes them out of the
    // working set and then reports ERROR_NOT_LOCKED: that removal is the
    // point, so the result is not looked at. The pages go to the standby or
    // modified list, so stores made through the view are kept. It acts on
    // every page the range touches, so the range is first narrowed to the
    // whole pages inside it, as on POSIX.
    void ReleasePages(const Mapping& mapping, size_t nOffset, size_t nBytes) override {
        if (mapping.m_pData == nullptr || nOffset >= mapping.m_nSize) return;
        const size_t nEnd = nBytes < mapping.m_nSize - nOffset ? nOffset + nBytes : mapping.m_nSize;
        const size_t nStart = AlignUp(nOffset);
        const size_t nStop = nEnd == mapping.m_nSize ? AlignUp(nEnd) : nEnd - nEnd % m_nPageSize;
        if (nStart < nStop) VirtualUnlock(mapping.m_pData + nStart, nStop - nStart);
    }

    bool SyncMapping(const Mapping& mapping, size_t nOffset, size_t nBytes, OsError* pError) override {
        if (mapping.m_pData == nullptr || nOffset > mapping.m_nSize || nBytes > mapping.m_nSize - nOffset) {
            return Fail(pError, "FlushViewOfFile", ERROR_INVALID_PARAMETER);
        }
        // A size of 0 would flush the whole view.
        if (nBytes == 0) return true;
        // Writes the dirty pages of the range (widened to whole pages) to
        // the file; SyncFile's FlushFileBuffers then waits for the disk.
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

    // Pages dirtied through a view that is gone reach the file in the
    // cache manager's own time; FlushFileBuffers is not known to wait for
    // them.
    bool SyncFileCoversUnmappedStores() const override {
        return false;
    }

    size_t MapGranularity() const override {
        return m_nGranularity;
    }

    bool HoldsWriterLock(FileHandle hFile) {
        return m_Registry.Get(ToHandle(hFile)).m_bWriterLock;
    }

private:
    [[nodiscard]] bool Open(const std::filesystem::path& path, bool bWritable, FileHandle* pFile,
                            OsError* pError) {
        *pFile = g_hInvalidFile;
        // OPEN_ALWAYS creates a missing file and never truncates one that is
        // there. No FILE_FLAG_BACKUP_SEMANTICS: a folder cannot be opened
        // (ERROR_ACCESS_DENIED). No security attributes: the handle is not
        // inherited by child programs.
        const DWORD nAccess = bWritable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        const HANDLE h = CreateFileW(path.c_str(), nAccess, g_nShareAll, nullptr,
                                     bWritable ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // A folder is refused as access is: its attributes tell it
            // from a file that is really out of reach.
            const DWORD nError = GetLastError();
            const DWORD nAttributes = GetFileAttributesW(path.c_str());
            const bool bFolder = nError == ERROR_ACCESS_DENIED && nAttributes != INVALID_FILE_ATTRIBUTES &&
                                 (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            return Fail(pError, "CreateFileW", nError,
                        bFolder ? ErrorKind::eIsFolder : KindOfCode(static_cast<int>(nError)));
        }
        // A device (NUL, CON, COM1) or a pipe opens like a file; only a disk
        // file is ours to map and lock.
        BY_HANDLE_FILE_INFORMATION info = {};
        if (GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            return Fail(pError, "GetFileType", ERROR_BAD_FILE_TYPE);
        }
        if (!GetFileInformationByHandle(h, &info)) {
            const DWORD nError = GetLastError();
            CloseHandle(h);
            return Fail(pError, "GetFileInformationByHandle", nError);
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            CloseHandle(h);
            return Fail(pError, "GetFileInformationByHandle", ERROR_ACCESS_DENIED, ErrorKind::eIsFolder);
        }
        m_Registry.Add(h, bWritable);
        *pFile = reinterpret_cast<FileHandle>(h);
        return true;
    }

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

    // n rounded up to a whole page; n lies inside a view, so it cannot wrap.
    size_t AlignUp(size_t n) const {
        return n + (m_nPageSize - n % m_nPageSize) % m_nPageSize;
    }

    size_t m_nGranularity = 65536;  // bytes; the allocation granularity, not the page size
    size_t m_nPageSize = 4096;      // bytes; what the working set counts in
    HandleRegistry m_Registry;
};

PlatformWin32& Win32Platform() {
    static PlatformWin32 s_Platform;
    return s_Platform;
}

}  // namespace

ErrorKind KindOfCode(int nCode) {
    switch (static_cast<DWORD>(nCode)) {
        case NO_ERROR: return ErrorKind::eNone;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ErrorKind::eNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_DELETE_PENDING: return ErrorKind::eNoAccess;
        case ERROR_BAD_FILE_TYPE: return ErrorKind::eNotRegularFile;
        case ERROR_DIRECTORY: return ErrorKind::eNotFolder;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return ErrorKind::eExists;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ErrorKind::eDiskFull;
        case ERROR_FILE_TOO_LARGE: return ErrorKind::eTooLarge;
        case ERROR_TOO_MANY_OPEN_FILES: return ErrorKind::eTooManyOpenFiles;
        case ERROR_WRITE_PROTECT: return ErrorKind::eReadOnly;
        case ERROR_FILENAME_EXCED_RANGE: return ErrorKind::eNameTooLong;
        case ERROR_HANDLE_EOF: return ErrorKind::ePastEnd;
        case ERROR_LOCK_VIOLATION: return ErrorKind::eWouldBlock;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_NAME: return ErrorKind::eInvalid;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ErrorKind::eNoMemory;
        case ERROR_WRITE_FAULT:
        case ERROR_READ_FAULT:
        case ERROR_CRC: return ErrorKind::eIo;
        default: return ErrorKind::eOther;
    }
}

bool HoldsWriterLock(FileHandle hFile) {
    return Win32Platform().HoldsWriterLock(hFile);
}

Platform& OsPlatform() {
    return Win32Platform();
}

}  // namespace Plat
