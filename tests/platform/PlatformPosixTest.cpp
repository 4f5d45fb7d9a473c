// POSIX-only promises of the platform layer: special files, descriptor
// flags, error codes, locks and mappings across processes, file size
// limits and 64-bit offsets.
#include "Platform.h"
#include "PosixChild.h"
#include "OpenHandles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using QVTest::AlarmGuard;
using QVTest::g_nHangSeconds;
using QVTest::RunInChild;
using QVTest::Signal;
using QVTest::Wait;
using Plat::FileHandle;
using Plat::Lock;
using Plat::Mapping;
using Plat::OsError;

class PlatformPosixTest : public QVTest::NativeFolder {
protected:
    PlatformPosixTest() : NativeFolder("platform-posix") {}
};

TEST_F(PlatformPosixTest, SpecialFilesAreRefusedWithoutBlocking) {
    const std::filesystem::path fifo = m_dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    struct Case {
        std::filesystem::path m_path;
        int m_nCode;
        Plat::ErrorKind m_eKind;
    };
    std::vector<Case> aCases = {
        {fifo, ENXIO, Plat::ErrorKind::eNotRegularFile},
        {m_dir.Path(), EISDIR, Plat::ErrorKind::eIsFolder},
    };
    // A device of our own (the machine's /dev/null may not be one); only
    // root may make it.
    const std::filesystem::path device = m_dir.File("null-device");
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
        aCases.push_back({device, ENXIO, Plat::ErrorKind::eNotRegularFile});
    }
    AlarmGuard alarmGuard(g_nHangSeconds);
    for (const Case& c : aCases) {
        for (const bool bWrite : {false, true}) {
            SCOPED_TRACE(c.m_path.string() + (bWrite ? " OpenWrite" : " OpenRead"));
            FileHandle hFile = 42;
            OsError error;
            const bool bOpened = bWrite ? m_platform.OpenWrite(c.m_path, &hFile, &error)
                                        : m_platform.OpenRead(c.m_path, &hFile, &error);
            EXPECT_FALSE(bOpened);
            EXPECT_EQ(hFile, Plat::g_hInvalidFile);
            EXPECT_EQ(error.m_nCode, c.m_nCode) << std::strerror(error.m_nCode);
            EXPECT_EQ(error.m_eKind, c.m_eKind);
            EXPECT_NE(error.m_pszCall, nullptr);
        }
    }
}

// Opening a device can act (a watchdog is armed by its open): a path that
// is not a regular file is refused before anything opens it. A FIFO shows
// an open as an inotify event.
TEST_F(PlatformPosixTest, SpecialFilesAreNotEvenOpened) {
    const std::filesystem::path fifo = m_dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const int nNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(nNotify, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(nNotify, fifo.c_str(), IN_OPEN), 0) << std::strerror(errno);
    FileHandle hFile = Plat::g_hInvalidFile;
    EXPECT_FALSE(m_platform.OpenRead(fifo, &hFile, nullptr));
    EXPECT_FALSE(m_platform.OpenWrite(fifo, &hFile, nullptr));
    alignas(struct inotify_event) char aEvents[4096];
    const ssize_t nRead = ::read(nNotify, aEvents, sizeof aEvents);
    const int nCode = errno;
    EXPECT_EQ(nRead, -1) << "the FIFO was opened";
    EXPECT_EQ(nCode, EAGAIN);
    ::close(nNotify);
}

