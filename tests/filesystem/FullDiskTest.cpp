// A device event log written until its disk is full, on small real file
// systems mounted for the test: an 8 MiB tmpfs, and ext4, xfs and btrfs
// images on loop devices. On btrfs a second process fills the disk with a
// plain file while the log is written, so the space runs out under the
// writer's feet (on a copy-on-write file system reserved blocks are no
// promise for later stores through a mapping).
//
// The writer runs in a child process (a fault on a mapped page ends only
// it) and reports each batch of rows AddEvent returned through a pipe,
// then the free space when AddEvent first returned -1, then what Close
// said, then that the writer was destroyed. What must hold:
// - the writer child ends by itself with exit code 0: no signal (SIGBUS is
//   signal 7), no hang;
// - every event whose AddEvent returned its row reads back identically
//   with the public reader once the writer is gone;
// - (tmpfs, ext4, xfs) "full" means full: when AddEvent first returns -1
//   less than g_nSlackBytes are free (xfs once asked for free space for
//   the whole file at each growth step, and was "full" half empty);
// - Close is true exactly when the log was left cleanly closed.
//
// Needs root and the tools of scripts/deps.sh; otherwise every case is
// skipped with the reason, or failed in CI (tests/support/Required.h).
#include "CrossPlatformLog.h"  // SampleEvent, CompareEvent
#include "MountedFileSystem.h"
#include "Required.h"
#include "TempDir.h"

#include <QVClaVerify.h>
#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using QVTest::FileSystemKind;

constexpr uint64_t g_nMiB = uint64_t{1} << 20;
// Free space a writer may leave behind when it says the disk is full: 1 MiB
// plus one granule of growth (64 KiB, the smallest step the archive grows
// by and the map granularity of Windows).
constexpr uint64_t g_nSlackBytes = g_nMiB + (uint64_t{64} << 10);
// A child still running after this is ended by SIGALRM (a hang is a
// failure, not a stuck suite).
constexpr unsigned g_nChildSeconds = 30;
// A writer not full after this many events has ignored the disk's end.
constexpr int64_t g_llMaxEvents = 20'000'000;
constexpr int64_t g_llReportEvery = 512;  // rows per progress message
// The filler starts once the writer has this many rows: the log is being
// written, and mapped, when the space goes.
constexpr int64_t g_llRowsBeforeFiller = 2000;

struct DiskCase {
    FileSystemKind m_eKind;
    uint64_t m_nBytes;  // tmpfs size limit, or image size (btrfs: about its minimum)
    bool m_bFiller;     // a second process fills the disk meanwhile
};

const DiskCase g_aAllCases[] = {
    {FileSystemKind::eTmpfs, 8 * g_nMiB, false},
    {FileSystemKind::eExt4, 32 * g_nMiB, false},
    {FileSystemKind::eBtrfs, 128 * g_nMiB, true},
    {FileSystemKind::eXfs, 320 * g_nMiB, false},  // mkfs.xfs refuses less than 300 MiB
};
// Where the writer alone meets the end of the disk, so its free space then
// is its own doing.
const DiskCase g_aSoleWriterCases[] = {g_aAllCases[0], g_aAllCases[1], g_aAllCases[3]};

std::string CaseName(const ::testing::TestParamInfo<DiskCase>& info) {
    return QVTest::FileSystemName(info.param.m_eKind);
}

void PrintTo(const DiskCase& disk, std::ostream* pOut) {
    *pOut << QVTest::FileSystemName(disk.m_eKind) << " of " << disk.m_nBytes / g_nMiB << " MiB"
          << (disk.m_bFiller ? ", filled meanwhile" : "");
}

// What the writer child tells the parent, one fixed-size message per
// write (far below PIPE_BUF, so never torn).
enum class Report : uint32_t {
    eRows = 1,    // value: AddEvent returned rows 0 .. value - 1, in order
    eFull,        // value: free bytes when AddEvent first returned -1
    eWrongRow,    // value: the row AddEvent returned instead of the next one
    eNeverFull,   // value: events added without AddEvent ever failing
    eClosed,      // value: 1 when Close said the file was completed, else 0
    eDestroyed,   // the writer object is gone
};
struct Message {
    uint32_t m_nReport;
    uint32_t m_nZero;
    int64_t m_llValue;
};

