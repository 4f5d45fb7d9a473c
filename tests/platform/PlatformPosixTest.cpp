// POSIX-only promises of the platform layer: special files, descriptor
// flags, error codes, locks and mappings across processes, file size
// limits and 64-bit offsets.
#include "ProgramPlatform.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
#include <vector>

namespace {

using Plat::FileHandle;
using Plat::Lock;
using Plat::Mapping;
using Plat::OsError;

constexpr unsigned g_nHangSeconds = 10;

// A call that blocks forever ends the test program by SIGALRM instead of
// hanging the suite.
class AlarmGuard {
public:
    explicit AlarmGuard(unsigned nSeconds) { ::alarm(nSeconds); }
    ~AlarmGuard() { ::alarm(0); }
    AlarmGuard(const AlarmGuard&) = delete;
    AlarmGuard& operator=(const AlarmGuard&) = delete;
};

// Waits for a child; its exit code, or minus the signal that ended it.
int Wait(pid_t nPid) {
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0) {
        if (errno != EINTR) {
            return -1000;
        }
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -WTERMSIG(nStatus);
}

// Runs body in a forked child and returns what Wait returns. gtest
// assertions do not reach the parent from a child, so body reports by its
// result (0 = all held).
int RunInChild(const std::function<int()>& body) {
    const pid_t nPid = ::fork();
    if (nPid == 0) {
        ::_exit(body());
    }
    return Wait(nPid);
}

// One byte through a pipe, to order parent and child.
class Signal {
public:
    Signal() { m_bOk = ::pipe(m_anFds) == 0; }
    ~Signal() {
        ::close(m_anFds[0]);
        ::close(m_anFds[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    bool Ok() const { return m_bOk; }
    bool Raise() { return ::write(m_anFds[1], "!", 1) == 1; }
    bool Await() {
        char c = 0;
        ssize_t nRead;
        do {
            nRead = ::read(m_anFds[0], &c, 1);
        } while (nRead < 0 && errno == EINTR);
        return nRead == 1;
    }

private:
    int m_anFds[2] = {-1, -1};
    bool m_bOk = false;
};

class PlatformPosixTest : public ::testing::Test {
protected:
    FileHandle MustOpenWrite(const std::filesystem::path& path) {
        FileHandle hFile = Plat::g_hInvalidFile;
        OsError error;
        EXPECT_TRUE(m_platform.OpenWrite(path, &hFile, &error)) << error.m_pszCall << " " << error.m_nCode;
        return hFile;
    }

    Plat::Platform& m_platform = Plat::Native();
    QVTest::TempDir m_dir{"platform-posix"};
    std::filesystem::path m_file = m_dir.File("archive.bin");
};

TEST_F(PlatformPosixTest, SpecialFilesAreRefusedWithoutBlocking) {
    const std::filesystem::path fifo = m_dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    struct Case {
        std::filesystem::path m_path;
        int m_nCode;
    };
    std::vector<Case> aCases = {
        {fifo, ENXIO},
        {m_dir.Path(), EISDIR},
    };
    // A device of our own (the machine's /dev/null may not be one); only
    // root may make it.
    const std::filesystem::path device = m_dir.File("null-device");
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
        aCases.push_back({device, ENXIO});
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
    Plat::FileId id;
    struct Case {
        const char* m_pszName;
        std::function<bool(OsError*)> m_call;
        int m_nCode;
        int m_nAltCode;  // POSIX allows either for lock conflicts
    };
    const Case aCases[] = {
        {"read past the end", [&](OsError* p) { return m_platform.ReadAt(hFile, nPage - 2, aBuffer, 4, p); },
         ENODATA, ENODATA},
        {"writer lock taken", [&](OsError* p) { return m_platform.TryLock(hRival, Lock::eWriter, p); }, EAGAIN,
         EACCES},
        {"reader present", [&](OsError* p) { return m_platform.NoOtherUsers(hFile, p); }, EWOULDBLOCK,
         EWOULDBLOCK},
        {"unaligned map", [&](OsError* p) { return m_platform.Map(hFile, 1, 1, false, &mapping, p); }, EINVAL,
         EINVAL},
        {"map past the end", [&](OsError* p) { return m_platform.Map(hFile, 0, nPage + 1, false, &mapping, p); },
         ENXIO, ENXIO},
        {"size of no file", [&](OsError* p) { return m_platform.GetSize(Plat::g_hInvalidFile, &nSize, p); },
         EBADF, EBADF},
        {"lock of no file", [&](OsError* p) { return m_platform.TryLock(Plat::g_hInvalidFile, Lock::eReader, p); },
         EBADF, EBADF},
        {"sync of no file", [&](OsError* p) { return m_platform.SyncFile(Plat::g_hInvalidFile, p); }, EBADF,
         EBADF},
        {"reserve past off_t", [&](OsError* p) { return m_platform.Reserve(hFile, 0, ~uint64_t{0}, p); }, EFBIG,
         EFBIG},
        {"data of no file",
         [&](OsError* p) { return m_platform.FindData(Plat::g_hInvalidFile, 0, &nSize, &nSize, p); }, EBADF, EBADF},
        {"copy-on-write of no file",
         [&](OsError* p) { return m_platform.IsCopyOnWrite(Plat::g_hInvalidFile, &bCow, p); }, EBADF, EBADF},
        {"writer probe of no file",
         [&](OsError* p) { return Plat::HasOtherWriter(Plat::g_hInvalidFile, &bCow, p); }, EBADF, EBADF},
        {"identity of no file", [&](OsError* p) { return Plat::GetFileId(Plat::g_hInvalidFile, &id, p); },
         EBADF, EBADF},
        {"identity at no path", [&](OsError* p) { return Plat::GetFileIdAt(m_dir.File("missing"), &id, p); },
         ENOENT, ENOENT},
        {"identity under a file", [&](OsError* p) { return Plat::GetFileIdAt(m_file / "x", &id, p); },
         ENOTDIR, ENOTDIR},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        OsError error;
        EXPECT_FALSE(c.m_call(&error));
        EXPECT_TRUE(error.m_nCode == c.m_nCode || error.m_nCode == c.m_nAltCode) << std::strerror(error.m_nCode);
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

// A writer in another process is seen by a reader's probe while it lives,
// and not once it was killed.
TEST_F(PlatformPosixTest, HasOtherWriterSeesAWriterInAnotherProcess) {
    FileHandle hReader = Plat::g_hInvalidFile;
    m_platform.Close(MustOpenWrite(m_file));
    ASSERT_TRUE(m_platform.OpenRead(m_file, &hReader, nullptr));
    Signal childReady;
    ASSERT_TRUE(childReady.Ok());
    AlarmGuard alarmGuard(g_nHangSeconds);
    const pid_t nPid = ::fork();
    if (nPid == 0) {
        Plat::Platform& platform = Plat::Native();
        FileHandle hFile = Plat::g_hInvalidFile;
        if (!platform.OpenWrite(m_file, &hFile, nullptr) || !platform.TryLock(hFile, Lock::eWriter, nullptr)) {
            ::_exit(1);
        }
        static_cast<void>(childReady.Raise());
        ::pause();  // until killed
        ::_exit(2);
    }
    ASSERT_GT(nPid, 0);
    ASSERT_TRUE(childReady.Await());
    bool bWriter = false;
    ASSERT_TRUE(Plat::HasOtherWriter(hReader, &bWriter, nullptr));
    EXPECT_TRUE(bWriter);
    ASSERT_EQ(::kill(nPid, SIGKILL), 0);
    EXPECT_EQ(Wait(nPid), -SIGKILL);
    ASSERT_TRUE(Plat::HasOtherWriter(hReader, &bWriter, nullptr));
    EXPECT_FALSE(bWriter) << "the killed writer's lock is gone";
    m_platform.Close(hReader);
}

// The identity is the file's device and inode number, the same through a
// hard link and a symbolic link; another file renamed over the path has
// another, while a handle of the old one keeps the old one's.
TEST_F(PlatformPosixTest, FileIdIsTheDeviceAndInodeOfTheFile) {
    const FileHandle hFile = MustOpenWrite(m_file);
    struct stat st = {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0) << std::strerror(errno);
    Plat::FileId id;
    ASSERT_TRUE(Plat::GetFileId(hFile, &id, nullptr));
    EXPECT_EQ(id.m_nVolume, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(id.m_nFile, static_cast<uint64_t>(st.st_ino));

    const std::filesystem::path hard = m_dir.File("hard-link.bin");
    const std::filesystem::path soft = m_dir.File("symbolic-link.bin");
    std::filesystem::create_hard_link(m_file, hard);
    std::filesystem::create_symlink(m_file.filename(), soft);
    for (const std::filesystem::path& path : {hard, soft}) {
        SCOPED_TRACE(path.string());
        Plat::FileId idAt;
        ASSERT_TRUE(Plat::GetFileIdAt(path, &idAt, nullptr));
        EXPECT_EQ(idAt, id);
    }

    const std::filesystem::path other = m_dir.File("other.bin");
    const FileHandle hOther = MustOpenWrite(other);
    Plat::FileId idOther;
    ASSERT_TRUE(Plat::GetFileId(hOther, &idOther, nullptr));
    std::filesystem::rename(other, m_file);
    Plat::FileId idAt;
    ASSERT_TRUE(Plat::GetFileIdAt(m_file, &idAt, nullptr));
    EXPECT_EQ(idAt, idOther) << "the file renamed over the path";
    EXPECT_NE(idAt, id);
    Plat::FileId idKept;
    ASSERT_TRUE(Plat::GetFileId(hFile, &idKept, nullptr));
    EXPECT_EQ(idKept, id) << "the replaced file, still open";
    Plat::FileId idHard;
    ASSERT_TRUE(Plat::GetFileIdAt(hard, &idHard, nullptr));
    EXPECT_EQ(idHard, id) << "its other name still names it";
    m_platform.Close(hOther);
    m_platform.Close(hFile);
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

// After WatchInterrupts the first interrupt, whichever of the three, only
// sets the flag; the next one, of any of them, ends the process as that
// signal does by default.
TEST_F(PlatformPosixTest, AFirstInterruptIsNotedAndTheNextOneEndsTheProcess) {
    struct Case {
        const char* m_pszName;
        int m_nFirst;
        int m_nSecond;
    };
    const Case aCases[] = {
        {"SIGINT twice", SIGINT, SIGINT},
        {"SIGTERM, then SIGHUP", SIGTERM, SIGHUP},
        {"SIGHUP, then SIGINT", SIGHUP, SIGINT},
        {"SIGINT, then SIGTERM", SIGINT, SIGTERM},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        const int nExit = RunInChild([&c] {
            AlarmGuard alarmGuard(g_nHangSeconds);  // a handler that loops ends by SIGALRM
            if (Plat::InterruptRequested()) return 1;
            if (!Plat::WatchInterrupts(nullptr)) return 2;
            if (::raise(c.m_nFirst) != 0) return 3;  // the handler has run when raise returns
            if (!Plat::InterruptRequested()) return 4;
            ::raise(c.m_nSecond);
            return 5;  // outlived the second
        });
        EXPECT_EQ(nExit, -c.m_nSecond);
    }
}

// A signal ignored before WatchInterrupts or RemoveOnInterrupt (as nohup
// leaves SIGHUP) is no interrupt: it neither ends the process nor removes
// the armed file, and the reset after the first one does not wake it up.
TEST_F(PlatformPosixTest, AnIgnoredInterruptStaysIgnored) {
    ASSERT_TRUE(std::ofstream(m_file).good());
    const int nExit = RunInChild([this] {
        AlarmGuard alarmGuard(g_nHangSeconds);
        if (::signal(SIGHUP, SIG_IGN) == SIG_ERR) return 1;
        if (!Plat::RemoveOnInterrupt(m_file)) return 6;
        if (!Plat::WatchInterrupts(nullptr)) return 2;
        ::raise(SIGHUP);
        if (Plat::InterruptRequested() || !std::filesystem::exists(m_file)) return 3;
        ::raise(SIGINT);
        if (!Plat::InterruptRequested()) return 4;
        ::raise(SIGHUP);
        return std::filesystem::exists(m_file) ? 0 : 5;
    });
    EXPECT_EQ(nExit, 0);
}

// The files kept by RemoveOnInterrupt go with the interrupt that ends the
// process, and only then: not with the one WatchInterrupts takes, not once
// KeepOnInterrupt took them off, never a file that was not kept. At most
// g_nInterruptFiles at a time.
TEST_F(PlatformPosixTest, AnInterruptThatEndsTheProcessRemovesTheKeptFiles) {
    struct Case {
        const char* m_pszName;
        bool m_bWatch;     // WatchInterrupts first
        bool m_bKeepA;     // a is taken off again
        int m_nSignals;    // raised in turn; the last one ends the process
    };
    const Case aCases[] = {
        {"SIGTERM, not watched", false, false, 1},
        {"a taken off before the interrupt", false, true, 1},
        {"watched: the first is taken, the second ends it", true, false, 2},
    };
    const std::filesystem::path a = m_dir.File("a.tmp"), b = m_dir.File("b.tmp"), other = m_dir.File("other.tmp");
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        for (const std::filesystem::path& path : {a, b, other}) ASSERT_TRUE(std::ofstream(path).good());
        const int nExit = RunInChild([&] {
            AlarmGuard alarmGuard(g_nHangSeconds);  // a handler that loops ends by SIGALRM
            if (c.m_bWatch && !Plat::WatchInterrupts(nullptr)) return 1;
            if (!Plat::RemoveOnInterrupt(a) || !Plat::RemoveOnInterrupt(b)) return 2;
            if (c.m_bKeepA) Plat::KeepOnInterrupt(a);
            for (int i = 0; i < c.m_nSignals; ++i) {
                if (!std::filesystem::exists(a) || !std::filesystem::exists(b)) return 3;  // gone too early
                ::raise(SIGTERM);
            }
            return 4;  // outlived the last one
        });
        EXPECT_EQ(nExit, -SIGTERM);
        EXPECT_EQ(std::filesystem::exists(a), c.m_bKeepA);
        EXPECT_FALSE(std::filesystem::exists(b));
        EXPECT_TRUE(std::filesystem::exists(other));
        for (const std::filesystem::path& path : {a, b, other}) std::filesystem::remove(path);
    }
    // Room for g_nInterruptFiles paths; a place freed is taken again.
    const int nExit = RunInChild([&] {
        for (size_t i = 0; i < Plat::g_nInterruptFiles; ++i) {
            if (!Plat::RemoveOnInterrupt(m_dir.File("f" + std::to_string(i)))) return 1;
        }
        if (Plat::RemoveOnInterrupt(other)) return 2;
        Plat::KeepOnInterrupt(m_dir.File("f0"));
        if (!Plat::RemoveOnInterrupt(other)) return 3;
        if (Plat::RemoveOnInterrupt(std::filesystem::path()) || Plat::RemoveOnInterrupt(std::string(4096, 'x'))) return 4;
        return 0;
    });
    EXPECT_EQ(nExit, 0);
}

// A new stream never truncates or follows what is at the path.
TEST_F(PlatformPosixTest, ANewStreamIsRefusedWhereAnythingIs) {
    ASSERT_TRUE(std::ofstream(m_file) << "kept");
    const std::filesystem::path link = m_dir.File("link");
    std::filesystem::create_symlink(m_dir.File("nowhere"), link);
    for (const std::filesystem::path& path : {m_file, link}) {
        SCOPED_TRACE(path.string());
        int nErrno = 0;
        EXPECT_EQ(Plat::OpenStream(path, Plat::StreamMode::eCreateNew, &nErrno), nullptr);
        EXPECT_EQ(nErrno, EEXIST);
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("nowhere")));
    EXPECT_EQ(std::filesystem::file_size(m_file), 4u);
    int nErrno = 0;
    EXPECT_EQ(Plat::OpenStream(m_dir.File("no-folder") / "file", Plat::StreamMode::eCreateNew, &nErrno), nullptr);
    EXPECT_EQ(nErrno, ENOENT);
}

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

}  // namespace