TEST_F(PlatformPosixTest, DescriptorsAreCloseOnExecAndBlocking) {
    const FileHandle hWrite = MustOpenWrite(m_file);
    FileHandle hRead = Plat::g_hInvalidFile;
    ASSERT_TRUE(m_platform.OpenRead(m_file, &hRead, nullptr));
    for (const FileHandle hFile : {hWrite, hRead}) {
        const int nFd = static_cast<int>(hFile);
        EXPECT_NE(::fcntl(nFd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(nFd, F_GETFL) & O_NONBLOCK, 0);
    }
    EXPECT_EQ(::fcntl(static_cast<int>(hWrite), F_GETFL) & O_APPEND, 0);
    m_platform.Close(hWrite);
    m_platform.Close(hRead);
    EXPECT_EQ(::fcntl(static_cast<int>(hWrite), F_GETFD), -1) << "Close released the descriptor";
}

TEST_F(PlatformPosixTest, NewFilesGetReadWriteModeLessUmask) {
    const mode_t nOldMask = ::umask(027);
    const FileHandle hFile = MustOpenWrite(m_file);
    ::umask(nOldMask);
    struct stat st = {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    m_platform.Close(hFile);
}

TEST_F(PlatformPosixTest, FailuresReportTheirErrno) {
    const size_t nPage = m_platform.MapGranularity();
    const FileHandle hFile = MustOpenWrite(m_file);
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, nPage, nullptr));
    ASSERT_TRUE(m_platform.TryLock(hFile, Lock::eWriter, nullptr));
    const FileHandle hRival = MustOpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hRival, Lock::eReader, nullptr));

    char aBuffer[8] = {};
    Mapping mapping;
    uint64_t nSize = 0;
    bool bCow = false;
    struct Case {
        const char* m_pszName;
        std::function<bool(OsError*)> m_call;
        int m_nCode;
        int m_nAltCode;  // POSIX allows either for lock conflicts
        Plat::ErrorKind m_eKind;
    };
    const Case aCases[] = {
        {"read past the end", [&](OsError* p) { return m_platform.ReadAt(hFile, nPage - 2, aBuffer, 4, p); },
         ENODATA, ENODATA, Plat::ErrorKind::ePastEnd},
        {"writer lock taken", [&](OsError* p) { return m_platform.TryLock(hRival, Lock::eWriter, p); }, EAGAIN,
         EACCES, Plat::ErrorKind::eWouldBlock},
        {"reader present", [&](OsError* p) { return m_platform.NoOtherUsers(hFile, p); }, EWOULDBLOCK,
         EWOULDBLOCK, Plat::ErrorKind::eWouldBlock},
        {"unaligned map", [&](OsError* p) { return m_platform.Map(hFile, 1, 1, false, &mapping, p); }, EINVAL,
         EINVAL, Plat::ErrorKind::eInvalid},
        {"map past the end", [&](OsError* p) { return m_platform.Map(hFile, 0, nPage + 1, false, &mapping, p); },
         ENXIO, ENXIO, Plat::ErrorKind::ePastEnd},
        {"size of no file", [&](OsError* p) { return m_platform.GetSize(Plat::g_hInvalidFile, &nSize, p); },
         EBADF, EBADF, Plat::ErrorKind::eInvalid},
        {"lock of no file", [&](OsError* p) { return m_platform.TryLock(Plat::g_hInvalidFile, Lock::eReader, p); },
         EBADF, EBADF, Plat::ErrorKind::eInvalid},
        {"sync of no file", [&](OsError* p) { return m_platform.SyncFile(Plat::g_hInvalidFile, p); }, EBADF,
         EBADF, Plat::ErrorKind::eInvalid},
        {"reserve past off_t", [&](OsError* p) { return m_platform.Reserve(hFile, 0, ~uint64_t{0}, p); }, EFBIG,
         EFBIG, Plat::ErrorKind::eTooLarge},
        {"data of no file",
         [&](OsError* p) { return m_platform.FindData(Plat::g_hInvalidFile, 0, &nSize, &nSize, p); }, EBADF, EBADF, Plat::ErrorKind::eInvalid},
        {"copy-on-write of no file",
         [&](OsError* p) { return m_platform.IsCopyOnWrite(Plat::g_hInvalidFile, &bCow, p); }, EBADF, EBADF, Plat::ErrorKind::eInvalid},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        OsError error;
        EXPECT_FALSE(c.m_call(&error));
        EXPECT_TRUE(error.m_nCode == c.m_nCode || error.m_nCode == c.m_nAltCode) << std::strerror(error.m_nCode);
        EXPECT_EQ(error.m_eKind, c.m_eKind);
        EXPECT_NE(error.m_pszCall, nullptr);
        EXPECT_FALSE(c.m_call(nullptr)) << "a null error sink is allowed";
    }
    m_platform.Close(hRival);
    m_platform.Close(hFile);
}

