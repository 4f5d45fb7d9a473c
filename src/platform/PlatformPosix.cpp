// The POSIX (Linux) platform: with the mapping guard (MapGuardPosix.cpp),
// the only file that includes the OS headers.
//
// Hygiene, applied to every call below:
// - Every descriptor is opened O_CLOEXEC, so a program we are linked into
//   never leaks our files (and their locks) into a child it execs.
// - Files are opened O_NONBLOCK, checked with fstat and refused unless
//   regular, then O_NONBLOCK is cleared again. Opening a FIFO without it
//   blocks until a peer appears; a folder or device is never a log file.
// - EINTR is retried on open, pread, pwrite, posix_fallocate, ftruncate,
//   fcntl and fsync, and never on close: Linux has already released the
//   descriptor when close reports EINTR, and a second close could hit a
//   descriptor another thread has just been given.
// - Growth goes through posix_fallocate, which either reserves the blocks
//   or fails with ENOSPC/EFBIG here. A file grown by ftruncate is sparse:
//   the disk filling up would then show as SIGBUS on a mapped page.
//   posix_fallocate returns its error instead of setting errno.
// - Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the
//   process; the library does not change signal dispositions, so a
//   program that wants EFBIG instead must ignore SIGXFSZ itself.
// - pread/pwrite may move fewer bytes than asked; they are looped until
//   the whole buffer is done. A read that meets the end of the file first
//   fails with ENODATA.
// - Durability: msync(MS_SYNC) writes mapped pages to the file, fsync then
//   writes the file's data and size (fdatasync may skip the size), and a
//   new file's directory entry needs an fsync of its parent folder.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_SETLK
#endif

#include "MapGuard.h"
#include "Platform.h"

#include "LockLayout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#ifndef F_OFD_SETLK
#error "open-file-description locks (F_OFD_SETLK, Linux 3.15) are required"
#endif

namespace Plat {

namespace {

// Largest single pread/pwrite; keeps the count well inside ssize_t.
constexpr size_t g_nMaxIoChunk = size_t{1} << 30;
constexpr uint64_t g_nMaxOffT = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
constexpr mode_t g_nCreateMode = 0666;  // narrowed by the process umask

// Lock bytes, see TryLock.
constexpr off_t g_nWriterByte = static_cast<off_t>(g_nPosixWriterByte);
constexpr off_t g_nReaderByte = static_cast<off_t>(g_nPosixReaderByte);

// eKind where the code alone does not tell it (ENXIO is a missing device
// to open but a range past the end to mmap).
bool Fail(OsError* pError, const char* pszCall, int nCode, ErrorKind eKind) {
    if (pError != nullptr) {
        pError->m_eKind = eKind;
        pError->m_nCode = nCode;
        pError->m_pszCall = pszCall;
    }
    return false;
}

bool Fail(OsError* pError, const char* pszCall, int nCode) {
    return Fail(pError, pszCall, nCode, KindOfCode(nCode));
}

bool FailErrno(OsError* pError, const char* pszCall) {
    return Fail(pError, pszCall, errno);
}

int ToFd(FileHandle hFile) {
    return hFile >= 0 && hFile <= std::numeric_limits<int>::max() ? static_cast<int>(hFile) : -1;
}

class PosixPlatform final : public Platform {
public:
    PosixPlatform() : m_nPageSize(QueryPageSize()) {}

    bool OpenRead(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) override {
        return Open(path, O_RDONLY, pFile, pError);
    }

    bool OpenWrite(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) override {
        return Open(path, O_RDWR | O_CREAT, pFile, pError);
    }

    void Close(FileHandle hFile) override {
        const int nFd = ToFd(hFile);
        if (nFd >= 0) {
            ::close(nFd);  // never retried, see the top of this file
        }
    }

