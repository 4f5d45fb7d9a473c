// POSIX-only promises of the program layer: error codes, a writer in
// another process, file identities through links and renames, interrupts
// and new streams.
#include "PosixChild.h"
#include "ProgramPlatform.h"
#include "OpenHandles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Plat::FileHandle;
using Plat::Lock;
using Plat::OsError;
using QVTest::AlarmGuard;
using QVTest::g_nHangSeconds;
using QVTest::RunInChild;
using QVTest::Signal;
using QVTest::Wait;

class ProgramPosixTest : public QVTest::NativeFolder {
protected:
    ProgramPosixTest() : NativeFolder("program-posix") {}
};

TEST_F(ProgramPosixTest, FailuresReportTheirErrno) {
    const FileHandle hFile = MustOpenWrite(m_file);
    bool bWriter = false;
    Plat::FileId id;
    struct Case {
        const char* m_pszName;
        std::function<bool(OsError*)> m_call;
        int m_nCode;
        Plat::ErrorKind m_eKind;
    };
    const Case aCases[] = {
        {"writer probe of no file",
         [&](OsError* p) { return Plat::HasOtherWriter(Plat::g_hInvalidFile, &bWriter, p); }, EBADF,
         Plat::ErrorKind::eInvalid},
        {"identity of no file", [&](OsError* p) { return Plat::GetFileId(Plat::g_hInvalidFile, &id, p); },
         EBADF, Plat::ErrorKind::eInvalid},
        {"identity at no path", [&](OsError* p) { return Plat::GetFileIdAt(m_dir.File("missing"), &id, p); },
         ENOENT, Plat::ErrorKind::eNotFound},
        {"identity under a file", [&](OsError* p) { return Plat::GetFileIdAt(m_file / "x", &id, p); },
         ENOTDIR, Plat::ErrorKind::eNotFolder},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        OsError error;
        EXPECT_FALSE(c.m_call(&error));
        EXPECT_EQ(error.m_nCode, c.m_nCode) << std::strerror(error.m_nCode);
        EXPECT_EQ(error.m_eKind, c.m_eKind);
        EXPECT_NE(error.m_pszCall, nullptr);
        EXPECT_FALSE(c.m_call(nullptr)) << "a null error sink is allowed";
    }
    m_platform.Close(hFile);
}

// A writer in another process is seen by a reader's probe while it lives,
// and not once it was killed.
TEST_F(ProgramPosixTest, HasOtherWriterSeesAWriterInAnotherProcess) {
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
TEST_F(ProgramPosixTest, FileIdIsTheDeviceAndInodeOfTheFile) {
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

// After WatchInterrupts the first interrupt, whichever of the three, only
// sets the flag; the next one, of any of them, ends the process as that
// signal does by default.
TEST_F(ProgramPosixTest, AFirstInterruptIsNotedAndTheNextOneEndsTheProcess) {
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
TEST_F(ProgramPosixTest, AnIgnoredInterruptStaysIgnored) {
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
TEST_F(ProgramPosixTest, AnInterruptThatEndsTheProcessRemovesTheKeptFiles) {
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
TEST_F(ProgramPosixTest, ANewStreamIsRefusedWhereAnythingIs) {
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

}  // namespace