// Locks bind open files, not processes: a child's own handle conflicts with
// the parent's, and the child's reader is seen by the parent's writer.
TEST_F(PlatformPosixTest, LocksConflictAcrossAFork) {
    const FileHandle hWriter = MustOpenWrite(m_file);
    ASSERT_TRUE(m_platform.TryLock(hWriter, Lock::eWriter, nullptr));
    Signal childReady;
    Signal parentDone;
    ASSERT_TRUE(childReady.Ok() && parentDone.Ok());
    AlarmGuard alarmGuard(g_nHangSeconds);

    const pid_t nPid = ::fork();
    if (nPid == 0) {
        Plat::Platform& platform = Plat::Native();
        FileHandle hFile = Plat::g_hInvalidFile;
        if (!platform.OpenRead(m_file, &hFile, nullptr)) {
            ::_exit(1);
        }
        FileHandle hSecond = Plat::g_hInvalidFile;
        if (!platform.OpenWrite(m_file, &hSecond, nullptr) || platform.TryLock(hSecond, Lock::eWriter, nullptr)) {
            ::_exit(2);  // the parent's writer lock did not hold
        }
        if (!platform.TryLock(hFile, Lock::eReader, nullptr)) {
            ::_exit(3);
        }
        ::_exit(childReady.Raise() && parentDone.Await() ? 0 : 4);
    }
    ASSERT_GT(nPid, 0);
    ASSERT_TRUE(childReady.Await());
    EXPECT_FALSE(m_platform.NoOtherUsers(hWriter, nullptr)) << "the child's reader lock";
    ASSERT_TRUE(parentDone.Raise());
    EXPECT_EQ(Wait(nPid), 0);
    EXPECT_TRUE(m_platform.NoOtherUsers(hWriter, nullptr)) << "released when the child ended";
    m_platform.Close(hWriter);
}

// What a killed writer leaves: its mapped bytes (never synced) are in the
// file, and its lock is gone.
TEST_F(PlatformPosixTest, MappedWritesSurviveAKilledWriter) {
    const size_t nPage = m_platform.MapGranularity();
    const std::string text = "written through the mapping, never synced";
    Signal childReady;
    ASSERT_TRUE(childReady.Ok());
    AlarmGuard alarmGuard(g_nHangSeconds);

    const pid_t nPid = ::fork();
    if (nPid == 0) {
        Plat::Platform& platform = Plat::Native();
        FileHandle hFile = Plat::g_hInvalidFile;
        Mapping mapping;
        if (!platform.OpenWrite(m_file, &hFile, nullptr) || !platform.TryLock(hFile, Lock::eWriter, nullptr) ||
            !platform.Reserve(hFile, 0, 2 * nPage, nullptr) ||
            !platform.Map(hFile, 0, 2 * nPage, true, &mapping, nullptr)) {
            ::_exit(1);
        }
        std::memcpy(mapping.m_pData + nPage - 5, text.data(), text.size());  // across a page boundary
        if (!childReady.Raise()) {
            ::_exit(2);
        }
        ::alarm(g_nHangSeconds);  // never outlives a parent that failed before the kill
        for (;;) {
            ::pause();
        }
    }
    ASSERT_GT(nPid, 0);
    ASSERT_TRUE(childReady.Await());
    const FileHandle hFile = MustOpenWrite(m_file);
    EXPECT_FALSE(m_platform.TryLock(hFile, Lock::eWriter, nullptr)) << "the child holds the writer lock";
    ASSERT_EQ(::kill(nPid, SIGKILL), 0);
    EXPECT_EQ(Wait(nPid), -SIGKILL);

    std::string read(text.size(), '\0');
    ASSERT_TRUE(m_platform.ReadAt(hFile, nPage - 5, read.data(), read.size(), nullptr));
    EXPECT_EQ(read, text);
    EXPECT_TRUE(m_platform.TryLock(hFile, Lock::eWriter, nullptr)) << "a killed writer's lock is released";
    m_platform.Close(hFile);
}