    // Why open-file-description (OFD) locks. Classic fcntl (F_SETLK) locks
    // belong to the process: a second descriptor of the same file in the
    // same process does not conflict with them, so two writers in one
    // program would both succeed, and closing ANY descriptor of the file
    // in that process silently drops all of its locks, for instance when an
    // unrelated reader object closes its handle. flock locks belong to the
    // open file description but are not byte-range locks. OFD locks
    // (F_OFD_SETLK) are byte-range locks owned by the open file
    // description: two open() calls conflict even within one thread, only
    // closing the last descriptor of that description releases them, and
    // against other processes they behave like classic fcntl locks (and
    // conflict with them). A forked child shares the parent's descriptions
    // and so their locks; O_CLOEXEC keeps them out of exec'd programs.
    //
    // Layout (LockLayout.h): eWriter = exclusive lock on byte [0,1),
    // eReader = shared lock on byte [1,2). A handle keeps its locks until
    // Close.
    bool TryLock(FileHandle hFile, Lock eLock, OsError* pError) override {
        struct flock lock = {};
        lock.l_type = eLock == Lock::eWriter ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = eLock == Lock::eWriter ? g_nWriterByte : g_nReaderByte;
        lock.l_len = 1;
        lock.l_pid = 0;  // must be 0 for OFD locks
        if (Fcntl(ToFd(hFile), F_OFD_SETLK, &lock, "fcntl(F_OFD_SETLK)", pError)) {
            return true;
        }
        // POSIX reports a conflict as EAGAIN or EACCES; either is a lock
        // held elsewhere, not a permission.
        if (pError != nullptr && (pError->m_nCode == EAGAIN || pError->m_nCode == EACCES)) {
            pError->m_eKind = ErrorKind::eWouldBlock;
        }
        return false;
    }

    // Asks whether an exclusive lock on both lock bytes could be placed.
    // F_OFD_GETLK changes nothing, and the caller's own locks (same
    // description) never conflict, so this also holds when hFile itself has
    // eReader besides eWriter. Conflicts are reported as false with
    // EWOULDBLOCK so a caller can tell them from an OS failure.
    bool NoOtherUsers(FileHandle hFile, OsError* pError) override {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = g_nWriterByte;
        lock.l_len = 2;
        lock.l_pid = 0;
        if (!Fcntl(ToFd(hFile), F_OFD_GETLK, &lock, "fcntl(F_OFD_GETLK)", pError)) {
            return false;
        }
        if (lock.l_type != F_UNLCK) {
            return Fail(pError, "fcntl(F_OFD_GETLK)", EWOULDBLOCK);
        }
        return true;
    }

    // The probe of NoOtherUsers, placed: F_OFD_SETLK takes the range as a
    // whole or not at all, and the caller's own locks on it (the writer
    // byte, maybe its shared reader byte) are converted, not met.
    bool ClaimSoleUse(FileHandle hFile, OsError* pError) override {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = g_nWriterByte;
        lock.l_len = 2;
        lock.l_pid = 0;
        int nResult;
        do {
            nResult = ::fcntl(ToFd(hFile), F_OFD_SETLK, &lock);
        } while (nResult != 0 && errno == EINTR);
        if (nResult == 0) {
            return true;
        }
        const int nCode = errno;
        return Fail(pError, "fcntl(F_OFD_SETLK)", nCode == EAGAIN || nCode == EACCES ? EWOULDBLOCK : nCode);
    }

    bool GetSize(FileHandle hFile, uint64_t* pnSize, OsError* pError) override {
        struct stat st = {};
        if (::fstat(ToFd(hFile), &st) != 0) {
            return FailErrno(pError, "fstat");
        }
        *pnSize = static_cast<uint64_t>(st.st_size);
        return true;
    }