void Send(int nFd, Report eReport, int64_t llValue) {
    const Message message = {static_cast<uint32_t>(eReport), 0, llValue};
    ssize_t nWritten;
    do {
        nWritten = ::write(nFd, &message, sizeof message);
    } while (nWritten < 0 && errno == EINTR);
    if (nWritten != static_cast<ssize_t>(sizeof message)) ::_exit(90);
}

int64_t FreeBytes(const std::filesystem::path& root) {
    struct statvfs st = {};
    if (::statvfs(root.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// The writer child: events until AddEvent returns -1, then the writer is
// destroyed. Ends with _exit, never returns into the test program.
[[noreturn]] void RunWriter(const std::filesystem::path& log, const std::filesystem::path& root, int nFd) {
    ::alarm(g_nChildSeconds);
    {
        QVDjnlDeviceJournalCreator writer(log);
        for (int64_t llRow = 0;; ++llRow) {
            if (llRow == g_llMaxEvents) {
                Send(nFd, Report::eRows, llRow);
                Send(nFd, Report::eNeverFull, llRow);
                break;
            }
            const int64_t llGot = writer.AddEvent(QVCross::SampleEvent(static_cast<int>(llRow)));
            if (llGot < 0) {
                const int64_t llFree = FreeBytes(root);
                Send(nFd, Report::eRows, llRow);
                Send(nFd, Report::eFull, llFree);
                break;
            }
            if (llGot != llRow) {
                Send(nFd, Report::eRows, llRow);
                Send(nFd, Report::eWrongRow, llGot);
                break;
            }
            if ((llRow + 1) % g_llReportEvery == 0) Send(nFd, Report::eRows, llRow + 1);
        }
        Send(nFd, Report::eClosed, writer.Close() ? 1 : 0);
    }
    Send(nFd, Report::eDestroyed, 0);
    ::_exit(0);
}

// The filler child: a plain file written in 1 MiB pieces until the disk
// refuses (ENOSPC: exit 0).
[[noreturn]] void RunFiller(const std::filesystem::path& file) {
    ::alarm(g_nChildSeconds);
    const int nFd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0) ::_exit(2);
    const std::vector<char> aBuffer(g_nMiB, 'F');
    for (;;) {
        const ssize_t nWritten = ::write(nFd, aBuffer.data(), aBuffer.size());
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) ::_exit(nWritten < 0 && errno == ENOSPC ? 0 : 3);
    }
}

// A waitpid status in words.
std::string Describe(int nStatus) {
    if (WIFEXITED(nStatus)) return "exit " + std::to_string(WEXITSTATUS(nStatus));
    if (WIFSIGNALED(nStatus)) {
        return "killed by signal " + std::to_string(WTERMSIG(nStatus)) + " (" + ::strsignal(WTERMSIG(nStatus)) + ")";
    }
    return "status " + std::to_string(nStatus);
}

int WaitFor(pid_t nPid) {
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return nStatus;
}

struct Outcome {
    int64_t m_llRows = 0;                 // rows reported returned, 0 .. m_llRows - 1
    std::optional<int64_t> m_ollFree;     // free bytes at the first -1
    std::optional<int64_t> m_ollWrongRow;
    bool m_bNeverFull = false;
    std::optional<bool> m_obClosed;       // what Close said
    bool m_bDestroyed = false;
    int m_nWriterStatus = -1;             // waitpid status
    std::optional<int> m_onFillerStatus;  // when a filler ran
    std::string m_strProblem;             // the run itself went wrong
};

class FullDisk : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override {
        const DiskCase& disk = GetParam();
        m_pFileSystem = std::make_unique<QVTest::MountedFileSystem>(disk.m_eKind, m_work.Path(), disk.m_nBytes);
        if (m_pFileSystem->IsUnavailable()) {
            if (QVTest::EveryPrerequisiteRequired()) FAIL() << "required in CI: " << m_pFileSystem->Problem();
            GTEST_SKIP() << m_pFileSystem->Problem();
        }
        ASSERT_TRUE(m_pFileSystem->IsMounted()) << m_pFileSystem->Problem();
        m_log = m_pFileSystem->Root() / "full.djnl";
        m_outcome = Fill(disk);
        ASSERT_EQ(m_outcome.m_strProblem, "");
        std::printf("%s: %lld rows; writer %s; free when AddEvent first returned -1: %s; close %s; filler %s\n",
                    QVTest::FileSystemName(disk.m_eKind), static_cast<long long>(m_outcome.m_llRows),
                    Describe(m_outcome.m_nWriterStatus).c_str(),
                    m_outcome.m_ollFree ? (std::to_string(*m_outcome.m_ollFree) + " bytes").c_str() : "never",
                    !m_outcome.m_obClosed ? "never" : *m_outcome.m_obClosed ? "done" : "not done",
                    m_outcome.m_onFillerStatus ? Describe(*m_outcome.m_onFillerStatus).c_str() : "none");
    }

    Outcome Fill(const DiskCase& disk) {
        Outcome outcome;
        int anPipe[2];
        if (::pipe(anPipe) != 0) {
            outcome.m_strProblem = "pipe failed";
            return outcome;
        }
        std::fflush(nullptr);  // no buffered output doubled by the children
        const pid_t nWriter = ::fork();
        if (nWriter == 0) {
            ::close(anPipe[0]);
            RunWriter(m_log, m_pFileSystem->Root(), anPipe[1]);
        }
        ::close(anPipe[1]);  // EOF once the writer is gone
        if (nWriter < 0) {
            ::close(anPipe[0]);
            outcome.m_strProblem = "fork failed";
            return outcome;
        }
        pid_t nFiller = -1;
        bool bFillerForked = false;
        Message message = {};
        for (;;) {
            const ssize_t nRead = ::read(anPipe[0], &message, sizeof message);
            if (nRead < 0 && errno == EINTR) continue;
            if (nRead != static_cast<ssize_t>(sizeof message)) break;  // EOF: the writer has ended
            switch (static_cast<Report>(message.m_nReport)) {
                case Report::eRows: outcome.m_llRows = message.m_llValue; break;
                case Report::eFull: outcome.m_ollFree = message.m_llValue; break;
                case Report::eWrongRow: outcome.m_ollWrongRow = message.m_llValue; break;
                case Report::eNeverFull: outcome.m_bNeverFull = true; break;
                case Report::eClosed: outcome.m_obClosed = message.m_llValue == 1; break;
                case Report::eDestroyed: outcome.m_bDestroyed = true; break;
            }
            if (disk.m_bFiller && !bFillerForked && outcome.m_llRows >= g_llRowsBeforeFiller) {
                bFillerForked = true;
                nFiller = ::fork();
                if (nFiller == 0) {
                    ::close(anPipe[0]);
                    RunFiller(m_pFileSystem->Root() / "filler.bin");
                }
                if (nFiller < 0) outcome.m_strProblem = "fork of the filler failed";
            }
        }
        ::close(anPipe[0]);
        outcome.m_nWriterStatus = WaitFor(nWriter);
        if (nFiller > 0) outcome.m_onFillerStatus = WaitFor(nFiller);
        if (disk.m_bFiller && !bFillerForked) {
            outcome.m_strProblem = "the writer ended after " + std::to_string(outcome.m_llRows) +
                                   " rows, before the filler was started";
        }
        return outcome;
    }

    QVTest::TempDir m_work{"filesystem"};
    std::unique_ptr<QVTest::MountedFileSystem> m_pFileSystem;  // goes before m_work
    std::filesystem::path m_log;
    Outcome m_outcome;
};