// Beyond RLIMIT_FSIZE (with SIGXFSZ ignored) every way of growing fails
// with EFBIG and leaves the size alone. In a child: the limit is per process.
TEST_F(PlatformPosixTest, GrowingPastTheFileSizeLimitFailsWithEfbig) {
    constexpr uint64_t nLimit = uint64_t{1} << 20;
    const int nResult = RunInChild([&] {
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
            return 10;
        }
        const struct rlimit limit = {nLimit, nLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 11;
        }
        Plat::Platform& platform = Plat::Native();
        FileHandle hFile = Plat::g_hInvalidFile;
        if (!platform.OpenWrite(m_file, &hFile, nullptr) || !platform.Reserve(hFile, 0, nLimit / 2, nullptr)) {
            return 12;
        }
        OsError error;
        if (platform.Reserve(hFile, 0, 2 * nLimit, &error) || error.m_nCode != EFBIG) {
            return 13;
        }
        error = OsError{};
        if (platform.Truncate(hFile, 2 * nLimit, &error) || error.m_nCode != EFBIG) {
            return 14;
        }
        error = OsError{};
        if (platform.WriteAt(hFile, nLimit, "x", 1, &error) || error.m_nCode != EFBIG) {
            return 15;
        }
        uint64_t nSize = 0;
        if (!platform.GetSize(hFile, &nSize, nullptr) || nSize != nLimit / 2) {
            return 16;
        }
        if (!platform.Reserve(hFile, 0, nLimit, nullptr)) {
            return 17;  // up to the limit is fine
        }
        platform.Close(hFile);
        return 0;
    });
    EXPECT_EQ(nResult, 0);
}

TEST_F(PlatformPosixTest, ReserveAllocatesBlocksAndRefusesWhatTheDiskCannotHold) {
    const FileHandle hFile = MustOpenWrite(m_file);
    const int nFd = static_cast<int>(hFile);
    if (::fallocate(nFd, 0, 0, 1) != 0 && errno == EOPNOTSUPP) {
        m_platform.Close(hFile);
        // posix_fallocate would emulate by writing every block: no huge sizes here.
        GTEST_SKIP() << "the temp folder's file system has no fallocate";
    }
    // A sparse file of the full size first: Reserve must fill its hole too.
    constexpr uint64_t nSize = uint64_t{1} << 20;
    ASSERT_TRUE(m_platform.Truncate(hFile, 0, nullptr));
    ASSERT_TRUE(m_platform.Truncate(hFile, nSize, nullptr));
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, nSize, nullptr));
    struct stat st = {};
    ASSERT_EQ(::fstat(nFd, &st), 0);
    EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, nSize) << "blocks reserved, not a sparse file";

    OsError error;
    EXPECT_FALSE(m_platform.Reserve(hFile, 0, uint64_t{1} << 62, &error));
    EXPECT_TRUE(error.m_nCode == ENOSPC || error.m_nCode == EFBIG) << std::strerror(error.m_nCode);
    uint64_t nAfter = 0;
    ASSERT_TRUE(m_platform.GetSize(hFile, &nAfter, nullptr));
    EXPECT_EQ(nAfter, nSize);
    m_platform.Close(hFile);
}