    // SEEK_DATA finds the first data at or after an offset (ENXIO: none up
    // to the end), SEEK_HOLE the end of that data (the end of the file
    // counts as a hole). File systems without hole tracking answer as if
    // the file were all data; only a few refuse the whence (EINVAL, ENOTSUP
    // on older kernels and some network file systems), and then all the
    // rest is data too. A file that shrinks between the calls ends the
    // region at its size as seen first.
    bool FindData(FileHandle hFile, uint64_t nFrom, uint64_t* pnStart, uint64_t* pnEnd,
                  OsError* pError) override {
        uint64_t nSize = 0;
        if (!GetSize(hFile, &nSize, pError)) {
            return false;
        }
        if (nFrom >= nSize) {
            *pnStart = *pnEnd = nSize;
            return true;
        }
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
        const int nFd = ToFd(hFile);
        const off_t nData = ::lseek(nFd, static_cast<off_t>(nFrom), SEEK_DATA);
        if (nData < 0) {
            const int nCode = errno;
            if (nCode == ENXIO) {
                *pnStart = *pnEnd = nSize;
                return true;
            }
            if (nCode == EINVAL || nCode == ENOTSUP || nCode == EOPNOTSUPP) {
                *pnStart = nFrom;
                *pnEnd = nSize;
                return true;
            }
            return Fail(pError, "lseek(SEEK_DATA)", nCode);
        }
        if (static_cast<uint64_t>(nData) >= nSize) {
            *pnStart = *pnEnd = nSize;  // data appended after the size was read
            return true;
        }
        const off_t nHole = ::lseek(nFd, nData, SEEK_HOLE);
        if (nHole < 0) {
            if (errno == ENXIO) {  // cut under us since SEEK_DATA
                *pnStart = *pnEnd = nSize;
                return true;
            }
            return FailErrno(pError, "lseek(SEEK_HOLE)");
        }
        *pnStart = static_cast<uint64_t>(nData);
        // A hole punched at nData in between makes SEEK_HOLE answer nData
        // itself: the rest is then taken as data, which only costs reading
        // zeros, where a region cut short could skip data.
        *pnEnd = nHole > nData ? std::min(static_cast<uint64_t>(nHole), nSize) : nSize;
        return true;
#else
        *pnStart = nFrom;
        *pnEnd = nSize;
        return true;
#endif
    }

    // The file systems on which a block reserved by posix_fallocate is no
    // promise for a later store: they write every changed block anew
    // (copy-on-write), so a store through a shared mapping needs fresh
    // space when its page is written back, and on a full disk the page
    // cannot be written and the store faults. f_type is the file system's
    // magic number (linux/magic.h; ZFS and bcachefs are out of tree).
    bool IsCopyOnWrite(FileHandle hFile, bool* pbCow, OsError* pError) override {
#ifdef __linux__
        constexpr uint32_t g_anCowMagic[] = {
            0x9123683Eu,  // btrfs
            0x2FC12FC1u,  // ZFS
            0xCA451A4Eu,  // bcachefs
        };
        struct statfs st = {};
        int nResult;
        do {
            nResult = ::fstatfs(ToFd(hFile), &st);
        } while (nResult != 0 && errno == EINTR);
        if (nResult != 0) {
            return FailErrno(pError, "fstatfs");
        }
        // f_type is a signed word whose width differs between targets; the
        // magic numbers are 32 bits.
        const auto nType = static_cast<uint32_t>(st.f_type);
        bool bCow = false;
        for (const uint32_t nMagic : g_anCowMagic) {
            bCow = bCow || nType == nMagic;
        }
        *pbCow = bCow;
        return true;
#else
        struct stat st = {};
        if (::fstat(ToFd(hFile), &st) != 0) {
            return FailErrno(pError, "fstat");  // a bad handle fails as on Linux
        }
        *pbCow = false;
        return true;
#endif
    }