// Only where the writer meets the end of the disk alone.
class FullDiskAlone : public FullDisk {};

TEST_P(FullDisk, WriterEndsByItselfWhenTheDiskIsFull) {
    EXPECT_TRUE(WIFEXITED(m_outcome.m_nWriterStatus) && WEXITSTATUS(m_outcome.m_nWriterStatus) == 0)
        << "writer child: " << Describe(m_outcome.m_nWriterStatus) << " after " << m_outcome.m_llRows
        << " rows (signal 7 is SIGBUS: a store into a mapped page found no disk block)";
    EXPECT_TRUE(m_outcome.m_ollFree.has_value()) << "AddEvent never returned -1";
    EXPECT_FALSE(m_outcome.m_ollWrongRow.has_value())
        << "AddEvent returned row " << m_outcome.m_ollWrongRow.value_or(0) << " for event " << m_outcome.m_llRows;
    EXPECT_FALSE(m_outcome.m_bNeverFull) << g_llMaxEvents << " events and the disk never full";
    EXPECT_TRUE(m_outcome.m_bDestroyed) << "the writer object was not destroyed";
    if (m_outcome.m_onFillerStatus) {
        EXPECT_EQ(Describe(*m_outcome.m_onFillerStatus), "exit 0") << "the filler must end at ENOSPC";
    }
}