// What a hostile file can be: 100 KB of data made sparse to 64 GiB. Where
// the file system tells holes (lseek finds no data in a file of only a
// hole), FindData gives that data and then the end, in two calls, and never
// the hole; elsewhere the rest is data.
TEST_F(PlatformPosixTest, FindDataSkipsTheHoleOfAHugeSparseFile) {
    constexpr uint64_t nData = 100000;
    constexpr uint64_t nSize = uint64_t{64} << 30;
    const FileHandle hFile = MustOpenWrite(m_file);
    const int nFd = static_cast<int>(hFile);
    if (!m_platform.Truncate(hFile, nSize, nullptr)) {
        m_platform.Close(hFile);
        GTEST_SKIP() << "no 64 GiB sparse files here";
    }
    errno = 0;
    const bool bHolesTold = ::lseek(nFd, 0, SEEK_DATA) < 0 && errno == ENXIO;
    ASSERT_TRUE(m_platform.WriteAt(hFile, 0, std::string(nData, 'd').data(), nData, nullptr));

    uint64_t nStart = 1;
    uint64_t nEnd = 0;
    ASSERT_TRUE(m_platform.FindData(hFile, 0, &nStart, &nEnd, nullptr));
    EXPECT_EQ(nStart, 0u);
    if (!bHolesTold) {
        EXPECT_EQ(nEnd, nSize);
        m_platform.Close(hFile);
        GTEST_SKIP() << "the temp folder's file system tells no holes: all data, as it must";
    }
    // The data ends within a block of its last byte, far before the size.
    EXPECT_GE(nEnd, nData);
    EXPECT_LE(nEnd, nData + (uint64_t{1} << 20));
    uint64_t nNextStart = 1;
    uint64_t nNextEnd = 0;
    ASSERT_TRUE(m_platform.FindData(hFile, nEnd, &nNextStart, &nNextEnd, nullptr));
    EXPECT_EQ(nNextStart, nSize);
    EXPECT_EQ(nNextEnd, nSize);
    // Data written at the far end is found from anywhere before it.
    ASSERT_TRUE(m_platform.WriteAt(hFile, nSize - 10, "end data!!", 10, nullptr));
    ASSERT_TRUE(m_platform.FindData(hFile, nEnd, &nNextStart, &nNextEnd, nullptr));
    EXPECT_LE(nNextStart, nSize - 10);
    EXPECT_GE(nNextStart, nSize - (uint64_t{1} << 20));
    EXPECT_EQ(nNextEnd, nSize);
    m_platform.Close(hFile);
}

// The answer follows the file system's magic number: true for the
// copy-on-write ones Platform.h names, false for the rest.
TEST_F(PlatformPosixTest, IsCopyOnWriteFollowsTheFileSystemType) {
    const FileHandle hFile = MustOpenWrite(m_file);
    bool bCow = true;
    OsError error;
    ASSERT_TRUE(m_platform.IsCopyOnWrite(hFile, &bCow, &error)) << std::strerror(error.m_nCode);
#ifdef __linux__
    struct statfs st = {};
    ASSERT_EQ(::statfs(m_dir.Path().c_str(), &st), 0) << std::strerror(errno);
    const auto nType = static_cast<uint32_t>(st.f_type);
    const bool bExpected = nType == 0x9123683Eu /* btrfs */ || nType == 0x2FC12FC1u /* ZFS */ ||
                           nType == 0xCA451A4Eu /* bcachefs */;
    EXPECT_EQ(bCow, bExpected) << "file system type " << std::hex << nType;
#else
    EXPECT_FALSE(bCow);
#endif
    m_platform.Close(hFile);
}

