// The POSIX side of the program layer: the only program-side file that
// includes the OS headers. See ProgramPlatform.h.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_GETLK
#endif

#include "ProgramPlatform.h"

#include "LockLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>
#include <string>

#ifndef F_OFD_GETLK
#error "open-file-description locks (F_OFD_GETLK, Linux 3.15) are required"
#endif

namespace Plat {

namespace {

bool FailErrno(OsError* pError, const char* pszCall) {
    if (pError != nullptr) {
        pError->m_nCode = errno;
        pError->m_eKind = KindOfCode(pError->m_nCode);
        pError->m_pszCall = pszCall;
    }
    return false;
}

int ToFd(FileHandle hFile) {
    return hFile >= 0 && hFile <= std::numeric_limits<int>::max() ? static_cast<int>(hFile) : -1;
}

FileId IdOf(const struct stat& st) {
    FileId id;
    id.m_nVolume = static_cast<uint64_t>(st.st_dev);
    id.m_nFile = static_cast<uint64_t>(st.st_ino);
    return id;
}

// Interrupts, see WatchInterrupts and RemoveOnInterrupt: one handler for
// both. It touches only sig_atomic_t objects, errno and the path buffers,
// and calls only sigaction, unlink and raise, which are async-signal-safe.
// g_abHandled is written before the handler is set for its signal; a path
// buffer only while its g_abRemoveArmed flag is 0, and fences keep the
// compiler from moving the buffer's stores past the flag's.
constexpr int g_anInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t g_nInterrupts = sizeof g_anInterrupts / sizeof g_anInterrupts[0];
volatile std::sig_atomic_t g_bWatching = 0;     // WatchInterrupts was called
volatile std::sig_atomic_t g_bInterrupted = 0;  // the one interrupt it took arrived
volatile std::sig_atomic_t g_abHandled[g_nInterrupts] = {};
char g_aaszRemovePaths[g_nInterruptFiles][4096];
volatile std::sig_atomic_t g_abRemoveArmed[g_nInterruptFiles] = {};  // the buffer holds a whole path

void SetDefaultActions() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < g_nInterrupts; ++i) {
        if (g_abHandled[i] != 0) sigaction(g_anInterrupts[i], &action, nullptr);
    }
}

extern "C" void OnInterrupt(int nSignal) {
    const int nErrno = errno;
    if (g_bWatching != 0 && g_bInterrupted == 0) {
        g_bInterrupted = 1;
        errno = nErrno;
        return;
    }
    for (size_t i = 0; i < g_nInterruptFiles; ++i) {
        if (g_abRemoveArmed[i] == 0) continue;
        std::atomic_signal_fence(std::memory_order_acquire);
        ::unlink(g_aaszRemovePaths[i]);
    }
    // Blocked while the handler runs: pending, it ends the process by the
    // default action as soon as the handler returns.
    SetDefaultActions();
    ::raise(nSignal);
    errno = nErrno;
}

// Sets the handler for each interrupt that is not ignored and has not got
// it yet.
bool HandleInterrupts(OsError* pError) {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    // Two interrupts arriving together run the handler one after the other.
    sigemptyset(&action.sa_mask);
    for (const int nSignal : g_anInterrupts) sigaddset(&action.sa_mask, nSignal);
    for (size_t i = 0; i < g_nInterrupts; ++i) {
        if (g_abHandled[i] != 0) continue;
        struct sigaction old = {};
        if (sigaction(g_anInterrupts[i], nullptr, &old) != 0) return FailErrno(pError, "sigaction");
        if (old.sa_handler == SIG_IGN) continue;
        g_abHandled[i] = 1;
        if (sigaction(g_anInterrupts[i], &action, nullptr) != 0) return FailErrno(pError, "sigaction");
    }
    return true;
}

}  // namespace

bool GetFileId(FileHandle hFile, FileId* pId, OsError* pError) {
    struct stat st = {};
    if (::fstat(ToFd(hFile), &st) != 0) return FailErrno(pError, "fstat");
    *pId = IdOf(st);
    return true;
}

bool GetFileIdAt(const std::filesystem::path& path, FileId* pId, OsError* pError) {
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) return FailErrno(pError, "stat");
    *pId = IdOf(st);
    return true;
}

// A read lock of the writer byte conflicts with a write lock only, and
// F_OFD_GETLK passes over the locks of hFile's own description.
bool HasOtherWriter(FileHandle hFile, bool* pbWriter, OsError* pError) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(g_nPosixWriterByte);
    lock.l_len = 1;
    lock.l_pid = 0;  // must be 0 for OFD locks
    int nResult;
    do {
        nResult = ::fcntl(ToFd(hFile), F_OFD_GETLK, &lock);
    } while (nResult != 0 && errno == EINTR);
    if (nResult != 0) return FailErrno(pError, "fcntl(F_OFD_GETLK)");
    *pbWriter = lock.l_type != F_UNLCK;
    return true;
}

bool WatchInterrupts(OsError* pError) {
    g_bWatching = 1;
    return HandleInterrupts(pError);
}

bool InterruptRequested() {
    return g_bInterrupted != 0;
}

bool RemoveOnInterrupt(const std::filesystem::path& path) {
    const std::string& str = path.native();
    if (str.empty() || str.size() >= sizeof g_aaszRemovePaths[0]) return false;
    for (size_t i = 0; i < g_nInterruptFiles; ++i) {
        if (g_abRemoveArmed[i] != 0) continue;
        std::copy(str.begin(), str.end(), g_aaszRemovePaths[i]);
        g_aaszRemovePaths[i][str.size()] = '\0';
        std::atomic_signal_fence(std::memory_order_release);
        g_abRemoveArmed[i] = 1;
        // A signal whose handler cannot be set keeps its default action.
        static_cast<void>(HandleInterrupts(nullptr));
        return true;
    }
    return false;
}

void KeepOnInterrupt(const std::filesystem::path& path) {
    const std::string& str = path.native();
    for (size_t i = 0; i < g_nInterruptFiles; ++i) {
        if (g_abRemoveArmed[i] != 0 && str == g_aaszRemovePaths[i]) g_abRemoveArmed[i] = 0;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

void UseBinaryStandardStreams() {}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::getpid());
}

std::FILE* OpenStream(const std::filesystem::path& path, StreamMode eMode, int* pnErrno) {
    // "x": O_EXCL, so nothing there is truncated and no link is followed.
    const char* pszMode = eMode == StreamMode::eRead ? "rb" : eMode == StreamMode::eReplace ? "wb" : "wbx";
    errno = 0;
    std::FILE* pFile = std::fopen(path.c_str(), pszMode);
    *pnErrno = pFile == nullptr ? errno : 0;
    return pFile;
}

std::error_code OsErrorCode(int nCode) {
    return std::error_code(nCode, std::generic_category());
}

bool CopyPermissionBits(const std::filesystem::path& pathTarget, const std::filesystem::path& pathNew,
                        std::error_code* pError) {
    using std::filesystem::perms;
    std::error_code ec;
    const std::filesystem::file_status target = std::filesystem::status(pathTarget, ec);
    if (ec || target.type() != std::filesystem::file_type::regular) return true;
    const std::filesystem::file_status created = std::filesystem::status(pathNew, *pError);
    if (*pError) return false;
    const perms eWanted = target.permissions() & perms::all;
    if ((created.permissions() & perms::all) == eWanted) return true;
    std::filesystem::permissions(pathNew, eWanted, std::filesystem::perm_options::replace, *pError);
    return !*pError;
}

}  // namespace Plat