    bool Reserve(FileHandle hFile, uint64_t nFrom, uint64_t nNewSize, OsError* pError) override {
        if (nNewSize > g_nMaxOffT) {
            return Fail(pError, "posix_fallocate", EFBIG);
        }
        struct stat before = {};
        if (::fstat(ToFd(hFile), &before) != 0) {
            return FailErrno(pError, "fstat");
        }
        // From the old end at the latest, so no hole is left between it and
        // the range asked for; below nFrom the caller has its blocks. Blocks
        // already there cost only a look-up on most file systems, but some
        // want free space for the whole range asked: a growth step asks for
        // its own range only.
        const uint64_t nStart = std::min<uint64_t>(nFrom, static_cast<uint64_t>(before.st_size));
        if (nNewSize <= nStart) {
            return true;  // posix_fallocate refuses a zero length
        }
        int nResult;
        do {
            nResult = ::posix_fallocate(ToFd(hFile), static_cast<off_t>(nStart),
                                        static_cast<off_t>(nNewSize - nStart));
        } while (nResult == EINTR);
        if (nResult == 0) {
            return true;
        }
        // A full disk may stop the call after it grew the file (extents are
        // added, and the size moved, piece by piece): back to the old size,
        // so a failed reservation leaves neither a huge file nor a full disk.
        struct stat after = {};
        if (::fstat(ToFd(hFile), &after) == 0 && after.st_size > before.st_size) {
            while (::ftruncate(ToFd(hFile), before.st_size) != 0 && errno == EINTR) {
            }
        }
        return Fail(pError, "posix_fallocate", nResult);
    }

    bool Truncate(FileHandle hFile, uint64_t nNewSize, OsError* pError) override {
        if (nNewSize > g_nMaxOffT) {
            return Fail(pError, "ftruncate", EFBIG);
        }
        int nResult;
        do {
            nResult = ::ftruncate(ToFd(hFile), static_cast<off_t>(nNewSize));
        } while (nResult != 0 && errno == EINTR);
        return nResult == 0 || FailErrno(pError, "ftruncate");
    }

    bool ReadAt(FileHandle hFile, uint64_t nOffset, void* pBuffer, size_t nBytes, OsError* pError) override {
        if (!RangeFits(nOffset, nBytes)) {
            return Fail(pError, "pread", EOVERFLOW);
        }
        auto* pDest = static_cast<uint8_t*>(pBuffer);
        while (nBytes > 0) {
            const size_t nChunk = nBytes < g_nMaxIoChunk ? nBytes : g_nMaxIoChunk;
            const ssize_t nRead = ::pread(ToFd(hFile), pDest, nChunk, static_cast<off_t>(nOffset));
            if (nRead < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return FailErrno(pError, "pread");
            }
            if (nRead == 0) {
                return Fail(pError, "pread", ENODATA);  // end of file before the buffer was full
            }
            pDest += nRead;
            nOffset += static_cast<uint64_t>(nRead);
            nBytes -= static_cast<size_t>(nRead);
        }
        return true;
    }

    bool WriteAt(FileHandle hFile, uint64_t nOffset, const void* pBuffer, size_t nBytes,
                 OsError* pError) override {
        if (!RangeFits(nOffset, nBytes)) {
            return Fail(pError, "pwrite", EFBIG);
        }
        const auto* pSource = static_cast<const uint8_t*>(pBuffer);
        while (nBytes > 0) {
            const size_t nChunk = nBytes < g_nMaxIoChunk ? nBytes : g_nMaxIoChunk;
            const ssize_t nWritten = ::pwrite(ToFd(hFile), pSource, nChunk, static_cast<off_t>(nOffset));
            if (nWritten < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return FailErrno(pError, "pwrite");
            }
            if (nWritten == 0) {
                return Fail(pError, "pwrite", EIO);  // no progress and no error: never loop forever
            }
            pSource += nWritten;
            nOffset += static_cast<uint64_t>(nWritten);
            nBytes -= static_cast<size_t>(nWritten);
        }
        return true;
    }

