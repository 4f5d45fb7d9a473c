// The Win32 side of the program layer: with PlatformWin32.cpp (and the
// DLLs' entry points) the only files that include <windows.h>. See
// ProgramPlatform.h.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "ProgramPlatform.h"

#include "LockLayout.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <string>

namespace Plat {
namespace {

// As the library's layer opens its files: nothing another user does is
// refused for our handle's sake.
constexpr DWORD g_nShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE ToHandle(FileHandle hFile) {
    return reinterpret_cast<HANDLE>(hFile);
}

[[nodiscard]] bool Fail(OsError* pError, const char* pszCall, DWORD nCode) {
    if (pError != nullptr) {
        pError->m_eKind = KindOfCode(static_cast<int>(nCode));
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

// Interrupts, see WatchInterrupts and RemoveOnInterrupt: one console
// handler for both. It runs on a thread the OS starts for each event, so
// the flags are atomic and the paths are guarded by a mutex (fixed buffers:
// no destructor the handler could race at exit).
std::atomic<bool> g_bWatching{false};     // WatchInterrupts was called
std::atomic<bool> g_bInterrupted{false};  // the one interrupt it took arrived
std::atomic<bool> g_bHandlerSet{false};
std::mutex g_mutexRemove;
wchar_t g_aawszRemovePaths[g_nInterruptFiles][4096];  // guarded by g_mutexRemove; L"": none

// bEnd: end the process after removing the armed file (false only when a
// test calls the handler).
BOOL HandleConsoleEvent(DWORD nEvent, bool bEnd) {
    if (nEvent != CTRL_C_EVENT && nEvent != CTRL_BREAK_EVENT && nEvent != CTRL_CLOSE_EVENT) return FALSE;
    if (g_bWatching.load() && !g_bInterrupted.exchange(true)) {
        // After a close event the process ends as soon as this returns:
        // the program's own exit, within the OS's grace period, ends this
        // thread.
        if (nEvent == CTRL_CLOSE_EVENT) Sleep(INFINITE);
        return TRUE;
    }
    const std::lock_guard<std::mutex> lock(g_mutexRemove);
    bool bRemoved = false;
    for (const wchar_t* pwszPath : g_aawszRemovePaths) {
        if (pwszPath[0] == L'\0') continue;
        DeleteFileW(pwszPath);
        bRemoved = true;
    }
    // With files removed the process ends here, as the default handler
    // would end it and with its code, but without the exit's clean-up
    // running beside the main thread's writes to a file just deleted (and
    // Wine's default handler reports exit code 0). The lock is held: no
    // file is kept or added meanwhile.
    if (bRemoved && bEnd) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    // The default handler ends the process.
    return FALSE;
}

BOOL WINAPI OnConsoleEvent(DWORD nEvent) {
    return HandleConsoleEvent(nEvent, true);
}

bool SetConsoleHandler(OsError* pError) {
    if (g_bHandlerSet.load()) return true;
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return FailLast(pError, "SetConsoleCtrlHandler");
    g_bHandlerSet = true;
    return true;
}

int NearestErrno(DWORD nError) {
    switch (nError) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_DELETE_PENDING: return EACCES;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_WRITE_FAULT:
        case ERROR_READ_FAULT:
        case ERROR_CRC: return EIO;
        // A name the file system refuses (ERROR_INVALID_NAME, a '?' in it),
        // and everything else, as the C runtime maps what it does not know.
        default: return EINVAL;
    }
}

}  // namespace

bool GetFileId(FileHandle hFile, FileId* pId, OsError* pError) {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(ToHandle(hFile), &info)) {
        return FailLast(pError, "GetFileInformationByHandle");
    }
    pId->m_nVolume = info.dwVolumeSerialNumber;
    pId->m_nFile = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// FILE_READ_ATTRIBUTES is all GetFileInformationByHandle needs;
// FILE_FLAG_BACKUP_SEMANTICS lets a folder open as well.
bool GetFileIdAt(const std::filesystem::path& path, FileId* pId, OsError* pError) {
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, g_nShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailLast(pError, "CreateFileW");
    const bool bOk = GetFileId(reinterpret_cast<FileHandle>(h), pId, pError);
    CloseHandle(h);
    return bOk;
}

// No call asks about a lock without taking it: a shared lock of the writer
// byte is refused (ERROR_LOCK_VIOLATION) while another handle holds it
// exclusively, and is given back at once otherwise. A handle that is the
// writer itself knows there is no other.
bool HasOtherWriter(FileHandle hFile, bool* pbWriter, OsError* pError) {
    if (HoldsWriterLock(hFile)) {
        *pbWriter = false;
        return true;
    }
    const HANDLE h = ToHandle(hFile);
    OVERLAPPED overlapped = AtOffset(g_nWin32WriterByte);
    if (!LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        const DWORD nError = GetLastError();
        if (nError != ERROR_LOCK_VIOLATION) return Fail(pError, "LockFileEx", nError);
        *pbWriter = true;
        return true;
    }
    overlapped = AtOffset(g_nWin32WriterByte);
    if (!UnlockFileEx(h, 0, 1, 0, &overlapped)) return FailLast(pError, "UnlockFileEx");
    *pbWriter = false;
    return true;
}

bool WatchInterrupts(OsError* pError) {
    g_bWatching = true;
    return SetConsoleHandler(pError);
}

bool InterruptRequested() {
    return g_bInterrupted.load();
}

bool RemoveOnInterrupt(const std::filesystem::path& path) {
    const std::wstring& wstr = path.native();
    if (wstr.empty() || wstr.size() >= sizeof g_aawszRemovePaths[0] / sizeof(wchar_t)) return false;
    {
        const std::lock_guard<std::mutex> lock(g_mutexRemove);
        wchar_t* pwszFree = nullptr;
        for (wchar_t* pwszPath : g_aawszRemovePaths) {
            if (pwszPath[0] == L'\0') {
                pwszFree = pwszPath;
                break;
            }
        }
        if (pwszFree == nullptr) return false;
        std::wmemcpy(pwszFree, wstr.c_str(), wstr.size() + 1);
    }
    // Without the handler an interrupt leaves the file.
    static_cast<void>(SetConsoleHandler(nullptr));
    return true;
}

void KeepOnInterrupt(const std::filesystem::path& path) {
    const std::lock_guard<std::mutex> lock(g_mutexRemove);
    for (wchar_t* pwszPath : g_aawszRemovePaths) {
        if (pwszPath[0] != L'\0' && path.native() == pwszPath) pwszPath[0] = L'\0';
    }
}

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

void UseBinaryStandardStreams() {
    // A failure (a stream that is closed) leaves that stream as it was.
    static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
    static_cast<void>(_setmode(_fileno(stdout), _O_BINARY));
    static_cast<void>(_setmode(_fileno(stderr), _O_BINARY));
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

std::FILE* OpenStream(const std::filesystem::path& path, StreamMode eMode, int* pnErrno) {
    if (eMode != StreamMode::eCreateNew) {
        errno = 0;
        std::FILE* pFile = _wfopen(path.c_str(), eMode == StreamMode::eRead ? L"rb" : L"wb");
        *pnErrno = pFile == nullptr ? errno : 0;
        return pFile;
    }
    // CREATE_NEW: nothing there is truncated or followed. FILE_SHARE_DELETE
    // lets RemoveOnInterrupt delete the file while it is open.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, g_nShareAll, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *pnErrno = NearestErrno(GetLastError());
        return nullptr;
    }
    // From here on the descriptor, then the stream, owns the handle.
    errno = 0;
    const int nFd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (nFd < 0) {
        *pnErrno = errno != 0 ? errno : EMFILE;
        // The file was made here: it goes with the failure.
        DeleteFileW(path.c_str());
        CloseHandle(h);
        return nullptr;
    }
    errno = 0;
    std::FILE* pFile = _fdopen(nFd, "wb");
    if (pFile == nullptr) {
        *pnErrno = errno != 0 ? errno : ENOMEM;
        DeleteFileW(path.c_str());
        _close(nFd);
        return nullptr;
    }
    *pnErrno = 0;
    return pFile;
}

bool CallInterruptHandlerForTesting(unsigned long nEvent) {
    static_assert(sizeof(DWORD) == sizeof(unsigned long), "DWORD is what Platform.h calls unsigned long");
    return HandleConsoleEvent(nEvent, false) != FALSE;
}

std::error_code OsErrorCode(int nCode) {
    return std::error_code(nCode, std::system_category());
}

bool CopyPermissionBits(const std::filesystem::path& pathTarget, const std::filesystem::path& pathNew,
                        std::error_code* pError) {
    static_cast<void>(pathTarget);
    static_cast<void>(pathNew);
    pError->clear();
    return true;
}

}  // namespace Plat