#ifdef __linux__
// Resident bytes of the mapping that starts at p, from the kernel's
// account (/proc/self/smaps "Rss:" of that area, in KiB); -1 when absent.
long ResidentKiB(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    char aszStart[32];
    std::snprintf(aszStart, sizeof aszStart, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    std::string line;
    bool bInArea = false;
    while (std::getline(smaps, line)) {
        if (line.rfind(aszStart, 0) == 0) {
            bInArea = true;
        } else if (bInArea && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

// The point of ReleasePages: the pages leave this process's resident set.
// Only whole pages inside the range go, and the mapping's last page counts
// whole. The data stays (PlatformTest.ReleasePagesKeepsTheData).
TEST_F(PlatformPosixTest, ReleasePagesShrinksTheResidentSet) {
    const size_t nPage = m_platform.MapGranularity();
    const long nPageKiB = static_cast<long>(nPage / 1024);
    const size_t nPages = 16;
    const size_t nBytes = nPages * nPage - 100;  // the last page is partly mapped
    const FileHandle hFile = MustOpenWrite(m_file);
    ASSERT_TRUE(m_platform.Reserve(hFile, 0, nPages * nPage, nullptr));
    Mapping mapping;
    ASSERT_TRUE(m_platform.Map(hFile, 0, nBytes, true, &mapping, nullptr));
    struct Case {
        const char* m_pszName;
        size_t m_nOffset;
        size_t m_nBytes;
        long m_nPagesLeft;
    };
    const Case aCases[] = {
        {"all of it", 0, nBytes, 0},
        {"pages 2 to 5", 2 * nPage, 4 * nPage, 12},
        {"not on page borders: pages 3 and 4 only", 2 * nPage + 1, 4 * nPage - 2, 14},
        {"inside one page", nPage + 10, 100, 16},
        {"the last, partly mapped page", (nPages - 1) * nPage, nBytes - (nPages - 1) * nPage, 15},
        {"from page 8 to past the end", 8 * nPage, ~size_t{0}, 8},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        std::memset(mapping.m_pData, 'r', nBytes);  // every page resident
        ASSERT_EQ(ResidentKiB(mapping.m_pData), static_cast<long>(nPages) * nPageKiB);
        m_platform.ReleasePages(mapping, c.m_nOffset, c.m_nBytes);
        EXPECT_EQ(ResidentKiB(mapping.m_pData), c.m_nPagesLeft * nPageKiB);
    }
    m_platform.Unmap(&mapping);
    m_platform.Close(hFile);
}
#endif

// A sparse file past 4 GiB: offsets are 64-bit all the way down.
TEST_F(PlatformPosixTest, OffsetsPastFourGiBWork) {
    const size_t nPage = m_platform.MapGranularity();
    const uint64_t nOffset = (uint64_t{5} << 30) + 3;
    const FileHandle hFile = MustOpenWrite(m_file);
    const std::string text = "far";
    if (!m_platform.WriteAt(hFile, nOffset, text.data(), text.size(), nullptr)) {
        m_platform.Close(hFile);
        GTEST_SKIP() << "no 5 GiB sparse files here";
    }
    uint64_t nSize = 0;
    ASSERT_TRUE(m_platform.GetSize(hFile, &nSize, nullptr));
    EXPECT_EQ(nSize, nOffset + text.size());
    std::string read(text.size(), '\0');
    ASSERT_TRUE(m_platform.ReadAt(hFile, nOffset, read.data(), read.size(), nullptr));
    EXPECT_EQ(read, text);

    const uint64_t nMapOffset = nOffset - nOffset % nPage;
    Mapping mapping;
    ASSERT_TRUE(m_platform.Map(hFile, nMapOffset, static_cast<size_t>(nSize - nMapOffset), false, &mapping, nullptr));
    EXPECT_EQ(std::memcmp(mapping.m_pData + (nOffset - nMapOffset), text.data(), text.size()), 0);
    m_platform.Unmap(&mapping);
    m_platform.Close(hFile);
}


// The cut, made by another process as truncate(1) would make it.
bool CutByAnotherProcess(const std::filesystem::path& path, off_t nLength) {
    return RunInChild([&] { return ::truncate(path.c_str(), nLength) == 0 ? 0 : 1; }) == 0;
}

// A file of nPages pages, page n filled with the byte n + 1.
bool WritePages(const std::filesystem::path& path, size_t nPages, size_t nPage) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t n = 0; n < nPages; ++n) out << std::string(nPage, static_cast<char>(n + 1));
    return out.good();
}

// Many mappings on many threads, half of their files cut by another
// process: every mapping of a cut file reads zeros past the cut and raises
// its own flag, and no other; stores into a cut page are harmless. A flag
// lowered again stays down on the pages already replaced and rises again
// at a further cut.
TEST_F(PlatformPosixTest, ACutUnderAMappingReadsZerosAndRaisesOnlyItsFlag) {
    constexpr size_t nThreads = 8;
    constexpr size_t nPages = 4;
    const size_t nPage = m_platform.MapGranularity();
    struct Run {
        std::filesystem::path m_path;
        FileHandle m_hFile = Plat::g_hInvalidFile;
        Mapping m_mapping;
        bool m_bCut = false;
        bool m_bWritable = false;
        std::string m_strProblem;
    };
    std::vector<Run> aRuns(nThreads);
    for (size_t i = 0; i < nThreads; ++i) {
        Run& run = aRuns[i];
        run.m_path = m_dir.File("mapped" + std::to_string(i));
        run.m_bCut = i % 2 == 0;
        run.m_bWritable = i % 4 < 2;
        ASSERT_TRUE(WritePages(run.m_path, nPages, nPage));
        ASSERT_TRUE(run.m_bWritable ? m_platform.OpenWrite(run.m_path, &run.m_hFile, nullptr)
                                    : m_platform.OpenRead(run.m_path, &run.m_hFile, nullptr));
        ASSERT_TRUE(m_platform.Map(run.m_hFile, 0, nPages * nPage, run.m_bWritable, &run.m_mapping, nullptr));
        EXPECT_FALSE(Plat::WasCut(run.m_mapping));
        // Every page resident before the cut, as a reader's would be.
        for (size_t n = 0; n < nPages; ++n) EXPECT_EQ(run.m_mapping.m_pData[n * nPage], n + 1);
    }
    for (const Run& run : aRuns) {
        if (run.m_bCut) {
            ASSERT_TRUE(CutByAnotherProcess(run.m_path, static_cast<off_t>(nPage + nPage / 2)));
        }
    }
    std::vector<std::thread> aThreads;
    for (Run& run : aRuns) {
        aThreads.emplace_back([&run, nPage] {
            uint8_t* pData = run.m_mapping.m_pData;
            for (size_t n = 0; n < nPages; ++n) {
                // Past the cut, inside page 1, the bytes read zeros.
                const uint8_t nWant = run.m_bCut && n >= 2 ? 0 : static_cast<uint8_t>(n + 1);
                const uint8_t nWantLast = run.m_bCut && n >= 1 ? 0 : nWant;
                if (pData[n * nPage] != nWant || pData[n * nPage + nPage - 1] != nWantLast) {
                    run.m_strProblem += "page " + std::to_string(n) + " reads wrong; ";
                }
                if (run.m_bWritable) pData[n * nPage + 7] = nWant;
            }
            if (Plat::WasCut(run.m_mapping) != run.m_bCut) run.m_strProblem += "the flag is wrong; ";
        });
    }
    for (std::thread& thread : aThreads) thread.join();
    for (const Run& run : aRuns) EXPECT_EQ(run.m_strProblem, "") << run.m_path;

    Run& run = aRuns[0];
    Plat::ClearCut(run.m_mapping);
    EXPECT_EQ(run.m_mapping.m_pData[3 * nPage], 0);
    EXPECT_FALSE(Plat::WasCut(run.m_mapping)) << "a replaced page faulted again";
    ASSERT_TRUE(CutByAnotherProcess(run.m_path, 0));
    EXPECT_EQ(run.m_mapping.m_pData[0], 0);
    EXPECT_TRUE(Plat::WasCut(run.m_mapping)) << "a further cut went unseen";
    for (Run& each : aRuns) {
        m_platform.Unmap(&each.m_mapping);
        EXPECT_EQ(each.m_mapping.m_pCut, nullptr);
        m_platform.Close(each.m_hFile);
    }
}

enum class Prior { eInfoHandler, ePlainHandler, eDefault, eIgnore };

extern "C" void ExitFromInfoHandler(int, siginfo_t* pInfo, void*) {
    ::_exit(pInfo->si_code > 0 ? 41 : 51);  // a fault, or a signal sent
}
extern "C" void ExitFromPlainHandler(int) {
    ::_exit(42);
}

// The guard leaves the program's own SIGBUS action in charge of every
// fault that is not in a guarded mapping, and of every SIGBUS sent by a
// process. Each case runs in a fresh process (the guard is set once per
// process, at its first mapping, and keeps the action it found then): it
// sets its action, survives a cut under a guarded mapping, then meets a
// foreign fault or a sent SIGBUS and ends as that action says.
TEST_F(PlatformPosixTest, FaultsOutsideTheGuardedMappingsGoToTheProgramsOwnAction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t nPage = m_platform.MapGranularity();
    const auto Exits = [](int nCode) { return [nCode](int nStatus) { return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == nCode; }; };
    const auto Dies = [](int nStatus) { return WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGBUS; };
    struct Case {
        const char* m_pszName;
        Prior m_ePrior;
        bool m_bSent;  // kill(SIGBUS) instead of a fault
        std::function<bool(int)> m_ends;
    };
    const Case aCases[] = {
        {"SA_SIGINFO handler, fault", Prior::eInfoHandler, false, Exits(41)},
        {"SA_SIGINFO handler, sent", Prior::eInfoHandler, true, Exits(51)},
        {"plain handler, fault", Prior::ePlainHandler, false, Exits(42)},
        {"plain handler, sent", Prior::ePlainHandler, true, Exits(42)},
        {"default action, fault", Prior::eDefault, false, Dies},
        {"default action, sent", Prior::eDefault, true, Dies},
        {"ignored, fault", Prior::eIgnore, false, Dies},
        {"ignored, sent", Prior::eIgnore, true, Exits(0)},
    };
    const std::filesystem::path guarded = m_dir.File("guarded");
    const std::filesystem::path foreign = m_dir.File("foreign");
    for (const Case& testCase : aCases) {
        SCOPED_TRACE(testCase.m_pszName);
        ASSERT_TRUE(WritePages(guarded, 2, nPage));
        ASSERT_TRUE(WritePages(foreign, 2, nPage));
        EXPECT_EXIT(
            {
                struct sigaction action = {};
                sigemptyset(&action.sa_mask);
                switch (testCase.m_ePrior) {
                    case Prior::eInfoHandler:
                        action.sa_sigaction = ExitFromInfoHandler;
                        action.sa_flags = SA_SIGINFO;
                        break;
                    case Prior::ePlainHandler: action.sa_handler = ExitFromPlainHandler; break;
                    case Prior::eDefault: action.sa_handler = SIG_DFL; break;
                    case Prior::eIgnore: action.sa_handler = SIG_IGN; break;
                }
                if (sigaction(SIGBUS, &action, nullptr) != 0) ::_exit(10);
                Plat::Platform& platform = Plat::Native();
                FileHandle hFile = Plat::g_hInvalidFile;
                Mapping mapping;
                if (!platform.OpenRead(guarded, &hFile, nullptr) ||
                    !platform.Map(hFile, 0, 2 * nPage, false, &mapping, nullptr) ||
                    ::truncate(guarded.c_str(), 0) != 0 || mapping.m_pData[nPage] != 0 || !Plat::WasCut(mapping)) {
                    ::_exit(11);
                }
                const int nFd = ::open(foreign.c_str(), O_RDONLY);
                void* pForeign = ::mmap(nullptr, 2 * nPage, PROT_READ, MAP_SHARED, nFd, 0);
                if (nFd < 0 || pForeign == MAP_FAILED || ::truncate(foreign.c_str(), 0) != 0) ::_exit(12);
                const char aSurvived[] = "survived the cut\n";
                if (::write(STDERR_FILENO, aSurvived, sizeof aSurvived - 1) < 0) ::_exit(13);
                if (testCase.m_bSent) {
                    ::kill(::getpid(), SIGBUS);
                } else {
                    static_cast<void>(*static_cast<volatile uint8_t*>(pForeign));
                }
                ::_exit(0);
            },
            testCase.m_ends, "survived the cut");
    }
}

}  // namespace