// Whatever became of the writer, each row it handed out is in the file.
TEST_P(FullDisk, EveryReturnedRowReadsBack) {
    const QVDjnlDeviceJournal reader(m_log);
    ASSERT_TRUE(reader.IsValid()) << "the log does not open after " << m_outcome.m_llRows << " rows";
    ASSERT_GE(reader.GetNrOfEvents(), m_outcome.m_llRows);
    int64_t llBad = 0;
    for (int64_t llRow = 0; llRow < m_outcome.m_llRows; ++llRow) {
        QVDjnlEvent event;
        const bool bRead = reader.GetEvent(llRow, &event);
        const std::vector<std::string> aDiffs =
            bRead ? QVCross::CompareEvent(llRow, event, QVCross::SampleEvent(static_cast<int>(llRow)))
                  : std::vector<std::string>{"row " + std::to_string(llRow) + ": GetEvent failed"};
        if (!aDiffs.empty() && ++llBad <= 5) ADD_FAILURE() << aDiffs.front();
    }
    EXPECT_EQ(llBad, 0) << "rows that do not read back, of " << m_outcome.m_llRows;
}

// A full disk may leave no room for the clean-close state (btrfs needs new
// blocks for it): then the log reads as one whose writer did not close it,
// and Close must say so rather than report success.
TEST_P(FullDisk, CloseIsTrueExactlyWhenTheLogWasClosedCleanly) {
    ASSERT_TRUE(m_outcome.m_obClosed.has_value()) << "the writer did not get to Close";
    const QVClaVerifyReport report = QVClaVerifyFile(m_log);
    EXPECT_EQ(*m_outcome.m_obClosed, report.m_bCleanClose)
        << "Close said " << (*m_outcome.m_obClosed ? "done" : "not done") << "; verify: " << report.m_strDetail;
}

TEST_P(FullDiskAlone, LittleSpaceIsLeftWhenAddEventSaysFull) {
    ASSERT_TRUE(m_outcome.m_ollFree.has_value()) << "AddEvent never returned -1";
    ASSERT_GE(*m_outcome.m_ollFree, 0) << "statvfs failed in the writer child";
    EXPECT_LT(static_cast<uint64_t>(*m_outcome.m_ollFree), g_nSlackBytes)
        << "the writer gave up with " << *m_outcome.m_ollFree << " bytes free, after " << m_outcome.m_llRows
        << " rows";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FullDisk, ::testing::ValuesIn(g_aAllCases), CaseName);
INSTANTIATE_TEST_SUITE_P(FileSystems, FullDiskAlone, ::testing::ValuesIn(g_aSoleWriterCases), CaseName);

}  // namespace