    bool Map(FileHandle hFile, uint64_t nOffset, size_t nBytes, bool bWritable, Mapping* pMapping,
             OsError* pError) override {
        *pMapping = Mapping{};
        if (nBytes == 0 || nOffset % m_nPageSize != 0) {
            return Fail(pError, "mmap", EINVAL);
        }
        if (!RangeFits(nOffset, nBytes)) {
            return Fail(pError, "mmap", EOVERFLOW);
        }
        // A page past the end of the file would raise SIGBUS when touched,
        // and on Windows a mapping cannot reach past the end without growing
        // the file: the range must already lie inside the file.
        uint64_t nFileSize = 0;
        if (!GetSize(hFile, &nFileSize, pError)) {
            return false;
        }
        if (nOffset + nBytes > nFileSize) {
            return Fail(pError, "mmap", ENXIO, ErrorKind::ePastEnd);
        }
        const int nProt = bWritable ? PROT_READ | PROT_WRITE : PROT_READ;
        void* pData = ::mmap(nullptr, nBytes, nProt, MAP_SHARED, ToFd(hFile), static_cast<off_t>(nOffset));
        if (pData == MAP_FAILED) {
            return FailErrno(pError, "mmap");
        }
        // Never handed out unguarded: a cut file would end the process.
        int nCode = 0;
        pMapping->m_pCut = MapGuard::Enter(pData, nBytes, bWritable, &nCode);
        if (pMapping->m_pCut == nullptr) {
            ::munmap(pData, nBytes);
            return Fail(pError, "mmap", nCode);
        }
        pMapping->m_pData = static_cast<uint8_t*>(pData);
        pMapping->m_nSize = nBytes;
        pMapping->m_nOffset = nOffset;
        return true;
    }

    void Unmap(Mapping* pMapping) override {
        if (pMapping->m_pData != nullptr) {
            MapGuard::Leave(pMapping->m_pCut);  // before the addresses can be given to another mapping
            ::munmap(pMapping->m_pData, pMapping->m_nSize);  // fails only for a range never mapped
        }
        *pMapping = Mapping{};
    }

    // MADV_DONTNEED on a shared file mapping unmaps the pages from this
    // process only: a page stored into is marked dirty in the page cache
    // first, and a later touch maps the cached or re-read page again. (On a
    // private mapping it would throw away the process's own changes; the
    // layer has none.)
    void ReleasePages(const Mapping& mapping, size_t nOffset, size_t nBytes) override {
        if (mapping.m_pData == nullptr || nOffset >= mapping.m_nSize) {
            return;
        }
        const size_t nEnd = nBytes < mapping.m_nSize - nOffset ? nOffset + nBytes : mapping.m_nSize;
        // Pages only partly in the range may hold bytes still in use; the
        // mapping's last page belongs to this mapping alone, past m_nSize too.
        const size_t nStart = AlignUp(nOffset, m_nPageSize);
        const size_t nStop = nEnd == mapping.m_nSize ? AlignUp(nEnd, m_nPageSize) : nEnd - nEnd % m_nPageSize;
        if (nStart < nStop) {
            ::madvise(mapping.m_pData + nStart, nStop - nStart, MADV_DONTNEED);  // a hint: a failure keeps the pages
        }
    }

    bool SyncMapping(const Mapping& mapping, size_t nOffset, size_t nBytes, OsError* pError) override {
        if (mapping.m_pData == nullptr || nOffset > mapping.m_nSize || nBytes > mapping.m_nSize - nOffset) {
            return Fail(pError, "msync", EINVAL);
        }
        if (nBytes == 0) {
            return true;
        }
        // msync needs a page-aligned start; m_pData is one (mmap result).
        const size_t nStart = nOffset - nOffset % m_nPageSize;
        if (::msync(mapping.m_pData + nStart, nOffset + nBytes - nStart, MS_SYNC) != 0) {
            return FailErrno(pError, "msync");
        }
        return true;
    }

    // An fsync failure other than EINTR is final: the kernel may already
    // have dropped the dirty pages, so a retry could report success for data
    // that never reached the disk.
    bool SyncFile(FileHandle hFile, OsError* pError) override {
        int nResult;
        do {
            nResult = ::fsync(ToFd(hFile));
        } while (nResult != 0 && errno == EINTR);
        return nResult == 0 || FailErrno(pError, "fsync");
    }

    bool SyncParentFolder(const std::filesystem::path& path, OsError* pError) override {
        std::filesystem::path folder = path.parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        int nFd;
        do {
            nFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (nFd < 0 && errno == EINTR);
        if (nFd < 0) {
            return FailErrno(pError, "open(parent folder)");
        }
        const bool bSynced = SyncFile(nFd, pError);
        ::close(nFd);
        return bSynced;
    }

    // fsync writes every dirty page of the file in the page cache, whether
    // a mapping still shows it or not.
    bool SyncFileCoversUnmappedStores() const override {
        return true;
    }

    size_t MapGranularity() const override {
        return m_nPageSize;
    }

private:
    static size_t QueryPageSize() {
        const long nPage = ::sysconf(_SC_PAGESIZE);
        return nPage > 0 ? static_cast<size_t>(nPage) : size_t{4096};
    }

    // n rounded up to a multiple of nPage; n lies inside a mapping, so
    // the sum cannot wrap.
    static size_t AlignUp(size_t n, size_t nPage) {
        return n + (nPage - n % nPage) % nPage;
    }

    static bool RangeFits(uint64_t nOffset, size_t nBytes) {
        return nOffset <= g_nMaxOffT && nBytes <= g_nMaxOffT - nOffset;
    }

    static bool Fcntl(int nFd, int nCommand, struct flock* pLock, const char* pszCall, OsError* pError) {
        int nResult;
        do {
            nResult = ::fcntl(nFd, nCommand, pLock);
        } while (nResult != 0 && errno == EINTR);
        return nResult == 0 || FailErrno(pError, pszCall);
    }

    static bool Open(const std::filesystem::path& path, int nFlags, FileHandle* pFile, OsError* pError) {
        *pFile = g_hInvalidFile;
        // Opening some devices acts (O_RDWR on a watchdog arms it): what is
        // known not to be a regular file is refused without an open. The
        // check after the open stays, for a path swapped in between.
        struct stat before = {};
        if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
            return Fail(pError, "open", S_ISDIR(before.st_mode) ? EISDIR : ENXIO);
        }
        int nFd;
        do {
            nFd = ::open(path.c_str(), nFlags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, g_nCreateMode);
        } while (nFd < 0 && errno == EINTR);
        if (nFd < 0) {
            return FailErrno(pError, "open");
        }
        struct stat st = {};
        if (::fstat(nFd, &st) != 0) {
            const int nCode = errno;
            ::close(nFd);
            return Fail(pError, "fstat", nCode);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(nFd);
            return Fail(pError, "open", S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
        }
        const int nStatus = ::fcntl(nFd, F_GETFL);
        if (nStatus < 0 || ::fcntl(nFd, F_SETFL, nStatus & ~O_NONBLOCK) != 0) {
            const int nCode = errno;
            ::close(nFd);
            return Fail(pError, "fcntl(F_SETFL)", nCode);
        }
        *pFile = nFd;
        return true;
    }

    const size_t m_nPageSize;
};

}  // namespace

ErrorKind KindOfCode(int nCode) {
    switch (nCode) {
        case 0: return ErrorKind::eNone;
        case ENOENT: return ErrorKind::eNotFound;
        case EACCES:
        case EPERM: return ErrorKind::eNoAccess;
        case ENXIO:
        case ENODEV: return ErrorKind::eNotRegularFile;
        case EISDIR: return ErrorKind::eIsFolder;
        case ENOTDIR: return ErrorKind::eNotFolder;
        case EEXIST: return ErrorKind::eExists;
        case ENOSPC:
        case EDQUOT: return ErrorKind::eDiskFull;
        case EFBIG:
        case EOVERFLOW: return ErrorKind::eTooLarge;
        case EMFILE:
        case ENFILE: return ErrorKind::eTooManyOpenFiles;
        case EROFS: return ErrorKind::eReadOnly;
        case ENAMETOOLONG: return ErrorKind::eNameTooLong;
        case ENODATA: return ErrorKind::ePastEnd;  // the layer's word for a read that met the end
#if EAGAIN != EWOULDBLOCK
        case EAGAIN:
#endif
        case EWOULDBLOCK: return ErrorKind::eWouldBlock;
        case EINVAL:
        case EBADF: return ErrorKind::eInvalid;
        case ENOMEM: return ErrorKind::eNoMemory;
        case EIO: return ErrorKind::eIo;
        default: return ErrorKind::eOther;
    }
}

Platform& OsPlatform() {
    static PosixPlatform platform;
    return platform;
}

}  // namespace Plat
